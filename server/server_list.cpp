/*
 * Keeps the process-wide server list in memory, one row for each PcID in the order added, and
 * reports its changes to the UI and to registered observers. A change takes NotifyLock, edits the
 * list and issues its UI face under DataLock, then releases DataLock and calls the observers.
 * Reads take DataLock alone and return copies, so they don't wait for observers to finish.
 */
#include "server/server_list.h"

#include <algorithm>
#include <mutex>

#include "faces/server_faces.h"

namespace stow::server {

namespace {

// Lock order: NotifyLock, then DataLock. A change holds NotifyLock until its observers have
// run, so they hear of changes in the model's order.
struct TServerListModel {
  // Recursive, so an observer may change the list or the registrations from inside its callback on
  // the same thread.
  std::recursive_mutex NotifyLock;
  // Not recursive, and released before observers run: one that reads the list from its callback
  // would otherwise deadlock.
  std::mutex DataLock;
  std::vector<TServerAddParams> ServerList;
  std::vector<TServerListObserver*> Observers;  // under NotifyLock
};

TServerListModel& Model() {
  static TServerListModel model;
  return model;
}

}  // namespace

void TAccountServerAddHandle::Update() {
  TServerListModel& model = Model();
  std::lock_guard<std::recursive_mutex> notify(model.NotifyLock);
  // Filled by position, so the order must match the fields of TServerAddParams.
  TServerAddParams row{PcID, PcName, Ip, IsServer, AvailableSpace};
  {
    std::lock_guard<std::mutex> lock(model.DataLock);
    // The first row for an id wins. Adding "A" again with another Ip keeps the old Ip and tells
    // nobody; to change a row, remove it first.
    for (const TServerAddParams& server : model.ServerList)
      if (server.PcID == PcID) return;
    model.ServerList.push_back(row);
    auto* face = new ui::TAccountServerAddFace(PcID);
    face->SetPcInfo(PcName, Ip);
    face->SetIsServer(IsServer);
    face->SetAvailableSpace(AvailableSpace);
    face->AddChange();
  }
  // Loops over a copy, because a callback that registers or removes an observer would invalidate
  // iterators into the live vector.
  for (TServerListObserver* observer : std::vector<TServerListObserver*>(model.Observers)) observer->ServerAdded(row);
}

void TAccountServerRemoveHandle::Update() {
  TServerListModel& model = Model();
  std::lock_guard<std::recursive_mutex> notify(model.NotifyLock);
  {
    std::lock_guard<std::mutex> lock(model.DataLock);
    auto it = std::find_if(model.ServerList.begin(), model.ServerList.end(),
                           [&](const TServerAddParams& server) { return server.PcID == PcID; });
    // An unknown id ends here, with no face and no notification.
    if (it == model.ServerList.end()) return;
    model.ServerList.erase(it);
    (new ui::TAccountServerRemoveFace(PcID))->AddChange();
  }
  for (TServerListObserver* observer : std::vector<TServerListObserver*>(model.Observers)) observer->ServerRemoved(PcID);
}

namespace NetworkAccountServerApi {

void AddServer(const TServerAddParams& params) {
  TAccountServerAddHandle handle(params.PcID);
  handle.SetPcInfo(params.PcName, params.Ip);
  handle.SetIsServer(params.IsServer);
  handle.SetAvailableSpace(params.AvailableSpace);
  handle.Update();
}

void RemoveServer(const std::string& PcID) { TAccountServerRemoveHandle(PcID).Update(); }

void ClearServer() {
  TServerListModel& model = Model();
  std::lock_guard<std::recursive_mutex> notify(model.NotifyLock);
  {
    std::lock_guard<std::mutex> lock(model.DataLock);
    model.ServerList.clear();
    (new ui::TAccountServerClearFace)->AddChange();
  }
  // Runs even when the list was already empty, unlike a removal that finds nothing.
  for (TServerListObserver* observer : std::vector<TServerListObserver*>(model.Observers)) observer->ServersCleared();
}

std::vector<std::string> ReadServerIpList() {
  TServerListModel& model = Model();
  std::lock_guard<std::mutex> lock(model.DataLock);
  std::vector<std::string> list;
  for (const TServerAddParams& server : model.ServerList) list.push_back(server.Ip);
  return list;
}

std::vector<TServerAddParams> ReadServerList() {
  TServerListModel& model = Model();
  std::lock_guard<std::mutex> lock(model.DataLock);
  return model.ServerList;
}

}  // namespace NetworkAccountServerApi

namespace ServerListObservers {

void Add(TServerListObserver* observer) {
  if (!observer) return;
  std::lock_guard<std::recursive_mutex> notify(Model().NotifyLock);
  // Keeps the bare pointer without owning it. An observer added twice is called twice for a
  // change.
  Model().Observers.push_back(observer);
}

void Remove(TServerListObserver* observer) {
  // Waits for a notification running on another thread, so the caller must not hold a lock that an
  // observer's callback needs.
  std::lock_guard<std::recursive_mutex> notify(Model().NotifyLock);
  auto& list = Model().Observers;
  list.erase(std::remove(list.begin(), list.end(), observer), list.end());
}

}  // namespace ServerListObservers

}  // namespace stow::server
