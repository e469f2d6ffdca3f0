// The login and logout windows: input checks, the login and sign-up flows with recorder
// facades and against a scripted sign-up peer on loopback, the server menu, closing without
// a login, logout, and the "frmLogin" section of the settings file.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/app_data.h"
#include "core/cancel_signal.h"
#include "core/main_thread.h"
#include "core/ini_file.h"
#include "core/settings.h"
#include "core/system_integration.h"
#include "network/lan_search.h"
#include "network/network_status_api.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "network/relay_client.h"
#include "network/socket_util.h"
#include "network/tcp_conn.h"
#include "support/loopback_net.h"
#include "support/test_support.h"
#include "tests/ui/offscreen_app.h"
#include "faces/backup_faces.h"
#include "faces/backup_tree.h"
#include "faces/main_faces.h"
#include "faces/network_faces.h"
#include "faces/network_view.h"
#include "faces/restore_faces.h"
#include "faces/restore_page.h"
#include "server/lan_broadcast.h"
#include "ui/widgets/backup_page.h"
#include "ui/widgets/forms.h"
#include "ui/widgets/login_window.h"
#include "ui/widgets/qt_dispatcher.h"
#include "ui/widgets/restore_page.h"

namespace stow::ui {
namespace {

using network::TSignupResult;

// A data folder of the test's own, so the window's section goes nowhere else.
struct DataDir {
  stow::test::TempDir dir;
  // The folder is declared before the variable because members are built in that order and this
  // one reads the folder's path. Both are ready before the constructor body reads the settings
  // again.
  stow::test::ScopedEnv env{"STOWHAVEN_DATA_DIR", dir.path()};
  DataDir() {
    core::ReloadSettings();
    // The network view is shared by the whole process, so what an earlier test put there is
    // cleared before a window is built on it.
    NetworkView().Reset();
  }
  ~DataDir() {
    NetworkView().Reset();
    core::ReloadSettings();
  }
  std::string Ini() const { return core::MyIniFile::getIniFilePath(); }
};

// Every facade call of the login window, as text, and every message box.
struct Recorder {
  std::vector<std::string> calls;
  std::vector<std::string> warnings, infos;
  std::vector<bool> closed;

  // Without |signup| the window keeps its own Signup facade, which a test can then replace after
  // this call. ReadCloudName is not touched here either. The callbacks keep a pointer to this
  // recorder, so it must stay in place once attached.
  void Attach(TfrmLogin& w, std::function<network::TSignupAnswer()> signup = {}) {
    w.Facades.AddAccount = [this](const std::string& h, const std::string& a) { calls.push_back("AddAccount " + h + " " + a); };
    w.Facades.SetAccountInfo = [this](const std::string& a, const std::string& p, const std::string& h) {
      calls.push_back("SetAccountInfo " + a + " " + p + " " + h);
    };
    w.Facades.EnterConnToPc = [this](const std::string& h, const std::string& p) {
      calls.push_back("EnterConnToPc " + h + " " + p);
    };
    w.Facades.SetMainCloudName = [this](const std::string& n) { calls.push_back("MainCloudName " + n); };
    w.Facades.Closed = [this](bool ok) { closed.push_back(ok); };
    if (signup) {
      w.Facades.Signup = [this, signup](const std::string& h, const std::string& p, const std::string& a,
                                         const std::string& pw) {
        // The lock covers the call to signup() as well as the note of it, so the destructor, which
        // takes the same lock, waits for a call that is still inside. The other lists have no lock
        // because the main thread fills them.
        std::lock_guard<std::mutex> lock(mu);
        signup_calls.push_back(h + " " + p + " " + a + " " + pw);
        return signup();
      };
    }
    w.Warn = [this](const std::string& t) { warnings.push_back(t); };
    w.Inform = [this](const std::string& t) { infos.push_back(t); };
  }
  std::vector<std::string> SignupCalls() {
    std::lock_guard<std::mutex> lock(mu);
    return signup_calls;
  }
  // Its last sign-up call has returned by now; the lock orders it before what goes here.
  ~Recorder() { std::lock_guard<std::mutex> lock(mu); }
  std::mutex mu;
  std::vector<std::string> signup_calls;  // on the worker thread
};

QLineEdit* Edit(QWidget& w, const char* name) { return w.findChild<QLineEdit*>(name); }
QPushButton* Button(QWidget& w, const char* name) { return w.findChild<QPushButton*>(name); }

void FillSignup(TfrmLogin& w, const char* account, const char* password, const char* retype) {
  Edit(w, "edtSignupAccount")->setText(account);
  Edit(w, "edtSignupPassword")->setText(password);
  Edit(w, "edtSignupPassword2")->setText(retype);
}

// Presses "Sign up" and waits for its answer to be shown.
bool SignUp(TfrmLogin& w) {
  bool finished = false;
  // The connection is made before the click, as the sign-up runs on another thread and could
  // otherwise be done before anyone listens.
  auto c = QObject::connect(&w, &TfrmLogin::SignupFinished, [&] { finished = true; });
  Button(w, "btnSignup")->click();
  const bool ok = QTest::qWaitFor([&] { return finished; }, 15000);
  // The slot refers to a local variable of this function, so it has to go before the return; a
  // later sign-up of the same window would write to a dead variable.
  QObject::disconnect(c);
  return ok;
}

TEST(LoginWindow, InputChecksWarnSendNothingAndKeepTheWindowOpen) {
  test::OffscreenApp();
  DataDir data;
  struct Case {
    const char *account, *password, *retype, *warning;
    bool signup;
  } cases[] = {
      {"", "pw", "pw", "Please input Account Name", false},
      {"alice", "", "", "Please input Account Password", false},
      {"", "pw", "pw", "Please input Account Name", true},
      {"alice", "", "", "Please input Account Password", true},
      {"alice", "pw", "pW", "Password and Retype Password are not matched", true},
  };
  for (const Case& c : cases) {
    TfrmLogin w;
    Recorder rec;
    // This facade would accept the sign-up, so a case that got past the checks would show up at
    // once as a message and as recorded login calls.
    rec.Attach(w, [] { return network::TSignupAnswer{TSignupResult::kCompleted}; });
    w.ShowLogin();
    if (c.signup) {
      FillSignup(w, c.account, c.password, c.retype);
      Button(w, "btnSignup")->click();
    } else {
      Edit(w, "edtLoginAccount")->setText(c.account);
      Edit(w, "edtLoginPassword")->setText(c.password);
      Button(w, "btnLogin")->click();
    }
    // Exactly one warning is expected: the checks stop at the first failure. The comparison of the
    // two passwords respects case, as "pw" against "pW" shows.
    EXPECT_EQ(rec.warnings, std::vector<std::string>{c.warning}) << c.account << "/" << c.password;
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.IsSigningUp());
    EXPECT_TRUE(rec.closed.empty());
  }
}

TEST(LoginWindow, LogInHandsHostAndPortToTheNetworkLayerAndCloses) {
  test::OffscreenApp();
  DataDir data;
  // The port for addresses that name none. It is read after DataDir has reloaded the settings, so
  // it is the value the window sees too.
  const std::string port = std::to_string(core::Settings().server_port);
  struct Case {
    const char* address;
    std::string host, port;
  } cases[] = {
      {"10.0.0.5", "10.0.0.5", port},
      {"cloud.example:9100", "cloud.example", "9100"},
      {"a:b:c", "a:b:c", port},  // two ":" are not split
      {"", "", port},            // no server chosen: the network layer's failure brings the window back
  };
  for (const Case& c : cases) {
    TfrmLogin w;
    Recorder rec;
    rec.Attach(w);
    w.ShowIpButton(c.address, "Office");
    w.ShowLogin();
    Edit(w, "edtLoginAccount")->setText("alice");
    Edit(w, "edtLoginPassword")->setText("s3cret");
    Button(w, "btnLogin")->click();
    // The order is part of the check. The account is added for the host, then given its password,
    // and only then is the connection entered. The host goes in without its port, so
    // "cloud.example:9100" becomes "cloud.example" in each call and "9100" appears only in the
    // last.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"MainCloudName Office", "AddAccount " + c.host + " alice",
                                                  "SetAccountInfo alice s3cret " + c.host,
                                                  "EnterConnToPc " + c.host + " " + c.port}))
        << c.address;
    EXPECT_TRUE(w.IsOK());
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(rec.closed, std::vector<bool>{true});
    // Showing again clears IsOK and returns to the login page.
    w.findChild<QStackedWidget*>("PcMain")->setCurrentIndex(1);
    w.ShowLogin();
    EXPECT_FALSE(w.IsOK());
    EXPECT_EQ(w.findChild<QStackedWidget*>("PcMain")->currentIndex(), 0);
    EXPECT_EQ(w.windowTitle(), "Stowhaven - Login");
  }
}

