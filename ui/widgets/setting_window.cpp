/*
 * Builds the tabbed settings window and moves values between its controls, the settings engine,
 * the ini file and the network view. Values typed by the user are gathered into one struct,
 * checked, applied through the engine and then saved; Cancel reads the current settings back and
 * refills the controls. Changes from outside arrive through ListChanged for the shared paths and
 * NetworkViewChanged for the network data. The loading_ flag marks writes made by code, so that
 * they don't enable Apply as a user's edit would. Dialogs and the engine are replaceable members.
 */
#include "ui/widgets/setting_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "backup/backup_progress_api.h"
#include "core/app_data.h"
#include "core/hosts.h"
#include "core/my_hard_disk.h"
#include "core/my_size.h"
#include "core/security_proof.h"
#include "core/shared_helpers.h"
#include "core/system_path.h"
#include "core/system_integration.h"
#include "network/my_pc_info_api.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "storage/cloud_ops.h"
#include "storage/cloud_registry.h"
#include "faces/main_faces.h"
#include "ui/widgets/form_util.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/window_hooks.h"

namespace stow::ui {
namespace {

// Both conversions go through UTF-8, so non-ASCII names and paths survive the trip between the
// controls and the std::string fields.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The engine used when the form is given none: it forwards to the application's global objects and
// APIs. Reads check the global pointers themselves and give a default record while an object does
// not exist, so the form can be built before them.
class TRealSettingEngine : public TSettingEngine {
 public:
  TSettingPcRecord ReadPcInfo() override {
    TSettingPcRecord r;
    if (network::TPcInfo* pc = network::PcInfo) {
      r.PcID = pc->PcID.get();
      r.PcName = pc->PcName.get();
      r.LanIp = pc->LanIp.get();
      r.LanPort = pc->LanPort.get();
      r.InternetPort = pc->InternetPort.get();
    }
    return r;
  }
  void SetPcItem(const TSettingPcRecord& p) override {
    network::MyPcInfoApi::SetItem({p.PcID, p.PcName, p.LanIp, p.LanPort, p.InternetPort});
  }
  core::TCloudSafeSettingInfo ReadCloudSafe() override { return core::ReadCloudSafe(); }
  void SetCloudSafe(const core::TCloudSafeSettingInfo& Info) override { core::SetCloudSafe(Info); }
  TSettingNetworkMode ReadNetworkMode() override {
    TSettingNetworkMode m;
    if (network::TMyNetworkConnInfo* info = network::MyNetworkConnInfo) {
      m.SelectType = info->SelectType.get();
      m.SelectValue1 = info->SelectValue1.get();
      m.SelectValue2 = info->SelectValue2.get();
    }
    return m;
  }
  void EnterLan() override { network::NetworkModeApi::EnterLan(); }
  void JoinAGroup(const std::string& g, const std::string& p) override { network::NetworkModeApi::JoinAGroup(g, p); }
  void ConnToAPc(const std::string& d, const std::string& p) override { network::NetworkModeApi::ConnToAPc(d, p); }
  void RemoveGroup(const std::string& g) override { network::NetworkModeApi::RemoveGroup(g); }
  void RemoveConnToPc(const std::string& d, const std::string& p) override {
    network::NetworkModeApi::RemoveConnToPc(d, p);
  }
  std::string ReadGroupPassword(const std::string& g) override { return network::NetworkGroupInfoReadUtil::ReadPassword(g); }
  void RestartNetwork() override { network::NetworkModeApi::RestartNetwork(); }
  std::vector<std::string> ReadCloudPathList() override { return storage::MyCloudInfoReadUtil::ReadCloudPathList(); }
  void AddCloudPath(const std::string& p) override { storage::MyCloudPathUserApi::AddItem(p); }
  void RemoveCloudPath(const std::string& p) override { storage::MyCloudPathUserApi::RemoveItem(p); }
  core::THintSettingInfo ReadHint() override {
    return core::HintSettingInfo ? *core::HintSettingInfo : core::THintSettingInfo{};
  }
  // The view takes milliseconds while the setting is in seconds: 10 becomes 10000. The spin box's
  // upper limit of 99999 gives 99999000, which still fits a 32-bit int. The view is told even when
  // there is no global hint record to update.
  void SetHint(const core::THintSettingInfo& Info) override {
    if (core::HintSettingInfo) *core::HintSettingInfo = Info;
    HintPopupView().SetShowHintTimeMs(Info.ShowHintTime * 1000);
  }
  core::TApplicationSettingInfo ReadApplication() override {
    core::TApplicationSettingInfo info =
        core::ApplicationSettingInfo ? *core::ApplicationSettingInfo : core::TApplicationSettingInfo{};
    // The account window may have changed the entry since.
    info.IsRunAppStartUp = core::RunAppStartupUtil::IsStartup();
    return info;
  }
  void SetApplication(const core::TApplicationSettingInfo& Info) override {
    if (core::ApplicationSettingInfo) *core::ApplicationSettingInfo = Info;
  }
  bool RunAppStartup(bool IsRun) override { return core::RunAppStartupUtil::Startup(IsRun); }
  bool AdminRunAppStartup(bool IsRun) override { return core::MyAppAdminRunasUtil::StartUp(IsRun); }
};

// The pattern has to match the whole text, so a letter cannot be typed, but an empty field and a
// number of any length pass; range checks belong to the code that reads the value. The object name
// matters beyond styling: SetApplySettings finds the control to focus by it.
QLineEdit* DigitsEdit(const char* name, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
  return e;
}

QCheckBox* Check(const char* name, const char* caption, QWidget* parent) {
  auto* c = new QCheckBox(caption, parent);
  c->setObjectName(name);
  return c;
}

QPushButton* Button(const char* name, const char* caption, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  return b;
}

// Replaces the items and keeps what the user has typed. Filling an empty combo selects its first
// item and puts that into the edit field, so the text is saved first, the selection is dropped,
// and the text goes back last. With "abc" typed and new items "x" and "y", the field still reads
// "abc".
void SetComboItems(QComboBox* combo, const QStringList& items) {
  const QString text = combo->currentText();
  combo->clear();
  combo->addItems(items);
  combo->setCurrentIndex(-1);
  combo->setEditText(text);
}

}  // namespace

// Connects the form with the other windows through the shared hooks. The ShowSettings hook can
// outlive the form, so it holds a QPointer, which turns null when the form is deleted; a later
// call then does nothing.
void InstallSettingWindowHooks(TfrmSetting* form) {
  form->ShowSignUpGroup = [] { WindowHooks().ShowJoinGroup(TJoinGroupAsk::kSignUp, ""); };
  WindowHooks().ShowSettings = [weak = QPointer<TfrmSetting>(form)](TSettingsAsk ask) {
    if (!weak) return;
    if (ask == TSettingsAsk::kSecurityID)
      weak->ShowResetCloudID();
    else
      weak->ShowNetworkSetting();
  };
}

// Created on the first call and kept until the program ends, so a form may keep a plain pointer to
// it.
TSettingEngine& RealSettingEngine() {
  static TRealSettingEngine engine;
  return engine;
}

// The engine is not owned: one passed in has to outlive the form. The controls must exist before
// the form registers as observer, because ListChanged writes to them. The closing ListChanged call
// brings in the rows that were in the list before the form was created. The default dialogs set
// here are plain function members, so a caller can replace them after construction.
TfrmSetting::TfrmSetting(TSettingEngine* engine)
    : TNamedForm("TfrmSetting"), engine_(engine ? engine : &RealSettingEngine()) {
  setWindowTitle("Settings - Stowhaven");
  setAcceptDrops(true);
  Warn = [this](const std::string& text) { QMessageBox::warning(this, "Warning", Q(text)); };
  ConfirmRemove = [] { return core::MyMessageBox::ShowRemoveComfirm(); };
  // An empty string from the Qt dialog means that it was cancelled; it becomes nullopt here so
  // that AddFolders doesn't add an empty path.
  SelectFolder = [this]() -> std::optional<std::string> {
    const QString dir = QFileDialog::getExistingDirectory(this, "Select path to share");
    if (dir.isEmpty()) return std::nullopt;
    return S(dir);
  };
  InputPath = [this](const std::string& proposal) -> std::optional<std::string> {
    bool ok = false;
    const QString text = QInputDialog::getText(this, "Manually Input", "Folder Name", QLineEdit::Normal, Q(proposal), &ok);
    if (!ok) return std::nullopt;
    return S(text);
  };
  BuildUi();
  SharePathList().SetObserver(this);
  ReloadIpList();
  PcMain->setCurrentIndex(static_cast<int>(TSettingPage::kGenernal));
  ListChanged();
}

// The list has a single observer slot. It is cleared just when this form still holds it, so that a
// form registered later is not cut off by the end of this one.
TfrmSetting::~TfrmSetting() {
  if (SharePathList().Observer() == this) SharePathList().SetObserver(nullptr);
}

// Runs with loading_ set, because btnApply is created after the pages and EnableApply would use it
// too early. The change signals that enable Apply are connected at the end, when the controls they
// look up exist.
void TfrmSetting::BuildUi() {
  loading_ = true;
  auto* layout = new QVBoxLayout(this);
  PcMain = new QTabWidget(this);
  PcMain->setObjectName("PcMain");
  PcMain->setTabPosition(QTabWidget::West);
  // The tab order is a contract: pages are selected by casting TSettingPage to an index, here 0
  // for the general page, 1 for network and 2 for share. A page inserted or moved needs the same
  // change in the enum.
  PcMain->addTab(BuildGeneralPage(), "Genernal");
  PcMain->addTab(BuildNetworkPage(), "Network");
  PcMain->addTab(BuildSharePage(), "Share");
  PcMain->addTab(BuildHintsPage(), "Hints");
  PcMain->addTab(BuildApplicationPage(), "Application");
  layout->addWidget(PcMain);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOK = Button("btnOK", "OK", this);
  btnCancel = Button("btnCancel", "Cancel", this);
  btnApply = Button("btnApply", "Apply", this);
  btnOK->setDefault(true);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnApply);
  layout->addLayout(buttons);
  btnApply->setEnabled(false);
  connect(btnOK, &QPushButton::clicked, this, &TfrmSetting::OkClicked);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmSetting::CancelClicked);
  connect(btnApply, &QPushButton::clicked, this, [this] { SetApplySettings(); });
  // Escape takes the same path as the Cancel button, so the edits are thrown away and the controls
  // are refilled, not just the window hidden.
  auto* escape = new QAction(this);
  escape->setShortcut(Qt::Key_Escape);
  connect(escape, &QAction::triggered, this, &TfrmSetting::CancelClicked);
  addAction(escape);

  // Every plain edit, the LAN address and mode combos, the spin edit and every check box
  // enable Apply; the group and computer combos do it in their own handlers. The exit
  // warning box too: otherwise a change of only that box would be lost.
  for (QLineEdit* e : findChildren<QLineEdit*>()) connect(e, &QLineEdit::textChanged, this, &TfrmSetting::EnableApply);
  // currentTextChanged covers both a picked entry and text typed into the editable address combo.
  for (QComboBox* c : {cbbIP, cbbNetworkMode})
    connect(c, &QComboBox::currentTextChanged, this, &TfrmSetting::EnableApply);
  connect(seHintTime, &QSpinBox::valueChanged, this, &TfrmSetting::EnableApply);
  for (QCheckBox* c : findChildren<QCheckBox*>()) connect(c, &QCheckBox::toggled, this, &TfrmSetting::EnableApply);
  loading_ = false;
}

