#pragma once
// The network as this computer sees it: the table of known computers, the master-election
// record, the access classes of the network-mode lists (the model itself is in
// network/pc_info.h) and the cloud accounts with the paths this computer backs up under them.
//
// The peer table, the mode lists and the accounts are read and written only through the
// access classes below; each holds its model's lock for its whole life, so it must be
// short-lived and must not do I/O or queue anything while it lives. Readers use the static
// facades, which return copies. Keys compare exactly, case-sensitively, unless a facade says
// otherwise. When a model does not exist (before CreatePcInfo or after FreePcInfo) writes do
// nothing and reads answer as for an absent key.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/data_info.h"
#include "core/date_time.h"
#include "core/file_edition.h"
#include "network/pc_info.h"

namespace stow::core {
class TimerClock;
}

namespace stow::network {

// How long a "cannot connect to" mark holds before a direct connection is tried in full again.
inline constexpr int kCanConnectToMarkSeconds = 60;
// How long a connection waits for the address of an online computer to be confirmed: the
// confirming contact tries its LAN address, then its Internet address, each within a
// connect's time-out.
inline constexpr int kSocketConfirmWaitSeconds = 30;
// Where the peer model reads the time for that mark; null = the steady clock. Tests install
// a clock they move by hand; it is not owned and must outlive its use.
void SetPeerModelClock(core::TimerClock* clock);

// ---------------------------------------------------------------------------------------------
// Model records

// One known computer, keyed by its id. Never removed while the program runs; being offline
// is a state of the record.
class TNetPcInfo {
 public:
  explicit TNetPcInfo(std::string pc_id) : PcID(std::move(pc_id)) {}
  // These only store.
  void SetPcName(const std::string& pc_name) { PcName = pc_name; }
  void SetSocketInfo(const std::string& ip, const std::string& port);