// The proofs of the security id are made for the cloud the computer logs in to or signs up
// at, and the last one stays for the next start; a look at the menu, or a server named on
// its own, changes nothing.
TEST(LoginWindow, OnlyALoginOrASignUpChoosesTheCloudWhoseProofsAreMade) {
  test::OffscreenApp();
  DataDir data;
  {
    TfrmLogin w;
    Recorder rec;
    // The server refuses this account, so no login follows the sign-up. The name found at the end
    // therefore comes from the sign-up itself.
    rec.Attach(w, [] { return network::TSignupAnswer{TSignupResult::kExist}; });
    EXPECT_EQ(core::ReadProofCloudName(), "") << "first start: no cloud yet";
    // The first server to appear becomes the selected one, but being selected this way is not yet
    // a choice of cloud for the proofs.
    w.AddIpToFace("10.0.0.7", "Harbour West", true);
    EXPECT_EQ(w.SelectedCloudName(), "Harbour West");
    EXPECT_EQ(core::ReadProofCloudName(), "") << "a server that named itself";
    w.ShowLogin();
    Edit(w, "edtLoginAccount")->setText("alice");
    Edit(w, "edtLoginPassword")->setText("s3cret");
    Button(w, "btnLogin")->click();
    EXPECT_EQ(core::ReadProofCloudName(), "Harbour West");
    w.ShowIpButton("10.0.0.8", "Harbour East");
    EXPECT_EQ(core::ReadProofCloudName(), "Harbour West") << "a look at the menu";
    w.ShowLogin();
    Button(w, "lkSignup")->click();
    FillSignup(w, "bob", "pw", "pw");
    ASSERT_TRUE(SignUp(w));
    EXPECT_EQ(core::ReadProofCloudName(), "Harbour East");
  }
  // The proof name belongs to the process and would simply still be there. Emptied first, it can
  // only return because the new window reads the stored name back.
  core::SetProofCloudName("");
  TfrmLogin next;
  EXPECT_EQ(core::ReadProofCloudName(), "Harbour East") << "the next start";
  // Left set, the name would reach the next test in this process, and the check for an empty name
  // on a first start relies on finding none.
  core::SetProofCloudName("");
}

