// A scripted client on loopback through the real listener and handshake: sign-up, the
// cloud-name query and the ConnectToPc dialogue with the server program's login step.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/computer_key.h"
#include "core/main_thread.h"
#include "core/password_suffix.h"
#include "core/security_proof.h"
#include "core/string_cipher.h"
#include "network/contact_fixture.h"
#include "support/tls_peer.h"
#include "network/peer_key.h"
#include "network/proven_keys.h"
#include "network/account_signup_api.h"
#include "network/relay_client.h"
#include "server/account_fixture.h"
#include "server/account_signup.h"
#include "server/account_xml_read.h"
#include "server/password_hash.h"
#include "server/relay_server_fixture.h"
#include "server/server_relay.h"
#include "support/state_save_env.h"
#include "support/test_support.h"

namespace stow::server {
namespace {

using network::MySocketUtil::RevData;
using network::MySocketUtil::RevJsonBool;
using network::MySocketUtil::RevJsonStr;
using network::MySocketUtil::SendData;
using network::MySocketUtil::SendJsonStr;
using network::test_contact::ScriptedPeer;
using namespace test_account;

constexpr char kSecret[] = "Plain-Secret-1";

std::mutex g_hook_mu;
std::vector<TAccountAddParams> g_announced;
void RecordNewAccount(const TAccountAddParams& params) {
  std::lock_guard<std::mutex> lock(g_hook_mu);
  g_announced.push_back(params);
}

std::mutex g_logged_mu;
std::vector<std::string> g_logged;
void RecordReceived(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_logged_mu);
  g_logged.push_back(line);
}

class SignupTest : public network::test_contact::ContactTest {
 protected:
  void SetUp() override {
    ContactTest::SetUp();
    if (HasFatalFailure()) return;
    core::MyXmlUtil::LoadXml();
    core::MyXmlChange = new core::TMyXmlChange;
    core::MyFaceChange = new core::TMyFaceChange;
    MyAccountInfo = new TMyAccountInfo;
    ui::ServerView().Reset();
    client_.IsConnServer = true;
    network::MyClient = &client_;
    g_announced.clear();
    SetNewAccountHook(&RecordNewAccount);
    InstallServerAccounts();
    core::SetServerLinkSecret(kLinkSecret);
    // The limits have a test of their own; here every sign-up counts on its own.
    SignupLimit::Reset({1000, 1000});
  }

  void TearDown() override {
    core::SetServerLinkSecret("");
    SignupLimit::Reset();
    UninstallServerAccounts();
    server_.StopRun();  // links end before the store and the queues go
    UninstallServerRelay();
    SetNewAccountHook(nullptr);
    ContactTest::TearDown();
    network::MyClient = nullptr;
    for (core::TMyChangeBase** queue : {reinterpret_cast<core::TMyChangeBase**>(&core::MyFaceChange),
                                        reinterpret_cast<core::TMyChangeBase**>(&core::MyXmlChange)}) {
      if (!*queue) continue;
      (*queue)->StopThread();
      delete *queue;
      *queue = nullptr;
    }
    core::MyXmlUtil::FreeXml();
    delete MyAccountInfo;
    MyAccountInfo = nullptr;
    ui::ServerView().Reset();
  }

  std::unique_ptr<network::TcpSocket> Open(const char* conn_type) {
    network::TMyTcpConn conn;
    conn.SetConnSocket("127.0.0.1", std::to_string(port_));
    conn.SetConnType(conn_type);
    return conn.Conn() ? conn.TakeSocket() : nullptr;
  }

  std::string Signup(const std::string& name, const std::string& password) {
    auto s = Open(network::ConnType::kAccountSignup);
    if (!s) return "no connection";
    SendJsonStr(s.get(), "SignupAccount", name);
    SendJsonStr(s.get(), "SignupPassword", password);
    std::string result = RevJsonStr(s.get());
    EXPECT_EQ(RevData(s.get(), 10), "") << name << ": closed after the answer";
    return result;
  }

  // ConnectToPc up to the security answer; |reply| makes the enciphered reply from the
  // number the server sent.
  std::unique_ptr<network::TcpSocket> Contact(const std::function<std::string(const std::string&)>& reply,
                                              std::string* result) {
    bool busy = true;
    auto s = ScriptedPeer::Contact(port_, true, &busy);
    if (!s || busy) return nullptr;
    SendJsonStr(s.get(), "SearchServerType", "ConnectToPc");
    const std::string number = RevJsonStr(s.get());
    binding_ = core::SecurityProof::ConnectionBinding(*s, true);
    SendJsonStr(s.get(), "SecurityID", reply(number));
    *result = RevJsonStr(s.get());
    return s;
  }

  // The enciphered reply of a caller with |id| ("" none) and link secret |secret| that sends
  // a time text, or its |nonce| when given, on the contact Contact opened last.
  static std::string Reply(const std::string& number, const std::string& id = "", const std::string& nonce = "",
                           const std::string& secret = "") {
    // A caller with an id always proves over a nonce of its own.
    const std::string own_nonce = nonce.empty() && !id.empty() ? core::SecurityProof::NewChallenge() : nonce;
    return core::SecurityProof::BuildReply(number, id, own_nonce, "45000.5", binding_, !secret.empty());
  }
  // The answer part of an enciphered reply.
  static std::string AnswerOf(const std::string& reply) {
    return core::MsgUtil::getMsgList(core::MyEncrypt::DecodeStr(reply)).at(1);
  }
  static std::string Plain(const std::string& text) { return core::MyEncrypt::EncodeStr(text); }