  std::string PcID;
  std::string PcName;
  std::string Ip;            // address through which it was last reached or announced itself
  std::string Port;          // decimal text
  bool IsLanConn = false;    // Ip/Port are its LAN address (false: its Internet address)
  bool IsConnect = false;    // Ip/Port hold a confirmed address
  bool CanConnectTo = true;  // this computer may open connections to it
  // When CanConnectTo was cleared (a reading of the peer model's clock): the mark holds for
  // kCanConnectToMarkSeconds, so one failed connect (the computer restarting, say) does not
  // send every later connection the long way round through the relay.
  std::chrono::milliseconds CanConnectToTime{0};
  bool CanConnectFrom = true;  // it may be asked to connect back
  bool IsActivate = false;   // known in the current network cycle
  bool IsOnline = false;     // announced itself online through the relay
  bool IsServer = false;     // the master this computer is linked to
  // The account a server program vouched for (its login bound it there); empty: none.
  // Kept in the state file until this computer logs out or changes account.
  std::string Account;
  // The order in which rows were added: the offline unpinned row added longest ago is the
  // first to make room.
  uint64_t AddOrder = 0;
};
using TNetPcInfoHash = core::TStringDictionary<TNetPcInfo>;

// The key pinned for a computer id.
struct TPinnedKey {
  std::string Key;  // fingerprint text
  // The key proved something for the id: the security id or the servers' link secret, a
  // login on its link, or a proven server's word for it. Such a pin is never dropped for
  // room; like any other it expires when it guards nothing and was not met for a while.
  bool IsProven = false;
  // What it proved was the security id alone (no login on its link, no server's word, not the
  // link secret): anyone with the id can make such pins, so they make room at the bound, the
  // one met longest ago first, as pins that proved nothing do.
  bool IsIdOnly = false;
  // When the key was pinned or last met for the id, in seconds since the epoch (the pin
  // clock).
  int64_t MetTime = 0;
  // The key proved the servers' link secret: a server of the cloud, which may come back with
  // a new key that proves the secret again (always proven, never expires).
  bool IsServer = false;
  // Read from a state file of a build that kept neither proof nor time for its pins: trusted
  // before this build could tell why, so it is kept as a pin that guards data is.
  bool FromEarlierFile = false;
  // Who added it in this run, counted against that source's share: the address of the
  // connection, or the account its link proved (a login on it, or a proven server's word).
  // Both empty: no source (loaded, or a key vouched for by a proven server).
  std::string SourceIp;
  std::string SourceAccount;
};

// The bounds of the pinned keys and the peer rows. A key stands for one computer id. A pin
// that guards data (its computer owns stored data here or holds this computer's backups, it
// is a server's, or it came from an earlier file) never goes; any other expires once not met
// for kUnmetPinSeconds, and a pin that never proved anything also makes room at the bound.
// What one source adds is bounded, and the last places of the table stay open to sources
// that hold (almost) none, so that a burst from one source cannot refuse every newcomer.
inline constexpr size_t kMaxPinnedKeys = 1024;
inline constexpr int64_t kUnmetPinSeconds = 30 * 24 * 3600;
// Pins one source (an address, or a proven account) may hold at once.
inline constexpr size_t kMaxPinsPerSource = 128;
// Once the pins that may not make room fill all but this many places, a source that holds
// kPinReserveShare pins or more adds no pin that could not make room in turn.
inline constexpr size_t kPinReserve = 128;
inline constexpr size_t kPinReserveShare = 4;
// Rows of computers whose key is not pinned (known from notices, broadcasts, searches): the
// offline ones added longest ago make room beyond this.
inline constexpr size_t kMaxUnpinnedRows = 256;
// A meeting brings a pin's time forward (and so into the state file) at most this often.
inline constexpr int64_t kPinMetRefreshSeconds = 24 * 3600;

struct TPinBounds {
  size_t MaxPins = kMaxPinnedKeys;
  size_t MaxPerSource = kMaxPinsPerSource;
  size_t Reserve = kPinReserve;
  size_t ReserveShare = kPinReserveShare;
  size_t MaxUnpinnedRows = kMaxUnpinnedRows;
};
// Where the pins read the time, in seconds since the epoch; null = the system clock. For
// tests, as are other bounds (the default argument restores the defaults).
void SetPinClock(int64_t (*clock)());
void SetPinBounds(const TPinBounds& bounds = {});
int64_t PinClockNow();

// Which computers' pins guard data on this computer, so that no bound lets them go: each
// layer that knows registers its part at start-up (the storage service: owners of stored
// data; the backups: computers that hold this computer's backups) and clears it (null) at
// shut-down. The pin table asks them outside its lock, only when a pin might go. A keeper
// adds ids to the set and must not use the peer model's access classes; it answers false
// when it cannot tell (a folder it could not read), and then no pin goes.
// At a client the pins of its login server and of the master that server named are kept
// the same way (kLogin): servers never prove the link secret to clients, so those pins are
// not marked a server's there, and an expired one would be met again as a changed key.
enum class TPinKeeper { kStoredData, kDestination, kLogin };
using TPinKeeperFunc = std::function<bool(std::set<std::string>& PcIDs)>;
void SetPinKeeper(TPinKeeper which, TPinKeeperFunc keeper);
// Every keeper's ids; nullopt when one could not tell.
std::optional<std::set<std::string>> ReadKeptPcIDs();

// The peer table (one instance).
class TMyNetPcInfo : public core::TMyDataInfo {
 public:
  TNetPcInfoHash NetPcInfoHash;
  // The key each computer id was first met with, kept apart from the records so that a key
  // alone adds no computer to the lists; KeyPcIDs is its reverse (one id per key).
  std::map<std::string, TPinnedKey> PinnedKeys;
  std::map<std::string, std::string> KeyPcIDs;
  uint64_t NextAddOrder = 0;
};

// One candidate's election values.
struct TMasterAddParams {
  std::string PcID;
  int32_t ClientCount = 0;
  core::TDateTime StartTime = 0;
  int32_t RanNum = 0;
};

// The best master candidate of the current network cycle. AddItem and ResetMasterPc read
// this computer's record (PcInfo), which must exist.
class TMasterInfo {
 public:
  TMasterInfo() = default;
  TMasterInfo(const TMasterInfo&) = delete;
  TMasterInfo& operator=(const TMasterInfo&) = delete;

