/*
 * Builds the process-wide state the restore operations work on, and puts recorders where their
 * output would leave the process. An operation changes the model at once, but its page and state
 * file changes wait as objects in two held queues. A test either takes their names, which discards
 * them, or runs them and then looks at the page and the document. Job requests, relay messages and
 * popups are caught by hooks and stored in plain vectors. The hooks and the global queue pointers
 * refer to members of the fixture, so TearDown must detach them before the fixture goes.
 */
#pragma once
// Fixture for the tests of the restore operations: a fresh data folder, state document,
// restore model and peer model; UI and XML queues that hold what is queued until the test
// takes or runs it; a clean restore page; the restore-job requests and relay messages the
// operations hand on, kept instead of sent.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/change_queue.h"
#include "core/msg_base.h"
#include "core/xml_state.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "restore/ops/restore_down_ops.h"
#include "restore/state/restore_model.h"
#include "restore/queue/restore_queue.h"
#include "support/change_name.h"
#include "support/held_queue.h"
#include "support/test_support.h"
#include "faces/restore_page.h"

namespace stow::test {

class RestoreOpsTest : public ::testing::Test {
 protected:
  static constexpr const char* kMyPcID = "MYPC0001";
  // Jobs of this computer carry this text as both owner id and owner name.
  static constexpr const char* kMyComputer = "My Computer";

  void SetUp() override {
    std::filesystem::create_directories(dir_.Sub("data/Log"));
    // Set before LoadXml, so that the state document belongs to the temporary folder and not to
    // the data of whoever runs the tests.
    env_ = std::make_unique<ScopedEnv>("STOWHAVEN_DATA_DIR", dir_.Sub("data"));
    core::MyXmlUtil::LoadXml();
    restore::CreateMyRestoreDownInfo();
    network::CreatePcInfo();
    network::PcInfo->SetPcInfo(kMyPcID, "me");
    ui::RestorePage().Reset();
    ui::RestorePage().Hooks = ui::TRestorePageHooks{};
    core::MyFaceChange = &faces_;
    core::MyXmlChange = &xmls_;
    restore::RestoreDownSender sender;
    sender.AddRestorePath = [this](std::unique_ptr<restore::TRestorePathInfo> r) { requests_.push_back(std::move(r)); };
    sender.SendMsgToPc = [this](const std::string& pc, std::unique_ptr<core::TMsgBase> m) {
      // Keeps "computer type text" as one string, since the message object itself ends with this
      // call.
      sent_.push_back(pc + " " + m->getMsgType() + " " + m->getMsgStr());
    };
    restore::SetRestoreDownSender(sender);
    restore::RestoreHintHooks hints;
    hints.ShowRestoring = [this](const std::string& path, const std::string& from, bool is_file) {
      popups_.push_back("restoring " + path + " from " + from + (is_file ? " file" : " folder"));
    };
    hints.ShowRestoreCompelted = [this](const std::string& path, const std::string& from, bool is_file) {
      popups_.push_back("completed " + path + " from " + from + (is_file ? " file" : " folder"));
    };
    restore::SetRestoreHintHooks(hints);
  }

  void TearDown() override {
    // The hooks and the sender capture this, so they are replaced by empty ones before anything
    // they write to is taken apart.
    restore::SetRestoreHintHooks({});
    restore::SetRestoreDownSender({});
    core::MyFaceChange = nullptr;
    core::MyXmlChange = nullptr;
    ui::RestorePage().Reset();
    network::FreePcInfo();
    restore::FreeMyRestoreDownInfo();
    core::MyXmlUtil::FreeXml();
    env_.reset();
  }

  // Names of the queued faces and XML changes, taken out of their queues.
  std::vector<std::string> FaceNames() { return Names(faces_); }
  // Like FaceNames, this empties its queue: a second call returns nothing, and a RunXml after it
  // has nothing to run.
  std::vector<std::string> XmlNames() { return Names(xmls_); }
  void RunFaces() {
    for (auto& f : faces_.TakeAll()) f->Update();
  }
  void RunXml() {
    // One EnterXml and LeaveXml pair surrounds the whole batch.
    xmls_.EnterXml();
    for (auto& x : xmls_.TakeAll()) x->Update();
    xmls_.LeaveXml();
  }
  void RunAll() {
    RunFaces();
    RunXml();
  }
  // Forgets what was recorded but leaves model, page and document alone, so a test can set up a
  // job and then watch just the next step. Changes still queued are thrown away without being run.
  void Drop() {
    faces_.TakeAll();
    xmls_.TakeAll();
    requests_.clear();
    sent_.clear();
    popups_.clear();
  }

  // A computer of the peer model, online or not.
  void AddPeer(const std::string& pc_id, const std::string& name, bool online) {
    network::TNetPcAddInfo add(pc_id);
    add.SetPcName(name);
    add.Update();
    // Comes after the add because it carries nothing but the id of the computer to mark.
    if (online) network::TNetPcOnlineInfo(pc_id).Update();
  }

  // "local <path>" or "network <path>" for every request handed to the restore-job queue.
  std::vector<std::string> Requests() const {
    // Reads without clearing, unlike the name functions, so requests pile up until a test empties
    // requests_. An entry has owner and source as well, such as "local /a My Computer
    // /media/disk".
    std::vector<std::string> out;
    for (const auto& r : requests_) {
      const char* kind = dynamic_cast<const restore::TLocalRestorePathInfo*>(r.get())     ? "local"
                         : dynamic_cast<const restore::TNetworkRestorePathInfo*>(r.get()) ? "network"
                                                                                          : "other";
      out.push_back(std::string(kind) + " " + r->RestorePath + " " + r->OwnerID + " " + r->RestoreFrom);
    }
    return out;
  }

  // A folder job of 3 files and 300 bytes, neither encrypted nor deleted unless the test sets
  // that. Any owner other than kMyComputer gets the name "Anna".
  static restore::TRestoreDownAddParams Job(const std::string& path, const std::string& from,
                                            const std::string& owner = kMyComputer) {
    restore::TRestoreDownAddParams p;
    p.RestorePath = path;
    p.OwnerPcID = owner;
    p.RestoreFrom = from;
    p.OwnerName = owner == kMyComputer ? kMyComputer : "Anna";
    p.IsFile = false;
    p.FileCount = 3;
    p.FileSize = 300;
    p.SavePath = "/restore" + path;
    return p;
  }

  // Looks at top-level rows and by path alone, so the first match wins if two sources share a
  // path. Returns null when there is no such row.
  static ui::TRestoreDownNode* Row(const std::string& path) {
    for (const auto& r : ui::RestorePage().vstRestoreDown.Roots())
      if (r->Data.RestorePath == path) return r.get();
    return nullptr;
  }

  TempDir dir_;
  std::unique_ptr<ScopedEnv> env_;
  HeldQueue<core::TMyFaceChange> faces_;
  HeldQueue<core::TMyXmlChange> xmls_;
  std::vector<std::unique_ptr<restore::TRestorePathInfo>> requests_;
  std::vector<std::string> sent_;
  std::vector<std::string> popups_;

 private:
  // A template because the two queues hold different change types.
  template <class Q>
  static std::vector<std::string> Names(Q& q) {
    std::vector<std::string> names;
    for (auto& c : q.TakeAll()) names.push_back(ChangeClassName(*c));
    return names;
  }
};

}  // namespace stow::test