  // The dialogue up to "LoginResult"; "" when it stopped before.
  std::string Login(const std::string& name, const std::string& password,
                    std::unique_ptr<network::TcpSocket>* kept = nullptr, const std::string& id = "",
                    const std::string& secret = "") {
    std::string security, number;
    const std::string nonce = id.empty() ? std::string() : core::SecurityProof::NewChallenge();
    auto s = Contact(
        [&](const std::string& n) {
          number = n;
          return Reply(n, id, nonce, secret);
        },
        &security);
    if (!s || security.substr(0, security.find("<Split>")) != "OK") return "";
    // The link secret's round, where the server proved the id and offered it.
    const core::SecurityProof::TResultCheck read =
        core::SecurityProof::ReadResult(security, number, id, nonce, binding_, secret);
    if (!read.ServerAnswer.empty()) {
      SendJsonStr(s.get(), "ServerLinkProof", read.ServerAnswer);
      RevJsonStr(s.get());  // "ServerLinkProofResult"
    }
    if (!RevJsonBool(s.get())) return "";
    SendJsonStr(s.get(), "AccountName", name);
    SendJsonStr(s.get(), "AccountPassword", password);
    std::string result = RevJsonStr(s.get());
    if (kept) *kept = std::move(s);
    return result;
  }

  static constexpr char kLinkSecret[] = "servers' link secret";
  // The binding of the contact Contact opened last, at the caller's end.
  static inline std::string binding_;
  network::TMyClient client_;
};

// The accounts the state file holds.
std::vector<std::string> SavedAccounts() {
  std::vector<std::string> names;
  pugi::xml_document saved;
  if (!saved.load_file(core::MyXmlUtil::getXmlPath().c_str())) return names;
  for (pugi::xml_node item : saved.child("qx").child("mai").child("al").children("lc"))
    names.push_back(core::MyXmlUtil::GetChildValue(item, "an"));
  return names;
}

TEST_F(SignupTest, SignupAnswers) {
  struct Case {
    const char* what;
    std::string name;
    std::string password;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"new name", "ann", kSecret, "Completed"},
      {"existing name", "ann", "another", "AccountExist"},
      {"name in other case", "Ann", "another", "Completed"},
      {"empty name", "", "pw", "InvalidName"},
      {"tab", "a\tb", "pw", "InvalidName"},
      {"escape", "a\x1b", "pw", "InvalidName"},
      {"delete", "a\x7f", "pw", "InvalidName"},
      {"C1 control", "a\xc2\x85z", "pw", "InvalidName"},
      {"servers' account", kServerAccount, "", "InvalidName"},
      {"servers' account with a password", kServerAccount, "pw", "InvalidName"},
      {"empty password", "bob", "", "Completed"},
      {"non-ASCII name", "Zoë", "pw", "Completed"},
  };
  for (const Case& c : cases) EXPECT_EQ(Signup(c.name, c.password), c.expected) << c.what;

  EXPECT_EQ(MyAccountReadUtil::ReadAccountList(), (std::vector<std::string>{"ann", "Ann", "bob", "Zoë"}));
  EXPECT_TRUE(MyAccountReadUtil::CheckPassword("ann", kSecret)) << "an existing account keeps its password";
  EXPECT_FALSE(MyAccountReadUtil::CheckPassword("ann", "another"));
  EXPECT_TRUE(MyAccountReadUtil::CheckPassword("bob", ""));
  std::lock_guard<std::mutex> lock(g_hook_mu);
  ASSERT_EQ(g_announced.size(), 4u) << "each new account goes to the other servers once";
  EXPECT_EQ(g_announced[0].Account, "ann");
  EXPECT_TRUE(PasswordHash::Verify(g_announced[0].Password, kSecret)) << "they get the hash";
}

TEST_F(SignupTest, ANewAccountIsStoredShownAndSavedWithItsHash) {
  ASSERT_EQ(Signup("ann", kSecret), "Completed");
  Settle();
  EXPECT_EQ(MyAccountReadUtil::ReadCopyCount("ann"), 2);
  EXPECT_EQ(MyAccountReadUtil::ReadUsedSpace("ann"), 0);
  EXPECT_EQ(MyAccountReadUtil::ReadTotalSpace("ann"), 10LL * 1073741824LL);
  const ui::TAccountNode* row = AccountRow("ann");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Data.CopyCount, 2);
  EXPECT_EQ(row->Data.UsedSpace, 0);
  EXPECT_EQ(row->Data.TotalSpace, 10LL * 1073741824LL);

  ASSERT_TRUE(core::MyXmlSaveAutoApi::SaveNow());
  pugi::xml_document saved;
  ASSERT_TRUE(saved.load_file(core::MyXmlUtil::getXmlPath().c_str()));
  pugi::xml_node entry = saved.child("qx").child("mai").child("al").child("lc");
  EXPECT_EQ(core::MyXmlUtil::GetChildValue(entry, "an"), "ann");
  const std::string pw = core::MyXmlUtil::GetChildValue(entry, "pw");
  EXPECT_TRUE(PasswordHash::IsStoredHash(pw)) << pw;
  EXPECT_TRUE(PasswordHash::Verify(pw, kSecret));
  EXPECT_EQ(core::MyXmlUtil::GetChildValue(entry, "cc"), "2");
  EXPECT_EQ(core::MyXmlUtil::GetChildValue(entry, "us"), "0");
  EXPECT_EQ(core::MyXmlUtil::GetChildValue(entry, "ts"), "10737418240");
  EXPECT_EQ(stow::test::ReadFile(core::MyXmlUtil::getXmlPath()).find(kSecret), std::string::npos);
}

// "Completed" says the account outlives a crash: it is in the state file before the caller
// hears it, and before the other servers do.
TEST_F(SignupTest, ACompletedSignupIsSavedBeforeItsAnswerAndItsForwarding) {
  stow::test::StateSaveEnv env(core::MyXmlUtil::getXmlPath(), true);
  std::optional<stow::test::ScopedEnvLayer> layer(&env);
  auto answer = std::async(std::launch::async, [&] { return Signup("ann", kSecret); });
  const bool held = env.WaitArrived(1);
  if (!held) env.Release();
  ASSERT_TRUE(held) << "no save before the answer";
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "answered before the save";
  EXPECT_EQ(SavedAccounts(), std::vector<std::string>{});
  {
    std::lock_guard<std::mutex> lock(g_hook_mu);
    EXPECT_TRUE(g_announced.empty()) << "handed on before the save";
  }
  env.Release();
  EXPECT_EQ(answer.get(), "Completed");
  layer.reset();
  EXPECT_EQ(SavedAccounts(), std::vector<std::string>{"ann"});
  std::lock_guard<std::mutex> lock(g_hook_mu);
  EXPECT_EQ(g_announced.size(), 1u);
}