  // Takes the candidate when it beats the current one: more clients, else an earlier start,
  // else (same start) a larger random number. This computer's own id is ignored.
  void AddItem(const TMasterAddParams& params);
  // This computer becomes the candidate, with no clients.
  void ResetMasterPc();
  // MaxPcID read under MaxLock.
  std::string getMaxPcID();

  std::mutex MaxLock;
  std::string MaxPcID;
  int32_t MaxClientCount = 0;
  core::TDateTime MaxStartTime = 0;
  int32_t MaxRanNum = 0;
};

// A cloud account as this computer knows it; ServerIp and AccountName together are the key.
class TAccountInfo {
 public:
  TAccountInfo(std::string server_ip, std::string account_name)
      : ServerIp(std::move(server_ip)), AccountName(std::move(account_name)) {}
  // Appends without any check.
  void AddPath(const std::string& path) { BackupList.push_back(path); }

  std::string ServerIp;
  std::string AccountName;
  std::vector<std::string> BackupList;  // paths backed up under the account, in the order added
};
using TAccountList = std::vector<std::unique_ptr<TAccountInfo>>;

// The accounts (one instance).
class TMyAccountInfo : public core::TMyDataInfo {
 public:
  TAccountList AccountList;  // in the order added
};

// Program-wide models, created and freed with PcInfo.
extern TMasterInfo* MasterInfo;
extern TMyNetPcInfo* MyNetPcInfo;
extern TMyAccountInfo* MyAccountInfo;

// Creates the network's models in their order: this computer's record with its election
// data (a secure random number below 1000000 and the start time) and hardware code, the
// network-mode model (network/pc_info.h), then the master-election record, the peer table
// and the accounts. FreePcInfo frees them in reverse order; the network threads must have
// stopped.
void CreatePcInfo();
void FreePcInfo();

// ---------------------------------------------------------------------------------------------
// What every access class shares

// Holds the lock of the program-wide model |*Instance| for the access object's whole life
// and points at its member |Member|. Both stay null when no model exists.
template <class TModel, class TItems, TModel** Instance, TItems TModel::*Member>
class TModelItemsAccess {
 public:
  TModelItemsAccess() : Model(*Instance) {
    if (!Model) return;
    Model->EnterData();
    Items = &(Model->*Member);
  }
  TModelItemsAccess(const TModelItemsAccess&) = delete;
  TModelItemsAccess& operator=(const TModelItemsAccess&) = delete;
  virtual ~TModelItemsAccess() {
    if (Model) Model->LeaveData();
  }

 protected:
  TModel* Model;                // the locked model
  TItems* Items = nullptr;
};

// One record of a locked list of owned records, looked up by the key of the access class.
template <class TListAccess, class TRecord>
class TModelRecordAccess : public TListAccess {
 protected:
  // The first record that |match| accepts: sets RecordIndex and Record (-1 and null when none).
  template <class TMatch>
  bool FindRecord(TMatch match) {
    RecordIndex = -1;
    Record = nullptr;
    if (!this->Items) return false;
    for (size_t i = 0; i < this->Items->size(); ++i) {
      if (!match(*(*this->Items)[i])) continue;
      RecordIndex = static_cast<int32_t>(i);
      Record = (*this->Items)[i].get();
      return true;
    }
    return false;
  }
  // Removes the record FindRecord found.
  void RemoveRecord() {
    this->Items->erase(this->Items->begin() + RecordIndex);
    Record = nullptr;
  }

  int32_t RecordIndex = -1;
  TRecord* Record = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Peer table access

class TNetPcAccessInfo
    : public TModelItemsAccess<TMyNetPcInfo, TNetPcInfoHash, &MyNetPcInfo, &TMyNetPcInfo::NetPcInfoHash> {};

class TNetPcItemAccessInfo : public TNetPcAccessInfo {
 public:
  explicit TNetPcItemAccessInfo(std::string pc_id);

 protected:
  bool FindNetPcInfo();

