// The sign-up call against a scripted server on loopback: what it sends, and how each
// answer (or none) is reported; and what the whole sign-up does after each outcome of its
// proof, its sign-up and its check.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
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
  // The handlers belong to the whole process, not to one server, so only one of these can serve at
  // a time. The handler is set before the listener starts, so the first connection already finds
  // it. It keeps a pointer to this object, which must therefore outlive the listening.
  explicit SignupServer(std::string answer) : answer_(std::move(answer)) {
    AcceptDispatch::ClearHandlers();
    AcceptDispatch::SetHandler(ConnType::kAccountSignup, [this](std::unique_ptr<TcpSocket> s) {
      // A braced list is evaluated left to right, so the account line is read first and the
      // password line second. As arguments of a plain function call the two reads could swap.
      std::vector<std::string> got{MySocketUtil::RevData(s.get(), 5), MySocketUtil::RevData(s.get(), 5)};
      if (!answer_.empty()) MySocketUtil::SendJsonStr(s.get(), "SignupResult", answer_);
      s->Close();
      // The lines are stored only after the answer is sent and the socket closed, so the client
      // may have its result before they are here. That is why Lines() waits.
      std::lock_guard<std::mutex> lock(mu_);
      lines_ = got;
      cv_.notify_all();
    });
    listener_ = std::make_unique<TMyListener>();
    // The loop ends on the first port that can be listened on, before the increment, so port_ is
    // the port in use. If 35100 is taken and 35101 is free, it stays at 35101.
    for (port_ = 35100; port_ < 35200 && !listener_->StartListenLan(port_); ++port_) {
    }
  }
  ~SignupServer() {
    // The listener goes before the handlers, and both before the members, since the handler uses
    // mu_, cv_ and lines_.
    listener_.reset();
    AcceptDispatch::ClearHandlers();
  }
  std::string port() const { return std::to_string(port_); }
  std::vector<std::string> Lines() {
    std::unique_lock<std::mutex> lock(mu_);
    // The time limit turns a sign-up that never arrived into an empty list, which the caller's
    // size check reports, instead of a test that hangs.
    cv_.wait_for(lock, 10s, [this] { return !lines_.empty(); });
    return lines_;
  }

 private:
  std::string answer_;
  std::unique_ptr<TMyListener> listener_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_. Being non-empty is the signal that a sign-up was read, so there is no separate
  // flag.
  std::vector<std::string> lines_;
};

TEST(AccountSignupApi, EachServerAnswerGivesItsResult) {
  test::ScopedLoopbackNetwork net;
  test::TempDir dir;
  test::ScopedEnv data("STOWHAVEN_DATA_DIR", dir.path());  // the key of both ends
  // A wait is given only with kTooMany and is at least one minute: 7 stays 7, while 0, -3 and a
  // number too large for 32 bits all become 1. Without the split part the answer counts as none,
  // and the minutes stay 0.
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
    // A new server for each case: the old one is destroyed at the end of the round, so neither its
    // handler nor its lines reach the next case.
    SignupServer server(c.answer);
    // The space and the quote in the password show that the value survives being put into a JSON
    // line and read back.
    const TSignupAnswer got = AccountSignupApi::SignupOnce(net.ip(), server.port(), "alice", "pa ss\"word");
    EXPECT_EQ(AccountSignupApi::ResultText(got.Result), AccountSignupApi::ResultText(c.want)) << "answer " << c.answer;
    EXPECT_EQ(got.WaitMinutes, c.minutes) << "answer " << c.answer;
    const std::vector<std::string> lines = server.Lines();
    // An assertion that ends the test, because the checks below index both lines.
    ASSERT_EQ(lines.size(), 2u) << c.answer;
    EXPECT_EQ(MySocketUtil::ReadMsgToMsgStr(lines[0]), "alice");
    EXPECT_NE(lines[0].find("SignupAccount"), std::string::npos) << lines[0];
    EXPECT_EQ(MySocketUtil::ReadMsgToMsgStr(lines[1]), "pa ss\"word");
    EXPECT_NE(lines[1].find("SignupPassword"), std::string::npos) << lines[1];
  }
}

// Each step gives its outcomes in turn, the last one again once they run out.
template <typename T>
struct Script {
  std::vector<T> outcomes;
  // Goes on counting after the outcomes run out, so it is the number of times the step was called,
  // not a position in the list.
  int calls = 0;
  // With the outcomes "" and "Completed" the calls give "", "Completed", "Completed" and so on.
  // The list must hold at least one outcome, or the index lies outside it.
  T Next() { return outcomes[std::min<size_t>(calls++, outcomes.size() - 1)]; }
};

