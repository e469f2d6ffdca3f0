#pragma once
// The total-space dialog (form "fmTotalSpace", caption "Total Backup Space Settings"):
// shows a space in whole MB or GB and asks for another. Nothing in the program opens it.
// Main thread only.
#include <QDialog>

#include <cstdint>
#include <functional>

#include "server/settings_new.h"

class QComboBox;
class QLineEdit;

namespace stow::server {

class TfmTotalSpaceWindow : public QDialog {
  Q_OBJECT
 public:
  explicit TfmTotalSpaceWindow(QWidget* parent = nullptr);

  // Shows |LastSpace| and runs the dialog: -1 unless it closes with OK (then the typed
  // number in the chosen unit as bytes, -1 when it is not a number).
  int64_t ReadTotalSpace(int64_t LastSpace);

  QLineEdit* edtTotalValue() const { return value_; }
  QComboBox* cbbType() const { return type_; }
  // Runs the dialog modally; exec unless replaced (tests read the shown values and answer).
  std::function<int(QDialog&)> RunModal;

 private:
  TfmTotalSpace values_;
  QLineEdit* value_;
  QComboBox* type_;
};

}  // namespace stow::server