  std::string PcID;
  TNetPcInfo* NetPcInfo = nullptr;
};

class TNetPcReadInfo : public TNetPcAccessInfo {};

class TNetPcWriteInfo : public TNetPcItemAccessInfo {
 public:
  using TNetPcItemAccessInfo::TNetPcItemAccessInfo;
};

// Creates the computer when absent; then PcName and IsActivate := true. A computer whose key
// is not pinned takes a row only within kMaxUnpinnedRows: the offline unpinned row added
// longest ago makes room, and when every such row is online the computer is Refused (no row).
class TNetPcAddInfo : public TNetPcWriteInfo {
 public:
  using TNetPcWriteInfo::TNetPcWriteInfo;
  void SetPcName(const std::string& pc_name) { PcName = pc_name; }
  void Update();

  bool Refused = false;
  std::vector<std::string> Dropped;  // rows that made room (their state-file items go too)

 private:
  bool MakeUnpinnedRowRoom();

  std::string PcName;
};

// The vouched account of a computer. The computer must have been added.
class TNetPcSetAccountInfo : public TNetPcWriteInfo {
 public:
  using TNetPcWriteInfo::TNetPcWriteInfo;
  void SetAccount(const std::string& account) { Account = account; }
  void Update();

 private:
  std::string Account;
};

// Every computer's account is forgotten.
class TNetPcClearAccountsInfo : public TNetPcAccessInfo {
 public:
  void Update();
};

// Ip, Port, IsLanConn; IsConnect := true. The computer must have been added.
class TNetPcSocketInfo : public TNetPcWriteInfo {
 public:
  using TNetPcWriteInfo::TNetPcWriteInfo;
  void SetSocket(const std::string& ip, const std::string& port);
  void SetIsLanConn(bool is_lan_conn) { IsLanConn = is_lan_conn; }
  void Update();

 private:
  std::string Ip, Port;
  bool IsLanConn = false;
};

class TNetPcOnlineInfo : public TNetPcWriteInfo {
 public:
  using TNetPcWriteInfo::TNetPcWriteInfo;
  void Update();
};

class TNetPcServerInfo : public TNetPcWriteInfo {
 public:
  using TNetPcWriteInfo::TNetPcWriteInfo;
  void Update();
};

// The four state flags false, both connect flags true; name and address stay.
class TNetPcOfflineInfo : public TNetPcWriteInfo {
 public:
  using TNetPcWriteInfo::TNetPcWriteInfo;
  void Update();
};

class TNetPcSetCanConnectToInfo : public TNetPcWriteInfo {
 public:
  using TNetPcWriteInfo::TNetPcWriteInfo;
  void SetCanConnectTo(bool can_connect_to) { CanConnectTo = can_connect_to; }
  void Update();

 private:
  bool CanConnectTo = true;
};

class TNetPcSetCanConnectFromInfo : public TNetPcWriteInfo {
 public:
  using TNetPcWriteInfo::TNetPcWriteInfo;
  void SetCanConnectFrom(bool can_connect_from) { CanConnectFrom = can_connect_from; }
  void Update();

 private:
  bool CanConnectFrom = true;
};

// Pins |Key| for the id when none is pinned (or the id's pin may go); Result tells whether
// the id now carries it. A pin may go when it guards nothing (see TPinnedKey, SetKeptPcIDs)
// and was not met for kUnmetPinSeconds; every such pin goes when a newcomer comes. Refused:
// another key is pinned for the id (kOtherKey), the key is pinned for another id (kKeyTaken,
// KeyPcID names it), a first key that must prove itself has not (kUnproven, see
// SetNeedsProof), the source holds its share (kSourceFull), or no pin may make room
// (kFull). A meeting with |IsProven| (the default: a caller whose own checks vouch for the
// key) makes the pin proven. Pin is the id's pin afterwards when it is to be saved (pinned,
// or Changed); Dropped the ids whose pins went, whatever the result, and DroppedRows the
// rows that went with them.
class TNetPcPinKeyInfo : public TNetPcItemAccessInfo {
 public:
  using TNetPcItemAccessInfo::TNetPcItemAccessInfo;
  enum class TResult { kPinned, kMatches, kOtherKey, kKeyTaken, kUnproven, kSourceFull, kFull, kNeedKept, kNoModel };
  // Who asks: the connection's address and, where its link proved one, the account.
  void SetSource(const std::string& ip, const std::string& account) {
    SourceIp = ip;
    SourceAccount = account;
  }
  // A key that is not pinned for the id is taken only once it proved itself (kUnproven).
  void SetNeedsProof(bool needs_proof) { NeedsProof = needs_proof; }
  // The meeting's proof was the security id alone (see TPinnedKey::IsIdOnly).
  void SetIdOnly(bool id_only) { IdOnly = id_only; }
  // The ids whose pins guard data (ReadKeptPcIDs; null: not known, so every pin is kept);
  // not owned, must outlive Update. Until this is called, Update changes nothing and answers
  // kNeedKept where a pin might have to go: the caller reads the set outside the lock and
  // asks again with a new access object.
  void SetKeptPcIDs(const std::set<std::string>* kept) {
    Kept = kept;
    KeepAll = !kept;
  }
  TResult Update(const std::string& Key, bool IsProven = true);

