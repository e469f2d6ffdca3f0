#pragma once
// Fixture for the tests of the network operations: a fresh data folder with its state
// document and peer model, this computer known as kMyPcID, and UI and XML queues that share
// one held box, so the faces and XML changes an operation queues are seen in the order it
// queued them. Events and restarts note themselves in the same list, after draining the box,
// so a test reads one ordered list of steps: "xml:<class>", "face:<class>", "event:<hook> ...",
// "restart".
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "core/change_queue.h"
#include "core/system_integration.h"
#include "core/xml_state.h"
#include "network/lan_search.h"
#include "network/my_pc_info_api.h"
#include "network/network_events.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "support/change_name.h"
#include "support/test_support.h"
#include "faces/network_view.h"

namespace stow::test {

// A queue without its handler thread; it can borrow another queue's box.
template <class TQueue>
class SharedHeldQueue : public TQueue {
 public:
  SharedHeldQueue() { this->StopThread(); }
  ~SharedHeldQueue() override {
    if (borrowed_) (void)this->ChangeInfoBox.release();
  }
  core::TChangeInfoBox* Box() { return this->ChangeInfoBox.get(); }
  void Borrow(core::TChangeInfoBox* box) {
    own_ = std::move(this->ChangeInfoBox);
    this->ChangeInfoBox.reset(box);
    borrowed_ = true;
  }

 private:
  std::unique_ptr<core::TChangeInfoBox> own_;
  bool borrowed_ = false;
};

class NetOpsTest : public ::testing::Test {
 protected:
  static constexpr const char* kMyPcID = "MYPC0001";

  void SetUp() override {
    current_ = this;
    std::filesystem::create_directories(dir_.Sub("data/Log"));
    env_ = std::make_unique<ScopedEnv>("STOWHAVEN_DATA_DIR", dir_.Sub("data"));
    core::MyXmlUtil::LoadXml();
    network::CreatePcInfo();
    network::PcInfo->SetPcInfo(kMyPcID, "me");
    xmls_.Borrow(faces_.Box());
    core::MyFaceChange = &faces_;
    core::MyXmlChange = &xmls_;
    ui::NetworkView().Reset();
    network::SetRestartNetworkHook(&OnRestart);
    network::NetworkEventHooks hooks;
    hooks.SetDesPcIsOnline = [this](const std::string& id, bool on) { Event("SetDesPcIsOnline", id, on); };
    hooks.PcOnlineBackup = [this](const std::string& id) { Event("PcOnlineBackup", id); };
    hooks.LocalOnlineBackup = [this] { Event("LocalOnlineBackup", ""); };
    hooks.RestoreSetPcOnline = [this](const std::string& id, bool on) { Event("RestoreSetPcOnline", id, on); };
    hooks.CheckPcOnlineRestore = [this](const std::string& id) { Event("CheckPcOnlineRestore", id); };
    hooks.CloudPcOnline = [this](const std::string& id) { Event("CloudPcOnline", id); };
    hooks.RestoreDesSetPcOffline = [this](const std::string& id) { Event("RestoreDesSetPcOffline", id); };
    network::SetNetworkEventHooks(hooks);
  }

  void TearDown() override {
    // A login server refresh that a search started ends before the model it reads goes.
    network::SendBroadcastUtil::StopSettingsMsg();
    network::SetNetworkEventHooks({});
    network::SetRestartNetworkHook(nullptr);
    core::MyFaceChange = nullptr;
    core::MyXmlChange = nullptr;
    ui::NetworkView().Reset();
    taken_.clear();
    network::FreePcInfo();
    core::MyXmlUtil::FreeXml();
    // A login that asked its server for the cloud's name keeps it for the process.
    core::SetProofCloudName("");
    env_.reset();
    current_ = nullptr;
  }

  // Moves what is queued into the step list (and keeps the changes for RunAll).
  void Drain() {
    while (auto change = faces_.Box()->getChange()) {
      bool is_xml = dynamic_cast<core::TXmlChangeInfo*>(change.get()) != nullptr;
      steps_.push_back((is_xml ? "xml:" : "face:") + ChangeClassName(*change));
      taken_.push_back(std::move(change));
    }
  }

  // The steps so far (draining first), and a fresh list.
  std::vector<std::string> TakeSteps() {
    Drain();
    std::vector<std::string> out;
    out.swap(steps_);
    return out;
  }

  // Runs the taken changes in the order queued: XML changes under the XML lock, as the
  // writer thread would, faces on this thread as the main thread would.
  void RunAll() {
    Drain();
    for (auto& change : taken_) {
      if (dynamic_cast<core::TXmlChangeInfo*>(change.get())) {
        xmls_.EnterXml();
        change->Update();
        xmls_.LeaveXml();
      } else {
        change->Update();
      }
    }
    taken_.clear();
    steps_.clear();
  }

  // The first taken change of type T, or null.
  template <class T>
  T* Taken() {
    Drain();
    for (auto& change : taken_)
      if (auto* t = dynamic_cast<T*>(change.get())) return t;
    return nullptr;
  }

  void AddPeer(const std::string& pc_id) {
    network::TNetPcAddInfo add(pc_id);
    add.SetPcName("name-" + pc_id);
    add.Update();
  }

  TempDir dir_;
  std::unique_ptr<ScopedEnv> env_;
  // The face queue owns the shared box, so it is declared (and outlives) first.
  SharedHeldQueue<core::TMyFaceChange> faces_;
  SharedHeldQueue<core::TMyXmlChange> xmls_;
  std::vector<std::string> steps_;
  std::vector<std::unique_ptr<core::TChangeInfo>> taken_;

 private:
  // Events note the peer model as they see it: the model step must already have run.
  void Event(const std::string& hook, const std::string& pc_id, int on = -1) {
    Drain();
    std::string line = "event:" + hook;
    if (!pc_id.empty()) line += " " + pc_id;
    if (on >= 0) line += on ? " on" : " off";
    if (hook == "SetDesPcIsOnline") line += network::MyNetPcInfoReadUtil::ReadIsOnline(pc_id) ? " (model on)" : " (model off)";
    steps_.push_back(line);
  }

  static void OnRestart() {
    if (!current_) return;
    current_->Drain();
    current_->steps_.push_back("restart");
  }

  static inline NetOpsTest* current_ = nullptr;
};

}  // namespace stow::test