// A sign-up whose account could not be saved is answered "Failed", and nothing of it is kept
// or handed on: the name is free for the next try.
TEST_F(SignupTest, AnAccountThatCannotBeSavedIsAnsweredFailedAndNotKept) {
  using stow::test::StateSaveEnv;
  const struct {
    const char* name;
    StateSaveEnv::Fault fault;
  } cases[] = {{"the write fails", StateSaveEnv::kFailWrite}, {"the rename fails", StateSaveEnv::kFailRename}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateSaveEnv env(core::MyXmlUtil::getXmlPath(), false, c.fault);
    std::optional<stow::test::ScopedEnvLayer> layer(&env);
    EXPECT_EQ(Signup("ann", kSecret), "Failed");
    layer.reset();
    EXPECT_FALSE(MyAccountReadUtil::ReadIsExist("ann"));
    Settle();
    EXPECT_EQ(AccountRow("ann"), nullptr);
    EXPECT_FALSE(AccountXml("ann")) << "the document no longer holds it either";
    std::lock_guard<std::mutex> lock(g_hook_mu);
    EXPECT_TRUE(g_announced.empty());
  }
  EXPECT_EQ(Signup("ann", kSecret), "Completed");
  EXPECT_EQ(SavedAccounts(), std::vector<std::string>{"ann"});
}

TEST_F(SignupTest, TwoSignupsOfOneNameAtOnceCompleteOnce) {
  // As many as one address may have served at once.
  constexpr int kCallers = network::TMyListener::kMaxWorkersPerSource;
  std::vector<std::string> results(kCallers);
  std::vector<std::unique_ptr<network::TcpSocket>> sockets(kCallers);
  for (int i = 0; i < kCallers; ++i) {
    sockets[i] = Open(network::ConnType::kAccountSignup);
    ASSERT_TRUE(sockets[i]);
    SendJsonStr(sockets[i].get(), "SignupAccount", "dup");
  }
  // Every caller's name is in; the passwords go at once.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      SendJsonStr(sockets[i].get(), "SignupPassword", "pw" + std::to_string(i));
      results[i] = RevJsonStr(sockets[i].get());
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  int completed = 0, winner = -1;
  for (int i = 0; i < kCallers; ++i) {
    if (results[i] == "Completed") ++completed, winner = i;
    else EXPECT_EQ(results[i], "AccountExist") << i;
  }
  ASSERT_EQ(completed, 1);
  EXPECT_TRUE(MyAccountReadUtil::CheckPassword("dup", "pw" + std::to_string(winner)));
  Settle();
  EXPECT_EQ(ui::ServerView().vstAccount.size(), 1u);
  EXPECT_EQ(std::distance(AccountListXml().children("lc").begin(), AccountListXml().children("lc").end()), 1);
}