// The page is made without a parent; addTab takes ownership of it in BuildUi. The computer ID and
// the Internet IP are read-only here: they are filled by NetworkViewChanged and are left out of
// SetValues.
QWidget* TfrmSetting::BuildGeneralPage() {
  auto* page = new QWidget;
  page->setObjectName("tsGenernal");
  auto* v = new QVBoxLayout(page);
  auto* computer = new QGroupBox("Computer Settings", page);
  auto* cl = new QVBoxLayout(computer);
  edtPcID = new QLineEdit(computer);
  edtPcID->setObjectName("edtPcID");
  edtPcID->setReadOnly(true);
  edtPcName = new QLineEdit(computer);
  edtPcName->setObjectName("edtPcName");
  cl->addWidget(CaptionOf(edtPcID, "Computer ID"));
  cl->addWidget(edtPcID);
  cl->addWidget(CaptionOf(edtPcName, "Computer Name"));
  cl->addWidget(edtPcName);
  auto* network = new QGroupBox("Network Settings", page);
  auto* nl = new QVBoxLayout(network);
  cbbIP = new QComboBox(network);
  cbbIP->setObjectName("cbbIP");
  // The record's address shows even when it is not one of the adapters' (as typed earlier).
  cbbIP->setEditable(true);
  edtPort = DigitsEdit("edtPort", network);
  edtInternetIp = new QLineEdit(network);
  edtInternetIp->setObjectName("edtInternetIp");
  edtInternetIp->setReadOnly(true);
  edtInternetPort = DigitsEdit("edtInternetPort", network);
  for (auto [caption, w] : std::initializer_list<std::pair<const char*, QWidget*>>{
           {"LAN IP", cbbIP}, {"LAN Port", edtPort}, {"Internet IP", edtInternetIp}, {"Internet Port", edtInternetPort}}) {
    nl->addWidget(CaptionOf(w, caption));
    nl->addWidget(w);
  }
  v->addWidget(computer);
  v->addWidget(network);
  v->addStretch();
  return page;
}