  TPinnedKey Pin;
  bool Changed = false;
  std::vector<std::string> Dropped;
  std::vector<std::string> DroppedRows;
  std::string KeyPcID;

 private:
  bool IsKept(const std::string& pc_id) const;
  bool MayGo(const std::string& pc_id, const TPinnedKey& pin, int64_t now) const;
  bool MayMakeRoom(const std::string& pc_id, const TPinnedKey& pin) const;
  void DropPinAndRow(const std::string& pc_id);

  std::string SourceIp, SourceAccount;
  bool NeedsProof = false;
  bool IdOnly = false;
  const std::set<std::string>* Kept = nullptr;
  bool KeepAll = false;
};

// The pins read from the state file, within the bound: those of servers and earlier files
// first, then proven ones, then the unproven met last. None goes for its age here (what
// guards data is not known yet at load); the first newcomer sweeps what may go. Returns
// the ids that were not taken (a second id of a key, a second key of an id, or past the
// bound).
class TNetPcLoadKeysInfo : public TNetPcAccessInfo {
 public:
  std::vector<std::string> Update(const std::vector<std::pair<std::string, TPinnedKey>>& Pins);
};

// Puts |Key| in place of the id's pinned key (or pins it), proven and keeping its server
// mark; the key it replaced stands for no id afterwards. Returns the key it replaced.
class TNetPcReplaceKeyInfo : public TNetPcItemAccessInfo {
 public:
  using TNetPcItemAccessInfo::TNetPcItemAccessInfo;
  std::string Update(const std::string& Key);
};

// Forgets the id's pinned key and its server mark; returns the key forgotten.
class TNetPcForgetKeyInfo : public TNetPcItemAccessInfo {
 public:
  using TNetPcItemAccessInfo::TNetPcItemAccessInfo;
  std::string Update();
};

// Marks the id's pin as a server's (and so proven); true when it was not marked before.
class TNetPcMarkServerKeyInfo : public TNetPcItemAccessInfo {
 public:
  using TNetPcItemAccessInfo::TNetPcItemAccessInfo;
  bool Update();
};

class TNetPcItemReadIsServerKey : public TNetPcItemAccessInfo {
 public:
  using TNetPcItemAccessInfo::TNetPcItemAccessInfo;
  bool get();
};

// The id's pin; nullopt when none.
class TNetPcItemReadPin : public TNetPcItemAccessInfo {
 public:
  using TNetPcItemAccessInfo::TNetPcItemAccessInfo;
  std::optional<TPinnedKey> get();
};

// The key pinned for the id; empty when none.
class TNetPcItemReadKey : public TNetPcItemAccessInfo {
 public:
  using TNetPcItemAccessInfo::TNetPcItemAccessInfo;
  std::string get();
};

// The id whose pinned key is |Key|, as a list (empty or one id).
class TNetPcReadPcIDsByKey : public TNetPcReadInfo {
 public:
  std::vector<std::string> get(const std::string& Key);
};

// Whether |Key| is pinned for a computer id and that pin proved more than the security id
// alone (a login, a proven server's word, the link secret): what anyone who holds the id can
// make proves nothing of who it is.
class TNetPcReadIsKeyProven : public TNetPcReadInfo {
 public:
  bool get(const std::string& Key);
};

// How many ids have a key pinned (expired ones not swept yet included).
class TNetPcReadPinCount : public TNetPcReadInfo {
 public:
  size_t get();
};

// Readers behind MyNetPcInfoReadUtil.
class TNetPcItemReadName : public TNetPcItemAccessInfo {
 public:
  using TNetPcItemAccessInfo::TNetPcItemAccessInfo;
  std::string get();
};
class TNetPcItemReadIp : public TNetPcItemAccessInfo {
 public:
  using TNetPcItemAccessInfo::TNetPcItemAccessInfo;
  std::string get();
};
class TNetPcItemReadAccount : public TNetPcItemAccessInfo {
 public:
  using TNetPcItemAccessInfo::TNetPcItemAccessInfo;
  std::string get();
};
class TNetPcItemReadPort : public TNetPcItemAccessInfo {
 public:
  using TNetPcItemAccessInfo::TNetPcItemAccessInfo;
  std::string get();
};
class TNetPcItemReadIsOnline : public TNetPcItemAccessInfo {
 public:
  using TNetPcItemAccessInfo::TNetPcItemAccessInfo;
  bool get();
};
class TNetPcReadIsConnect : public TNetPcItemAccessInfo {
 public:
  using TNetPcItemAccessInfo::TNetPcItemAccessInfo;
  bool get();
};
class TNetPcReadIsCanConnectTo : public TNetPcItemAccessInfo {
 public:
  using TNetPcItemAccessInfo::TNetPcItemAccessInfo;
  bool get();
};
class TNetPcReadIsCanConnectFrom : public TNetPcItemAccessInfo {
 public:
  using TNetPcItemAccessInfo::TNetPcItemAccessInfo;
  bool get();
};
// The computer's Ip, found under the lock; the LAN test runs after the lock is released.
class TNetPcReadIsLanPc : public TNetPcItemAccessInfo {
 public:
  using TNetPcItemAccessInfo::TNetPcItemAccessInfo;
  // False when the computer is absent (and |ip| untouched).
  bool getIp(std::string& ip);
};
class TNetPcReadActivateList : public TNetPcReadInfo {
 public:
  std::vector<std::string> get();
};
class TNetPcReadCount : public TNetPcReadInfo {
 public:
  int32_t get();
};
class TNetPcReadPcNameByIp : public TNetPcReadInfo {
 public:
  void SetIp(const std::string& ip) { Ip = ip; }
  std::string get();