// Sign-ups wait for their password's hash without holding a connection worker: while the
// hashes are held, more sign-ups than one address may have in workers are taken in, and a
// connection of that address is still answered; let go, each gets its account.
TEST_F(SignupTest, SignupsWaitingForTheirHashHoldNoConnectionWorker) {
  using network::test_contact::Eventually;
  // Shared with the hook, which the sign-up threads may still run after a failed check.
  struct THeld {
    std::atomic<bool> hold{true};
    std::atomic<int> inside{0};
  };
  auto held = std::make_shared<THeld>();
  PasswordHash::SetInsideHookForTest([held] {
    ++held->inside;
    while (held->hold) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  struct TLetGo {
    std::shared_ptr<THeld> held;
    ~TLetGo() { held->hold = false; }
  } let_go{held};
  std::atomic<bool>& hold = held->hold;
  std::atomic<int>& inside = held->inside;
  constexpr int kCallers = network::TMyListener::kMaxWorkersPerSource + 3;
  std::vector<std::unique_ptr<network::TcpSocket>> sockets(kCallers);
  for (int i = 0; i < kCallers; ++i) {
    sockets[i] = Open(network::ConnType::kAccountSignup);
    ASSERT_TRUE(sockets[i]) << "sign-up " << i << " was not taken in";
    SendJsonStr(sockets[i].get(), "SignupAccount", "crowd" + std::to_string(i));
    SendJsonStr(sockets[i].get(), "SignupPassword", kSecret);
  }
  EXPECT_TRUE(Eventually([&] { return inside.load() == PasswordHash::kMaxRunning; }));
  EXPECT_TRUE(Eventually([&] { return listener_->ReadWorkerCount() == 0; })) << "a sign-up holds a worker";
  network::PcInfo->CloudName = "Crowded Cloud";
  EXPECT_EQ(network::MyTcpUtil::ReadCloudName("127.0.0.1", std::to_string(port_)), "Crowded Cloud");
  EXPECT_EQ(inside.load(), PasswordHash::kMaxRunning) << "no more hashes at once than the gate's turns";
  hold = false;
  for (int i = 0; i < kCallers; ++i) EXPECT_EQ(RevJsonStr(sockets[i].get()), "Completed") << i;
  PasswordHash::SetInsideHookForTest({});
  for (int i = 0; i < kCallers; ++i)
    EXPECT_TRUE(MyAccountReadUtil::CheckPassword("crowd" + std::to_string(i), kSecret)) << i;
}

TEST_F(SignupTest, ACallerGoneBeforeItsPasswordGetsNoAccount) {
  auto s = Open(network::ConnType::kAccountSignup);
  ASSERT_TRUE(s);
  SendJsonStr(s.get(), "SignupAccount", "ann");
  ::shutdown(s->fd(), SHUT_WR);
  EXPECT_EQ(RevData(s.get(), 20), "") << "no answer, closed";
  EXPECT_FALSE(MyAccountReadUtil::ReadIsExist("ann"));
}

TEST(SignupLimit, SlidingWindowsPerAddressPerKeyAndInAll) {
  using namespace std::chrono_literals;
  const auto t0 = std::chrono::steady_clock::now();
  auto now = t0;
  SignupLimit::Reset({2, 3, 600s}, [&] { return now; });
  struct Step {
    std::chrono::seconds at;
    const char *ip, *key;
    bool admitted;
    int32_t wait_minutes;  // until the full windows have room, rounded up
    const char* what;
  };
  const std::vector<Step> steps = {
      {0s, "10.0.0.1", "k1", true, 0, "first"},
      {60s, "10.0.0.1", "k1", true, 0, "second of one source"},
      {120s, "10.0.0.1", "k1", false, 8, "third of one source"},
      {180s, "10.0.0.1", "k2", false, 7, "the address is full whatever the key"},
      {240s, "10.0.0.2", "k1", false, 6, "the key is full from another address"},
      {300s, "10.0.0.2", "k2", true, 0, "another source"},
      {360s, "10.0.0.3", "k3", false, 4, "all sources together are full"},
      {600s, "10.0.0.3", "k3", true, 0, "the first has left the window"},
      {660s, "10.0.0.1", "k1", true, 0, "the first source's window has room again"},
      {720s, "10.0.0.4", "k4", false, 3, "full in all again"},
      {750s, "10.0.0.4", "", false, 3, "a caller without a key counts by address; part of a minute is one"},
  };
  for (const Step& step : steps) {
    now = t0 + step.at;
    int32_t wait = 0;
    EXPECT_EQ(SignupLimit::Admit(step.ip, step.key, &wait), step.admitted) << step.what;
    EXPECT_EQ(wait, step.wait_minutes) << step.what;
  }
  SignupLimit::Reset();
}

TEST_F(SignupTest, SignupsPastTheLimitAreRefusedAndCreateNothing) {
  SignupLimit::Reset({2, 1000});
  EXPECT_EQ(Signup("a1", kSecret), "Completed");
  EXPECT_EQ(Signup("a1", kSecret), "AccountExist") << "an existing name uses up nothing";
  EXPECT_EQ(Signup("a2", kSecret), "Completed");
  EXPECT_EQ(Signup("a3", kSecret), "TooManySignups<Split>10") << "the window of ten minutes frees one then";
  EXPECT_FALSE(MyAccountReadUtil::ReadIsExist("a3"));
  std::lock_guard<std::mutex> lock(g_hook_mu);
  EXPECT_EQ(g_announced.size(), 2u) << "a refused sign-up goes to no server";
}

// The real listener and handshake: one key from many addresses is stopped at its share, as
// one address with many keys is, while a newcomer from a new key and address still signs up;
// the refusal carries the minutes, and the programs' sign-up reads them.
TEST_F(SignupTest, OneKeyFromManyAddressesIsStoppedAtItsShare) {
  SignupLimit::Reset({2, 6});
  std::vector<std::shared_ptr<platform::TlsContext>> keys;
  for (int i = 0; i < 5; ++i) keys.push_back(core::ComputerKey::EphemeralTls());
  auto signup_from = [&](const std::string& from_ip, int key, const std::string& name) -> std::string {
    auto s = test::ConnectTlsTcp("127.0.0.1", port_, 5000, from_ip, keys[key].get());
    if (!s || RevJsonStr(s.get()) != "OK") return "no connection";
    network::TTcpConnInfo info;
    info.ConnEdiiton = network::kConnEdition;
    info.ConnType = network::ConnType::kAccountSignup;
    if (!SendData(s.get(), info.getMsg()) || RevJsonStr(s.get()) != "OK") return "no handshake";
    SendJsonStr(s.get(), "SignupAccount", name);
    SendJsonStr(s.get(), "SignupPassword", kSecret);
    return RevJsonStr(s.get());
  };
  struct Step {
    const char* from;
    int key;
    const char* name;
    const char* answer;
    const char* what;
  } steps[] = {
      {"127.0.0.11", 0, "k0a", "Completed", "one key"},
      {"127.0.0.12", 0, "k0b", "Completed", "from a second address"},
      {"127.0.0.13", 0, "k0c", "TooManySignups<Split>10", "from a third: the key's share is spent"},
      {"127.0.0.14", 0, "k0d", "TooManySignups<Split>10", "and a fourth"},
      {"127.0.0.21", 1, "k1a", "Completed", "a newcomer: new key, new address"},
      {"127.0.0.21", 2, "k2a", "Completed", "another key from that address"},
      {"127.0.0.21", 3, "k3a", "TooManySignups<Split>10", "the address's share is spent"},
      {"127.0.0.22", 3, "k3b", "Completed", "that key from elsewhere"},
  };
  for (const Step& step : steps) EXPECT_EQ(signup_from(step.from, step.key, step.name), step.answer) << step.what;
  for (const char* name : {"k0c", "k0d", "k3a"}) EXPECT_FALSE(MyAccountReadUtil::ReadIsExist(name)) << name;

  // The sixth fills the whole budget; the next caller hears why and for how long.
  EXPECT_EQ(network::AccountSignupApi::Signup("127.0.0.1", std::to_string(port_), "own", kSecret).Result,
            network::TSignupResult::kCompleted);
  const network::TSignupAnswer refused =
      network::AccountSignupApi::Signup("127.0.0.1", std::to_string(port_), "late", kSecret);
  EXPECT_EQ(refused.Result, network::TSignupResult::kTooMany);
  EXPECT_EQ(refused.WaitMinutes, 10);
  EXPECT_EQ(signup_from("127.0.0.31", 4, "k4a"), "TooManySignups<Split>10") << "the whole budget is spent";
}

TEST_F(SignupTest, WithASecurityIdOnlyAComputerThatProvedItSignsUp) {
  safe_.IsCloudSafe = true;
  safe_.CloudIDNum = "5150";
  network::ProvenKeys::Clear();
  EXPECT_EQ(Signup("ann", kSecret), "NotProven") << "no proof yet";
  EXPECT_FALSE(MyAccountReadUtil::ReadIsExist("ann"));
  // The sign-up of the programs proves the id on a contact first: this process is the
  // caller too, with the same id.
  EXPECT_EQ(network::AccountSignupApi::Signup("127.0.0.1", std::to_string(port_), "ann", kSecret).Result,
            network::TSignupResult::kCompleted);
  EXPECT_TRUE(MyAccountReadUtil::CheckPassword("ann", kSecret));
  EXPECT_EQ(Signup("ann", kSecret), "AccountExist") << "proven now: the name is taken";
  // The proof counts only under the setting it was made under.
  network::ProvenKeys::Clear();
  EXPECT_EQ(Signup("bob", kSecret), "NotProven");
  safe_.IsCloudSafe = false;
  EXPECT_EQ(Signup("bob", kSecret), "Completed") << "without a security id anyone signs up";
}

// Idle callers from one address keep the workers they may hold; a login from elsewhere is
// still answered.
TEST_F(SignupTest, SilentCallersFromOneAddressLeaveTheOthersServed) {
  ASSERT_EQ(Signup("ann", kSecret), "Completed");
  constexpr int kSilent = 10;
  std::vector<std::unique_ptr<network::TcpSocket>> silent(kSilent);
  std::vector<std::thread> openers;
  for (int i = 0; i < kSilent; ++i)
    openers.emplace_back([&, i] {
      // The handshake by hand, then not a word: as long as the server lets it wait.
      auto s = stow::test::ConnectTlsTcp("127.0.0.1", port_, 3000, "127.0.0.2");
      if (!s || RevJsonStr(s.get()) != "OK") return;
      network::TTcpConnInfo info;
      info.ConnEdiiton = network::kConnEdition;
      info.ConnType = network::ConnType::kAccountSignup;
      if (SendData(s.get(), info.getMsg()) && RevJsonStr(s.get()) == "OK") silent[i] = std::move(s);
    });
  for (auto& t : openers) t.join();
  EXPECT_GT(std::count_if(silent.begin(), silent.end(), [](const auto& s) { return s != nullptr; }), 0);
  EXPECT_LE(listener_->ReadOpeningCount("127.0.0.2"), network::TOpeningCounts::kMaxPerSource);

  // A login from this computer's own address, with handshake replies bounded well below how
  // long the silent callers are let wait.
  network::TMyTcpConn conn;
  conn.SetConnSocket("127.0.0.1", std::to_string(port_));
  conn.SetConnType(network::ConnType::kSearchServer);
  conn.SetConnectSeconds(3);
  ASSERT_TRUE(conn.Conn()) << "the login's connection was not answered";
  auto s = conn.TakeSocket();
  EXPECT_FALSE(RevJsonStr(s.get()).empty());  // "PcID_Connect"
  SendJsonStr(s.get(), "PcIDConfirm", true);
  ASSERT_FALSE(RevJsonBool(s.get())) << "busy";
  SendJsonStr(s.get(), "SearchServerType", "ConnectToPc");
  const std::string number = RevJsonStr(s.get());
  binding_ = core::SecurityProof::ConnectionBinding(*s, true);
  SendJsonStr(s.get(), "SecurityID", Reply(number));
  ASSERT_EQ(RevJsonStr(s.get()), "OK");
  ASSERT_TRUE(RevJsonBool(s.get()));
  SendJsonStr(s.get(), "AccountName", "ann");
  SendJsonStr(s.get(), "AccountPassword", kSecret);
  EXPECT_EQ(RevJsonStr(s.get()), "Completed");
}

TEST_F(SignupTest, CloudNameIsAnswered) {
  network::PcInfo->CloudName = "Harbour Cloud";
  EXPECT_EQ(network::MyTcpUtil::ReadCloudName("127.0.0.1", std::to_string(port_)), "Harbour Cloud");
  network::PcInfo->CloudName = "";
  EXPECT_EQ(network::MyTcpUtil::ReadCloudName("127.0.0.1", std::to_string(port_)), "");
}

TEST_F(SignupTest, SecurityReplies) {
  struct Case {
    const char* what;
    bool server_has_id;
    std::function<std::string(const std::string& number)> reply;
    const char* expected;
  };
  const std::string nonce = core::SecurityProof::NewChallenge();
  const std::string digest = core::MyEncrypt::EncodeMD5String("5150");
  // Stretched before the contacts, as a network cycle does: on a loaded machine a stretch
  // alone may take a contact's whole time.
  for (const char* id : {"5150", "6160"}) ASSERT_TRUE(core::SecurityProof::PrepareKey(id));
  const std::vector<Case> cases = {
      {"both without", false, [](auto& n) { return Reply(n); }, "OK"},
      {"both with the same", true, [](auto& n) { return Reply(n, "5150"); }, "OK"},
      {"caller only", false, [](auto& n) { return Reply(n, "5150"); }, "NotSet"},
      {"server only", true, [](auto& n) { return Reply(n); }, "NotMatch"},
      {"another id", true, [](auto& n) { return Reply(n, "6160"); }, "NotMatch"},
      {"the id's digest", true, [&](auto& n) { return Plain(n + "<Split>" + digest + "<Split>45000.5"); }, "NotMatch"},
      {"an answer to another challenge", true,
       [&](auto& n) {
         const std::string other = core::SecurityProof::NewProofChallenge("5150", binding_);
         return Plain(n + "<Split>" + AnswerOf(Reply(other, "5150", nonce)) + "<Split>nonce:" + nonce);
       },
       "NotMatch"},
      {"the server's own share sent back", true,
       [&](auto& n) {
         return Plain(n + "<Split>" + n.substr(33, 64) + AnswerOf(Reply(n, "5150", nonce)).substr(64) +
                      "<Split>nonce:" + nonce);
       },
       "NotMatch"},
      {"wrong number", false, [](auto& n) { return Reply(n + "1"); }, "NotMatch"},
      {"two parts", false, [](auto& n) { return Plain(n + "<Split><Empty>"); }, "NotMatch"},
      {"four parts", false, [](auto& n) { return Plain(n + "<Split><Empty><Split>45000.5<Split>x"); }, "NotMatch"},
  };
  for (const Case& c : cases) {
    network::SourcePenalties().Clear();  // each case from the same address, as if the first
    safe_.IsCloudSafe = c.server_has_id;
    safe_.CloudIDNum = "5150";
    std::string result;
    auto s = Contact(c.reply, &result);
    ASSERT_TRUE(s) << c.what;
    // A server with an id adds its own proof to "OK".
    result = result.substr(0, result.find("<Split>"));
    EXPECT_EQ(result, c.expected) << c.what;
    if (result == "OK") {
      EXPECT_TRUE(RevJsonBool(s.get())) << c.what << ": linked";
      continue;
    }
    EXPECT_EQ(RevData(s.get(), 10), "") << c.what << ": closed after the answer";
  }

  // A caller that sent its nonce gets the server's proof in the same answer.
  safe_.IsCloudSafe = true;
  std::string challenge, result;
  auto s = Contact(
      [&](const std::string& n) {
        challenge = n;
        return Reply(n, "5150", nonce);
      },
      &result);
  ASSERT_TRUE(s);
  EXPECT_TRUE(core::SecurityProof::ReadResult(result, challenge, "5150", nonce, binding_).IsProven) << result;
  EXPECT_FALSE(core::SecurityProof::ReadResult(result, challenge, "6160", nonce, binding_).IsProven);
  EXPECT_EQ(core::SecurityProof::ReadResult(result, challenge, "", "", binding_).Result, "OK");
}

TEST_F(SignupTest, AServerNotLinkedToItsMasterReadsNoLogin) {
  ASSERT_EQ(Signup("ann", kSecret), "Completed");
  client_.IsConnServer = false;
  std::string security;
  auto s = Contact([](const std::string& n) { return Reply(n); }, &security);
  ASSERT_TRUE(s);
  ASSERT_EQ(security, "OK");
  EXPECT_FALSE(RevJsonBool(s.get()));
  SendJsonStr(s.get(), "AccountName", "ann");
  SendJsonStr(s.get(), "AccountPassword", kSecret);
  EXPECT_EQ(RevData(s.get(), 10), "") << "closed without a login answer";
}

// A contact has one short time for its lines up to its login's answer, however it spaces
// them: proving the security id does not end it, so a caller that proved the id and then
// holds its login lines is cut at that time (and its address marked). A loaded server's own
// password check may outlast it: that login is answered all the same and the dialogue goes
// on to its end.
TEST_F(SignupTest, ALoginsLinesComeWithinTheContactsShortTimeButItsCheckMayOutlastIt) {
  using namespace std::chrono_literals;
  ASSERT_EQ(Signup("ann", kSecret), "Completed");
  const std::string master_key = core::ComputerKey::EphemeralTls()->OwnKey();
  client_.ServerPcID = "MASTER02";
  network::ProvenKeys::Record(master_key, true, true);
  ASSERT_TRUE(network::PeerKeyUtil::AdmitKey("MASTER02", master_key));
  network::MyMasterReceiveHandler->StopRun();
  delete network::MyMasterReceiveHandler;
  // Short, yet long enough for the proof itself on a busy machine: the time runs from the
  // contact's thread on, and the key is stretched before, as a network cycle does.
  constexpr int kProofSeconds = 3;
  ASSERT_TRUE(core::SecurityProof::PrepareKey("4711"));
  network::MyMasterReceiveHandler = new network::TMyMasterReceiveHandler(kProofSeconds);
  using Clock = std::chrono::steady_clock;
  std::atomic<int64_t> check_until{0};  // steady ticks; the password check waits until then
  PasswordHash::SetInsideHookForTest([&] {
    while (Clock::now().time_since_epoch().count() < check_until.load()) std::this_thread::sleep_for(20ms);
  });
  const struct {
    const char* what;
    bool with_id;  // the caller proved the id, then holds its login lines past the time
  } cases[] = {{"lines after the contact's time", true}, {"a password check past the time", false}};
  for (const auto& c : cases) {
    network::SourcePenalties().Clear();
    safe_.IsCloudSafe = c.with_id;
    safe_.CloudIDNum = c.with_id ? "4711" : "";
    check_until = 0;
    std::string security;
    auto s = Contact([&](const std::string& n) { return Reply(n, c.with_id ? "4711" : ""); }, &security);
    ASSERT_TRUE(s) << c.what;
    // Past the contact's whole time: it was accepted before the proof's answer came.
    const Clock::time_point past = Clock::now() + std::chrono::seconds(kProofSeconds) + 200ms;
    check_until = c.with_id ? 0 : past.time_since_epoch().count();
    ASSERT_EQ(security.substr(0, security.find("<Split>")), "OK") << c.what;
    ASSERT_TRUE(RevJsonBool(s.get())) << c.what << ": IsConnectToServer_Confirm";
    if (c.with_id) std::this_thread::sleep_until(past);
    SendJsonStr(s.get(), "AccountName", "ann");
    SendJsonStr(s.get(), "AccountPassword", kSecret);
    if (c.with_id) {
      EXPECT_EQ(RevData(s.get(), 10), "") << c.what << ": cut without an answer";
      EXPECT_TRUE(network::test_contact::Eventually(
          [] { return network::SourcePenalties().ReadScore("127.0.0.1") == 1; }))
          << c.what << ": its address is marked";
      continue;
    }
    EXPECT_EQ(RevJsonStr(s.get()), "Completed") << c.what;
    EXPECT_GE(Clock::now(), past) << c.what << ": the login outlasted the contact's time";
    EXPECT_FALSE(RevJsonBool(s.get())) << c.what << ": IsServer_Confirm";
    EXPECT_EQ(RevData(s.get(), 10), "MASTER02") << c.what;
    for (int i = 0; i < 5; ++i) RevData(s.get(), 10);
    for (int i = 0; i < 6; ++i) SendData(s.get(), "");
    EXPECT_EQ(RevData(s.get(), 10), master_key) << c.what << ": the server read the caller's lines";
    EXPECT_EQ(network::SourcePenalties().ReadScore("127.0.0.1"), 0) << c.what;
  }
  PasswordHash::SetInsideHookForTest({});
}

// A new computer that meets a key it does not know closes its contact at once to ask its
// person: however many do so from one address, none marks it; a caller that held its place
// past the short grace before it left does.
TEST_F(SignupTest, ACallerThatLeavesAtOnceLeavesNoMarkOnItsAddress) {
  for (const bool held : {false, true}) {
    network::SourcePenalties().Clear();
    for (int i = 0; i < network::TSourcePenalties::kFreeEnds + 2; ++i) {
      bool busy = true;
      auto s = ScriptedPeer::Contact(port_, true, &busy);
      ASSERT_TRUE(s && !busy) << held << " " << i << " score " << network::SourcePenalties().ReadScore("127.0.0.1");
      SendJsonStr(s.get(), "SearchServerType", "ConnectToPc");
      ASSERT_FALSE(RevJsonStr(s.get()).empty()) << "the challenge";
      if (held) std::this_thread::sleep_for(network::TMyMasterReceiveHandler::kDropGrace + std::chrono::milliseconds(300));
      s.reset();
      if (held) break;
    }
    if (held) {
      EXPECT_TRUE(network::test_contact::Eventually(
          [] { return network::SourcePenalties().ReadScore("127.0.0.1") == 1; }))
          << "a caller that held its place";
    } else {
      // The contacts' threads are done once a later contact from there is served.
      bool busy = true;
      auto s = ScriptedPeer::Contact(port_, true, &busy);
      EXPECT_TRUE(s && !busy) << "the address is not told busy";
      EXPECT_EQ(network::SourcePenalties().ReadScore("127.0.0.1"), 0);
    }
  }
  network::SourcePenalties().Clear();
}

TEST_F(SignupTest, LoginAnswers) {
  ASSERT_EQ(Signup("ann", kSecret), "Completed");
  const std::string master_key = core::ComputerKey::EphemeralTls()->OwnKey();
  client_.ServerPcID = "MASTER02";
  network::ProvenKeys::Record(master_key, true, true);
  ASSERT_TRUE(network::PeerKeyUtil::AdmitKey("MASTER02", master_key));
  struct Case {
    const char* what;
    std::string name;
    std::string password;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"good", "ann", kSecret, "Completed"},
      {"wrong password", "ann", "plain-secret-1", "PasswordError"},
      {"empty password", "ann", "", "PasswordError"},
      {"unknown", "zed", kSecret, "AccountNotExist"},
      {"name in other case", "Ann", kSecret, "AccountNotExist"},
      {"empty name", "", "", "AccountNotExist"},
      {"servers' account without a security id", kServerAccount, "", "PasswordError"},
      {"servers' account with a password", kServerAccount, "pw", "PasswordError"},
  };
  for (const Case& c : cases) {
    network::SourcePenalties().Clear();  // each case from the same address, as if the first
    std::unique_ptr<network::TcpSocket> s;
    EXPECT_EQ(Login(c.name, c.password, &s), c.expected) << c.what;
    ASSERT_TRUE(s) << c.what;
    if (std::string(c.expected) != "Completed") {
      EXPECT_EQ(RevData(s.get(), 10), "") << c.what << ": closed after the answer";
      continue;
    }
    // Not the master: where the master is, then the caller's own six lines, then the
    // master's key, which this server holds pinned and proven.
    EXPECT_FALSE(RevJsonBool(s.get())) << c.what << ": IsServer_Confirm";
    EXPECT_EQ(RevData(s.get(), 10), "MASTER02") << c.what;
    for (int i = 0; i < 5; ++i) RevData(s.get(), 10);
    for (int i = 0; i < 6; ++i) SendData(s.get(), "");
    EXPECT_EQ(RevData(s.get(), 10), master_key) << c.what << ": the master's key";
    EXPECT_EQ(RevData(s.get(), 10), "") << c.what << ": closed at the end";
  }
}

TEST_F(SignupTest, EveryPasswordSignsUpAndLogsInAsTyped) {
  const std::string other_marked = PasswordHash::Hash("other");
  const std::string other_legacy = other_marked.substr(std::string(PasswordHash::kMark).size());
  struct Case {
    const char* name;
    std::string password;
  } cases[] = {
      {"ordinary", kSecret},
      {"empty", ""},
      {"shaped like an Argon2id string", other_legacy},
      {"shaped like a stored form", other_marked},
      {"the mark alone", PasswordHash::kMark},
  };
  for (const auto& c : cases) {
    network::SourcePenalties().Clear();  // each case from the same address, as if the first
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Signup(c.name, c.password), "Completed");
    EXPECT_EQ(Login(c.name, c.password), "Completed");
    EXPECT_EQ(Login(c.name, "other"), "PasswordError") << "the shape of a password is never read as a hash";
    EXPECT_NE(MyAccountReadUtil::ReadPassword(c.name), c.password);
  }
}

