#pragma once
// The server's settings window without the window: the cloud name, the run-at-start
// choice and the server link secret (enciphered) of section "frmSettingsNew" in the
// settings file, the network security id of section "frmSetting" (kept as the client
// program keeps it), and what OK and Cancel do to them; and the display values of the total-space dialog. A later window shows these
// fields and calls the clicks; headless runs use them as they are.
#include <cstdint>
#include <functional>
#include <string>

namespace stow::server {

inline constexpr char kSettingsNewSection[] = "frmSettingsNew";
inline constexpr char kDefaultCloudName[] = "Rozov Ori";

class TfrmSettingsNew {
 public:
  // The window's creation: reads "edtCloudName" from the settings file (default "Rozov
  // Ori"), the security switch and id, and whether the autostart entry is there. A first
  // start (no "chkRunAppStartup" in the file) writes the entry, run at start being the
  // default, and notes the outcome there. Errors are ignored.
  TfrmSettingsNew();

  // The run-at-start box and IsAutoRun show whether the desktop's autostart entry is there
  // (removed by hand, it reads as unticked).
  void ReadAutoRun();

  // The text of edtCloudName; the core's start-up takes it as this server's cloud name.
  std::string ReadCloudName() const { return edtCloudName; }

  // OK. A cloud name other than this computer's (exact comparison) becomes its cloud
  // name, is saved and restarts the network. A changed run-at-start choice is applied to
  // the desktop's autostart entry and saved; when that fails the box goes back to
  // IsAutoRun. A changed security switch or id is put in force, saved (the id
  // enciphered) and restarts the network. A ticked switch without an id changes nothing
  // and keeps the window open (IsCloudIDMissing), and so does a new id shorter than the
  // least length (IsCloudIDTooShort; an id already in force stays as it is). A changed link
  // secret is put in force, saved enciphered and restarts the network; an empty one leaves
  // this server alone; a new one shorter than the least length changes nothing and keeps
  // the window open (IsServerLinkSecretTooShort; one already in force stays as it is, and
  // the log and the Server page warn of it). True when the window closes.
  bool btnOKClick();
  bool IsCloudIDMissing() const { return chkIsCloudID && edtCloudIDNum.empty(); }
  bool IsCloudIDTooShort() const;
  bool IsServerLinkSecretTooShort() const;
  // "Generate": a random id from the secure random source in the id field, switch ticked.
  void btnGenerateClick();
  // "Generate" beside the link secret: a random one from the secure random source.
  void btnGenerateSecretClick();
  // Cancel: the fields show the values in force again; the window closes.
  void btnCancelClick();

  std::string edtCloudName = kDefaultCloudName;
  bool chkRunAppStartup = false;
  bool IsAutoRun = false;  // whether the autostart entry was there when last applied or read
  bool chkIsCloudID = false;
  std::string edtCloudIDNum;  // never logged
  std::string edtServerLinkSecret;  // never logged
};

// Puts the link secret stored in the settings file in force (start-up); errors leave none.
void LoadServerLinkSecret();

// The program's settings window, from before the core exists to the end; null before.
TfrmSettingsNew* FrmSettingsNew();
// Installs |form| (not owned; it must outlive its use), or none when null.
void SetFrmSettingsNew(TfrmSettingsNew* form);

// The total-space dialog's values. No command of the program opens it yet.
class TfmTotalSpace {
 public:
  static constexpr int kModalOk = 1;
  static constexpr int kModalCancel = 2;

  // Shows LastSpace in whole "GB" above 1073741824 bytes, else in whole "MB", then runs
  // ShowModal. Not OK gives -1; OK gives the typed number in the chosen unit as bytes
  // (-1 when the text is not a number).
  int64_t ReadTotalSpace(int64_t LastSpace);

  std::string edtTotalValue = "10";
  std::string cbbType = "GB";  // "MB" or "GB"
  // The window's modal run, returning its modal result; without one the dialog closes
  // as Cancel.
  std::function<int()> ShowModal;
};

}  // namespace stow::server
