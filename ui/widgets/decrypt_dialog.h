#pragma once
// "Restore File Decrypt": asks the password of an encrypted item before it is restored and
// checks it against the item's password digest. The plain password leaves only as the
// result of getPassword; the digest is never shown. Main thread only.
#include <QDialog>

#include <functional>
#include <string>

#include "faces/restore_targets.h"

class QLabel;
class QLineEdit;

namespace stow::ui {

class TfrmDecrypt : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmDecrypt(QWidget* parent = nullptr);

  // Shows the item modally; the typed password once it matched, empty when cancelled.
  std::string getPassword(const TDecryptParams& Params);
  // Fills the labels and empties the password box (getPassword without the modal loop).
  void LoadParams(const TDecryptParams& Params);
  // "OK" (or Enter): closes with OK when the password matches, else warns and stays open.
  void OkClicked();

  // The warning box; replaceable so tests record the text.
  std::function<void(const std::string& Text)> Warn;

 private:
  QLabel* lbRestorePath = nullptr;
  QLabel* lbOwner = nullptr;
  QLabel* lbRestoreFrom = nullptr;
  QLabel* lbHints = nullptr;
  QLabel* iIcon = nullptr;
  QLineEdit* edtPassword = nullptr;
  std::string PasswordMD5;
};

TfrmDecrypt* FrmDecrypt();

}  // namespace stow::ui
