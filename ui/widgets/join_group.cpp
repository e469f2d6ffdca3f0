/*
 * Shows a two-tab dialog that joins an existing group or registers a new one at the web service.
 * Checked input goes to the functions in Facades, so the window itself makes no network call.
 * Joining closes the window; a sign-up posts from signup_thread_ and queues its reply to the main
 * thread, where a completed one fills the join tab and presses its OK button. The constructor
 * installs the ShowJoinGroup hook that opens the dialog, and the destructor replaces it and waits
 * for the thread.
 */
#include "ui/widgets/join_group.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/http_post.h"
#include "core/system_integration.h"
#include "core/web_url.h"
#include "network/my_pc_info_api.h"
#include "network/peer_model.h"
#include "faces/group_input.h"
#include "ui/widgets/dialog_variant.h"
#include "ui/widgets/form_util.h"
#include "ui/widgets/window_hooks.h"

namespace stow::ui {
namespace {

constexpr long kSignupTimeoutMs = 30000;

TfrmJoinGroup* g_join_group = nullptr;

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

QLineEdit* MakeEdit(QWidget* parent, const char* name, bool password) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  if (password) e->setEchoMode(QLineEdit::Password);
  return e;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, bool link = false) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  // Inside a dialog Qt makes push buttons auto-default, so Enter in an edit would also press one
  // of them; here Enter is handled by the returnPressed connections instead.
  b->setAutoDefault(false);
  if (link) {
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
  }
  return b;
}

}  // namespace

TJoinGroupFacades RealJoinGroupFacades() {
  TJoinGroupFacades f;
  f.JoinAGroup = [](const std::string& name, const std::string& password) {
    network::NetworkModeApi::JoinAGroup(name, password);
  };
  f.PostSignup = [](const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields) {
    const core::HttpPostResult r = core::HttpPostForm(url, fields, kSignupTimeoutMs, kSignupTimeoutMs);
    return r.ok ? r.body : std::string();
  };
  f.OpenWeb = [](const std::string& url) { core::MyInternetExplorer::OpenWeb(url); };
  return f;
}