// Each network mode has its own page in a stack beneath the mode combo. The handlers for user
// actions are connected last, after the widgets they touch have been created and the mode items
// added, so that filling the combo doesn't call ModeChanged.
QWidget* TfrmSetting::BuildNetworkPage() {
  auto* page = new QWidget;
  page->setObjectName("tsNetwork");
  auto* v = new QVBoxLayout(page);
  auto* conn = new QGroupBox(" Network Connections ", page);
  auto* cl = new QVBoxLayout(conn);
  cbbNetworkMode = new QComboBox(conn);
  cbbNetworkMode->setObjectName("cbbNetworkMode");
  // The item positions are the mode numbers used throughout: 0 for the local network, 1 for a
  // group, 2 for a computer. The stacked pages are added in the same order, and NetworkViewChanged
  // tests for 1 and 2.
  cbbNetworkMode->addItems({"Local Network", "a Group", "a Computer"});
  cl->addWidget(CaptionOf(cbbNetworkMode, "Connect to"));
  cl->addWidget(cbbNetworkMode);
  pcNetworkConn = new QStackedWidget(conn);
  pcNetworkConn->setObjectName("pcNetworkConn");
  auto* local = new QWidget;
  local->setObjectName("tsLocal");
  auto* ll = new QVBoxLayout(local);
  auto* explain = new QLabel("Connect to the computers of the local network.", local);
  explain->setWordWrap(true);
  ll->addWidget(explain);
  ll->addStretch();

  auto* group = new QWidget;
  group->setObjectName("tsGroup");
  auto* gl = new QVBoxLayout(group);
  cbbGroup = new QComboBox(group);
  cbbGroup->setObjectName("cbbGroup");
  cbbGroup->setEditable(true);
  edtGroupPassword = new QLineEdit(group);
  edtGroupPassword->setObjectName("edtGroupPassword");
  edtGroupPassword->setEchoMode(QLineEdit::Password);
  btnDeleteGroup = Button("btnDeleteGroup", "Delete", group);
  btnDeleteGroup->hide();
  auto* link = new QLabel("Sign up a new group <a href=\"signup\">here</a>", group);
  link->setObjectName("lkSignupGroup");
  // The link's target is just a marker that makes the text clickable; the handler ignores it and
  // calls the hook, which may be unset.
  connect(link, &QLabel::linkActivated, this, [this] {
    if (ShowSignUpGroup) ShowSignUpGroup();
  });
  gl->addWidget(CaptionOf(cbbGroup, "Group Account"));
  gl->addWidget(cbbGroup);
  gl->addWidget(btnDeleteGroup);
  gl->addWidget(CaptionOf(edtGroupPassword, "Password"));
  gl->addWidget(edtGroupPassword);
  gl->addWidget(link);
  gl->addStretch();

  auto* pc = new QWidget;
  pc->setObjectName("tsConnPc");
  auto* pl = new QVBoxLayout(pc);
  cbbConnToPc = new QComboBox(pc);
  cbbConnToPc->setObjectName("cbbConnToPc");
  cbbConnToPc->setEditable(true);
  edtConnToPcPort = DigitsEdit("edtConnToPcPort", pc);
  btnDeleteConnToPc = Button("btnDeleteConnToPc", "Delete", pc);
  btnDeleteConnToPc->hide();
  pl->addWidget(CaptionOf(cbbConnToPc, "Domain/IP Address"));
  pl->addWidget(cbbConnToPc);
  pl->addWidget(btnDeleteConnToPc);
  pl->addWidget(CaptionOf(edtConnToPcPort, "Port Number"));
  pl->addWidget(edtConnToPcPort);
  pl->addStretch();
  for (QWidget* w : {local, group, pc}) pcNetworkConn->addWidget(w);
  cl->addWidget(pcNetworkConn);

  auto* security = new QGroupBox("Network Securitity", page);
  auto* sl = new QVBoxLayout(security);
  chkIsCloudID = Check("chkIsCloudID", "Network Security ID Number", security);
  lbCloudIDExplain = new QLabel("Only allow computers with a same security ID to connect together.", security);
  lbCloudIDNum = new QLabel("ID Number", security);
  edtCloudIDNum = new QLineEdit(security);
  edtCloudIDNum->setObjectName("edtCloudIDNum");
  edtCloudIDNum->setEchoMode(QLineEdit::Password);
  // Announced by what it holds, not by its group's caption.
  edtCloudIDNum->setAccessibleName("Network Security ID Number");
  lbCloudIDNum->setBuddy(edtCloudIDNum);
  lbReqCloudIDNum = new QLabel("(Required)", security);
  lbReqCloudIDNum->setObjectName("lbReqCloudIDNum");
  lbReqCloudIDNum->hide();
  btnGenerateCloudID = Button("btnGenerateCloudID", "Generate", security);
  for (QWidget* w : std::initializer_list<QWidget*>{chkIsCloudID, lbCloudIDExplain, lbCloudIDNum, edtCloudIDNum,
                                                   btnGenerateCloudID, lbReqCloudIDNum})
    sl->addWidget(w);
  // Starts disabled to match the unchecked box. The "(Required)" label is not in this group, since
  // it is shown and hidden instead.
  for (QWidget* w :
       std::initializer_list<QWidget*>{lbCloudIDExplain, lbCloudIDNum, edtCloudIDNum, btnGenerateCloudID})
    w->setEnabled(false);
  v->addWidget(conn);
  v->addWidget(security);
  v->addStretch();

  connect(cbbNetworkMode, &QComboBox::currentIndexChanged, this, &TfrmSetting::ModeChanged);
  // clicked fires for the user's action and not for setChecked, so loading a stored value does not
  // bring up the "(Required)" label. SetIniValues therefore has to enable the dependent controls
  // itself.
  connect(chkIsCloudID, &QCheckBox::clicked, this, &TfrmSetting::SecurityClicked);
  connect(btnGenerateCloudID, &QPushButton::clicked, this, [this] {
    // Shown once, so that the same id can be typed on the other computers of the cloud.
    edtCloudIDNum->setEchoMode(QLineEdit::Normal);
    edtCloudIDNum->setText(Q(core::SecurityProof::GenerateSecret()));
  });
  // activated and textEdited are sent for user actions alone. Text set by NetworkViewChanged
  // therefore neither clears the password nor hides the Delete button.
  connect(cbbGroup, &QComboBox::activated, this, &TfrmSetting::GroupSelected);
  // Once the name is edited, the password shown belongs to another group, so it is cleared, and
  // Delete is hidden because the typed name may not be a stored entry. Picking an entry from the
  // list brings both back through GroupSelected.
  connect(cbbGroup->lineEdit(), &QLineEdit::textEdited, this, [this] {
    edtGroupPassword->clear();
    btnDeleteGroup->hide();
    EnableApply();
  });
  connect(cbbConnToPc, &QComboBox::activated, this, &TfrmSetting::ConnToPcSelected);
  connect(cbbConnToPc->lineEdit(), &QLineEdit::textEdited, this, [this] {
    edtConnToPcPort->clear();
    btnDeleteConnToPc->hide();
    EnableApply();
  });
  connect(btnDeleteGroup, &QPushButton::clicked, this, &TfrmSetting::DeleteGroup);
  connect(btnDeleteConnToPc, &QPushButton::clicked, this, &TfrmSetting::DeleteConnToPc);
  return page;
}