 private:
  std::string Ip;
};

namespace MyNetPcInfoReadUtil {
// PcName; the id itself when the computer is absent.
std::string ReadName(const std::string& PcID);
// Empty when absent.
std::string ReadIp(const std::string& PcID);
std::string ReadAccount(const std::string& PcID);
std::string ReadPort(const std::string& PcID);
// False when absent.
bool ReadIsOnline(const std::string& PcID);
bool ReadIsConnect(const std::string& PcID);
// False only while a "cannot connect to" mark is younger than kCanConnectToMarkSeconds.
bool ReadIsCanConnectTo(const std::string& PcID);
bool ReadIsCanConnectFrom(const std::string& PcID);
// The address and port of a computer, waiting for them while it is online and they are not
// known yet: an online notice is handled before the contact that confirms the computer's
// address ends. Polls every 100 ms for at most |seconds| while |keep_waiting| holds. False
// when the address is still unknown then, or the computer is (or goes) offline without one.
bool ReadSocketWait(const std::string& PcID, int seconds, const std::function<bool()>& keep_waiting,
                    std::string& Ip, std::string& Port);
// True when absent; otherwise whether its Ip shares the first number with one of this
// computer's addresses.
bool ReadIsLanPc(const std::string& PcID);
// Ids of every computer with IsActivate.
std::vector<std::string> ReadActivatePcList();
// Every computer in the table, offline ones included.
int32_t ReadPcCount();
// PcName of a computer whose Ip equals the address; empty when none.
std::string ReadPcNameByIp(const std::string& Ip);
// Display name of a network destination id: "<computer name> ( <storage folder> )".
std::string ReadDesItemShow(const std::string& DesItemID);
}  // namespace MyNetPcInfoReadUtil

// ---------------------------------------------------------------------------------------------
// Network-mode lists access (model MyNetworkConnInfo)

class TNetworkGroupListAccessInfo
    : public TModelItemsAccess<TMyNetworkConnInfo, TNetworkGroupList, &MyNetworkConnInfo,
                               &TMyNetworkConnInfo::NetworkGroupList> {};

class TNetworkGroupAccessInfo : public TModelRecordAccess<TNetworkGroupListAccessInfo, TNetworkGroupInfo> {
 public:
  explicit TNetworkGroupAccessInfo(std::string group_name);

