/*
 * Defines the global pointer to the restore connection handler, null until the start-up step
 * creates the object, and a handler that stores no connection. A request for a connection yields
 * null.
 */
#include "restore/restore_conn_cache.h"

namespace stow::restore {

TMyRestoreDownConnectHandler* MyRestoreDownConnectHandler = nullptr;

TMyRestoreDownConnectHandler::TMyRestoreDownConnectHandler() = default;
TMyRestoreDownConnectHandler::~TMyRestoreDownConnectHandler() = default;
std::unique_ptr<platform::TcpSocket> TMyRestoreDownConnectHandler::getRestoreConn(const std::string&,
                                                                                   const std::string&,
                                                                                   const std::string&,
                                                                                   const std::string&) {
  // Null for every combination of arguments, so a caller has to test the result before using it.
  return nullptr;
}
void TMyRestoreDownConnectHandler::AddLastConn(const std::string&, std::unique_ptr<platform::TcpSocket>) {}
// The socket arrives by value, so the caller has given up ownership and the socket is destroyed as
// the call ends.
void TMyRestoreDownConnectHandler::AddBackConn(std::unique_ptr<platform::TcpSocket>) {}
void TMyRestoreDownConnectHandler::BackConnBusy(const std::string&) {}
void TMyRestoreDownConnectHandler::BackConnError(const std::string&) {}
void TMyRestoreDownConnectHandler::StopRun() {}

}  // namespace stow::restore