QWidget* TfrmSetting::BuildSharePage() {
  auto* page = new QWidget;
  page->setObjectName("tsShare");
  auto* v = new QVBoxLayout(page);
  auto* box = new QGroupBox("Shared Settings", page);
  auto* bl = new QVBoxLayout(box);
  bl->addWidget(new QLabel("Allow other network users to back up their files onto my shared path.", box));
  auto* tools = new QHBoxLayout;
  btnAddFolders = Button("tbtnAddFolders", "Add Folders", box);
  btnManuallyInput = Button("tbtnManuallyInput", "", box);
  btnManuallyInput->setToolTip("Manually Input");
  // Picture only: without its own name a screen reader takes the group's title.
  btnManuallyInput->setAccessibleName("Manually Input");
  btnManuallyInput->setIcon(style()->standardIcon(QStyle::SP_FileDialogNewFolder));
  btnRemove = Button("tbtnRemove", "Remove", box);
  btnRemove->setEnabled(false);
  for (QWidget* w : {btnAddFolders, btnManuallyInput, btnRemove}) tools->addWidget(w);
  tools->addStretch();
  bl->addLayout(tools);
  lvSharePath = new QTreeWidget(box);
  lvSharePath->setObjectName("lvSharePath");
  lvSharePath->setRootIsDecorated(false);
  lvSharePath->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvSharePath->setHeaderLabels({"My Share Path", "Avaliable Space"});
  lvSharePath->header()->setStretchLastSection(false);
  lvSharePath->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  lvSharePath->setColumnWidth(1, 100);
  bl->addWidget(lvSharePath);
  auto* drop = new QPushButton("Drag and drop files or folders here from the file manager", box);
  drop->setObjectName("plDropFiles");
  drop->setFlat(true);
  // The button doubles as a shortcut to the documents folder, from which files can be dragged. The
  // drop itself is handled by the whole window in dropEvent, not by this button.
  connect(drop, &QPushButton::clicked, this, [] { core::MyExplore::OpenFolder(core::MySystemPath::getMyDoc()); });
  bl->addWidget(drop);
  v->addWidget(box);

  connect(btnAddFolders, &QPushButton::clicked, this, &TfrmSetting::AddFolders);
  connect(btnManuallyInput, &QPushButton::clicked, this, &TfrmSetting::ManuallyInput);
  connect(btnRemove, &QPushButton::clicked, this, &TfrmSetting::RemoveSharePaths);
  connect(lvSharePath, &QTreeWidget::itemSelectionChanged, this,
          [this] { btnRemove->setEnabled(!lvSharePath->selectedItems().isEmpty()); });
  return page;
}

