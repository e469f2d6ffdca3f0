// The group window: joining, the show operations the main window uses, the sign-up checks,
// and the sign-up post against a loopback web service.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <map>
#include <mutex>

#include "core/settings.h"
#include "support/fake_web_server.h"
#include "support/test_support.h"
#include "tests/ui/offscreen_app.h"
#include "ui/widgets/join_group.h"
#include "ui/widgets/window_hooks.h"

namespace stow::ui {
namespace {

// The web root of the test; empty means none.
struct WebRoot {
  // The variable is set in the initializer and the settings are read again in the body, in that
  // order, so the new root is in force before a test builds its window. Build the window after
  // this object.
  explicit WebRoot(const std::string& root) : env("STOWHAVEN_WEB_ROOT", root) { core::ReloadSettings(); }
  ~WebRoot() { core::ReloadSettings(); }
  stow::test::ScopedEnv env;
};

struct Recorder {
  std::vector<std::string> joins, webs, warnings, infos;
  void Attach(TfrmJoinGroup& w) {
    // The callbacks keep a pointer to this recorder, so it must not be copied or moved once
    // attached. PostSignup is left alone here; tests that sign up set it themselves.
    w.Facades.JoinAGroup = [this](const std::string& n, const std::string& p) { joins.push_back(n + " " + p); };
    w.Facades.OpenWeb = [this](const std::string& url) { webs.push_back(url); };
    w.Warn = [this](const std::string& t) { warnings.push_back(t); };
    w.Inform = [this](const std::string& t) { infos.push_back(t); };
  }
};

QLineEdit* Edit(QWidget& w, const char* name) { return w.findChild<QLineEdit*>(name); }
QPushButton* Button(QWidget& w, const char* name) { return w.findChild<QPushButton*>(name); }
int Tab(QWidget& w) { return w.findChild<QTabWidget*>("PcMain")->currentIndex(); }

void FillSignup(TfrmJoinGroup& w, const std::string& name, const std::string& email, const std::string& password,
                const std::string& retype) {
  Edit(w, "edtSignName")->setText(QString::fromStdString(name));
  Edit(w, "edtSignEmail")->setText(QString::fromStdString(email));
  Edit(w, "edtSignPassword")->setText(QString::fromStdString(password));
  Edit(w, "edtSignPassword2")->setText(QString::fromStdString(retype));
}

// Splits the body at "&" and "=" first and decodes each part afterwards. Decoding first would turn
// an encoded "&" inside a value into a separator: "a%26b%3Dc+team" must come out as the one value
// "a&b=c team". If a name is repeated, the later value wins.
std::map<std::string, std::string> DecodeForm(const std::string& body) {
  auto decode = [](const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out += ' ';
      } else if (s[i] == '%' && i + 2 < s.size()) {
        // Both hex digits are known to be present, as the condition asks for two more characters.
        // They are skipped here and the loop's own step passes the "%", so "%26" advances by three
        // in all.
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  std::map<std::string, std::string> fields;
  size_t at = 0;
  // The last field has no "&" after it, so the end of the body stands in for one; the position
  // then becomes size + 1 and ends the loop. An empty body takes one pass, finds no "=" and yields
  // no fields.
  while (at <= body.size()) {
    size_t amp = body.find('&', at);
    if (amp == std::string::npos) amp = body.size();
    const std::string pair = body.substr(at, amp - at);
    const size_t eq = pair.find('=');
    if (eq != std::string::npos) fields[decode(pair.substr(0, eq))] = decode(pair.substr(eq + 1));
    at = amp + 1;
  }
  return fields;
}

TEST(JoinGroup, OkChecksTheInputThenJoinsAndCloses) {
  test::OffscreenApp();
  WebRoot web("");
  struct Case {
    const char *name, *password, *warning;
  } cases[] = {
      {"", "pw", "Please input Group Name"},
      {"team", "", "Please input Password"},
      {"team", "pw", ""},
  };
  for (const Case& c : cases) {
    TfrmJoinGroup w;
    Recorder rec;
    rec.Attach(w);
    w.ShowJobaGroup();
    Edit(w, "edtGroupName")->setText(c.name);
    Edit(w, "edtPassword")->setText(c.password);
    QTest::keyClick(Edit(w, "edtPassword"), Qt::Key_Return);  // Enter in the password presses OK
    // An empty warning text marks the case that must succeed. The refused ones leave the window
    // open, so the user can correct the input.
    if (*c.warning) {
      EXPECT_EQ(rec.warnings, std::vector<std::string>{c.warning}) << c.name;
      EXPECT_TRUE(rec.joins.empty());
      EXPECT_TRUE(w.isVisible());
    } else {
      EXPECT_TRUE(rec.warnings.empty());
      EXPECT_EQ(rec.joins, std::vector<std::string>{"team pw"});
      EXPECT_FALSE(w.isVisible());
    }
  }
}

TEST(JoinGroup, ShowOperationsFillTheTabsAndPlaceTheFocus) {
  test::OffscreenApp();
  WebRoot web("");
  TfrmJoinGroup w;
  Recorder rec;
  rec.Attach(w);
  // The main window and its warning board open it through the window hooks.
  WindowHooks().ShowJoinGroup(TJoinGroupAsk::kPasswordAgain, "team");
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(Tab(w), 0);
  EXPECT_EQ(Edit(w, "edtGroupName")->text(), "team");
  EXPECT_EQ(Edit(w, "edtPassword")->text(), "");
  EXPECT_EQ(w.focusWidget(), Edit(w, "edtPassword"));

  // Unlike the hook calls around it, this one brings a password along, and the field must show it.
  // The next step checks that asking again through the hook still lands on the password.
  w.ShowGroupNotExist("other", "pw");
  EXPECT_EQ(Edit(w, "edtPassword")->text(), "pw");
  EXPECT_EQ(w.focusWidget(), Edit(w, "edtPassword"));

  // A group that was not found comes back on the join page, named, at its password.
  WindowHooks().ShowJoinGroup(TJoinGroupAsk::kNotExist, "lost");
  EXPECT_EQ(Tab(w), 0);
  EXPECT_EQ(Edit(w, "edtGroupName")->text(), "lost");
  EXPECT_EQ(w.focusWidget(), Edit(w, "edtPassword"));

  WindowHooks().ShowJoinGroup(TJoinGroupAsk::kJoin, "");
  EXPECT_EQ(Edit(w, "edtGroupName")->text(), "");
  EXPECT_EQ(Edit(w, "edtPassword")->text(), "");
  EXPECT_EQ(w.focusWidget(), Edit(w, "edtGroupName"));

  // After a group-not-found error the board's "Sign Up a group" starts at the e-mail.
  WindowHooks().ShowJoinGroup(TJoinGroupAsk::kSignUp, "missing");
  EXPECT_EQ(Tab(w), 1);
  EXPECT_EQ(Edit(w, "edtSignName")->text(), "missing");
  EXPECT_EQ(w.focusWidget(), Edit(w, "edtSignEmail"));
  // Without a name to fill in, the focus starts one field earlier, at the name instead of the
  // e-mail.
  w.ShowSignUpGroup("");
  EXPECT_EQ(w.focusWidget(), Edit(w, "edtSignName"));

  Button(w, "btnSignCancel")->click();
  EXPECT_FALSE(w.isVisible());
  w.ShowJobaGroup();
  Button(w, "llbCreateGroup")->click();
  EXPECT_EQ(Tab(w), 1);
}

TEST(JoinGroup, WithoutAWebRootSignUpAndTheWebLinksAreOff) {
  test::OffscreenApp();
  // The two switches follow different rules. Any web root turns the links on, while signing up
  // also needs https or a loopback address, so the plain http service gets links only.
  struct Case {
    const char* root;
    bool sign_up, links;
  } cases[] = {
      {"", false, false},
      {"http://service.example/", false, true},  // a password never goes out in clear
      {"https://service.example/", true, true},
      {"http://127.0.0.1:9/", true, true},
  };
  for (const Case& c : cases) {
    WebRoot web(c.root);
    TfrmJoinGroup w;
    Recorder rec;
    rec.Attach(w);
    w.ShowSignUpGroup("team");
    EXPECT_EQ(Button(w, "btnSignOK")->isEnabled(), c.sign_up) << c.root;
    EXPECT_EQ(Button(w, "llbForget")->isEnabled(), c.links) << c.root;
    EXPECT_EQ(Button(w, "llbInformation")->isEnabled(), c.links) << c.root;
    if (c.links) {
      Button(w, "llbForget")->click();
      Button(w, "llbInformation")->click();
      // The page name is appended directly to the root, which is why the roots in the table end
      // with a slash.
      EXPECT_EQ(rec.webs, (std::vector<std::string>{std::string(c.root) + "ForgetPassword.aspx",
                                                    std::string(c.root) + "Instruction.aspx"}));
    }
  }
}

TEST(JoinGroup, SignUpChecksInOrderWithTheEmailTable) {
  test::OffscreenApp();
  WebRoot web("http://127.0.0.1:9/");
  struct Case {
    std::string name, email, password, retype, warning;
  } cases[] = {
      {"", "a@b.com", "pw", "pw", "Please input Group Name"},
      {"team", "", "pw", "pw", "Please input email adress."},
      {"team", "ab.com", "pw", "pw", "Email address is invalid."},    // no "@"
      {"team", "a@b@c.com", "pw", "pw", "Email address is invalid."}, // two "@"
      {"team", "@b.com", "pw", "pw", "Email address is invalid."},
      {"team", "a@", "pw", "pw", "Email address is invalid."},
      {"team", "a@b.", "pw", "pw", "Email address is invalid."},      // domain shorter than 3
      {"team", "a@bcd", "pw", "pw", "Email address is invalid."},     // no "." in the domain
      {"team", "a@.bc", "pw", "pw", "Email address is invalid."},     // "." first
      {"team", "a@bc.", "pw", "pw", "Email address is invalid."},     // "." last
      {"team", "a@b.c", "", "", "Please input Password"},
      {"team", "a@b.c", "pw", "px", "Password and Retype Password are not matched"},
  };
  for (const Case& c : cases) {
    TfrmJoinGroup w;
    Recorder rec;
    rec.Attach(w);
    bool posted = false;
    // The stub stands in for the web service, so a sign-up that slipped past the checks would set
    // the flag instead of opening a connection.
    w.Facades.PostSignup = [&](const std::string&, const std::vector<std::pair<std::string, std::string>>&) {
      posted = true;
      return std::string();
    };
    w.ShowSignUpGroup("");
    FillSignup(w, c.name, c.email, c.password, c.retype);
    QTest::keyClick(Edit(w, "edtSignPassword2"), Qt::Key_Return);  // Enter in the retype presses Sign Up
    EXPECT_EQ(rec.warnings, std::vector<std::string>{c.warning}) << c.email;
    EXPECT_FALSE(w.IsSigningUp()) << c.email;
    EXPECT_FALSE(posted);
    EXPECT_TRUE(w.isVisible());
  }
}

// The web service holds each sign-up until the test lets it answer.
class HeldWebService {
 public:
  // The handler runs on the server's side while the test runs on the main thread, so both flags
  // are read and written under mu_. The reply is captured by value because the handler outlives
  // this constructor.
  explicit HeldWebService(std::string reply) {
    server_.SetHandler([this, reply](const stow::test::FakeWebServer::Request&) {
      std::unique_lock<std::mutex> lock(mu_);
      arrived_ = true;
      // Waiting gives up the mutex, so Arrived and Release can take it meanwhile. The limit of ten
      // seconds keeps a test that failed before its release from hanging here.
      cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
      return stow::test::FakeWebServer::Reply{200, reply};
    });
    port_ = server_.Start();
  }
  // The release comes first, so a handler still waiting can return. The handler uses mu_ and cv_,
  // which are destroyed before server_ because they are declared after it; the server is therefore
  // stopped here and not left to its own destructor.
  ~HeldWebService() {
    Release();
    server_.Stop();
  }
  std::string Root() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  bool Arrived() {
    std::lock_guard<std::mutex> lock(mu_);
    return arrived_;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<stow::test::FakeWebServer::Request> Requests() { return server_.Requests(); }

 private:
  stow::test::FakeWebServer server_{std::chrono::seconds(60)};
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false, released_ = false;
};

TEST(JoinGroup, SignUpPostsTheFormOffTheMainThreadAndShowsTheReply) {
  test::OffscreenApp();
  const std::string completed =
      "You have successfully signed up a remote network group account.\r\n"
      "Please also run Stowhaven program on other computers and join the network group \"a&b=c team\".";
  struct Case {
    std::string reply;
    std::vector<std::string> warnings, infos;
    bool joins;
  } cases[] = {
      {"completed", {}, {completed}, true},
      {"exist", {"Group name \"a&b=c team\" is exist."}, {}, false},
      {"Completed", {}, {}, false},  // compared exactly
      {"", {}, {}, false},
  };
  for (const Case& c : cases) {
    HeldWebService service(c.reply);
    WebRoot web(service.Root());
    TfrmJoinGroup w;
    Recorder rec;
    rec.Attach(w);
    w.Facades.PostSignup = RealJoinGroupFacades().PostSignup;
    w.ShowSignUpGroup("a&b=c team");
    // The values hold the characters a form body gives a meaning to, "&", "=", "+", "%" and the
    // space, and one letter outside ASCII, so each must be encoded to come back whole.
    FillSignup(w, "a&b=c team", "me+x@mail.example", "p&ss=w%rd é", "p&ss=w%rd é");
    bool finished = false;
    // Connected before the click, so the signal cannot be missed however soon the post ends.
    QObject::connect(&w, &TfrmJoinGroup::SignupFinished, [&] { finished = true; });
    Button(w, "btnSignOK")->click();
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    // The request has arrived and is being held, and the 10 ms timer has still fired three times,
    // which shows that the main thread's event loop runs during the post. Only then is the
    // button's disabled state looked at.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.Arrived() && ticks >= 3; }, 10000)) << c.reply;
    EXPECT_FALSE(Button(w, "btnSignOK")->isEnabled()) << "disabled while the post runs";
    service.Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 15000)) << c.reply;

    const auto requests = service.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/RemoteGroupSignup.aspx");
    // DecodeForm returns a map and so loses the order of the fields; that the group name goes
    // first is checked on the raw body.
    EXPECT_EQ(requests[0].body.rfind("groupname=", 0), 0u) << requests[0].body;
    const auto fields = DecodeForm(requests[0].body);
    EXPECT_EQ(fields.at("groupname"), "a&b=c team");
    EXPECT_EQ(fields.at("email"), "me+x@mail.example");
    EXPECT_EQ(fields.at("password"), "p&ss=w%rd é");

    EXPECT_EQ(rec.warnings, c.warnings) << c.reply;
    EXPECT_EQ(rec.infos, c.infos) << c.reply;
    EXPECT_TRUE(Button(w, "btnSignOK")->isEnabled());
    // Only the exact answer "completed" goes on to join, with the name and password just signed
    // up, and closes the window. "Completed" and an empty answer change nothing and show no
    // message.
    if (c.joins) {
      EXPECT_EQ(rec.joins, std::vector<std::string>{"a&b=c team p&ss=w%rd é"});
      EXPECT_EQ(Tab(w), 0);
      EXPECT_FALSE(w.isVisible());
    } else {
      EXPECT_TRUE(rec.joins.empty());
      EXPECT_TRUE(w.isVisible());
    }
  }
}

}  // namespace
}  // namespace stow::ui