// A server chosen without its name (no broadcast told it): the sign-up learned the name from
// the server, and the login that follows proves for that cloud; a name chosen stays.
TEST(LoginWindow, TheLoginAfterASignUpProvesForTheCloudTheSignUpLearned) {
  test::OffscreenApp();
  DataDir data;
  // Two rounds: with an empty name the one in the sign-up's answer is taken over, and with
  // "Office" the answer's "Harbour West" is ignored.
  for (const std::string& shown : {std::string(), std::string("Office")}) {
    TfrmLogin w;
    Recorder rec;
    rec.Attach(w, [] { return network::TSignupAnswer{TSignupResult::kCompleted, 0, "Harbour West"}; });
    w.ShowIpButton("srv.example:9200", shown);
    w.ShowLogin();
    Button(w, "lkSignup")->click();
    FillSignup(w, "bob", "pw", "pw");
    ASSERT_TRUE(SignUp(w));
    const std::string want = shown.empty() ? "Harbour West" : shown;
    EXPECT_EQ(core::ReadProofCloudName(), want);
    EXPECT_EQ(w.SelectedCloudName(), want);
    EXPECT_EQ(rec.calls.back(), "EnterConnToPc srv.example 9200");
    // Searched for instead of compared at a fixed place, since naming the cloud is not the last
    // call of the login; entering the connection is.
    EXPECT_NE(std::find(rec.calls.begin(), rec.calls.end(), "MainCloudName " + want), rec.calls.end());
  }
  core::SetProofCloudName("");
}

TEST(LoginWindow, EachSignupAnswerShowsItsMessageAndCompletedLogsIn) {
  test::OffscreenApp();
  DataDir data;
  struct Case {
    network::TSignupAnswer answer;
    std::vector<std::string> warnings, infos;
    bool logs_in;
  } cases[] = {
      {{TSignupResult::kCompleted}, {}, {"Signup is completed"}, true},
      {{TSignupResult::kExist}, {"Account Name is exist"}, {}, false},
      {{TSignupResult::kNotProven},
       {"The server takes sign-ups only from computers of its cloud. Set the cloud's Network Security ID Number "
        "in Settings, then sign up again."},
       {},
       false},
      {{TSignupResult::kTooMany, 7},
       {"The server has taken too many sign-ups lately. Please try again in 7 minutes."},
       {},
       false},
      {{TSignupResult::kTooMany, 1},
       {"The server has taken too many sign-ups lately. Please try again in 1 minute."},
       {},
       false},
      {{TSignupResult::kInvalidName}, {"This Account Name cannot be used. Please choose another one."}, {}, false},
      {{TSignupResult::kFailed}, {"The server could not create the account. Please try again later."}, {}, false},
      {{TSignupResult::kCannotConnect}, {"Cannot Connect to server"}, {}, false},
      {{TSignupResult::kNoAnswer},
       {"The server did not answer, and whether the account was created could not be found out. Please log in "
        "with it, or sign up again later."},
       {},
       false},
      {{TSignupResult::kIdNotMatched},
       {"Your Network Security ID Number and the server's are not matched. Set the cloud's Network Security ID "
        "Number in Settings, then sign up again."},
       {},
       false},
      {{TSignupResult::kProofFailed},
       {"Your Network Security ID Number could not be proved to the server. Please try again."},
       {},
       false},
      {{TSignupResult::kNoCloudName},
       {"The server did not tell its cloud name, which your Network Security ID Number is proved with. Please try "
        "again."},
       {},
       false},
      // Nothing was made: the account is offered to log in with.
      {{TSignupResult::kExistSamePassword}, {}, {kSignupExistText}, false},
      {{TSignupResult::kStopped}, {}, {}, false},
  };
  for (const Case& c : cases) {
    TfrmLogin w;
    Recorder rec;
    // The case is captured by reference although the facade runs on the worker thread. That holds
    // because SignUp waits for the answer before the loop moves on to the next case.
    rec.Attach(w, [&c] { return c.answer; });
    w.ShowIpButton("srv.example:9200", "Office");
    w.ShowLogin();
    Button(w, "lkSignup")->click();
    EXPECT_EQ(w.windowTitle(), "Stowhaven - Signup");
    FillSignup(w, "bob", "p&=w", "p&=w");
    ASSERT_TRUE(SignUp(w));
    // The shown address is split before the call, and the password's "&" and "=" reach the facade
    // as typed.
    EXPECT_EQ(rec.SignupCalls(), std::vector<std::string>{"srv.example 9200 bob p&=w"});
    EXPECT_EQ(rec.warnings, c.warnings);
    EXPECT_EQ(rec.infos, c.infos);
    EXPECT_TRUE(Button(w, "btnSignup")->isEnabled());
    // A completed sign-up goes straight on to a login with the same account, which closes the
    // window. After each other answer no login call is made and the window stays.
    if (c.logs_in) {
      EXPECT_EQ(rec.calls.back(), "EnterConnToPc srv.example 9200");
      EXPECT_EQ(Edit(w, "edtLoginAccount")->text(), "bob");
      EXPECT_EQ(rec.closed, std::vector<bool>{true});
      EXPECT_FALSE(w.isVisible());
    } else {
      EXPECT_TRUE(rec.calls.empty());
      EXPECT_TRUE(w.isVisible());
    }
    // The account exists with this very password, so the window turns to its login page with both
    // fields filled in. It does not log in by itself: no calls were recorded above.
    if (c.answer.Result == TSignupResult::kExistSamePassword) {
      EXPECT_EQ(w.windowTitle(), "Stowhaven - Login");
      EXPECT_EQ(Edit(w, "edtLoginAccount")->text(), "bob");
      EXPECT_EQ(Edit(w, "edtLoginPassword")->text(), "p&=w");
    }
  }
}