// Online guesses of the link secret slow down: after a failed proof, the next one from that
// address or with that key within a doubling wait is answered as failed without a check (so
// even the right secret fails then, and a guess tells nothing); after the wait it is checked
// again, and a proof clears the record. The daily log counts the failures.
TEST_F(SignupTest, FailedLinkSecretProofsPauseTheirSourceAndAreCounted) {
  using namespace std::chrono_literals;
  KeepDailyLog();
  safe_.IsCloudSafe = true;
  safe_.CloudIDNum = "5150";
  // Whether the server confirmed the caller's link secret |secret|.
  auto round = [&](const std::string& secret) {
    std::string security, number;
    const std::string nonce = core::SecurityProof::NewChallenge();
    auto s = Contact(
        [&](const std::string& n) {
          number = n;
          return Reply(n, "5150", nonce, secret);
        },
        &security);
    if (!s) return false;
    const core::SecurityProof::TResultCheck read =
        core::SecurityProof::ReadResult(security, number, "5150", nonce, binding_, secret);
    if (read.ServerAnswer.empty()) return false;
    SendJsonStr(s.get(), "ServerLinkProof", read.ServerAnswer);
    return core::SecurityProof::ReadServerResult(RevJsonStr(s.get()), read, number, nonce, binding_, secret);
  };
  EXPECT_FALSE(round("a guessed link secret"));
  EXPECT_FALSE(round(kLinkSecret)) << "within the wait: answered as failed, unchecked";
  EXPECT_EQ(network::SourcePenalties().ReadSecretFailures("127.0.0.1"), 1) << "an unchecked one counts nothing";
  std::this_thread::sleep_for(network::TSourcePenalties::kFirstSecretWait + 200ms);
  EXPECT_TRUE(round(kLinkSecret)) << "checked again after the wait";
  EXPECT_EQ(network::SourcePenalties().ReadSecretFailures("127.0.0.1"), 0) << "a proof clears the record";
  EXPECT_TRUE(network::test_contact::Eventually(
      [&] { return DailyLog().find("127.0.0.1 failed the proof of the link secret 1 times") != std::string::npos; }))
      << DailyLog();
}