QWidget* TfrmSetting::BuildHintsPage() {
  auto* page = new QWidget;
  page->setObjectName("tsHints");
  auto* v = new QVBoxLayout(page);
  auto* backup = new QGroupBox("File Backup Hints", page);
  auto* bl = new QVBoxLayout(backup);
  chkBackupingHint = Check("chkBackupingHint", " Show hints when backing up files", backup);
  chkBackupedHint = Check("chkBackupedHint", "Show hint when file backup is completed", backup);
  bl->addWidget(chkBackupingHint);
  bl->addWidget(chkBackupedHint);
  auto* restore = new QGroupBox("Restore File Hints", page);
  auto* rl = new QVBoxLayout(restore);
  chkRestoringHint = Check("chkRestoringHint", "Show hint when restoring files", restore);
  chkRestoredHint = Check("chkRestoredHint", "Show hint when when file restoring is completed", restore);
  rl->addWidget(chkRestoringHint);
  rl->addWidget(chkRestoredHint);
  // Defaults for a form whose ini values have not been loaded yet; SetIniValues overwrites them.
  for (QCheckBox* c : {chkBackupingHint, chkBackupedHint, chkRestoringHint, chkRestoredHint}) c->setChecked(true);
  auto* time = new QGroupBox("Hint Settings", page);
  auto* tl = new QHBoxLayout(time);
  seHintTime = new QSpinBox(time);
  seHintTime->setObjectName("seHintTime");
  // At least one second, so a hint time of zero cannot be entered; a smaller stored value is
  // raised to 1 when it is put into the box.
  seHintTime->setRange(1, 99999);
  seHintTime->setValue(10);
  tl->addWidget(new QLabel(" The hint will show up for", time));
  tl->addWidget(seHintTime);
  tl->addWidget(new QLabel("seconds", time));
  tl->addStretch();
  v->addWidget(backup);
  v->addWidget(restore);
  v->addWidget(time);
  v->addStretch();
  return page;
}

QWidget* TfrmSetting::BuildApplicationPage() {
  auto* page = new QWidget;
  page->setObjectName("tsApplication");
  auto* v = new QVBoxLayout(page);
  chkRunAppStartup = Check("chkRunAppStartup", "Start application when the desktop session starts.", page);
  chkShowAppExistDialog = Check("chkShowAppExistDialog", "Show warnning message before application exit.", page);
  chkShowAppExistDialog->setChecked(true);
  v->addWidget(chkRunAppStartup);
  v->addWidget(chkShowAppExistDialog);
  v->addStretch();
  return page;
}

// The one gate for enabling Apply. Code that writes to controls sets loading_ around the writes,
// because signals such as textChanged and toggled fire for those too and would make an untouched
// window look edited.
void TfrmSetting::EnableApply() {
  if (!loading_) btnApply->setEnabled(true);
}

bool TfrmSetting::IsApplyEnabled() const { return btnApply->isEnabled(); }

// The part of the values that goes to the ini file, taken from the controls as they stand. It is
// used both for applying, through getValues, and for SaveIni.
core::TFrmSettingIniValues TfrmSetting::getIniValues() const {
  core::TFrmSettingIniValues v;
  v.Safe.IsCloudSafe = chkIsCloudID->isChecked();
  v.Safe.CloudIDNum = S(edtCloudIDNum->text());
  v.Hint.IsShowBackuping = chkBackupingHint->isChecked();
  v.Hint.IsShowBackupCompleted = chkBackupedHint->isChecked();
  v.Hint.IsShowRestoring = chkRestoringHint->isChecked();
  v.Hint.IsShowRestorCompleted = chkRestoredHint->isChecked();
  v.Hint.ShowHintTime = seHintTime->value();
  v.App.IsRunAppStartUp = chkRunAppStartup->isChecked();
  v.App.IsShowDialogBeforeExist = chkShowAppExistDialog->isChecked();
  return v;
}

// A snapshot of the controls together with the shared paths. The paths come from the shared list
// and not from the tree widget, and rows without data are skipped.
TSettingFormValues TfrmSetting::getValues() const {
  TSettingFormValues v;
  v.PcID = S(edtPcID->text());
  v.PcName = S(edtPcName->text());
  v.LanIp = S(cbbIP->currentText());
  v.LanPort = S(edtPort->text());
  v.InternetIp = S(edtInternetIp->text());
  v.InternetPort = S(edtInternetPort->text());
  v.ModeIndex = cbbNetworkMode->currentIndex();
  v.GroupName = S(cbbGroup->currentText());
  v.GroupPassword = S(edtGroupPassword->text());
  v.ConnPcDomain = S(cbbConnToPc->currentText());
  v.ConnPcPort = S(edtConnToPcPort->text());
  v.Ini = getIniValues();
  // A row without data is still shown by ListChanged under its caption, but it has no path to
  // apply.
  for (const auto& row : SharePathList().Rows())
    if (row->Data) v.SharePaths.push_back(row->Data->SharePath);
  return v;
}

