#pragma once
// What this computer can restore: the restore sources (local destination folders and
// storage folders of other computers) and the restorable items under each. There is no
// model: the restore page's tree holds them, and the local ones are also kept in the state
// file. Each operation queues faces and, for local ones, an XML change; nothing is locked.
#include <string>
#include <utility>

#include "restore/state/restore_xml.h"

namespace stow::restore {

namespace RestoreDesAppApi {
void AddLocalItem(const std::string& DesPath);
void AddNetworkItem(const std::string& DesItemID);
void RemoveLocalItem(const std::string& DesPath);
void RemoveNetworkItem(const std::string& DesItemID);
// The network sources of that computer leave the restore page.
void SetPcOffline(const std::string& DesPcID);
}  // namespace RestoreDesAppApi

namespace RestoreItemAppApi {
void AddLocalItem(const TRestoreAddParams& Params);
void AddNetworkItem(const TRestoreAddParams& Params);
// Also queues the item's stored copy and its deleted editions in the local destination for
// deletion on the storage side's remover thread (nothing once that has stopped).
void RemoveLocalItem(const std::string& DesItemID, const std::string& BackupPath, const std::string& OwnerID);
void RemoveNetworkItem(const std::string& DesItemID, const std::string& BackupPath, const std::string& OwnerID);
}  // namespace RestoreItemAppApi

// ---- handles of the start-up load (faces only; the state file is not written) ----

class TRestoreDesWriteHandle {
 public:
  explicit TRestoreDesWriteHandle(std::string DesItemID) : DesItemID(std::move(DesItemID)) {}
  TRestoreDesWriteHandle(const TRestoreDesWriteHandle&) = delete;
  TRestoreDesWriteHandle& operator=(const TRestoreDesWriteHandle&) = delete;
  virtual ~TRestoreDesWriteHandle() = default;

 protected:
  std::string DesItemID;
};

// A saved local source.
class TRestoreDesReadLocalHandle : public TRestoreDesWriteHandle {
 public:
  using TRestoreDesWriteHandle::TRestoreDesWriteHandle;
  virtual void Update();
};

// A saved item of a local source (Params.DesItemID names the source).
class TRestoreItemReadLocalHandle {
 public:
  explicit TRestoreItemReadLocalHandle(TRestoreAddParams Params) : Params(std::move(Params)) {}
  TRestoreItemReadLocalHandle(const TRestoreItemReadLocalHandle&) = delete;
  TRestoreItemReadLocalHandle& operator=(const TRestoreItemReadLocalHandle&) = delete;
  virtual ~TRestoreItemReadLocalHandle() = default;
  virtual void Update();

 protected:
  TRestoreAddParams Params;
};

// Where the stored copy and the deleted editions of a local item lie, beneath DesPath. A
// path is empty when it would leave DesPath: DesPath or BackupPath not absolute, BackupPath
// holding an empty, "." or ".." element, or an existing element below DesPath (the
// recycled area included) a link.
struct TLocalItemCopyPaths {
  std::string BackupPath;
  std::string RecyclePath;
};
TLocalItemCopyPaths getLocalItemCopyPaths(const std::string& DesPath, const std::string& BackupPath);

}  // namespace stow::restore
