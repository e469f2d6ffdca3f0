#pragma once
// "TfrmDebug": the hidden diagnostic window. Lists the registered worker threads and, while
// its check box is ticked, every line received from other computers (as the network layer
// recorded it, secrets already masked). Main thread only.
#include <QWidget>

class QCheckBox;
class QPlainTextEdit;
class QTabWidget;
class QTreeWidget;

namespace stow::ui {

class TfrmDebug : public QWidget {
  Q_OBJECT
 public:
  // Installs the network layer's receive-log hook, which queues each line as a face.
  explicit TfrmDebug(QWidget* parent = nullptr);
  ~TfrmDebug() override;

  // The thread report and the thread list, sorted by id.
  void btnRefreshClick();

  QTabWidget* pcMain() const { return pc_main_; }
  QPlainTextEdit* mmoResult() const { return result_; }
  QTreeWidget* lvDebug() const { return list_; }
  QPlainTextEdit* mmoReceive() const { return receive_; }
  QCheckBox* chkMarkReceive() const { return mark_; }

 private:
  void ReceiveChanged();

  QTabWidget* pc_main_ = nullptr;
  QPlainTextEdit* result_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QPlainTextEdit* receive_ = nullptr;
  QCheckBox* mark_ = nullptr;
  size_t shown_lines_ = 0;
};

// Ctrl + right button on |target| shows "TfrmDebug". Null does nothing.
void InstallDebugWindowOpener(QWidget* target);

}  // namespace stow::ui
