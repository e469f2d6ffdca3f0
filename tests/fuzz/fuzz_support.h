#pragma once
// Shared pieces of the fuzz targets: a scratch folder for the whole run and a peer that
// feeds bytes into one end of a connected socket pair.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/socket.h"

namespace stow::fuzz {

// A folder that lives as long as the process (removed at exit). The first call also points
// STOWHAVEN_DATA_DIR at <scratch>/data, so nothing a target does reaches a real data folder.
const std::string& ScratchDir();
// Removes everything below |path| and makes it again, empty.
void ResetDir(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

// One connection whose other end is played by |bytes|: they are written, then the writing
// half is closed, so a reader sees them and then the end of the stream, never a wait.
// Whatever the code under test sends is read and dropped, so it never blocks on a full
// buffer.
class PeerFeed {
 public:
  explicit PeerFeed(std::string bytes);
  ~PeerFeed();
  PeerFeed(const PeerFeed&) = delete;
  PeerFeed& operator=(const PeerFeed&) = delete;

  platform::TcpSocket* socket() { return socket_.get(); }
  std::unique_ptr<platform::TcpSocket> TakeSocket() { return std::move(socket_); }
  // Ends the peer: stops its thread and closes its end.
  void Finish();

 private:
  void Pump();

  std::string bytes_;
  int peer_fd_ = -1;
  int wake_[2] = {-1, -1};  // written by Finish to end the pump's wait
  std::unique_ptr<platform::TcpSocket> socket_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace stow::fuzz

namespace stow::fuzz {
// Aborts when anything but |keep| exists directly in |root|: an unpack below |root|/|keep|
// must never write beside it.
void CheckOnlyChild(const std::string& root, const std::string& keep);
}  // namespace stow::fuzz
