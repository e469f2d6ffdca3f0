#pragma once
// The server's account store with both change queues and a state document in a data
// folder of its own; the Server page's view and server list start empty.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "core/change_queue.h"
#include "core/xml_state.h"
#include "server/account_store.h"
#include "server/password_hash.h"
#include "server/server_list.h"
#include "support/queue_fixture.h"
#include "faces/server_faces.h"

namespace stow::server::test_account {

// One Argon2id string per password text, made once (each hash takes a while on purpose).
inline const std::string& HashOf(const std::string& password) {
  static std::mutex mu;
  static std::map<std::string, std::string> hashes;
  std::lock_guard<std::mutex> lock(mu);
  auto it = hashes.find(password);
  if (it == hashes.end()) it = hashes.emplace(password, PasswordHash::Hash(password)).first;
  return it->second;
}

inline TAccountAddParams Account(const std::string& name, const std::string& password = "pw", int32_t copy_count = 2) {
  TAccountAddParams params;
  params.Account = name;
  params.Password = HashOf(password);
  params.CopyCount = copy_count;
  return params;
}

// Waits for both queues: what the operations so far queued has reached the view and the
// document.
inline void Settle() {
  ASSERT_TRUE(stow::test::FlushXml());
  ASSERT_TRUE(stow::test::FlushFaces());
}

// The "al" entries of the document.
inline pugi::xml_node AccountListXml() { return core::MyXmlUtil::getRoot().child("mai").child("al"); }

inline pugi::xml_node AccountXml(const std::string& name) {
  for (pugi::xml_node item : AccountListXml().children("lc"))
    if (core::MyXmlUtil::GetChildValue(item, "an") == name) return item;
  return {};
}

inline const ui::TAccountNode* AccountRow(const std::string& name) {
  for (const ui::TAccountNode& node : ui::ServerView().vstAccount)
    if (node.Data.AccountName == name) return &node;
  return nullptr;
}

class AccountStoreFixture {
 public:
  AccountStoreFixture() {
    MyAccountInfo = new TMyAccountInfo;
    ui::ServerView().Reset();
    NetworkAccountServerApi::ClearServer();
    stow::test::FlushFaces();
  }
  ~AccountStoreFixture() {
    stow::test::FlushXml();
    stow::test::FlushFaces();
    delete MyAccountInfo;
    MyAccountInfo = nullptr;
    ui::ServerView().Reset();
  }
};

// Queues first (they are stopped last), then the store.
class AccountTest : public ::testing::Test {
 protected:
  stow::test::QueueFixture queues_;
  AccountStoreFixture store_;
};

}  // namespace stow::server::test_account
