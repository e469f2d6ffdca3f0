#pragma once
// The rules of the restore explorer window, without Qt: what opening it for one item does
// to the three trees, which listing expanding a row asks for, check boxes and the choice of
// an edition, the selection handed back, the search text and its history, and the buttons
// that follow the focused row. The faces of restore_explorer_faces.h fill the trees; the
// window (ui/widgets) shows them and calls in here. Main thread only.
//
// The restore layer is reached through TRestoreExplorerRequests, so that the window's
// rules are tested with a recorder.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "faces/restore_explorer_faces.h"
#include "faces/restore_select.h"

namespace stow::core {
class TIniFile;
}

namespace stow::ui {

// What the window asks of the restore layer; the item's source, owner and encryption come
// from the params of the last Open.
class TRestoreExplorerRequests {
 public:
  virtual ~TRestoreExplorerRequests() = default;
  // A listing of |Path|: of the recycled area when IsDeleted; for the search tab when
  // IsSerach.
  virtual void Browse(const TRestoreSelectParams& Item, const std::string& Path, bool IsDeleted, bool IsSerach) = 0;
  // A name search below the item with the mask SerachName.
  virtual void Search(const TRestoreSelectParams& Item, const std::string& SerachName) = 0;
  // Ends a running search at its next check.
  virtual void StopSearch() = 0;
  virtual void Preview(const TRestoreSelectParams& Item, const std::string& Path, bool IsDeleted,
                       int32_t EditionNum) = 0;
};

// A search box's history: at most ten entries, newest first, without duplicates, kept in
// the settings file as "<Control>Count" and "<Control>0", "<Control>1", ...
class TSearchHistory {
 public:
  static constexpr size_t kMaxCount = 10;
  // IgnoreCase: duplicates are found without regard to ASCII letter case.
  explicit TSearchHistory(bool IgnoreCase = false) : ignore_case_(IgnoreCase) {}
  // Nothing when |Text| is there already; otherwise it goes on top, the tenth entry out.
  void Add(const std::string& Text);
  const std::vector<std::string>& Items() const { return items_; }
  // Every stored value is taken as it is, an empty one too. Never fails.
  void Read(const core::TIniFile& Ini, const std::string& Section, const std::string& Control);
  void Write(core::TIniFile& Ini, const std::string& Section, const std::string& Control) const;

 private:
  bool ignore_case_;
  std::vector<std::string> items_;
};

// "report" -> "*report*"; a star already at either end is kept; "" -> "*".
std::string MakeSearchName(const std::string& Text);

// The buttons of a tab's toolbar for the focused row.
struct TExplorerFocusButtons {
  bool LastFile = false;
  bool NextFile = false;
  bool Select = false;
  bool Preview = false;
};

// What previewing a row asks for.
struct TExplorerPreviewRow {
  std::string FilePath;
  bool IsDeleted = false;
  int32_t EditionNum = 0;
};

// Where the explorer and the preview window stand when shown side by side: the explorer's
// new width and left edge; the preview window (476 wide) goes directly to its left.
struct TSideBySide {
  int Width = 0;
  int Left = 0;
};
TSideBySide PlaceSideBySide(int WorkAreaWidth, int Width);
inline constexpr int kPreviewWindowWidth = 476;
inline constexpr int kPreviewWindowHeight = 446;

// The explorer window's state besides the trees (which live in RestoreExplorerView()).
class TRestoreExplorerForm {
 public:
  explicit TRestoreExplorerForm(TRestoreExplorerRequests& Requests) : requests_(Requests) {}

  // Prepares the window for one item: trees emptied and the item's top rows added, chosen
  // editions and the search text dropped (the history stays), the listings asked for.
  void Open(const TRestoreSelectParams& Params);
  const TRestoreSelectParams& Params() const { return params_; }
  bool SearchTabVisible() const { return !params_.IsFile; }
  bool RecycledTabVisible() const { return params_.HasDeleted; }
  bool SearchStateColumnVisible() const { return params_.HasDeleted; }

  // The user expands a row: the first time, a folder asks for its listing (the top rows of
  // the Explorer and Recycled trees were listed on opening).
  void Expanding(TRestoreExplorerTab Tab, void* Node);

  // The user clicks a row's check box or radio button (Checked: the new state of a check
  // box; ignored for a radio button, which can only be chosen). Ticking a folder ticks
  // everything below; parents show whether all, some or none of their rows are ticked.
  void SetChecked(TRestoreExplorerTab Tab, void* Node, bool Checked);
  // Whether a row has a radio button (an edition under its file row), and whether it is the
  // chosen one.
  static bool IsRadio(TRestoreExplorerTab Tab, const void* Node);
  static bool IsRadioChosen(TRestoreExplorerTab Tab, const void* Node);
  // "OK": at least one row of the three trees is ticked.
  bool IsOkEnabled() const;

  // The ticked rows, Explorer, Recycled then Search, each from the top: a ticked row is taken
  // whole, a partly ticked one descended into.
  TRestoreSelectList getSelectPathList() const;
  // The chosen edition of every file whose row is ticked.
  TFileEditionList getFileEditionList() const;

  // "Search": the tree emptied, the search asked with the mask of |Text|, |Text| into the
  // history as typed.
  void Search(const std::string& Text);
  // "Stop": the search ends at its next check and hits still queued are dropped.
  void StopSearch();
  TSearchHistory& SearchHistory() { return history_; }

  TExplorerFocusButtons FocusButtons(TRestoreExplorerTab Tab, const void* Node, bool PreviewOpen) const;
  // What previewing the row shows; none for a null row.
  static std::optional<TExplorerPreviewRow> PreviewRow(TRestoreExplorerTab Tab, const void* Node);
  // Asks the restore layer for the preview of the row.
  void Preview(const TExplorerPreviewRow& Row);

  // The chosen editions, by file path.
  struct TRestoreOtherEdition {
    std::string FilePath;
    int32_t EditionNum = 0;
    TRestoreExplorerTab Tab = TRestoreExplorerTab::kDeleted;
    const void* ParentNode = nullptr;  // the file row; checked to still exist before use
  };
  const std::vector<TRestoreOtherEdition>& RestoreOtherEditionHash() const { return editions_; }

 private:
  void ChooseEdition(TRestoreExplorerTab Tab, void* Node);

  TRestoreExplorerRequests& requests_;
  TRestoreSelectParams params_;
  TSearchHistory history_;
  std::vector<TRestoreOtherEdition> editions_;
};

}  // namespace stow::ui