// Callers wrap this in loading_, since the writes fire the change signals.
void TfrmSetting::SetIniValues(const core::TFrmSettingIniValues& v) {
  chkIsCloudID->setChecked(v.Safe.IsCloudSafe);
  // Hides the ID again after Generate has made it readable, so a cancelled or reloaded form shows
  // dots.
  edtCloudIDNum->setEchoMode(QLineEdit::Password);
  edtCloudIDNum->setText(Q(v.Safe.CloudIDNum));
  for (QWidget* w :
       std::initializer_list<QWidget*>{lbCloudIDExplain, lbCloudIDNum, edtCloudIDNum, btnGenerateCloudID})
    w->setEnabled(v.Safe.IsCloudSafe);
  chkBackupingHint->setChecked(v.Hint.IsShowBackuping);
  chkBackupedHint->setChecked(v.Hint.IsShowBackupCompleted);
  chkRestoringHint->setChecked(v.Hint.IsShowRestoring);
  chkRestoredHint->setChecked(v.Hint.IsShowRestorCompleted);
  seHintTime->setValue(v.Hint.ShowHintTime);
  chkRunAppStartup->setChecked(v.App.IsRunAppStartUp);
  chkShowAppExistDialog->setChecked(v.App.IsShowDialogBeforeExist);
}

// With with_computer false, just the ini settings are written and the name, address and ports keep
// their text. The network mode controls are not touched in either case; NetworkViewChanged fills
// those.
void TfrmSetting::SetValues(const TSettingFormValues& v, bool with_computer) {
  if (with_computer) {
    edtPcName->setText(Q(v.PcName));
    cbbIP->setCurrentText(Q(v.LanIp));
    edtPort->setText(Q(v.LanPort));
    edtInternetPort->setText(Q(v.InternetPort));
  }
  SetIniValues(v.Ini);
}

void TfrmSetting::LoadIni() {
  loading_ = true;
  SetIniValues(core::SettingInfoIni::Read());
  loading_ = false;
}

// Applies what the controls hold without the checks, the warning or the ini write of
// SetApplySettings. The controls must be filled beforehand, for example by LoadIni, or their
// built-in defaults are applied.
void TfrmSetting::SetFirstApplySettings() {
  TSettingFormValues v = getValues();
  TSetApplyHandle handle(v, *engine_);
  handle.SetIsFirstApply(true);
  handle.Update();
}

void TfrmSetting::SaveIni() { core::SettingInfoIni::Write(getIniValues()); }

void TfrmSetting::ShowNetworkSetting() {
  PcMain->setCurrentIndex(static_cast<int>(TSettingPage::kNetwork));
  show();
  raise();
  activateWindow();
}

void TfrmSetting::ShowResetCloudID() {
  ShowNetworkSetting();
  edtCloudIDNum->setFocus();
}

// Refills the adapter addresses and keeps the shown one, even if no adapter has it now. With an
// empty field, the first address added becomes the selection.
void TfrmSetting::ReloadIpList() {
  const QString current = cbbIP->currentText();
  // Restored rather than cleared at the end, because NetworkViewChanged calls this in the middle
  // of its own loading block, and its later writes still need the flag.
  const bool was_loading = loading_;
  loading_ = true;
  cbbIP->clear();
  for (const std::string& ip : core::MyIpList::get()) cbbIP->addItem(Q(ip));
  if (!current.isEmpty()) cbbIP->setCurrentText(current);
  loading_ = was_loading;
}

// Check first, then apply, then save. On a failed check nothing is written, Apply stays enabled,
// and the user is taken to the page and control concerned; false tells OkClicked to keep the
// window open. The check also gets the security ID in force, for comparison with the typed one.
bool TfrmSetting::SetApplySettings() {
  TSettingFormValues values = getValues();
  if (auto failure = TCheckApplyClick::get(values, engine_->ReadCloudSafe().CloudIDNum)) {
    // The page is switched before the focus is set, since a control on a hidden tab cannot take
    // the focus visibly.
    PcMain->setCurrentIndex(static_cast<int>(failure->Page));
    if (!failure->FocusControl.empty())
      if (auto* w = findChild<QWidget*>(Q(failure->FocusControl))) FormUtil::SetFocuse(w);
    if (Warn) Warn(failure->Message);
    return false;
  }
  btnApply->setEnabled(false);
  TSetApplyHandle(values, *engine_).Update();
  loading_ = true;
  chkRunAppStartup->setChecked(values.Ini.App.IsRunAppStartUp);  // turned back when it could not be written
  loading_ = false;
  // Has to follow the correction of the startup box: SaveIni reads the controls again, so the file
  // then holds the state that was reached and not the one asked for.
  SaveIni();
  lbReqCloudIDNum->hide();
  return true;
}

// Overwrites the edits with the settings in force. The snapshot of the controls is the starting
// point, so a field that ReadCurrentSettings leaves alone keeps its text. The mode, group and
// computer controls follow through the queued faces.
void TfrmSetting::SetCancelSettings() {
  TSettingFormValues v = getValues();
  ReadCurrentSettings(v, *engine_);
  loading_ = true;
  SetValues(v, true);
  loading_ = false;
  // The mode face below writes the mode controls whatever the view held before.
  view_seen_ = false;
  QueueCancelFaces(*engine_);
}

// A disabled Apply button means that there is nothing to apply, so the window just closes. When
// applying fails, it stays open for the user to correct the value.
void TfrmSetting::OkClicked() {
  if (btnApply->isEnabled() && !SetApplySettings()) return;
  close();
}

void TfrmSetting::CancelClicked() {
  close();
  SetCancelSettings();
}

// The window starts a showing with Apply disabled and no "(Required)" mark. Free space is read
// again because the disks may have changed since the list was built.
void TfrmSetting::showEvent(QShowEvent* e) {
  TNamedForm::showEvent(e);
  btnApply->setEnabled(false);
  lbReqCloudIDNum->hide();
  RefreshFreeSpace();
  // One switch for both settings windows: the entry as it is now.
  loading_ = true;
  chkRunAppStartup->setChecked(engine_->ReadApplication().IsRunAppStartUp);
  loading_ = false;
}

