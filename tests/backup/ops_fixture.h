#pragma once
// Fixture for the tests of the backup operations: a fresh data folder, state document,
// backup model and peer model; UI and XML queues that hold what is queued until the test
// takes it; this computer logged in as "acc" with a known id; event hooks that record.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "backup/backup_item_api.h"
#include "backup/backup_model.h"
#include "core/change_queue.h"
#include "core/xml_state.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "support/change_name.h"
#include "support/held_queue.h"
#include "support/test_support.h"
#include "faces/backup_tree.h"

namespace stow::test {

class OpsTest : public ::testing::Test {
 protected:
  static constexpr const char* kMyPcID = "MYPC0001";
  static constexpr const char* kAccount = "acc";
  static constexpr const char* kServer = "10.0.0.1";

  void SetUp() override {
    std::filesystem::create_directories(dir_.Sub("data/Log"));
    env_ = std::make_unique<ScopedEnv>("STOWHAVEN_DATA_DIR", dir_.Sub("data"));
    core::MyXmlUtil::LoadXml();
    backup::CreateMyBackupInfo();
    network::CreatePcInfo();
    network::PcInfo->SetPcInfo(kMyPcID, "me");
    network::PcInfo->SetAccountInfo(kAccount, "", kServer);
    network::TAccountAddInfo(kServer, kAccount).Update();
    ui::BackupPage().Reset();
    core::MyFaceChange = &faces_;
    core::MyXmlChange = &xmls_;
    backup::BackupEventHooks hooks;
    hooks.LocalAddDesPath = [this](const std::string& p) { Event("LocalAddDesPath " + p); };
    hooks.LocalRemoveDesPath = [this](const std::string& p) { Event("LocalRemoveDesPath " + p); };
    hooks.LocalRemoveBackupItem = [this](const std::string& d, const std::string& p) {
      Event("LocalRemoveBackupItem " + d + " " + p);
    };
    hooks.LocalBackupCompleted = [this](const backup::TBackupCompletedEventParams& p) {
      completed_.push_back(p);
      Event("LocalBackupCompleted " + p.SourcePath);
    };
    hooks.NetworkRemoveBackupItem = [this](const std::string& d, const std::string& p) {
      Event("NetworkRemoveBackupItem " + d + " " + p);
    };
    hooks.NetworkBackupCompleted = [this](const backup::TBackupCompletedEventParams& p) {
      completed_.push_back(p);
      Event("NetworkBackupCompleted " + p.SourcePath);
    };
    hooks.HideNetworkError = [this] { Event("HideNetworkError"); };
    backup::SetBackupEventHooks(hooks);
  }

  void TearDown() override {
    backup::SetBackupEventHooks({});
    core::MyFaceChange = nullptr;
    core::MyXmlChange = nullptr;
    ui::BackupPage().Reset();
    network::FreePcInfo();
    backup::FreeMyBackupInfo();
    core::MyXmlUtil::FreeXml();
    env_.reset();
  }

  // Each event records what the two queues already held when it fired, so a test can see
  // that the event came after the face and XML steps.
  void Event(const std::string& what) {
    events_.push_back(what);
    event_saw_.push_back({FaceNames(false), XmlNames(false)});
  }

  // Names of the queued faces (taken out of the queue unless peek).
  std::vector<std::string> FaceNames(bool take = true) { return TakeNames(faces_, take, &taken_faces_); }
  std::vector<std::string> XmlNames(bool take = true) { return TakeNames(xmls_, take, &taken_xmls_); }

  // Runs every queued face on this thread (the page's rows change).
  void RunFaces() {
    for (auto& f : faces_.TakeAll()) f->Update();
  }
  // Runs every queued XML change under the XML lock, as the writer thread would.
  void RunXml() {
    xmls_.EnterXml();
    for (auto& x : xmls_.TakeAll()) x->Update();
    xmls_.LeaveXml();
  }
  void Drop() {
    faces_.TakeAll();
    xmls_.TakeAll();
    taken_faces_.clear();
    taken_xmls_.clear();
    events_.clear();
    event_saw_.clear();
  }

  void AllowPath(const std::string& path) {
    network::TBackupListAddInfo info(kServer, kAccount);
    info.SetBackupPath(path);
    info.Update();
  }

  void AddPeer(const std::string& pc_id, const std::string& name, const std::string& ip, bool online) {
    network::TNetPcAddInfo add(pc_id);
    add.SetPcName(name);
    add.Update();
    network::TNetPcSocketInfo socket(pc_id);
    socket.SetSocket(ip, "9393");
    socket.Update();
    if (online) network::TNetPcOnlineInfo(pc_id).Update();
  }

  TempDir dir_;
  std::unique_ptr<ScopedEnv> env_;
  HeldQueue<core::TMyFaceChange> faces_;
  HeldQueue<core::TMyXmlChange> xmls_;
  std::vector<std::unique_ptr<core::TChangeInfo>> taken_faces_, taken_xmls_;
  std::vector<std::string> events_;
  struct Seen {
    std::vector<std::string> faces, xmls;
  };
  std::vector<Seen> event_saw_;
  std::vector<backup::TBackupCompletedEventParams> completed_;

 private:
  template <class Q>
  std::vector<std::string> TakeNames(Q& q, bool take, std::vector<std::unique_ptr<core::TChangeInfo>>* keep) {
    auto all = q.TakeAll();
    std::vector<std::string> names;
    for (auto& c : all) names.push_back(ChangeClassName(*c));
    if (take) {
      for (auto& c : all) keep->push_back(std::move(c));
    } else {
      for (auto& c : all) q.AddChange(std::move(c));
    }
    return names;
  }
};

// Finds a taken change of type T (the last one taken), or null.
template <class T>
T* LastTaken(std::vector<std::unique_ptr<core::TChangeInfo>>& taken) {
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    if (auto* t = dynamic_cast<T*>(it->get())) return t;
  }
  return nullptr;
}

}  // namespace stow::test