// Answers each "AccountSignup" connection once the test lets it (at the latest when it goes),
// with |answer| as the body ("" = closes without a word). Met for the first time, its key is
// accepted as the person would who was given it.
class ScriptedSignupPeer {
 public:
  // Sets up what a real sign-up needs from the process: a dispatcher to answer questions, the peer
  // table, and handlers for two kinds of connection. These are shared by the whole process, so
  // only one such peer may exist at a time, and the destructor has to undo each of them.
  explicit ScriptedSignupPeer(std::string answer) : answer_(std::move(answer)) {
    earlier_dispatcher_ = core::Dispatcher();
    core::SetDispatcher(&accepts_);
    // The peer table that pins the key accepted.
    if (!network::PcInfo) {
      network::CreatePcInfo();
      made_pc_info_ = true;
    }
    // The handlers are static, so those of an earlier test are removed before this peer puts in
    // its own two.
    network::AcceptDispatch::ClearHandlers();
    // A sign-up reads the server's id and key first, as a login does: met for the first time.
    network::AcceptDispatch::SetHandler(network::ConnType::kSearchServer, [](std::unique_ptr<network::TcpSocket> s) {
      // The id goes out first and one message is read afterwards. Its content does not matter
      // here, so the result is dropped.
      network::MySocketUtil::SendJsonStr(s.get(), "PcID_Connect", "SCRIPTED");
      network::MySocketUtil::RevData(s.get(), 5);
      s->Close();
    });
    network::AcceptDispatch::SetHandler(network::ConnType::kAccountSignup, [this](std::unique_ptr<network::TcpSocket> s) {
      // The two messages come in a fixed order, account and then password. Both are read before
      // the lock is taken, so Arrived and Got do not wait on the network.
      const std::string account = network::MySocketUtil::ReadMsgToMsgStr(network::MySocketUtil::RevData(s.get(), 5));
      const std::string password = network::MySocketUtil::ReadMsgToMsgStr(network::MySocketUtil::RevData(s.get(), 5));
      std::unique_lock<std::mutex> lock(mu_);
      got_ = account + " " + password;
      arrived_ = true;
      cv_.notify_all();
      // There is no time limit, so somebody has to call Release. It cannot be taken back:
      // released_ stays true, and a connection that comes later, such as another try after
      // silence, is dealt with without waiting. The mutex is free during the wait, so the test can
      // still ask Arrived and Got.
      cv_.wait(lock, [this] { return released_; });
      if (!answer_.empty()) network::MySocketUtil::SendJsonStr(s.get(), "SignupResult", answer_);
      s->Close();
    });
    listener_ = std::make_unique<network::TMyListener>();
    // Takes the first port from 35300 to 35399 that can be listened on. The loop ends before the
    // increment when listening succeeds, so with 35300 in use and 35301 free, port_ stays at
    // 35301. If none is free it ends at 35400 with no listener started.
    for (port_ = 35300; port_ < 35400 && !listener_->StartListenLan(port_); ++port_) {
    }
  }
  // The order matters. Held handlers are let go first, then the listener ends, and only then are
  // the handlers removed and the earlier dispatcher put back. The handlers capture this object and
  // the dispatcher is one of its members, so neither may stay registered afterwards.
  ~ScriptedSignupPeer() {
    Release();
    listener_.reset();
    network::AcceptDispatch::ClearHandlers();
    core::SetDispatcher(earlier_dispatcher_);
    if (made_pc_info_) network::FreePcInfo();
  }
  std::string port() const { return std::to_string(port_); }
  bool Arrived() {
    std::lock_guard<std::mutex> lock(mu_);
    return arrived_;
  }
  std::string Got() {
    std::lock_guard<std::mutex> lock(mu_);
    return got_;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  class AcceptsFirstMeeting : public core::HeadlessDispatcher {
   public:
    bool ShowMessage(core::MessageKind kind, const std::string& caption, const std::string& text) override {
      core::HeadlessDispatcher::ShowMessage(kind, caption, text);
      // Says yes to one question only: a confirmation whose text begins with these words, which
      // rfind with position 0 tests. Any other message gets false, so an unexpected question is
      // declined and the test notices. The base class still receives each message, but its answer
      // is not used.
      return kind == core::MessageKind::kConfirm && text.rfind("This computer has not met server ", 0) == 0;
    }
  };
  AcceptsFirstMeeting accepts_;
  core::MainThreadDispatcher* earlier_dispatcher_ = nullptr;
  bool made_pc_info_ = false;
  std::string answer_;
  std::unique_ptr<network::TMyListener> listener_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false, released_ = false;
  std::string got_;
};

TEST(LoginWindow, SignupAgainstAScriptedPeerKeepsTheWindowResponsive) {
  test::OffscreenApp();
  DataDir data;
  // The sign-up's pauses between tries, short (settings read again as the data folder left).
  stow::test::ScopedEnv scale("STOWHAVEN_TIME_SCALE", "100");
  core::ReloadSettings();
  stow::test::ScopedLoopbackNetwork net;
  struct Case {
    const char* answer;
    std::vector<std::string> warnings, infos;
  } cases[] = {
      {"Completed", {}, {"Signup is completed"}},
      {"AccountExist", {"Account Name is exist"}, {}},
      // Silence, also to the tries again and to a login with the account.
      {"",
       {"The server did not answer, and whether the account was created could not be found out. Please log in "
        "with it, or sign up again later."},
       {}},
  };
  for (const Case& c : cases) {
    // The peer is made before the window and so destroyed after it; the window never outlives the
    // server it talks to.
    ScriptedSignupPeer peer(c.answer);
    TfrmLogin w;
    Recorder rec;
    rec.Attach(w);
    w.Facades.Signup = RealLoginFacades().Signup;
    w.ShowIpButton(net.ip() + ":" + peer.port(), "Office");
    w.ShowLogin();
    Button(w, "lkSignup")->click();
    // The password holds a space and a double quote, which would break if the text were cut at
    // spaces or put into a quoted string without escaping. The peer must receive it unchanged, as
    // checked further down.
    FillSignup(w, "carol", "a b\"c", "a b\"c");
    bool finished = false;
    QObject::connect(&w, &TfrmLogin::SignupFinished, [&] { finished = true; });
    Button(w, "btnSignup")->click();
    // While the peer holds its answer, the main thread goes on running timers.
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    // Both conditions are needed: the peer has read the sign-up and is holding its answer, and the
    // 10 ms timer has fired at least three times. Together they show that the window's thread is
    // not the one that waits.
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.Arrived() && ticks >= 3; }, 10000)) << c.answer;
    EXPECT_FALSE(Button(w, "btnSignup")->isEnabled());
    EXPECT_TRUE(w.IsSigningUp());
    EXPECT_EQ(peer.Got(), "carol a b\"c");
    // The greyed button is explained, in full.
    QLabel* waiting = w.findChild<QLabel*>("lbSignupWaiting");
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->text(), kSignupWaitingText);
    // Waited for and not checked once, because the layout makes room for the label through events
    // that run after the click.
    EXPECT_TRUE(QTest::qWaitFor([&] { return test::ShownWhole(*waiting); }, 10000))
        << c.answer << ": " << waiting->height() << " high, " << waiting->heightForWidth(waiting->width())
        << " needed, " << w.height() << " the window";
    peer.Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 15000)) << c.answer;
    EXPECT_FALSE(waiting->isVisible()) << c.answer;
    EXPECT_EQ(rec.warnings, c.warnings) << c.answer;
    EXPECT_EQ(rec.infos, c.infos) << c.answer;
  }
  // A refused connection.
  stow::test::RefusingTcpPort refusing;
  TfrmLogin w;
  Recorder rec;
  rec.Attach(w);
  w.Facades.Signup = RealLoginFacades().Signup;
  w.ShowIpButton(net.ip() + ":" + refusing.port_text(), "Office");
  FillSignup(w, "carol", "pw", "pw");
  ASSERT_TRUE(SignUp(w));
  EXPECT_EQ(rec.warnings, std::vector<std::string>{"Cannot Connect to server"});
}

