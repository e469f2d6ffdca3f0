// The sign-up call against a scripted server on loopback: what it sends, and how each
// answer (or none) is reported.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "network/account_signup_api.h"
#include "network/socket_util.h"
#include "network/tcp_conn.h"
#include "support/loopback_net.h"
#include "support/test_support.h"

namespace stow::network {
namespace {

using namespace std::chrono_literals;

// Answers each sign-up with |answer| as a "SignupResult" body (nothing when empty: the
// connection is closed) and keeps what it read.
class SignupServer {
 public:
  explicit SignupServer(std::string answer) : answer_(std::move(answer)) {
    AcceptDispatch::ClearHandlers();
    AcceptDispatch::SetHandler(ConnType::kAccountSignup, [this](std::unique_ptr<TcpSocket> s) {
      std::vector<std::string> got{MySocketUtil::RevData(s.get(), 5), MySocketUtil::RevData(s.get(), 5)};
      if (!answer_.empty()) MySocketUtil::SendJsonStr(s.get(), "SignupResult", answer_);
      s->Close();
      std::lock_guard<std::mutex> lock(mu_);
      lines_ = got;
      cv_.notify_all();
    });
    listener_ = std::make_unique<TMyListener>();
    for (port_ = 35100; port_ < 35200 && !listener_->StartListenLan(port_); ++port_) {
    }
  }
  ~SignupServer() {
    listener_.reset();
    AcceptDispatch::ClearHandlers();
  }
  std::string port() const { return std::to_string(port_); }
  std::vector<std::string> Lines() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, 10s, [this] { return !lines_.empty(); });
    return lines_;
  }

 private:
  std::string answer_;
  std::unique_ptr<TMyListener> listener_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

TEST(AccountSignupApi, EachServerAnswerGivesItsResult) {
  test::ScopedLoopbackNetwork net;
  test::TempDir dir;
  test::ScopedEnv data("STOWHAVEN_DATA_DIR", dir.path());  // the key of both ends
  const struct {
    const char* answer;
    TSignupResult want;
    int32_t minutes;
  } cases[] = {
      {"Completed", TSignupResult::kCompleted, 0},
      {"AccountExist", TSignupResult::kExist, 0},
      {"NotProven", TSignupResult::kNotProven, 0},
      {"InvalidName", TSignupResult::kInvalidName, 0},
      {"Failed", TSignupResult::kFailed, 0},
      {"TooManySignups<Split>7", TSignupResult::kTooMany, 7},
      {"TooManySignups<Split>0", TSignupResult::kTooMany, 1},
      {"TooManySignups<Split>-3", TSignupResult::kTooMany, 1},
      {"TooManySignups<Split>99999999999", TSignupResult::kTooMany, 1},
      {"TooManySignups", TSignupResult::kNoAnswer, 0},
      {"SomethingElse", TSignupResult::kNoAnswer, 0},
      {"", TSignupResult::kNoAnswer, 0},  // closed without a word
  };
  for (const auto& c : cases) {
    SignupServer server(c.answer);
    const TSignupAnswer got = AccountSignupApi::Signup(net.ip(), server.port(), "alice", "pa ss\"word");
    EXPECT_EQ(AccountSignupApi::ResultText(got.Result), AccountSignupApi::ResultText(c.want)) << "answer " << c.answer;
    EXPECT_EQ(got.WaitMinutes, c.minutes) << "answer " << c.answer;
    const std::vector<std::string> lines = server.Lines();
    ASSERT_EQ(lines.size(), 2u) << c.answer;
    EXPECT_EQ(MySocketUtil::ReadMsgToMsgStr(lines[0]), "alice");
    EXPECT_NE(lines[0].find("SignupAccount"), std::string::npos) << lines[0];
    EXPECT_EQ(MySocketUtil::ReadMsgToMsgStr(lines[1]), "pa ss\"word");
    EXPECT_NE(lines[1].find("SignupPassword"), std::string::npos) << lines[1];
  }
}

TEST(AccountSignupApi, NoServerAtTheAddressCannotConnect) {
  test::ScopedLoopbackNetwork net;
  test::RefusingTcpPort refusing;
  EXPECT_EQ(AccountSignupApi::Signup("127.0.0.1", refusing.port_text(), "alice", "pw").Result,
            TSignupResult::kCannotConnect);
}

}  // namespace
}  // namespace stow::network