 protected:
  bool FindNetworkGroupInfo();

  std::string GroupName;
};

class TNetworkGroupReadInfo : public TNetworkGroupAccessInfo {
 public:
  using TNetworkGroupAccessInfo::TNetworkGroupAccessInfo;
};
class TNetworkGroupWriteInfo : public TNetworkGroupAccessInfo {
 public:
  using TNetworkGroupAccessInfo::TNetworkGroupAccessInfo;
};

// Appends the group unless one has the name (an existing password is not replaced).
class TNetworkGroupAddInfo : public TNetworkGroupWriteInfo {
 public:
  using TNetworkGroupWriteInfo::TNetworkGroupWriteInfo;
  void SetPassword(const std::string& password) { Password = password; }
  void Update();

 private:
  std::string Password;
};

class TNetworkGroupRemoveInfo : public TNetworkGroupWriteInfo {
 public:
  using TNetworkGroupWriteInfo::TNetworkGroupWriteInfo;
  void Update();
};

class TNetworkGroupSetPasswordInfo : public TNetworkGroupWriteInfo {
 public:
  using TNetworkGroupWriteInfo::TNetworkGroupWriteInfo;
  void SetPassword(const std::string& password) { Password = password; }
  void Update();

 private:
  std::string Password;
};

class TNetworkGroupReadIsExist : public TNetworkGroupReadInfo {
 public:
  using TNetworkGroupReadInfo::TNetworkGroupReadInfo;
  bool get();
};
class TNetworkGroupReadPassword : public TNetworkGroupReadInfo {
 public:
  using TNetworkGroupReadInfo::TNetworkGroupReadInfo;
  std::string get();
};

class TNetworkPcConnListAccessInfo
    : public TModelItemsAccess<TMyNetworkConnInfo, TNetworkPcConnList, &MyNetworkConnInfo,
                               &TMyNetworkConnInfo::NetworkPcConnList> {};

class TNetworkPcConnAccessInfo : public TModelRecordAccess<TNetworkPcConnListAccessInfo, TNetworkPcConnInfo> {
 public:
  TNetworkPcConnAccessInfo(std::string domain, std::string port);

 protected:
  // Both Domain and Port must be equal.
  bool FindNetworkPcConnInfo();

  std::string Domain;
  std::string Port;
};

class TNetworkPcConnReadInfo : public TNetworkPcConnAccessInfo {
 public:
  using TNetworkPcConnAccessInfo::TNetworkPcConnAccessInfo;
};
class TNetworkPcConnWriteInfo : public TNetworkPcConnAccessInfo {
 public:
  using TNetworkPcConnAccessInfo::TNetworkPcConnAccessInfo;
};

class TNetworkPcConnAddInfo : public TNetworkPcConnWriteInfo {
 public:
  using TNetworkPcConnWriteInfo::TNetworkPcConnWriteInfo;
  void Update();
};
class TNetworkPcConnRemoveInfo : public TNetworkPcConnWriteInfo {
 public:
  using TNetworkPcConnWriteInfo::TNetworkPcConnWriteInfo;
  void Update();
};
class TNetworkPcConnReadIsExist : public TNetworkPcConnReadInfo {
 public:
  using TNetworkPcConnReadInfo::TNetworkPcConnReadInfo;
  bool get();
};

namespace NetworkGroupInfoReadUtil {
bool ReadIsExist(const std::string& Group);
// Empty when absent.
std::string ReadPassword(const std::string& Group);
}  // namespace NetworkGroupInfoReadUtil

namespace NetworkConnToPcInfoReadUtil {
bool ReadIsExist(const std::string& Ip, const std::string& Port);
}  // namespace NetworkConnToPcInfoReadUtil

// ---------------------------------------------------------------------------------------------
// Accounts access

class TAccountListAccessInfo
    : public TModelItemsAccess<TMyAccountInfo, TAccountList, &MyAccountInfo, &TMyAccountInfo::AccountList> {};

class TAccountAccessInfo : public TModelRecordAccess<TAccountListAccessInfo, TAccountInfo> {
 public:
  TAccountAccessInfo(std::string server_ip, std::string account_name);