// A client of the cloud holds the id too: only the link secret tells a server.
TEST_F(SignupTest, TheServersAccountLogsInOnlyOnAProvenSecurityIdAndLinkSecret) {
  struct Case {
    const char* what;
    bool server_has_id;
    const char* caller_id;
    const char* caller_secret;
    const char* expected;  // "" stopped at the security answer
  } cases[] = {
      {"same id and link secret, proven", true, "5150", kLinkSecret, "Completed"},
      {"same id, no link secret (a client of the cloud)", true, "5150", "", "PasswordError"},
      {"same id, another link secret", true, "5150", "another link secret", "PasswordError"},
      {"neither has an id", false, "", kLinkSecret, "PasswordError"},
      {"another id", true, "6160", kLinkSecret, ""},
  };
  for (const Case& c : cases) {
    network::SourcePenalties().Clear();  // each case from the same address, as if the first
    safe_.IsCloudSafe = c.server_has_id;
    safe_.CloudIDNum = "5150";
    std::unique_ptr<network::TcpSocket> s;
    EXPECT_EQ(Login(kServerAccount, "", &s, c.caller_id, c.caller_secret), c.expected) << c.what;
  }
}

TEST_F(SignupTest, AnAccountMigratedFromAPlainPasswordStillLogsIn) {
  stow::test::WriteFile(core::MyXmlUtil::getXmlPath(),
                        "<?xml version=\"1.0\"?><qx><mai><al><lc><an>old</an><pw>older secret</pw><cc>1</cc>"
                        "<us>0</us><ts>100</ts></lc></al></mai></qx>");
  ASSERT_EQ(core::MyXmlUtil::LoadXml(), core::MyXmlUtil::LoadResult::kLoaded);
  TAccountXmlRead().Update();
  EXPECT_EQ(Login("old", "older secret"), "Completed");
  EXPECT_EQ(Login("old", "pw"), "PasswordError");
  const std::string saved = stow::test::ReadFile(core::MyXmlUtil::getXmlPath());
  EXPECT_EQ(saved.find("older secret"), std::string::npos);
  EXPECT_NE(saved.find("<pw>" + std::string(PasswordHash::kMark) + "$argon2id$"), std::string::npos);
}

