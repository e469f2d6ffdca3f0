#pragma once
// The transfer notice in the bottom-right corner of the screen, shown while the main window
// is minimised or hidden. One notice at a time: a newer one refills the window and restarts
// its time. The mouse over the notice holds it open; leaving starts a full interval again.
#include <QString>
#include <QWidget>

#include "faces/main_faces.h"

class QLabel;
class QTimer;
class QToolButton;

namespace stow::ui {

class TfrmHint : public QWidget {
  Q_OBJECT
 public:
  TfrmHint();

  // FileName, Destination and IsFile of the params are used.
  void ShowBackuping(const TShowHintParams& p);
  void ShowBackupCompleted(const TShowHintParams& p);
  void ShowRestoring(const TShowHintParams& p);
  void ShowRestoreCompelted(const TShowHintParams& p);
  // The operation that matches p.HintType; an unknown type shows nothing.
  void ShowHint(const TShowHintParams& p);
  // Seconds the notice stays up (from now on).
  void SetShowHintTime(int seconds);

  const QString& FilePath() const { return file_path_; }
  QTimer* CloseTimer() const { return tmr_close_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void Show(const TShowHintParams& p, const QString& caption, const QString& destination_type);

  QString file_path_;
  QLabel* lb_title_;
  QLabel* il_show_file_;
  QLabel* lb_file_name_;
  QLabel* lb_destination_;
  QToolButton* tbtn_explorer_;
  QToolButton* tbtn_run_;
  QTimer* tmr_close_;
};

}  // namespace stow::ui
