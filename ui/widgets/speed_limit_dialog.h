#pragma once
// "Network Backup Speed": edits the network backup speed limit. Main thread only.
#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>

class QComboBox;
class QLineEdit;
class QRadioButton;

namespace stow::ui {

class TfrmBackupSpeedLimit : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmBackupSpeedLimit(QWidget* parent = nullptr);

  // Loads the current limit (LimitType 0 KB/s, 1 MB/s; another index keeps the list's
  // entry) and shows the dialog modally; true on "OK".
  bool ResetLimit(bool IsLimit, int64_t LimitValue, int32_t LimitType);
  // ResetLimit without the modal loop.
  void LoadLimit(bool IsLimit, int64_t LimitValue, int32_t LimitType);
  bool getIsLimit() const;
  int32_t getSpeedType() const;
  int64_t getSpeedValue() const;  // 0 when the edit holds no number
  // "OK" with a limit below 1 warns through this and keeps the dialog open.
  std::function<void(const std::string&)> Warn;
  void accept() override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void UpdateEnabled();
  QRadioButton* rbNoLimit = nullptr;
  QRadioButton* rbLimit = nullptr;
  QLineEdit* edtSpeed = nullptr;
  QComboBox* cbbSpeedType = nullptr;
};

TfrmBackupSpeedLimit* FrmBackupSpeedLimit();

}  // namespace stow::ui
