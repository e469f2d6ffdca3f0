/*
 * Applies queued changes to the single ServerView and reports the part that changed. An Update
 * first looks up its row by key, which also binds the table, then edits or erases it and calls
 * Changed last, so the observer sees the finished state. The pointers and indexes found on the way
 * refer into vectors and hold just until the next insertion or removal, which is why each Update
 * searches again. Status bar, target note and key changes have no rows to look up and write to the
 * view directly.
 */
#include "faces/server_faces.h"

#include <cstddef>

#include "core/my_size.h"

namespace stow::ui {

namespace {
constexpr char kOnline[] = "Online";
constexpr char kOffline[] = "Offline";
}  // namespace

void TServerView::Reset() {
  // The assignment below overwrites every field, Observer included, so it is saved first. No
  // notification is sent from here.
  TServerViewObserver* observer = Observer;
  *this = TServerView();
  Observer = observer;
}

void TServerView::Changed(TServerViewPart Part) {
  if (Observer) Observer->ServerViewChanged(Part);
}

TServerView& ServerView() {
  // The view is built at the first call and lives until the program ends, so the pointers taken by
  // BindTree stay valid.
  static TServerView view;
  return view;
}

// ---- vstAccount ----

void TAccountChangeFace::BindTree() { VstAccount = &ServerView().vstAccount; }

bool TAccountWriteFace::FindAccountNode() {
  BindTree();
  // Both results are cleared first, so a failed search leaves null and not a row from an earlier
  // call.
  AccountNode = nullptr;
  AccountData = nullptr;
  for (TAccountNode& node : *VstAccount) {
    if (node.Data.AccountName == AccountName) {
      AccountNode = &node;
      AccountData = &node.Data;
      return true;
    }
  }
  return false;
}

void TAccountAddFace::Update() {
  if (FindAccountNode()) return;
  TAccountNode node;
  node.Data.AccountName = AccountName;
  node.Data.CopyCount = CopyCount;
  node.Data.UsedSpace = UsedSpace;
  node.Data.TotalSpace = TotalSpace;
  node.Data.ShowName = AccountName;
  node.Data.ShowIcon = 0;
  node.Data.ShowStatus = kOffline;
  // The push may move all account rows in memory, so row pointers taken before it must not be used
  // afterwards.
  VstAccount->push_back(std::move(node));
  ServerView().Changed(TServerViewPart::kAccounts);
}

void TAccountRemoveFace::Update() {
  if (!FindAccountNode()) return;
  // The distance from the start of the vector turns the found pointer into the position that erase
  // needs. Its path rows are children of the node and go with it.
  VstAccount->erase(VstAccount->begin() + (AccountNode - VstAccount->data()));
  AccountNode = nullptr;
  AccountData = nullptr;
  ServerView().Changed(TServerViewPart::kAccounts);
}

void TAccountSetCopyCountFace::Update() {
  if (!FindAccountNode()) return;
  AccountData->CopyCount = CopyCount;
  ServerView().Changed(TServerViewPart::kAccounts);
}

void TAccountSetTotalSpaceFace::Update() {
  if (!FindAccountNode()) return;
  AccountData->TotalSpace = TotalSpace;
  ServerView().Changed(TServerViewPart::kAccounts);
}

void TAccountSetUsedSpaceFace::Update() {
  if (!FindAccountNode()) return;
  AccountData->UsedSpace = UsedSpace;
  ServerView().Changed(TServerViewPart::kAccounts);
}

void TAccountSetIsOnlineFace::Update() {
  if (!FindAccountNode()) return;
  AccountData->ShowStatus = IsOnline ? kOnline : kOffline;
  ServerView().Changed(TServerViewPart::kAccounts);
}

bool TBackupListWriteFace::FindBackupPathNode() {
  // This is cleared before the account search, so it is null also when the account itself is
  // missing.
  BackupNodeData = nullptr;
  if (!FindAccountNode()) return false;
  for (size_t i = 0; i < AccountNode->Children.size(); ++i) {
    if (AccountNode->Children[i].BackupPath == BackupPath) {
      BackupNodeIndex = i;
      BackupNodeData = &AccountNode->Children[i];
      return true;
    }
  }
  return false;
}

void TBackupListAddFace::Update() {
  // The search fails for two reasons, and AccountNode tells them apart: null means there is no
  // account to add to, set means just the path is new.
  if (FindBackupPathNode() || !AccountNode) return;
  TAccountData row;
  row.BackupPath = BackupPath;
  row.ShowName = BackupPath;
  row.ShowIcon = 1;
  AccountNode->Children.push_back(std::move(row));
  // Opening the account makes the new row visible at once, even if it had been collapsed.
  AccountNode->IsExpanded = true;
  ServerView().Changed(TServerViewPart::kAccounts);
}

void TBackupListRemoveFace::Update() {
  if (!FindBackupPathNode()) return;
  // The index is used here because it was stored by the search just made; after the erase it would
  // name the following row, if there is one.
  AccountNode->Children.erase(AccountNode->Children.begin() + static_cast<std::ptrdiff_t>(BackupNodeIndex));
  BackupNodeData = nullptr;
  ServerView().Changed(TServerViewPart::kAccounts);
}

// ---- vstServer ----

void TAccountServerChangeFace::BindTree() { VstAccountServer = &ServerView().vstServer; }

bool TAccountServerWriteFace::FindServerNode() {
  BindTree();
  AccountServerData = nullptr;
  for (size_t i = 0; i < VstAccountServer->size(); ++i) {
    if ((*VstAccountServer)[i].PcID == PcID) {
      AccountServerIndex = i;
      AccountServerData = &(*VstAccountServer)[i];
      return true;
    }
  }
  return false;
}

void TAccountServerAddFace::Update() {
  if (FindServerNode()) return;
  TAccountServerData row;
  row.PcID = PcID;
  row.PcName = PcName;
  row.Ip = Ip;
  row.AvailableSpace = AvailableSpace;
  // The text is stored beside the number, so code that changes AvailableSpace later must refresh
  // both.
  row.ShowAvailable = core::MySize::getFileSizeStr(AvailableSpace);
  row.PcIcon = IsServer ? 2 : 1;
  VstAccountServer->push_back(std::move(row));
  ServerView().Changed(TServerViewPart::kServers);
}

void TAccountServerRemoveFace::Update() {
  if (!FindServerNode()) return;
  VstAccountServer->erase(VstAccountServer->begin() + static_cast<std::ptrdiff_t>(AccountServerIndex));
  AccountServerData = nullptr;
  ServerView().Changed(TServerViewPart::kServers);
}

void TAccountServerClearFace::Update() {
  BindTree();
  // Observers are told even if the table was already empty.
  VstAccountServer->clear();
  ServerView().Changed(TServerViewPart::kServers);
}

// ---- status bar ----

void TAccountServerSetIpFace::Update() {
  TServerView& view = ServerView();
  view.sbLanIp.Caption = LanIp + ":" + LanPort;
  view.sbInternetIp.Caption = InternetIp + ":" + InternetPort;
  view.Changed(TServerViewPart::kStatusBar);
}

// ---- connect-to-computer target ----

void TServerConnPcNotServerFace::Update() {
  TServerView& view = ServerView();
  // Repeating the same target causes no notification, so a producer may send it again without
  // redrawing the page.
  if (view.ConnPcNotServer == Target) return;
  view.ConnPcNotServer = Target;
  view.Changed(TServerViewPart::kServers);
}

void TServerKeyChangeFace::Update() {
  TServerView& view = ServerView();
  view.KeyChanges.push_back(Change);
  // Adding comes first and trimming second: with 20 entries the new one makes 21, and erasing the
  // front, the oldest, brings the list back to 20. One erase is enough as long as entries are
  // added one at a time.
  if (view.KeyChanges.size() > kMaxServerKeyChanges) view.KeyChanges.erase(view.KeyChanges.begin());
  view.Changed(TServerViewPart::kServers);
}

}  // namespace stow::ui
