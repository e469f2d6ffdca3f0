#pragma once
// The preview window (form "frmPreView", "Preview"): the preview of one backed-up file
// beside the window that asked for it (the restore explorer or the backup log). The caller
// runs SetPreviewFile, asks the restore layer for the preview, and opens this window with
// SetIniPosition; the preview arrives as faces (faces/preview_faces.h) that change
// PreviewView(), which this window observes. The text page's search history is kept in the
// settings file. Main thread only.
#include <QDialog>
#include <QPointer>

#include <string>

#include "faces/preview_faces.h"
#include "faces/restore_explorer.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTextEdit;
class QTimer;
class QTreeWidget;

namespace stow::ui {

// The pages of PcMain, in their order.
enum class TPreviewPage { kPicture, kText, kDoc, kExcel, kZip, kExe, kMusic };

// The page for a file, by the preview kind tests (extension only): picture, Word, Excel,
// archive, executable, music, else text.
TPreviewPage PreviewPageOf(const std::string& FilePath);

class TfrmPreView : public QDialog, public TPreviewViewObserver {
  Q_OBJECT
 public:
  // |IniPath|: the settings file ("MyConfig.dat" of the data folder when empty). The first
  // window made is the program's (FrmPreView) until it is deleted.
  explicit TfrmPreView(std::string IniPath = {}, QWidget* parent = nullptr);
  ~TfrmPreView() override;

  // A new file: its title, its kind's page, emptied.
  void SetPreviewFile(const std::string& FilePath);
  // Shows this window (not modal), 476 x 446, its right edge on |Caller|'s left edge.
  void SetIniPosition(QWidget* Caller);
  // Shows this window (not modal), 476 x 446, its right edge at |Left|, its top at |Top|.
  void ShowBeside(int Left, int Top);
  // "Next": the search box's text in the memo after the selection, else from the top.
  void NextClicked();

  TPreviewPage Page() const;
  QStackedWidget* PcMain() const { return pages_; }
  TSearchHistory& SearchHistory() { return history_; }
  void PreviewStatusChanged() override;

 signals:
  // The window was closed; the window beside it puts itself back.
  void PreviewClosed();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowPages();
  void ShowPicture(QLabel* target, const std::string& stream, bool keep_space, const QColor& back);
  void RefreshHistory();

  std::string ini_path_;
  TSearchHistory history_{true};
  QLabel* img_ = nullptr;
  QLineEdit* path_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QLabel* picture_ = nullptr;
  QComboBox* search_ = nullptr;
  QPushButton* next_ = nullptr;
  QLabel* not_find_ = nullptr;
  QPlainTextEdit* memo_ = nullptr;
  QTextEdit* doc_ = nullptr;
  QTreeWidget* excel_ = nullptr;
  QTreeWidget* zip_ = nullptr;
  QTreeWidget* exe_ = nullptr;
  QTreeWidget* music_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QWidget* status_panel_ = nullptr;
  QLabel* status_ = nullptr;
  QTimer* tmr_progress_ = nullptr;
  // The content the pages show now.
  uint64_t shown_version_ = ~uint64_t{0};
  bool open_ = false;
};

// The program's preview window; null when none exists.
TfrmPreView* FrmPreView();
// True from the window's show until its close.
bool getIsPreviewOpen();

}  // namespace stow::ui
