#pragma once
// "TfrmFileCompare": two text files side by side, line numbers and texts of each, the
// added, deleted and modified lines coloured, counts in the status bar, and moves between
// changes. Opened from the debug window. Main thread only.
#include <QAbstractTableModel>
#include <QMainWindow>
#include <QStringList>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "faces/text_diff.h"

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QTableView;

namespace stow::ui {

// The grid's rows: before a comparison the lines of the open file(s), after it one row per
// result row.
class TFileCompareGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  TFileCompareGridModel(const std::vector<std::string>& Source1, const std::vector<std::string>& Source2,
                        const TLineDiff& Engine, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 4; }
  QVariant data(const QModelIndex& index, int role) const override;

  // Rows straight from the files (|side1| / |side2|: whose columns are filled).
  void ShowFiles(int32_t rows, bool side1, bool side2);
  // One row per result row of the engine.
  void ShowResult();
  void Clear();

 private:
  const std::vector<std::string>& source1_;
  const std::vector<std::string>& source2_;
  const TLineDiff& engine_;
  int32_t rows_ = 0;
  bool side1_ = false, side2_ = false;
  bool result_ = false;
};

class TfrmFileCompare : public QMainWindow {
  Q_OBJECT
 public:
  explicit TfrmFileCompare(QWidget* parent = nullptr);
  ~TfrmFileCompare() override;

  // Asks for a file to open; empty when cancelled. Tests replace it.
  std::function<QString()> OpenFileName;
  // The program's command-line parameters (the program name left out): the first is opened
  // as file 1 and the second as file 2 when the window is first activated, then compared.
  QStringList CommandLine;

  void OpenFile1(const std::string& Path);
  void OpenFile2(const std::string& Path);
  // Runs the comparison on a thread of its own: the window stays usable and "C&ancel"
  // stops it. CompareFinished is emitted on the main thread when it ended either way.
  void Compare();
  bool IsComparing() const { return comparing_; }
  void PreviousChanges();
  void NextChanges();

  QAction* Action(const char* name) const;
  QMenu* mnuView() const { return view_menu_; }
  QTableView* ResultGrid() const { return grid_; }
  QLabel* StatusPanel(int i) const { return status_[i]; }
  QLabel* lblFile1() const { return label1_; }
  QLabel* lblFile2() const { return label2_; }
  const TLineDiff& Engine() const { return engine_; }

 signals:
  void CompareFinished(bool Completed);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // The number columns as wide as the longest line number; the text columns share the rest.
  void SizeColumns();
  void ClearFile(bool side1, bool side2);
  void BuildHashList(bool side1, bool side2);
  void OpenFile(int side, const std::string& Path);
  void OptionChanged();
  void SelectRow(int32_t row);
  void ShowCompareResult(bool Completed);
  // Every command that would change the files or the engine waits for the comparison.
  void SetComparing(bool Comparing);

  TLineDiff engine_;
  std::vector<std::string> source1_, source2_;
  std::vector<uint32_t> hashlist1_, hashlist2_;
  TFileCompareGridModel* model_ = nullptr;
  QTableView* grid_ = nullptr;
  QLabel* label1_ = nullptr;
  QLabel* label2_ = nullptr;
  QLabel* status_[4] = {};
  QMenu* view_menu_ = nullptr;
  QProgressBar* progress_ = nullptr;
  bool comparing_ = false;
  std::atomic<bool> cancel_requested_{false};
  std::thread worker_;
};

}  // namespace stow::ui