void TfrmSetting::RefreshFreeSpace() {
  for (int i = 0; i < lvSharePath->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvSharePath->topLevelItem(i);
    // The path is taken from the item's user data, because the caption in the first column may
    // differ from it.
    const std::string path = S(item->data(0, Qt::UserRole).toString());
    item->setText(1, Q(core::MySize::getFileSizeStr(core::MyHardDisk::getHardDiskFreeSize(path))));
  }
}

// Runs for a click on the box, unlike SetIniValues, which sets the same four controls for a loaded
// value. Switching security on also shows that an ID is required.
void TfrmSetting::SecurityClicked() {
  const bool on = chkIsCloudID->isChecked();
  for (QWidget* w :
       std::initializer_list<QWidget*>{lbCloudIDExplain, lbCloudIDNum, edtCloudIDNum, btnGenerateCloudID})
    w->setEnabled(on);
  lbReqCloudIDNum->setVisible(on);
  EnableApply();
}

// An index of -1, meaning no selection, leaves the visible page as it is.
void TfrmSetting::ModeChanged(int index) {
  if (index >= 0 && index < pcNetworkConn->count()) pcNetworkConn->setCurrentIndex(index);
  EnableApply();
}

// Looks the password up by the picked entry's name. A picked entry is a stored one, so it can be
// deleted and its Delete button appears.
void TfrmSetting::GroupSelected(int index) {
  if (index < 0) return;
  edtGroupPassword->setText(Q(engine_->ReadGroupPassword(S(cbbGroup->itemText(index)))));
  btnDeleteGroup->show();
  EnableApply();
}

// The port is read from the picked index and not looked up by domain, so two entries with the same
// domain and different ports each give their own.
void TfrmSetting::ConnToPcSelected(int index) {
  if (index < 0) return;
  edtConnToPcPort->setText(cbbConnToPc->itemData(index).toString());
  btnDeleteConnToPc->show();
  EnableApply();
}

// With entries in the list, just the removal is requested; the controls follow when
// NetworkViewChanged reports the new list. With an empty list there is nothing to remove, so the
// fields are cleared here.
void TfrmSetting::DeleteGroup() {
  if (cbbGroup->count() > 0) {
    engine_->RemoveGroup(S(cbbGroup->currentText()));
    return;
  }
  cbbGroup->setEditText("");
  edtGroupPassword->clear();
  btnDeleteGroup->hide();
}

// Works as DeleteGroup does, but an entry is identified by domain and port together, so both are
// passed.
void TfrmSetting::DeleteConnToPc() {
  if (cbbConnToPc->count() > 0) {
    engine_->RemoveConnToPc(S(cbbConnToPc->currentText()), S(edtConnToPcPort->text()));
    return;
  }
  cbbConnToPc->setEditText("");
  edtConnToPcPort->clear();
  btnDeleteConnToPc->hide();
}

// The shared paths are not part of a control that enables Apply by itself, so this is done here,
// and just when a folder was picked.
void TfrmSetting::AddFolders() {
  if (!SelectFolder) return;
  if (auto path = SelectFolder()) {
    SharePathChangeUtil::AddPath(*path);
    EnableApply();
  }
}

// Proposes the clipboard text when it names an existing path, so a copied path can be confirmed at
// once; other text gives an empty proposal. The entered path is checked again, since the user may
// have changed it, and a missing one is refused with a warning.
void TfrmSetting::ManuallyInput() {
  QString proposal = QApplication::clipboard()->text().trimmed();
  if (!QFileInfo::exists(proposal)) proposal.clear();
  if (!InputPath) return;
  const std::optional<std::string> path = InputPath(S(proposal));
  if (!path) return;
  if (!QFileInfo::exists(Q(*path))) {
    if (Warn) Warn(*path + " does not exist.");
    return;
  }
  SharePathChangeUtil::AddPath(*path);
  // Otherwise the folder would wait for an Apply that something else enabled.
  EnableApply();
}

void TfrmSetting::RemoveSharePaths() {
  const QList<QTreeWidgetItem*> selected = lvSharePath->selectedItems();
  // An empty selection ends here before the question is asked. An unset ConfirmRemove counts as
  // agreement.
  if (selected.isEmpty() || (ConfirmRemove && !ConfirmRemove())) return;
  for (QTreeWidgetItem* item : selected) SharePathChangeUtil::RemovePath(S(item->data(0, Qt::UserRole).toString()));
  EnableApply();
}

// Paths are added while the Share page is in front; on another page the drop just raises the
// window and changes nothing.
void TfrmSetting::DropFiles(const QStringList& Paths) {
  if (PcMain->currentIndex() == static_cast<int>(TSettingPage::kShare)) {
    for (const QString& p : Paths) SharePathChangeUtil::AddPath(S(p));
    if (!Paths.isEmpty()) EnableApply();
  }
  raise();
  activateWindow();
}