// Closing the window while a sign-up waits for its server stops the sign-up at once, also
// while the server still holds its answer: nothing is told, and nobody logs in.
TEST(LoginWindow, ClosingTheWindowStopsItsSignupAndTellsNothing) {
  test::OffscreenApp();
  DataDir data;
  stow::test::ScopedLoopbackNetwork net;
  // Declared outside the inner scope, so the peer goes on holding its answer until after the
  // window is gone. Its "Completed" would mean a login if it ever got through.
  ScriptedSignupPeer peer("Completed");
  // Atomic because the worker thread writes it. It starts at -1, which means that the sign-up has
  // not returned.
  std::atomic<int> result{-1};
  {
    TfrmLogin w;
    Recorder rec;
    rec.Attach(w);
    // Wraps the real sign-up only to note its result, since the window itself tells nothing when
    // the sign-up was stopped.
    w.Facades.Signup = [&result](const std::string& h, const std::string& p, const std::string& a,
                                 const std::string& pw) {
      const network::TSignupAnswer answer = RealLoginFacades().Signup(h, p, a, pw);
      result = static_cast<int>(answer.Result);
      return answer;
    };
    w.ShowIpButton(net.ip() + ":" + peer.port(), "Office");
    w.ShowLogin();
    Button(w, "lkSignup")->click();
    FillSignup(w, "carol", "pw", "pw");
    bool finished = false;
    QObject::connect(&w, &TfrmLogin::SignupFinished, [&] { finished = true; });
    Button(w, "btnSignup")->click();
    // The window is closed only once the peer holds the sign-up, so that the stop hits the wait
    // for the answer and not the time before the connection.
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.Arrived(); }, 10000));
    EXPECT_TRUE(w.findChild<QLabel*>("lbSignupWaiting")->isVisible());
    w.close();
    // Release has not been called yet, so the peer cannot have answered: the end of the sign-up
    // has to come from closing the window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 60000)) << "the sign-up waits for the held answer";
    EXPECT_EQ(result.load(), static_cast<int>(TSignupResult::kStopped));
    EXPECT_TRUE(rec.warnings.empty());
    EXPECT_TRUE(rec.infos.empty());
    EXPECT_TRUE(rec.calls.empty()) << "no login";
    EXPECT_EQ(rec.closed, std::vector<bool>{false});
    EXPECT_FALSE(w.IsSigningUp());
  }
  peer.Release();
}

TEST(LoginWindow, ClosingEndsTheNameQuestionOfATypedAddressThatNeverAnswers) {
  test::OffscreenApp();
  DataDir data;
  // Both flags live outside the window's scope, since the facade writes to them from another
  // thread until the window has ended. One tells that the question is under way, the other how it
  // ended.
  std::atomic<bool> asking{false}, ended_by_stop{false};
  {
    TfrmLogin w;
    w.Facades.ReadCloudName = [&](const std::string&, const std::string&) {
      asking = true;
      // As a server that accepts and never answers: only the stop ends the wait.
      for (int i = 0; i < 3000 && !core::IsCurrentCancelled(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ended_by_stop = core::IsCurrentCancelled();
      return std::string();
    };
    w.InputAddress = [](std::string& text) {
      text = "silent.example";
      return true;
    };
    w.AddServerClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return asking.load(); }, 10000));
  }
  // Read directly after the window is destroyed, so the destructor must both stop the question and
  // wait until it has returned; otherwise the flag could still be false here.
  EXPECT_TRUE(ended_by_stop) << "the window's end stopped the question";
}