TfrmJoinGroup::TfrmJoinGroup(QWidget* parent) : QDialog(parent) {
  setObjectName("TfrmJoinGroup");
  // Closing this dialog as the last visible window must not make Qt quit the program.
  setAttribute(Qt::WA_QuitOnClose, false);
  setWindowTitle("Join a Group");
  Warn = [this](const std::string& text) { QMessageBox::warning(this, "Warning", Q(text)); };
  Inform = [this](const std::string& text) { QMessageBox::information(this, "Information", Q(text)); };

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("PcMain");

  auto* join = new QWidget(tabs_);
  join->setObjectName("tsJoinGroup");
  group_name_ = MakeEdit(join, "edtGroupName", false);
  password_ = MakeEdit(join, "edtPassword", true);
  ok_ = MakeButton(join, "btnOK", "OK");
  QPushButton* cancel = MakeButton(join, "btnCancel", "Cancel");
  QPushButton* create = MakeButton(join, "llbCreateGroup", "Create a group", true);
  forget_ = MakeButton(join, "llbForget", "Forget password", true);
  information_ = MakeButton(join, "llbInformation", "More Infomation", true);
  {
    auto* v = new QVBoxLayout(join);
    v->addWidget(new QLabel("Computers can connect together by joining a same group.", join));
    auto* form = new QFormLayout;
    form->addRow("Group Name", group_name_);
    form->addRow("Password", password_);
    v->addLayout(form);
    auto* links = new QHBoxLayout;
    links->addWidget(create);
    links->addWidget(forget_);
    links->addWidget(information_);
    links->addStretch();
    v->addLayout(links);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    v->addLayout(buttons);
  }

  auto* sign = new QWidget(tabs_);
  sign->setObjectName("tsSignupGroup");
  sign_name_ = MakeEdit(sign, "edtSignName", false);
  sign_email_ = MakeEdit(sign, "edtSignEmail", false);
  sign_password_ = MakeEdit(sign, "edtSignPassword", true);
  sign_password2_ = MakeEdit(sign, "edtSignPassword2", true);
  sign_ok_ = MakeButton(sign, "btnSignOK", "Sign Up");
  QPushButton* sign_cancel = MakeButton(sign, "btnSignCancel", "Cancel");
  {
    auto* v = new QVBoxLayout(sign);
    auto* form = new QFormLayout;
    form->addRow("Group Name", sign_name_);
    form->addRow("Email", sign_email_);
    form->addRow("Password", sign_password_);
    form->addRow("Retype Password", sign_password2_);
    v->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(sign_ok_);
    buttons->addWidget(sign_cancel);
    v->addLayout(buttons);
  }
  // The order fixes the page numbers used elsewhere: 0 is joining, 1 is signing up. ShowOnPage,
  // the create link and OnSignupReply rely on it.
  tabs_->addTab(join, "Join a Group");
  tabs_->addTab(sign, "Sign Up a Group");
  (new QVBoxLayout(this))->addWidget(tabs_);

  connect(ok_, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(sign_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(sign_ok_, &QPushButton::clicked, this, [this] { SignUpClick(); });
  connect(create, &QPushButton::clicked, this, [this] { tabs_->setCurrentIndex(1); });
  connect(forget_, &QPushButton::clicked, this, [this] {
    if (Facades.OpenWeb) Facades.OpenWeb(core::MyUrl::GroupForgetPassword());
  });
  connect(information_, &QPushButton::clicked, this, [this] {
    if (Facades.OpenWeb) Facades.OpenWeb(core::MyUrl::GroupInstruction());
  });
  // Enter moves on; in the last edit of a tab it presses that tab's button.
  connect(group_name_, &QLineEdit::returnPressed, this, [this] { FormUtil::SetFocuse(password_); });
  connect(password_, &QLineEdit::returnPressed, this, [this] { OkClick(); });
  // Focus follows the order in which the edits were created, so Enter goes from name to e-mail,
  // password and the retyped password. Creating them in another order would change that path.
  for (QLineEdit* e : {sign_name_, sign_email_, sign_password_})
    connect(e, &QLineEdit::returnPressed, this, [this] { focusNextChild(); });
  // SignUpClick is called directly here, not through the button, so the disabled state has to be
  // tested by hand.
  connect(sign_password2_, &QLineEdit::returnPressed, this, [this] {
    if (sign_ok_->isEnabled()) SignUpClick();
  });

  RefreshWebLinks();
  // The hook holds a bare pointer to this window, which is why the destructor puts another
  // function in its place.
  WindowHooks().ShowJoinGroup = [this](TJoinGroupAsk ask, const std::string& name) {
    switch (ask) {
      case TJoinGroupAsk::kJoin: ShowJobaGroup(); break;
      // The view carries no password: the one the group was tried with comes from the model.
      case TJoinGroupAsk::kNotExist: ShowGroupNotExist(name, network::NetworkGroupInfoReadUtil::ReadPassword(name)); break;
      case TJoinGroupAsk::kSignUp: ShowSignUpGroup(name); break;
      case TJoinGroupAsk::kPasswordAgain: ShowResetPassword(name); break;
    }
  };
  g_join_group = this;
}

TfrmJoinGroup::~TfrmJoinGroup() {
  if (g_join_group == this) g_join_group = nullptr;
  // The hook must not reach a window that is gone.
  WindowHooks().ShowJoinGroup = [](TJoinGroupAsk, const std::string&) { ShowNamedForm("TfrmJoinGroup"); };
  // Destroying a joinable std::thread ends the program, so the post is waited for. A reply queued
  // meanwhile is dropped by Qt together with this object, its receiver.
  if (signup_thread_.joinable()) signup_thread_.join();
}

// Runs at construction, when a page is shown and after a sign-up reply, so the buttons follow the
// current web address and signing_up_.
void TfrmJoinGroup::RefreshWebLinks() {
  // Without a web service there is nothing to sign up at or to read; a group password is
  // posted only over https (or to a loopback test service).
  const bool has_web = !core::MyUrl::getWebRoot().empty();
  forget_->setEnabled(has_web);
  information_->setEnabled(has_web);
  sign_ok_->setEnabled(!signing_up_ && IsSafeSignupUrl(core::MyUrl::GroupSignupHandle()));
}

// Common end of the four public Show methods. raise and activateWindow bring forward a window that
// was already open behind others; the callers set the focus afterwards, once the page is visible.
void TfrmJoinGroup::ShowOnPage(int index) {
  tabs_->setCurrentIndex(index);
  RefreshWebLinks();
  show();
  raise();
  activateWindow();
}

void TfrmJoinGroup::ShowJobaGroup() {
  group_name_->clear();
  password_->clear();
  ShowOnPage(0);
  FormUtil::SetFocuse(group_name_);
}

void TfrmJoinGroup::ShowGroupNotExist(const std::string& GroupName, const std::string& Password) {
  group_name_->setText(Q(GroupName));
  password_->setText(Q(Password));
  ShowOnPage(0);
  FormUtil::SetFocuse(password_);
}

void TfrmJoinGroup::ShowResetPassword(const std::string& GroupName) {
  group_name_->setText(Q(GroupName));
  password_->clear();
  ShowOnPage(0);
  FormUtil::SetFocuse(password_);
}

// The e-mail and both password edits keep what was typed earlier; just the name is replaced, by an
// empty one too.
void TfrmJoinGroup::ShowSignUpGroup(const std::string& GroupName) {
  sign_name_->setText(Q(GroupName));
  ShowOnPage(1);
  FormUtil::SetFocuse(GroupName.empty() ? sign_name_ : sign_email_);
}

// Also reached through ok_->click() after a completed sign-up, so both ways pass the same input
// check. A warning leaves the window open with the input intact; otherwise the window closes
// whatever comes of the join, as the call returns no result.
void TfrmJoinGroup::OkClick() {
  const std::string name = S(group_name_->text()), password = S(password_->text());
  if (const std::string warning = JoinGroupInputWarning(name, password); !warning.empty()) {
    if (Warn) Warn(warning);
    return;
  }
  if (Facades.JoinAGroup) Facades.JoinAGroup(name, password);
  accept();
}

// Checks the input and the address on the main thread, then starts the post. signing_up_ stays
// true until OnSignupReply runs, so a second call meanwhile does nothing.
void TfrmJoinGroup::SignUpClick() {
  if (signing_up_) return;
  const std::string name = S(sign_name_->text()), email = S(sign_email_->text());
  const std::string password = S(sign_password_->text());
  if (const std::string warning = SignupGroupInputWarning(name, email, password, S(sign_password2_->text()),
                                                             !DialogVariant().ShortEmailWarnings);
      !warning.empty()) {
    if (Warn) Warn(warning);
    return;
  }
  const std::string url = core::MyUrl::GroupSignupHandle();
  if (!IsSafeSignupUrl(url)) return;
  // The earlier worker has already queued its reply, so this join is short. It is needed because
  // assigning to a joinable std::thread terminates the program.
  if (signup_thread_.joinable()) signup_thread_.join();
  signing_up_ = true;
  sign_ok_->setEnabled(false);
  // The worker gets copies of the function and the fields, and so reads no widget or data member
  // from its own thread.
  auto post = Facades.PostSignup;
  auto fields = GroupSignupFields(name, email, password);
  signup_thread_ = std::thread([this, post, url, fields, name, password] {
    const std::string reply = post ? post(url, fields) : std::string();
    QMetaObject::invokeMethod(
        this, [this, reply, name, password] { OnSignupReply(reply, name, password); }, Qt::QueuedConnection);
  });
}

// The name and password are the ones that were posted, carried along by the worker; the edits may
// have been changed since.
void TfrmJoinGroup::OnSignupReply(const std::string& reply, const std::string& name, const std::string& password) {
  signing_up_ = false;
  RefreshWebLinks();
  switch (ReadGroupSignupReply(reply)) {
    case TGroupSignupReply::kExist:
      if (Warn) Warn(GroupExistText(name));
      break;
    case TGroupSignupReply::kCompleted:
      if (Inform) Inform(GroupCompletedText(name));
      // Joins the new group at once.
      group_name_->setText(Q(name));
      password_->setText(Q(password));
      tabs_->setCurrentIndex(0);
      // Emitted before the click, which closes the window through OkClick; the return below keeps
      // the signal from being sent twice.
      emit SignupFinished();
      ok_->click();
      return;
    // No message for this outcome: the window stays open, with the sign-up button set again by
    // RefreshWebLinks.
    case TGroupSignupReply::kNone:
      break;
  }
  emit SignupFinished();
}

TfrmJoinGroup* JoinGroupForm() { return g_join_group; }

}  // namespace stow::ui