// Accepts the drag by its content alone, whichever page is in front; the page is checked on the
// drop, in DropFiles.
void TfrmSetting::dragEnterEvent(QDragEnterEvent* e) {
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TfrmSetting::dropEvent(QDropEvent* e) {
  DropFiles(DroppedPaths(*e->mimeData()));
  e->acceptProposedAction();
}

// Rebuilds the tree from the shared list. The path is stored in the item's user data for
// RefreshFreeSpace and RemoveSharePaths; a row without data stores its caption instead.
void TfrmSetting::ListChanged() {
  lvSharePath->clear();
  for (const auto& row : SharePathList().Rows()) {
    auto* item = new QTreeWidgetItem(lvSharePath);
    item->setText(0, Q(row->Caption));
    if (!row->SubItems.empty()) item->setText(1, Q(row->SubItems[0]));
    item->setData(0, Qt::UserRole, Q(row->Data ? row->Data->SharePath : row->Caption));
    item->setIcon(0, MyIcon().Icon(MyIcon().getLocalFileIcon(row->IconPath, false)));
  }
  // The rebuild discards the selected items, so there is nothing left for Remove to act on.
  btnRemove->setEnabled(false);
}

// Compares the view with seen_, the values written last time, and touches the controls whose
// source has changed. Text the user is typing therefore survives unrelated updates. When
// view_seen_ is false, as on the first call and after a cancel, the comparison is skipped and the
// fields are written regardless.
void TfrmSetting::NetworkViewChanged() {
  const TNetworkView& v = NetworkView();
  const bool all = !view_seen_;
  loading_ = true;
  // Compares the view's new value with its previous one, not with the field. If the user has typed
  // "Desk2" over "Desk1" and just the Internet address changes, PcName is "Desk1" both times and
  // "Desk2" stays.
  auto text = [&](QLineEdit* e, const std::string& now, const std::string& before) {
    if (all || now != before) e->setText(Q(now));
  };
  text(edtPcID, v.PcID, seen_.PcID);
  text(edtPcName, v.PcName, seen_.PcName);
  text(edtPort, v.LanPort, seen_.LanPort);
  text(edtInternetPort, v.InternetPort, seen_.InternetPort);
  text(edtInternetIp, v.InternetIp, seen_.InternetIp);
  // The list is refilled before the address is set: ReloadIpList keeps the old text, and a changed
  // LanIp then replaces it.
  if (all || v.LanIpRefreshes != seen_.LanIpRefreshes) ReloadIpList();
  if (all || v.LanIp != seen_.LanIp) cbbIP->setCurrentText(Q(v.LanIp));
  if (all || v.SettingGroups != seen_.SettingGroups) {
    QStringList items;
    for (const std::string& g : v.SettingGroups) items << Q(g);
    SetComboItems(cbbGroup, items);
    // Delete is offered for a name that is in the new list, so it disappears once the shown group
    // has been removed. An empty name does not count.
    btnDeleteGroup->setVisible(cbbGroup->findText(cbbGroup->currentText()) >= 0 && !cbbGroup->currentText().isEmpty());
  }
  if (all || v.SettingConnToPcs != seen_.SettingConnToPcs) {
    // Same order as in SetComboItems, written out because the port has to go along as item data
    // for ConnToPcSelected.
    const QString text_now = cbbConnToPc->currentText();
    cbbConnToPc->clear();
    for (const TConnToPcEntry& e : v.SettingConnToPcs) cbbConnToPc->addItem(Q(e.Domain), Q(e.Port));
    cbbConnToPc->setCurrentIndex(-1);
    cbbConnToPc->setEditText(text_now);
  }
  if (all || v.GroupPasswordChanges != seen_.GroupPasswordChanges) {
    const std::string group = S(cbbGroup->currentText());
    // Left out on a full refresh, where the mode block below reads the password when a group is
    // selected. Otherwise the password is read again just for a listed group, so one typed for a
    // new group is kept.
    if (!all && cbbGroup->findText(Q(group)) >= 0) edtGroupPassword->setText(Q(engine_->ReadGroupPassword(group)));
  }
  const bool mode_moved = all || v.ModeIndex != seen_.ModeIndex || v.SelectedGroup != seen_.SelectedGroup ||
                          !(v.SelectedConnToPc == seen_.SelectedConnToPc);
  // Mode, group and computer are written as one unit when one of them moves. For mode 0 the group
  // and computer fields keep their contents, since their pages are not in front.
  if (mode_moved) {
    cbbNetworkMode->setCurrentIndex(v.ModeIndex);
    // Set directly as well, because the combo sends no signal when its index is already the right
    // one, and the stacked page would then depend on ModeChanged having run.
    pcNetworkConn->setCurrentIndex(v.ModeIndex);
    if (v.ModeIndex == 1) {
      cbbGroup->setEditText(Q(v.SelectedGroup));
      edtGroupPassword->setText(Q(engine_->ReadGroupPassword(v.SelectedGroup)));
      btnDeleteGroup->setVisible(!v.SelectedGroup.empty());
    } else if (v.ModeIndex == 2) {
      cbbConnToPc->setEditText(Q(v.SelectedConnToPc.Domain));
      edtConnToPcPort->setText(Q(v.SelectedConnToPc.Port));
      const auto& pcs = v.SettingConnToPcs;
      // The computer has to match in full: a listed domain with another port does not offer
      // Delete.
      btnDeleteConnToPc->setVisible(std::find(pcs.begin(), pcs.end(), v.SelectedConnToPc) != pcs.end());
    }
  }
  loading_ = false;
  // A field compared above has to be copied here too; otherwise it would keep counting as changed
  // and overwrite the user's typing at later updates.
  seen_.PcID = v.PcID;
  seen_.PcName = v.PcName;
  seen_.LanPort = v.LanPort;
  seen_.InternetPort = v.InternetPort;
  seen_.InternetIp = v.InternetIp;
  seen_.LanIp = v.LanIp;
  seen_.LanIpRefreshes = v.LanIpRefreshes;
  seen_.SettingGroups = v.SettingGroups;
  seen_.SettingConnToPcs = v.SettingConnToPcs;
  seen_.GroupPasswordChanges = v.GroupPasswordChanges;
  seen_.ModeIndex = v.ModeIndex;
  seen_.SelectedGroup = v.SelectedGroup;
  seen_.SelectedConnToPc = v.SelectedConnToPc;
  view_seen_ = true;
}

}  // namespace stow::ui