TEST(LoginWindow, ServerMenuSectionsSelectionAndTypedAddresses) {
  test::OffscreenApp();
  DataDir data;
  TfrmLogin w;
  Recorder rec;
  rec.Attach(w);
  // The name questions run away from the main thread, possibly at the same time, so the list of
  // what was asked needs its own lock.
  std::mutex asked_mu;
  std::vector<std::string> asked;
  w.Facades.ReadCloudName = [&](const std::string& host, const std::string& port) {
    std::lock_guard<std::mutex> lock(asked_mu);
    asked.push_back(host + " " + port);
    return host == "named.example" ? std::string("Branch") : std::string();
  };
  // Four entries but only two questions: the second "silent.example" is a repeat, and the empty
  // text adds nothing. Each call takes the first entry and removes it, so the vector needs one
  // entry for every click.
  std::vector<std::string> inputs = {"silent.example", "named.example:9300", "silent.example", ""};
  w.InputAddress = [&](std::string& text) {
    text = inputs.front();
    inputs.erase(inputs.begin());
    return true;
  };
  // A typed address that never answers stays disabled; the same address twice is one entry.
  int answered = 0;
  QObject::connect(&w, &TfrmLogin::CloudNameAsked, [&] { ++answered; });
  for (int i = 0; i < 4; ++i) w.AddServerClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return answered == 2; }, 10000));
  EXPECT_EQ(w.ReadIpList(), (std::vector<std::string>{"silent.example", "named.example:9300"}));
  {
    std::lock_guard<std::mutex> lock(asked_mu);
    // Sorted because the questions run independently and may be noted in either order. The list of
    // addresses above needs no sorting; it keeps the order of typing.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"named.example 9300", "silent.example " +
                                                                         std::to_string(core::Settings().server_port)}));
  }
  // The network layer's calls arrive through the hooks, from any thread.
  const network::LoginServerListHooks& hooks = network::GetLoginServerListHooks();
  // The hooks are called from a thread that must not touch widgets, so a dispatcher for the Qt
  // main thread is put in place before that thread starts.
  QtDispatcher dispatcher;
  core::SetDispatcher(&dispatcher);
  std::atomic<bool> added{false};
  std::thread network_thread([&] {
    hooks.AddIpToFace("10.0.0.8", "Office", true);
    hooks.AddIpToFace("10.0.0.9", "Office", true);  // that cloud name is listed already
    hooks.AddIpToFace("10.0.0.7", "", true);        // a client's ping: no cloud name
    added = true;
  });
  // The main thread runs its event loop until the calls are through, and joins afterwards. Joining
  // at once would stop the loop that the calls are handed to, and both threads could wait for each
  // other.
  const bool arrived = QTest::qWaitFor([&] { return added.load(); }, 10000);
  network_thread.join();
  core::SetDispatcher(nullptr);
  // Asserted only after the join. An assertion leaves the test at once, and destroying a
  // std::thread that is still joinable ends the process.
  ASSERT_TRUE(arrived);
  EXPECT_EQ(hooks.ReadIpList(), w.ReadIpList()) << "the network layer asks the typed-in addresses only";

  QMenu* menu = w.findChild<QMenu*>("pmServer");
  // The menu is filled when it is about to open. Sending the signal by hand does that without a
  // popup, so it has to be sent again after each change before the entries are read.
  emit menu->aboutToShow();
  std::vector<std::string> shown;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) {
      shown.push_back("|");
      continue;
    }
    std::string row = a->text().toStdString() + (a->isEnabled() ? "" : " (off)") + (a->isChecked() ? " *" : "");
    EXPECT_EQ(a->font().bold(), a->isChecked()) << row;
    shown.push_back(row);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"Office", "|", "Branch *", "silent.example (off)", "10.0.0.7 (off)", "|",
                                             "Add Cloud Server Address"}));
  // The named typed-in server answered and was selected on both buttons.
  for (const char* b : {"tbtnLogin", "tbtnSignup"}) {
    EXPECT_EQ(w.findChild<QToolButton*>(b)->text(), "Branch");
    EXPECT_EQ(w.findChild<QToolButton*>(b)->toolTip(), "named.example:9300");
  }
  // The first entry is "Office". Choosing it must change both the buttons and the cloud name that
  // the relay client reads through its hook.
  menu->actions().front()->trigger();
  EXPECT_EQ(w.findChild<QToolButton*>("tbtnSignup")->text(), "Office");
  EXPECT_EQ(w.findChild<QToolButton*>("tbtnSignup")->toolTip(), "10.0.0.8");
  EXPECT_EQ(w.SelectedCloudName(), "Office");
  EXPECT_EQ(network::GetRelayClientHooks().ReadLoginCloudName(), "Office");

  hooks.RemoveIpFromFace("10.0.0.8");
  hooks.RemoveInputIpFromFace("silent.example");
  emit menu->aboutToShow();
  EXPECT_EQ(menu->actions().size(), 5) << "Branch, 10.0.0.7 and the fixed three";
}

