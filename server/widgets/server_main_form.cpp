/*
 * Turns the shared main window into the server's: it supplies the toolbar, status panels and two
 * extra pages, and fits the backup and restore pages with the server's columns and commands. The
 * form registers itself as observer of the server view, and each notice redraws just the part it
 * names. File drops rely on a remembered drag position, from which the destination row is looked
 * up. InstallServerVariants has to run before any dialog exists, and CreateServerForms needs the
 * finished main window.
 */
#include "server/widgets/server_main_form.h"

#include <QAction>
#include <QDragMoveEvent>
#include <QTreeWidget>
#include <QLabel>
#include <QStyle>

#include "server/server_steps.h"
#include "server/server_window_rules.h"
#include "server/widgets/account_page.h"
#include "server/widgets/server_page.h"
#include "server/widgets/settings_new_window.h"
#include "server/widgets/total_space_dialog.h"
#include "faces/backup_tree.h"
#include "ui/widgets/backup_page.h"
#include "ui/widgets/dialog_variant.h"
#include "ui/widgets/restore_page.h"

namespace stow::server {

// These switches sit in shared objects, so they hold for the whole program and not for one window.
void InstallServerVariants() {
  ui::TDialogVariant& d = ui::DialogVariant();
  d.BackupItemNeedsDestination = true;
  d.ExcludeHiddenAndSystemByDefault = true;
  d.OneLineMask = true;
  d.RestoreTargetShowsSource = true;
  d.ShortEmailWarnings = true;
  ui::BackupPage().Variant.KeepsDesAddress = false;
  ui::BackupPage().Variant.BackupAllCountsVisibleItems = false;
}

ui::TMainFormVariant ServerMainFormVariant() {
  ui::TMainFormVariant v;
  v.ClassName = kServerProgramName;
  v.Caption = "Stowhaven Server";
  // The first two names are looked up again by ToolAction in the constructor, so their spelling
  // must match there exactly.
  v.Tools = {{"tbtnAccouts", "Account", kAccountPage},
             {"tbtnServers", "Server", kServerPage},
             {"tbtnSettings", "Settings"},
             {"tbtnHelp", "Help"},
             {"tbtnExit", "Exit"}};
  // The panels sbInternetIp, sbLanIp and sbCloudName are found by these names when their texts are
  // set, so a renamed panel needs the same change there.
  v.Panels = {{"sbNetworkMode", "Network Mode", "LAN", false},
              {"sbDownSpeed", "Network Download Speed", "0 B/S", false},
              {"sbUpSpeed", "Network Upload Speed", "0 B/S", false},
              {"sbMyStatus", "My Computer Status", "Not Connected", false},
              {"sbInternetIp", "Internet IP", ""},
              {"sbLanIp", "LAN IP", ""},
              {"sbCloudName", "Cloud Name", ""}};
  v.DefaultPage = kAccountPage;
  v.DefaultRestorePcFilter = 0;
  v.ExitWatchdog = kExitWatchdog;
  v.HasLogin = false;
  v.HasExitTimer = false;
  v.ShowsNetworkStatus = false;
  return v;
}

namespace {
// Runs while the base class is still waiting to be built, so |form| may only be stored here. The
// Settings function uses it later, when the button is pressed.
ui::TMainFormVariant WithPages(ui::TMainFormVariant v, TServerMainForm* form) {
  // A Settings function already in the variant is kept; the extra pages are replaced in any case.
  if (!v.Settings) v.Settings = [form] {
    if (TfrmSettingsNewWindow* w = form->SettingsWindow()) w->ShowSettings();
  };
  // The order has to agree with kAccountPage (2) and kServerPage (3), which follow the two pages
  // the window already has. Swapped, the casts in the constructor would give null.
  v.ExtraPages = [](QWidget* parent) {
    return std::vector<QWidget*>{new TAccountPageWidget(parent), new TServerPageWidget(parent)};
  };
  return v;
}
}  // namespace

// The base class creates the pages from the variant, and only then can the two casts pick out the
// server's own.
TServerMainForm::TServerMainForm(ui::QtDispatcher* dispatcher, bool start_hidden, ui::TMainFormVariant variant)
    : TfrmMainForm(dispatcher, start_hidden, WithPages(std::move(variant), this)),
      account_(qobject_cast<TAccountPageWidget*>(Page(kAccountPage))),
      server_(qobject_cast<TServerPageWidget*>(Page(kServerPage))) {
  ToolAction("tbtnAccouts")->setIcon(style()->standardIcon(QStyle::SP_DirHomeIcon));
  ToolAction("tbtnServers")->setIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  BackupPageWidget()->SetColumns(ServerBackupColumns());
  BackupPageWidget()->Commands.Engine = &engine_;
  BackupPageWidget()->Commands.AddItemDestinations = [] {
    // Every selected destination row is a chosen destination.
    std::vector<std::string> des;
    // Only top-level rows are destinations; selected items below them are not looked at.
    for (const auto& root : ui::BackupPage().VstBackup.Roots())
      if (root->IsSelected) des.push_back(root->Data.ItemID);
    return des;
  };
  BackupPageWidget()->Commands.DropDestinations = [this] { return DropDestinations(); };
  RestorePageWidget()->SetColumns(ServerRestoreShowColumns());
  // Set only after account_ and server_ are known, because a notice uses them straight away.
  ui::ServerView().Observer = this;
  // Fetches captions set before this form was observing, for which it got no notice.
  ServerViewChanged(ui::TServerViewPart::kStatusBar);
}

TServerMainForm::~TServerMainForm() {
  // Leaves the view alone if another observer has taken over since. Otherwise the view would keep
  // a pointer to a destroyed form.
  if (ui::ServerView().Observer == this) ui::ServerView().Observer = nullptr;
}

void TServerMainForm::ShowCloudName(const std::string& CloudName) {
  StatusPanel("sbCloudName")->setText(QString::fromStdString(CloudName));
}

void TServerMainForm::SetSettingsWindow(TfrmSettingsNewWindow* window) {
  // Held through a QPointer, so SettingsWindow() gives null once the window is destroyed, and the
  // "Settings" button then does nothing.
  settings_ = window;
  if (!window) return;
  // Both callbacks capture this form, so it must still be alive whenever the window calls them.
  window->CloudNameChanged = [this](const std::string& name) { ShowCloudName(name); };
  window->CloudIDChanged = [this] { server_->RefreshCloudIdHint(); };
}

std::vector<std::string> TServerMainForm::DropDestinations() const {
  QTreeWidget* tree = BackupPageWidget()->VstBackup();
  QTreeWidgetItem* item = tree->itemAt(drag_point_);
  // A row below a destination gives no destination at all; its parent is not used in its place.
  if (!item || item->parent()) return {};
  const ui::TBackupNode* node = BackupPageWidget()->NodeOf(item);
  if (!node) return {};
  return {node->Data.ItemID};
}

void TServerMainForm::dragMoveEvent(QDragMoveEvent* event) {
  QTreeWidget* tree = BackupPageWidget()->VstBackup();
  // The event's position is relative to this form, while itemAt in DropDestinations expects
  // viewport coordinates.
  const QPoint at = tree->viewport()->mapFrom(this, event->position().toPoint());
  // A point outside the tree is ignored, so the last position over it stays remembered.
  if (tree->viewport()->rect().contains(at)) drag_point_ = at;
  TfrmMainForm::dragMoveEvent(event);
}

TfrmSettingsNewWindow* TServerMainForm::SettingsWindow() const { return settings_.data(); }

// The notice carries no data, only which part changed; the new values are read from the view.
void TServerMainForm::ServerViewChanged(ui::TServerViewPart Part) {
  const ui::TServerView& v = ui::ServerView();
  switch (Part) {
    case ui::TServerViewPart::kAccounts: account_->Refresh(); break;
    case ui::TServerViewPart::kServers: server_->Refresh(); break;
    case ui::TServerViewPart::kStatusBar:
      StatusPanel("sbLanIp")->setText(QString::fromStdString(v.sbLanIp.Caption));
      StatusPanel("sbInternetIp")->setText(QString::fromStdString(v.sbInternetIp.Caption));
      break;
  }
}

std::vector<QPointer<QWidget>> CreateServerForms(TServerMainForm& main_form) {
  std::vector<QPointer<QWidget>> forms = ui::CreateForms(false);
  auto* settings = new TfrmSettingsNewWindow(&main_form);
  // Connects the window before the list is returned, so "Settings" and the cloud name panel work
  // from then on.
  main_form.SetSettingsWindow(settings);
  forms.emplace_back(settings);
  auto* total = new TfmTotalSpaceWindow(&main_form);
  // The list holds guarded pointers and owns nothing: an entry turns null when its window is
  // destroyed.
  forms.emplace_back(total);
  return forms;
}

}  // namespace stow::server