 protected:
  bool FindAccountInfo();

  std::string ServerIp;
  std::string AccountName;
};

class TAccountReadInfo : public TAccountAccessInfo {
 public:
  using TAccountAccessInfo::TAccountAccessInfo;
};
class TAccountWriteInfo : public TAccountAccessInfo {
 public:
  using TAccountAccessInfo::TAccountAccessInfo;
};

class TBackupListAccessInfo : public TAccountAccessInfo {
 public:
  using TAccountAccessInfo::TAccountAccessInfo;
  void SetBackupPath(const std::string& backup_path) { BackupPath = backup_path; }

 protected:
  // The account, then the first line of its list equal to BackupPath.
  bool FindBackupPath();

  std::string BackupPath;
  int32_t BackupPathIndex = -1;
  std::vector<std::string>* BackupList = nullptr;  // the found account's list
};

class TBackupListWriteInfo : public TBackupListAccessInfo {
 public:
  using TBackupListAccessInfo::TBackupListAccessInfo;
};

// Appends the account with an empty list unless it exists.
class TAccountAddInfo : public TAccountWriteInfo {
 public:
  using TAccountWriteInfo::TAccountWriteInfo;
  void Update();
};
class TAccountRemoveInfo : public TAccountWriteInfo {
 public:
  using TAccountWriteInfo::TAccountWriteInfo;
  void Update();
};
// Appends the path when the account exists and does not hold it.
class TBackupListAddInfo : public TBackupListWriteInfo {
 public:
  using TBackupListWriteInfo::TBackupListWriteInfo;
  void Update();
};
class TBackupListRemoveInfo : public TBackupListWriteInfo {
 public:
  using TBackupListWriteInfo::TBackupListWriteInfo;
  void Update();
};

// Readers behind AccountBackupReadUtil.
class TAccountPathListReadInfo : public TAccountListAccessInfo {
 public:
  void SetAccount(const std::string& account) { Account = account; }
  std::vector<std::string> get();

 private:
  std::string Account;
};
class TAccountBackupListReadInfo : public TAccountReadInfo {
 public:
  using TAccountReadInfo::TAccountReadInfo;
  std::vector<std::string> get();
};
class TAccountPathBackupReasIsExistInfo : public TAccountListAccessInfo {
 public:
  void SetAccount(const std::string& account, const std::string& backup_path);
  bool get();

 private:
  std::string Account, BackupPath;
};
class TAccountBackupReadExistInfo : public TBackupListAccessInfo {
 public:
  using TBackupListAccessInfo::TBackupListAccessInfo;
  bool get();
};

namespace AccountBackupReadUtil {
// The paths of every account named Account (whatever its server), account by account.
std::vector<std::string> ReadAccountPathList(const std::string& Account);
// A copy of that account's list; empty when absent.
std::vector<std::string> ReadBackupList(const std::string& ServerIp, const std::string& Account);
// Some account of that name holds the path; letter case is ignored.
bool ReadBackupPathIsExist(const std::string& Account, const std::string& BackupPath);
// That account holds the path, compared exactly.
bool ReadPathIsExist(const std::string& ServerIp, const std::string& Account, const std::string& BackupPath);
}  // namespace AccountBackupReadUtil

}  // namespace stow::network