TEST(LoginWindow, SectionRoundTripsReadsAHandWrittenFixtureAndHoldsNoPassword) {
  test::OffscreenApp();
  DataDir data;
  {
    TfrmLogin w;
    Recorder rec;
    rec.Attach(w);
    std::vector<std::string> inputs = {"one.example", "two.example:9000"};
    w.InputAddress = [&](std::string& text) {
      text = inputs.front();
      inputs.erase(inputs.begin());
      return true;
    };
    w.Facades.ReadCloudName = [](const std::string&, const std::string&) { return std::string(); };
    w.AddServerClick();
    w.AddServerClick();
    w.ShowIpButton("10.1.1.1:8500", "Head Office");
    Edit(w, "edtLoginAccount")->setText("alice");
    Edit(w, "edtLoginPassword")->setText("TopSecret");
    Button(w, "btnLogin")->click();
  }
  const std::string file = stow::test::ReadFile(data.Ini());
  // The whole file is searched and not just one key, so the password may not appear under any
  // name.
  EXPECT_EQ(file.find("TopSecret"), std::string::npos) << file;
  {
    TfrmLogin w;
    EXPECT_EQ(w.ReadIpList(), (std::vector<std::string>{"one.example", "two.example:9000"}));
    EXPECT_EQ(w.findChild<QToolButton*>("tbtnLogin")->text(), "Head Office");
    EXPECT_EQ(w.findChild<QToolButton*>("tbtnLogin")->toolTip(), "10.1.1.1:8500");
    EXPECT_EQ(w.SelectedCloudName(), "Head Office");
  }
  // By hand: empty and repeated addresses are skipped; a count beyond the keys stops there.
  stow::test::WriteFile(data.Ini(),
                  "[frmLogin]\ntbtnLoginCloudName=Lab\ntbtnLoginIP=lab.example\ntbtnLoginCount=2000000000\n"
                  "tbtnLogin0=a.example\ntbtnLogin1=\ntbtnLogin2=a.example\ntbtnLogin3=b.example\n");
  TfrmLogin w;
  EXPECT_EQ(w.ReadIpList(), (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_EQ(w.findChild<QToolButton*>("tbtnLogin")->text(), "Lab");
  QMenu* menu = w.findChild<QMenu*>("pmServer");
  emit menu->aboutToShow();
  // No server has announced itself, so the first section is empty and index 0 is its separator.
  // The stored address is disabled because it has not answered since the window was built.
  EXPECT_EQ(menu->actions()[1]->text(), "a.example");
  EXPECT_FALSE(menu->actions()[1]->isEnabled());
}

// A restart logs in with the stored account without showing this window: the trees must
// still name the stored cloud, not the default.
TEST(LoginWindow, AStoredServerNamesItsCloudInTheMainWindowAtStart) {
  test::OffscreenApp();
  DataDir data;
  // The main window is built before the login window, because the stored cloud name is passed on
  // while the login window is being built, and the page must exist to receive it.
  TfrmMainForm main(nullptr, true);
  const QString initial = main.BackupPageWidget()->MainCloudName;
  {
    TfrmLogin first_start;
  }
  EXPECT_EQ(main.BackupPageWidget()->MainCloudName, initial) << "nothing stored, nothing chosen";
  // Written only after the first window is gone, since a login window saves its own section as it
  // ends and would overwrite this text.
  stow::test::WriteFile(data.Ini(), "[frmLogin]\ntbtnLoginCloudName=Harbour\ntbtnLoginIP=10.1.1.1\n");
  TfrmLogin login;
  EXPECT_EQ(main.BackupPageWidget()->MainCloudName, "Harbour");
  EXPECT_EQ(main.RestorePageWidget()->MainCloudName, "Harbour");
}

// A cloud name with letters outside ASCII, as the server has it, reaches every text the
// client shows it in: the server's answer to the LAN search fills the login window, whose
// choice names the cloud on both page roots and in the key-changed message.
TEST(LoginWindow, ACloudNameOutsideAsciiComesWholeFromTheServersAnswer) {
  test::OffscreenApp();
  DataDir data;
  // The letters are spelled as UTF-8 bytes, so the test does not depend on the encoding of the
  // source. The literal is cut before "57" because a hex escape takes in all hex digits that
  // follow, and 5 and 7 would become part of it.
  const std::string cloud = "Harbour-N\xC3\xB6rth-\xC3\x96" "57";
  const QString whole = QString::fromUtf8(cloud.c_str());
  // For a moment this process plays the server: the peer table is filled only so that the server's
  // own code can build the datagram, and it is freed before the client's half begins.
  network::CreatePcInfo();
  network::PcInfo->CloudName = cloud;
  network::PcInfo->SetLanInfo("10.0.0.8", "8484");
  const std::string datagram = server::SendBroadcastUtil::getBroadcastReturnStr();
  network::FreePcInfo();

  TfrmMainForm main(nullptr, true);
  TfrmLogin login;
  Recorder rec;
  rec.Attach(login);
  // Attach has replaced this facade by a recorder. The real one is put back because the cloud name
  // has to reach the two pages of the main window, while the connection itself stays a recorded
  // call.
  login.Facades.SetMainCloudName = RealLoginFacades().SetMainCloudName;
  // As the client reads the answer; the network layer hands it to the window on the main thread.
  network::SendBroadcastUtil::FindServerStr(
      network::BytesToAsciiText(datagram),
      [&](const std::string& ip, const std::string&, const std::string& name) { login.AddIpToFace(ip, name, true); });
  for (const char* b : {"tbtnLogin", "tbtnSignup"}) EXPECT_EQ(login.findChild<QToolButton*>(b)->text(), whole) << b;
  QMenu* menu = login.findChild<QMenu*>("pmServer");
  emit menu->aboutToShow();
  EXPECT_EQ(menu->actions().front()->text(), whole);
  // The key-changed message names the server by this name.
  EXPECT_EQ(network::GetRelayClientHooks().ReadLoginCloudName(), cloud);

  Edit(login, "edtLoginAccount")->setText("alice");
  Edit(login, "edtLoginPassword")->setText("s3cret");
  Button(login, "btnLogin")->click();
  ASSERT_TRUE(login.IsOK());
  // Both pages are emptied, so the roots added next are the first top-level items, which the test
  // fetches by index 0.
  BackupPage().Reset();
  RestorePage().Reset();
  {
    TDesItemAddNetworkFace backup_root("SRV00001");
    backup_root.SetIsOnline(true);
    backup_root.Update();
    TRestoreDesAddNetworkFace restore_root("SRV00001:/store");
    restore_root.Update();
  }
  QTreeWidgetItem* backup = main.BackupPageWidget()->VstBackup()->topLevelItem(0);
  QTreeWidgetItem* restore = main.RestorePageWidget()->vstRestoreShow()->topLevelItem(0);
  // topLevelItem returns null when there is no such item, so the test stops here before using
  // either pointer.
  ASSERT_TRUE(backup && restore);
  EXPECT_EQ(backup->text(0), "Backup to " + whole);
  EXPECT_EQ(restore->text(0), "Backups stored in " + whole);
  BackupPage().Reset();
  RestorePage().Reset();
}

TEST(LoginWindow, FirstStartSelectsNothingAndAFailedWriteAtExitIsOnlyLogged) {
  test::OffscreenApp();
  DataDir data;
  // Held by pointer so that the window can be destroyed in the middle of the test, after the
  // settings file has been made impossible to write.
  auto w = std::make_unique<TfrmLogin>();
  EXPECT_EQ(w->findChild<QToolButton*>("tbtnLogin")->text(), "");
  EXPECT_TRUE(w->ReadIpList().empty());
  w->InputAddress = [](std::string& text) {
    text = "x.example";
    return true;
  };
  w->Facades.ReadCloudName = [](const std::string&, const std::string&) { return std::string(); };
  w->AddServerClick();
  // The settings file's place is taken by a folder: the write fails, the exit goes on.
  std::filesystem::create_directories(data.Ini());
  EXPECT_NO_THROW(w.reset());
}

TEST(LoginWindow, ClosingWithoutALoginEndsTheProgramHalfASecondLater) {
  test::OffscreenApp();
  DataDir data;
  // No recorder is attached in this test: closing the login window must go through the real
  // facade, which reaches this main window and starts its exit timer.
  TfrmMainForm main(nullptr, true);
  TfrmLogin login;
  login.ShowLogin();
  login.close();
  ASSERT_TRUE(main.ExitTimer()->isActive());
  EXPECT_EQ(main.ExitTimer()->interval(), 500);
  // No events have run since the close, so the timer cannot have fired yet. The exit happens only
  // in the wait that follows, once the event loop runs for the 500 ms.
  EXPECT_FALSE(main.IsExiting());
  EXPECT_TRUE(QTest::qWaitFor([&] { return main.IsExiting(); }, 5000));
}

TEST(LoginWindow, EscapeEndsTheProgramOnlyAfterAYes) {
  test::OffscreenApp();
  DataDir data;
  TfrmLogin login;
  Recorder rec;
  rec.Attach(login);
  int asked = 0;
  bool answer = false;
  // The answer is captured by reference, so the same callback first says no and later yes, without
  // being set again.
  login.ConfirmExit = [&] {
    ++asked;
    return answer;
  };
  login.ShowLogin();
  QTest::keyClick(&login, Qt::Key_Escape);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(login.isVisible());
  // After a no the window has neither hidden nor reported a close; after the yes below it reports
  // one without a login.
  EXPECT_TRUE(rec.closed.empty());
  answer = true;
  QTest::keyClick(&login, Qt::Key_Escape);
  EXPECT_FALSE(login.isVisible());
  EXPECT_EQ(rec.closed, std::vector<bool>{false});
}

TEST(LoginWindow, LogoutAsksThenLoginAgainSwapsTheMainWindowForTheLoginWindow) {
  test::OffscreenApp();
  DataDir data;
  TfrmMainForm main(nullptr, false);
  TfrmLogin login;
  TfrmLogout logout;
  int login_again = 0;
  logout.LoginAgain = [&] { ++login_again; };
  main.BackupPageWidget()->MainCloudName = "Head Office";
  main.ShowMainForm();
  // After a start that logged in with the stored account, only the status bar knows it.
  TAccountNameSetFace("alice").Update();
  // Gives the copy count panel a text, so that finding it empty after the logout means it was
  // cleared.
  TNetStatusCopyCountInfo("2").Update();

  QAction* button = main.findChild<QAction*>("sbLogout");
  button->trigger();
  ASSERT_TRUE(logout.isVisible());
  EXPECT_EQ(logout.findChild<QLabel*>("lbIp")->text(), "Head Office");
  EXPECT_EQ(logout.findChild<QLabel*>("lbAccount")->text(), "alice");
  EXPECT_EQ(logout.windowTitle(), "Are you sure to logout?");
  Button(logout, "btnCancel")->click();
  EXPECT_FALSE(logout.isVisible());
  // Cancel has closed the question without logging out, and the same button opens it again for the
  // second round.
  EXPECT_EQ(login_again, 0);
  button->trigger();
  Button(logout, "btnYes")->click();
  EXPECT_FALSE(logout.isVisible());
  EXPECT_EQ(login_again, 1);

  // What the network layer's logout queues: the main window gives way to the login window.
  TAccountLoginAgainFace().Update();
  EXPECT_TRUE(login.isVisible());
  EXPECT_EQ(main.StatusPanel("sbLogin")->text(), "");
  EXPECT_EQ(main.StatusPanel("sbCopyCount")->text(), "");
  EXPECT_FALSE(login.IsOK());
  EXPECT_TRUE(MainWindowState().IsHideForm);
  // A login shows the main window again.
  Recorder rec;
  rec.Attach(login);
  // Attach has replaced the close facade too, but the real one is what brings the main window back
  // after a login. The other calls stay recorded, so nothing connects.
  login.Facades.Closed = RealLoginFacades().Closed;
  Edit(login, "edtLoginAccount")->setText("alice");
  Edit(login, "edtLoginPassword")->setText("pw");
  Button(login, "btnLogin")->click();
  EXPECT_FALSE(MainWindowState().IsHideForm);
  // The close reported a login this time, so it must not start the timer that ends the program.
  EXPECT_FALSE(main.ExitTimer()->isActive());
}

}  // namespace
}  // namespace stow::ui
