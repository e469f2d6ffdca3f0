#pragma once
// The server program's Account page (vstAccount: account rows with their backup-path rows),
// Server page (vstServer: one row per server of the cloud) and the two address panels of
// its status bar, as plain data, with the faces that change them.
//
// A producer on any thread creates a face with new, fills it and hands it over with
// AddChange (core/change_queue.h); the UI change queue runs Update on the main thread,
// where it changes ServerView() and tells the observer, and frees it. Rows are found by an
// exact walk (first match); a face whose row is missing does nothing. Only the main thread
// touches ServerView(); nothing here takes a lock. No row or face carries a password.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/change_queue.h"

namespace stow::ui {

// One row of vstAccount. An account row keys on AccountName, a path row (below its
// account) on BackupPath; a path row's numbers are 0.
struct TAccountData {
  std::string AccountName;
  std::string BackupPath;
  int32_t CopyCount = 0;
  int64_t UsedSpace = 0;
  int64_t TotalSpace = 0;
  std::string ShowName;
  int32_t ShowIcon = 0;    // 0 account, 1 path
  std::string ShowStatus;  // account rows: "Online" or "Offline"; path rows: empty
};

struct TAccountNode {
  TAccountData Data;
  bool IsExpanded = false;
  std::vector<TAccountData> Children;  // the path rows, in the order added
};

// One row of vstServer.
struct TAccountServerData {
  std::string PcID;
  std::string PcName;
  std::string Ip;
  int32_t PcIcon = 0;  // 2 master, 1 another server
  int64_t AvailableSpace = 0;
  std::string ShowAvailable;
};

// A computer's key that this server replaced or forgot (NewKey empty), newest last.
struct TServerKeyChangeData {
  std::string PcID, PcName, OldKey, NewKey, Why, ShowTime;
};
inline constexpr size_t kMaxServerKeyChanges = 20;

struct TStatusPanel {
  std::string Caption;
  std::string Hint;
};

enum class TServerViewPart { kAccounts, kServers, kStatusBar };

// Told that a part changed; called on the main thread from inside a face's Update.
class TServerViewObserver {
 public:
  virtual ~TServerViewObserver() = default;
  virtual void ServerViewChanged(TServerViewPart Part) {}
};

class TServerView {
 public:
  std::vector<TAccountNode> vstAccount;
  std::vector<TAccountServerData> vstServer;
  TStatusPanel sbLanIp{"", "LAN IP"};
  TStatusPanel sbInternetIp{"", "Internet IP"};
  // The connect-to-computer target ("domain:port") found to be a client program, which a
  // server can never link to; empty for none.
  std::string ConnPcNotServer;
  // The latest key changes, at most kMaxServerKeyChanges; the Server page shows them.
  std::vector<TServerKeyChangeData> KeyChanges;

  // Not owned; null for none. Must outlive its registration.
  TServerViewObserver* Observer = nullptr;

  // Back to the start state; the observer stays.
  void Reset();
  void Changed(TServerViewPart Part);
};

// The program's one view (main thread only).
TServerView& ServerView();

// ---- vstAccount ----

class TAccountChangeFace : public core::TFaceChangeInfo {
 protected:
  void BindTree();
  std::vector<TAccountNode>* VstAccount = nullptr;  // bound at the start of Update
};

class TAccountWriteFace : public TAccountChangeFace {
 public:
  explicit TAccountWriteFace(std::string AccountName) : AccountName(std::move(AccountName)) {}
  std::string AccountName;

 protected:
  // Binds the tree and finds the account row; false when there is none.
  bool FindAccountNode();
  TAccountNode* AccountNode = nullptr;
  TAccountData* AccountData = nullptr;
};

// A new account row ("Offline"); an existing row stays as it is.
class TAccountAddFace : public TAccountWriteFace {
 public:
  using TAccountWriteFace::TAccountWriteFace;
  void SetCopyCount(int32_t CopyCount) { this->CopyCount = CopyCount; }
  void SetSpaceInfo(int64_t TotalSpace, int64_t UsedSpace) {
    this->TotalSpace = TotalSpace;
    this->UsedSpace = UsedSpace;
  }
  void Update() override;
  int32_t CopyCount = 0;
  int64_t UsedSpace = 0, TotalSpace = 0;
};

// Deletes the account row with its path rows.
class TAccountRemoveFace : public TAccountWriteFace {
 public:
  using TAccountWriteFace::TAccountWriteFace;
  void Update() override;
};

class TAccountSetCopyCountFace : public TAccountWriteFace {
 public:
  using TAccountWriteFace::TAccountWriteFace;
  void SetCopyCount(int32_t CopyCount) { this->CopyCount = CopyCount; }
  void Update() override;
  int32_t CopyCount = 0;
};

class TAccountSetTotalSpaceFace : public TAccountWriteFace {
 public:
  using TAccountWriteFace::TAccountWriteFace;
  void SetTotalSpace(int64_t TotalSpace) { this->TotalSpace = TotalSpace; }
  void Update() override;
  int64_t TotalSpace = 0;
};

class TAccountSetUsedSpaceFace : public TAccountWriteFace {
 public:
  using TAccountWriteFace::TAccountWriteFace;
  void SetUsedSpace(int64_t UsedSpace) { this->UsedSpace = UsedSpace; }
  void Update() override;
  int64_t UsedSpace = 0;
};

class TAccountSetIsOnlineFace : public TAccountWriteFace {
 public:
  using TAccountWriteFace::TAccountWriteFace;
  void SetIsOnline(bool IsOnline) { this->IsOnline = IsOnline; }
  void Update() override;
  bool IsOnline = false;
};

class TBackupListWriteFace : public TAccountWriteFace {
 public:
  using TAccountWriteFace::TAccountWriteFace;
  void SetBackupPath(const std::string& BackupPath) { this->BackupPath = BackupPath; }
  std::string BackupPath;