TEST_F(SignupTest, PasswordsNeverReachTheReceiveLog) {
  network::SetReceiveLogHook(&RecordReceived);
  network::IsMarkReceive = true;
  EXPECT_EQ(Signup("ann", kSecret), "Completed");
  EXPECT_EQ(Login("ann", kSecret), "Completed");
  EXPECT_EQ(Login("ann", "Wrong-Secret-2"), "PasswordError");
  network::IsMarkReceive = false;
  network::SetReceiveLogHook(nullptr);
  std::lock_guard<std::mutex> lock(g_logged_mu);
  for (const std::string& line : g_logged) {
    EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
    EXPECT_EQ(line.find("Wrong-Secret-2"), std::string::npos) << line;
  }
}

TEST_F(SignupTest, OnTheMasterALoginBecomesTheAccountsRelayLink) {
  InstallServerRelay();
  server_.BeServer();
  ASSERT_EQ(Signup("ann", kSecret), "Completed");
  std::unique_ptr<network::TcpSocket> s;
  ASSERT_EQ(Login("ann", kSecret, &s), "Completed");
  EXPECT_TRUE(RevJsonBool(s.get())) << "IsServer_Confirm";

  // The caller's half of the link dialogue, claiming nothing but its id.
  using relay_test::Envelope;
  using relay_test::Next;
  EXPECT_EQ(relay_test::TypeAndValue(Next(s.get())), "IsServer=-1");
  relay_test::SendLine(s.get(), relay_test::IsConnect(false));
  relay_test::SendValue(s.get(), "PcID_Check", "PCA00001");
  EXPECT_EQ(relay_test::TypeAndValue(Next(s.get())), "IsExistClient=0");
  relay_test::SendValue(s.get(), "PcID_Enter", "PCA00001");
  relay_test::SendValue(s.get(), "Account_Enter", "ann");
  EXPECT_EQ(Envelope(Next(s.get())).MsgType, "ServerInfo");
  const std::string info = Next(s.get());
  ASSERT_EQ(Envelope(info).MsgType, "acs_ai");
  EXPECT_EQ(relay_test::Parse<network::TAccountInfoMsg>(info)->CopyCount, 2);
  EXPECT_EQ(server_.ReadLinkAccount("PCA00001"), "ann");
  ASSERT_TRUE(network::test_contact::Eventually([] {
    bool online = false;
    core::Dispatcher()->Invoke([&] { online = AccountRow("ann") && AccountRow("ann")->Data.ShowStatus == "Online"; });
    return online;
  }));
}

}  // namespace
}  // namespace stow::server
