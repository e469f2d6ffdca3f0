#pragma once
// The servers of this server's cloud, as the Server page lists them: a locked model that
// the "as_" notices fill, the network reset clears and the relay reads. Each change also
// queues the page's face (faces/server_faces.h) while the model is locked, so the page
// shows the changes in the model's order. Observers hear of every change that happened,
// in that order, after the model's lock is released.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace stow::server {

struct TServerAddParams {
  std::string PcID, PcName, Ip;
  bool IsServer = false;  // the master
  int64_t AvailableSpace = 0;
};

namespace NetworkAccountServerApi {
// Adds a row unless one has the PcID (the first announcement's values stay).
void AddServer(const TServerAddParams& params);
void RemoveServer(const std::string& PcID);
void ClearServer();
// The Ip of every row, in row order.
std::vector<std::string> ReadServerIpList();
// Every row, in row order (diagnostics and tests).
std::vector<TServerAddParams> ReadServerList();
}  // namespace NetworkAccountServerApi

// Called on the changing thread, after the change; a call may read the list.
class TServerListObserver {
 public:
  virtual ~TServerListObserver() = default;
  virtual void ServerAdded(const TServerAddParams& params) {}
  virtual void ServerRemoved(const std::string& PcID) {}
  virtual void ServersCleared() {}
};

namespace ServerListObservers {
// |observer| is not owned and must stay alive until Remove has returned; Remove waits for
// a call in progress.
void Add(TServerListObserver* observer);
void Remove(TServerListObserver* observer);
}  // namespace ServerListObservers

// ---- handles behind NetworkAccountServerApi ----

class TAccountServerWriteHandle {
 public:
  explicit TAccountServerWriteHandle(std::string PcID) : PcID(std::move(PcID)) {}
  virtual ~TAccountServerWriteHandle() = default;
  virtual void Update() = 0;

 protected:
  std::string PcID;
};

class TAccountServerAddHandle : public TAccountServerWriteHandle {
 public:
  using TAccountServerWriteHandle::TAccountServerWriteHandle;
  void SetPcInfo(const std::string& PcName, const std::string& Ip) {
    this->PcName = PcName;
    this->Ip = Ip;
  }
  void SetIsServer(bool IsServer) { this->IsServer = IsServer; }
  void SetAvailableSpace(int64_t AvailableSpace) { this->AvailableSpace = AvailableSpace; }
  // The model, then the face (both only when no row has the PcID).
  void Update() override;

 private:
  std::string PcName, Ip;
  bool IsServer = false;
  int64_t AvailableSpace = 0;
};

class TAccountServerRemoveHandle : public TAccountServerWriteHandle {
 public:
  using TAccountServerWriteHandle::TAccountServerWriteHandle;
  void Update() override;
};

}  // namespace stow::server