 protected:
  // Finds the account row, then its path row; false when either is missing.
  bool FindBackupPathNode();
  size_t BackupNodeIndex = 0;
  TAccountData* BackupNodeData = nullptr;
};

// A new path row below its account, which is expanded; nothing when the row exists.
class TBackupListAddFace : public TBackupListWriteFace {
 public:
  using TBackupListWriteFace::TBackupListWriteFace;
  void Update() override;
};

class TBackupListRemoveFace : public TBackupListWriteFace {
 public:
  using TBackupListWriteFace::TBackupListWriteFace;
  void Update() override;
};

// ---- vstServer ----

class TAccountServerChangeFace : public core::TFaceChangeInfo {
 protected:
  void BindTree();
  std::vector<TAccountServerData>* VstAccountServer = nullptr;  // bound at the start of Update
};

class TAccountServerWriteFace : public TAccountServerChangeFace {
 public:
  explicit TAccountServerWriteFace(std::string PcID) : PcID(std::move(PcID)) {}
  std::string PcID;

 protected:
  // Binds the tree and finds the row; false when there is none.
  bool FindServerNode();
  size_t AccountServerIndex = 0;
  TAccountServerData* AccountServerData = nullptr;
};

// A new row; an existing one keeps the values of the first announcement.
class TAccountServerAddFace : public TAccountServerWriteFace {
 public:
  using TAccountServerWriteFace::TAccountServerWriteFace;
  void SetPcInfo(const std::string& PcName, const std::string& Ip) {
    this->PcName = PcName;
    this->Ip = Ip;
  }
  void SetIsServer(bool IsServer) { this->IsServer = IsServer; }
  void SetAvailableSpace(int64_t AvailableSpace) { this->AvailableSpace = AvailableSpace; }
  void Update() override;
  std::string PcName, Ip;
  bool IsServer = false;
  int64_t AvailableSpace = 0;
};

class TAccountServerRemoveFace : public TAccountServerWriteFace {
 public:
  using TAccountServerWriteFace::TAccountServerWriteFace;
  void Update() override;
};

class TAccountServerClearFace : public TAccountServerChangeFace {
 public:
  void Update() override;
};

// ---- status bar ----

// sbLanIp = LanIp:LanPort, sbInternetIp = InternetIp:InternetPort.
class TAccountServerSetIpFace : public core::TFaceChangeInfo {
 public:
  TAccountServerSetIpFace(std::string LanIp, std::string InternetIp)
      : LanIp(std::move(LanIp)), InternetIp(std::move(InternetIp)) {}
  void SetPortInfo(const std::string& LanPort, const std::string& InteretPort) {
    this->LanPort = LanPort;
    this->InternetPort = InteretPort;
  }
  void Update() override;
  std::string LanIp, LanPort, InternetIp, InternetPort;
};

// ---- connect-to-computer target ----

// Shows (a target) or hides (empty) the note that the connect-to-computer target is not a
// server; the Server page shows it.
class TServerConnPcNotServerFace : public core::TFaceChangeInfo {
 public:
  explicit TServerConnPcNotServerFace(std::string Target) : Target(std::move(Target)) {}
  void Update() override;
  std::string Target;
};

// ---- key changes ----

// Adds a key change to the Server page's list (the oldest goes beyond the bound).
class TServerKeyChangeFace : public core::TFaceChangeInfo {
 public:
  explicit TServerKeyChangeFace(TServerKeyChangeData Change) : Change(std::move(Change)) {}
  void Update() override;
  TServerKeyChangeData Change;
};

}  // namespace stow::ui