// What AccountExist means depends on the try before it. After "" an earlier try may have made the
// account, so a check that logs in gives kCompleted. After "Failed" nothing was made, so the same
// check gives kExistSamePassword.
TEST(AccountSignupApi, EachOutcomeIsTriedAgainCheckedOrReportedAsItWas) {
  using P = TProofStep;
  using L = TLoginCheck;
  using R = TSignupResult;
  using AccountSignupApi::kSignupTries;
  const std::optional<std::string> none;  // no connection
  const struct Case {
    const char* name;
    bool has_id;
    std::vector<P> proofs;
    // No value means that no connection was made; an empty string means that the server was
    // reached but gave no answer. The first can end the run at once, the second leads to a check.
    std::vector<std::optional<std::string>> sends;
    std::vector<L> checks;
    R want;
    // Exact numbers of calls, so a step that is repeated needlessly fails the row even when its
    // result is right.
    int want_proofs, want_sends, want_checks;
    bool check_refused = false;  // the check's own proof meets other ids
    std::vector<P> names = {P::kDone};  // what each ask for the cloud's name gives
  } cases[] = {
      {"a cut proof is made again, then the sign-up goes", true, {P::kCut, P::kDone}, {"Completed"}, {L::kUnknown},
       R::kCompleted, 2, 1, 0},
      {"a busy server's proof is tried again", true, {P::kBusy, P::kBusy, P::kDone}, {"Completed"}, {L::kUnknown},
       R::kCompleted, 3, 1, 0},
      {"no proof at all: nothing is sent, and the proof failed", true, {P::kCut}, {"Completed"}, {L::kUnknown},
       R::kProofFailed, kSignupTries, 0, 0},
      {"ids that differ: nothing is sent, at once", true, {P::kRefused}, {"Completed"}, {L::kUnknown},
       R::kIdNotMatched, 1, 0, 0},
      {"no answer, and the account logs in: it was made", true, {P::kDone}, {""}, {L::kLoggedIn}, R::kCompleted, 1, 1,
       1},
      {"no answer, and no account: signed up again", false, {}, {"", "Completed"}, {L::kNoAccount}, R::kCompleted, 0,
       2, 1},
      {"no answer, then the own earlier try's account exists", false, {}, {"", "AccountExist"},
       {L::kUnknown, L::kLoggedIn}, R::kCompleted, 0, 2, 2},
      {"no answer and nothing found out, every time", false, {}, {""}, {L::kUnknown}, R::kNoAnswer, 0, kSignupTries,
       kSignupTries},
      {"no answer, then no connection: still not known", false, {}, {"", none}, {L::kUnknown}, R::kNoAnswer, 0,
       kSignupTries, 1},
      {"an answer that means nothing is no answer", false, {}, {"Whatever", "Completed"}, {L::kNoAccount},
       R::kCompleted, 0, 2, 1},
      {"the name taken with another password", false, {}, {"AccountExist"}, {L::kOtherPassword}, R::kExist, 0, 1, 1},
      {"the name there before with this very password: nothing made", false, {}, {"AccountExist"}, {L::kLoggedIn},
       R::kExistSamePassword, 0, 1, 1},
      {"a busy try, then the name there with this password: made before", false, {}, {"Failed", "AccountExist"},
       {L::kLoggedIn}, R::kExistSamePassword, 0, 2, 1},
      {"no cloud's name told, and the proof without one refused: that is the cause", true, {P::kRefused},
       {"Completed"}, {L::kUnknown}, R::kNoCloudName, 1, 0, 0, false, {P::kCut}},
      {"no cloud's name told, and the check's proof without one refused", true, {P::kDone}, {""}, {L::kUnknown},
       R::kNoCloudName, 1, 1, 1, true, {P::kCut}},
      {"a server without a cloud's name takes the proof without one", true, {P::kDone}, {"Completed"},
       {L::kUnknown}, R::kCompleted, 1, 1, 0, false, {P::kCut}},
      {"the cloud's name told at the second ask: proved in it", true, {P::kCut, P::kDone}, {"Completed"},
       {L::kUnknown}, R::kCompleted, 2, 1, 0, false, {P::kCut, P::kDone}},
      {"no server to tell the cloud's name: told at once", true, {P::kDone}, {"Completed"}, {L::kUnknown},
       R::kCannotConnect, 0, 0, 0, false, {P::kNoServer}},
      {"without an id the cloud's name is not needed", false, {}, {"Completed"}, {L::kUnknown}, R::kCompleted, 0, 1,
       0, false, {P::kCut}},
      {"the name taken, and no login to tell", false, {}, {"AccountExist"}, {L::kUnknown}, R::kExist, 0, 1, 1},
      {"a check that meets other ids", true, {P::kDone}, {""}, {L::kUnknown}, R::kIdNotMatched, 1, 1, 1, true},
      {"a busy or unsaved sign-up is sent again", false, {}, {"Failed", "Completed"}, {L::kUnknown}, R::kCompleted, 0,
       2, 0},
      {"busy every time", false, {}, {"Failed"}, {L::kUnknown}, R::kFailed, 0, kSignupTries, 0},
      {"a proof the server lost is made again", true, {P::kDone}, {"NotProven", "Completed"}, {L::kUnknown},
       R::kCompleted, 2, 2, 0},
      {"a server that never sees the proof", true, {P::kDone}, {"NotProven"}, {L::kUnknown}, R::kProofFailed,
       kSignupTries, kSignupTries, 0},
      {"without an id, not proven is the cause", false, {}, {"NotProven"}, {L::kUnknown}, R::kNotProven, 0, 1, 0},
      {"too many sign-ups: told at once", false, {}, {"TooManySignups<Split>3"}, {L::kUnknown}, R::kTooMany, 0, 1, 0},
      {"a name the server does not take", false, {}, {"InvalidName"}, {L::kUnknown}, R::kInvalidName, 0, 1, 0},
      {"no server: told at once", false, {}, {none}, {L::kUnknown}, R::kCannotConnect, 0, 1, 0},
      {"no server for the proof: told at once", true, {P::kNoServer}, {"Completed"}, {L::kUnknown},
       R::kCannotConnect, 1, 0, 0},
      {"a server away for a moment after it was met", true, {P::kCut, P::kNoServer, P::kDone}, {none, "Completed"},
       {L::kUnknown}, R::kCompleted, 3, 2, 0},
  };
  for (const Case& c : cases) {
    // Rows without an id list no proofs, but a script may not be empty, so they get one kDone.
    // Their want_proofs of 0 shows that it is never used.
    Script<P> proofs{c.proofs.empty() ? std::vector<P>{P::kDone} : c.proofs};
    Script<std::optional<std::string>> sends{c.sends};
    Script<L> checks{c.checks};
    Script<P> names{c.names};
    TSignupSteps steps;
    steps.HasId = c.has_id;
    steps.NameCloud = [&] { return names.Next(); };
    steps.Prove = [&] { return proofs.Next(); };
    steps.Send = [&] { return sends.Next(); };
    // The pair holds the outcome of the check's own proof and then that of its login. The script
    // advances even when the proof is refused, so a refused check still counts as one call.
    steps.Check = [&] { return std::make_pair(c.check_refused ? P::kRefused : P::kDone, checks.Next()); };
    std::vector<int> pauses;
    // Notes the pause without waiting, so rows that use up their tries take no real time.
    // Returning true lets the run go on to its next try.
    steps.Pause = [&](int next) {
      pauses.push_back(next);
      return true;
    };
    EXPECT_EQ(AccountSignupApi::ResultText(AccountSignupApi::RunSignup(steps).Result), AccountSignupApi::ResultText(c.want))
        << c.name;
    EXPECT_EQ(proofs.calls, c.want_proofs) << c.name;
    EXPECT_EQ(sends.calls, c.want_sends) << c.name;
    EXPECT_EQ(checks.calls, c.want_checks) << c.name;
    // Pauses lie between tries, so there is at least one fewer than kSignupTries, even in rows
    // where a step fails every time.
    EXPECT_LT(pauses.size(), size_t{kSignupTries}) << c.name << ": tries are bounded";
    // The cloud's name serves only the proof, so a sign-up without an id must not ask for it.
    if (!c.has_id) EXPECT_EQ(names.calls, 0) << c.name << ": nothing is proved";
  }
}

TEST(AccountSignupApi, NoServerAtTheAddressCannotConnect) {
  test::ScopedLoopbackNetwork net;
  test::RefusingTcpPort refusing;
  // Calls Signup itself instead of RunSignup with scripted steps, so the result comes from a real
  // refused connection.
  EXPECT_EQ(AccountSignupApi::Signup("127.0.0.1", refusing.port_text(), "alice", "pw").Result,
            TSignupResult::kCannotConnect);
}

}  // namespace
}  // namespace stow::network
