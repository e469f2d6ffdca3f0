#pragma once
// How the program fits into the desktop: the (recording) firewall step, start at log-in,
// the one-shot command words, the read-only repair of the data folder, and the three
// settings objects that the settings window fills and the rest of the program reads.
#include <cstdint>
#include <string>
#include <vector>

namespace stow::core {

class TCloudSafeSettingInfo {
 public:
  bool IsCloudSafe = false;
  std::string CloudIDNum;
  // The digest that the group directory is sent; empty unless a security id is in use.
  std::string getCloudIDNumMD5() const;
  // The id that proofs are made with; empty unless the option is on and an id is typed.
  std::string getCloudID() const { return IsCloudSafe ? CloudIDNum : std::string(); }
};

class TApplicationSettingInfo {
 public:
  bool IsRunAppStartUp = true;
  bool IsShowDialogBeforeExist = true;
};

class THintSettingInfo {
 public:
  bool IsShowBackuping = true;
  bool IsShowBackupCompleted = true;
  bool IsShowRestoring = true;
  bool IsShowRestorCompleted = true;
  int32_t ShowHintTime = 10;
};

// Program-wide settings objects; created first and freed last by the core.
extern TCloudSafeSettingInfo* CloudSafeSettingInfo;
extern TApplicationSettingInfo* ApplicationSettingInfo;
extern THintSettingInfo* HintSettingInfo;

// The security setting is read by network threads while the settings window may change
// it: these go through one lock. ReadCloudID: the id in use (getCloudID); empty: none.
TCloudSafeSettingInfo ReadCloudSafe();
void SetCloudSafe(const TCloudSafeSettingInfo& Info);
std::string ReadCloudID();
// The server program's link secret, which servers of one cloud prove to each other and
// client programs never hold (empty: none; the client program never sets one). Never
// logged.
std::string ReadServerLinkSecret();
void SetServerLinkSecret(const std::string& Secret);
// The name of the cloud whose security id (and link secret) this computer proves: a
// server's own cloud name, a client's the cloud it logs in to; empty when none is known.
// It salts the proofs in the cloud's mode, so that work spent on one cloud's answers serves
// no other.
std::string ReadProofCloudName();
void SetProofCloudName(const std::string& Name);
// What salts the proofs: the cloud above (a server always; a client logged in to one), the
// LAN mode's own fixed label, or the group mode's group name. A client's network cycle sets
// it from its mode, so that computers in one LAN or group prove to each other whichever
// cloud each logged in to before.
enum class TProofSaltKind { kCloud, kLan, kGroup };
void SetProofSalt(TProofSaltKind Kind, const std::string& GroupName = "");
struct TProofSalt {
  TProofSaltKind Kind = TProofSaltKind::kCloud;
  std::string Name;  // the cloud's or the group's; empty on the LAN
};
TProofSalt ReadProofSalt();
// The proofs made on this thread are salted with |Salt| while the object lives: one proof's
// answer and the check of the reply must use one salt, whatever the network cycle sets
// meanwhile.
class TProofSaltScope {
 public:
  explicit TProofSaltScope(TProofSalt Salt);
  ~TProofSaltScope();
  TProofSaltScope(const TProofSaltScope&) = delete;
  TProofSaltScope& operator=(const TProofSaltScope&) = delete;

 private:
  bool had_;
  TProofSalt before_;
};
// For one dialogue with a server whose cloud is known (a sign-up from the login window in any
// mode): the proofs made on this thread are salted with |CloudName| while the object lives.
class TProofCloudScope : public TProofSaltScope {
 public:
  explicit TProofCloudScope(const std::string& CloudName)
      : TProofSaltScope({TProofSaltKind::kCloud, CloudName}) {}
};
// Moves on each time the security setting or the link secret is set, or the proof cloud name
// changes: a proof recorded under an earlier value no longer counts.
uint64_t SecuritySettingsGeneration();

// What the section "frmSetting" of the settings file holds: the security switch and id,
// the popup switches and seconds, and the two application switches.
struct TFrmSettingIniValues {
  TCloudSafeSettingInfo Safe;
  THintSettingInfo Hint;
  TApplicationSettingInfo App;
};

// The settings window's part that needs no window: the section "frmSetting" of the
// settings file read into the settings objects, and the first apply at start-up.
namespace SettingInfoIni {
inline constexpr char kSection[] = "frmSetting";
// The section as stored, each missing key its default; never throws (a missing or broken
// file gives the defaults). The id is deciphered.
TFrmSettingIniValues Read();
// Writes the section after the write-permission step (nothing, silently, when it answers
// false), the id enciphered. Each of the three parts is guarded: a failure is logged and
// the next part still runs. Never throws.
void Write(const TFrmSettingIniValues& Values);
// Writes the security switch and the id (enciphered) alone, after the write-permission
// step; false when they were not written. Never throws.
bool WriteCloudSafe(const TCloudSafeSettingInfo& Safe);
void Load();
// Applies what Load read; touches neither the network nor the start-at-log-in entry.
void ApplyFirst();
}  // namespace SettingInfoIni

// Desktop firewalls are not ours to change: the step only records the rule it would allow.
namespace MyFireWall {
inline constexpr char kRuleName[] = "StowhavenClient";
// The server program records its rule under its own name; set before MakeThrough.
void SetRuleName(const std::string& Name);
void MakeThrough();
// The rules recorded by this process, latest last (at most one per name).
std::vector<std::string> RecordedRules();
}  // namespace MyFireWall

// Start at log-in through the desktop's autostart entry, which starts the program hidden.
namespace RunAppStartupUtil {
bool Startup(bool IsRun);
// Whether the autostart entry exists.
bool IsStartup();
}

// The one-shot tasks. Without an elevation step here they run in this process with the
// user's own rights.
namespace MyAppAdminRunasUtil {
bool StartUp(bool IsRun);
bool SetAppDataModify();
// Runs the task named by the command word ("suo", "suc", "adm"; exact) and says whether
// it was one; any other word returns false.
bool getIsRunAsAdmin(const std::string& Params);
}  // namespace MyAppAdminRunasUtil

}  // namespace stow::core
