#pragma once
// What the restore page shows of its rows: status texts, status icons and hints of the two
// restore trees, which buttons a selection allows, where a row's stored copy lies on this
// computer, and the restore computer filter. Plain functions over the rows of
// faces/restore_page.h; main thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "faces/restore_page.h"

namespace stow::ui {

namespace RestoreFaceReadUtil {
// An item row ("LocalRestore" or "NetworkRestore").
bool ReadIsRestoreNode(const TRestoreNode& node);
bool ReadIsExistVisibleChild(const TRestoreNode& node);
// The formatted hint of an item row.
std::string ReadHintStr(const TRestoreNode& node);
}  // namespace RestoreFaceReadUtil

namespace RestoreDownFaceReadUtil {
// First rule that holds wins: completed, then the problem marks, then the phase word.
std::string ReadStatusText(const TVstRestoreDownData& data);
// An index of faces/image_index.h.
int32_t ReadStatusImg(const TVstRestoreDownData& data);
std::string ReadHintStr(const TVstRestoreDownData& data);
}  // namespace RestoreDownFaceReadUtil

// ---- cell texts ----

// Column texts of vstRestoreShow (0 item, 2 owner, 3 count, 4 size, 5 last backup); a
// collapsed source with items shows "N Item(s)" in column 3.
std::string getRestoreShowCellText(const TRestoreNode& node, int32_t Column, const std::string& MainCloudName);
// The cloud as the caption of network source |Root| of |Tree| names it, as the backup page
// names its destinations: the cloud's name alone, or, while another shown network source
// would read the same, followed by " on " and the source's computer and folder.
std::string getRestoreDesCloudName(const TVstRestoreShow& Tree, const TRestoreNode& Root,
                                   const std::string& MainCloudName);

// How vstRestoreShow shows its rows: the client's columns, or a program's own.
struct TRestoreShowColumns {
  std::vector<std::string> Titles;
  std::vector<int> Widths;
  std::function<std::string(const TRestoreNode&, int32_t Column, const std::string& MainCloudName)> CellText;
  // An encrypted item shows the padlock in this column (-1: nowhere).
  int EncryptedColumn = 1;
  std::string RestoreSelectedCaption = "Restore Selected Item";
};
TRestoreShowColumns ClientRestoreShowColumns();

// Column texts of vstRestoreDown (0 path, 1 owner, 2 count, 3 size, 4 percentage, 5 status).
std::string getRestoreDownCellText(const TRestoreDownNode& node, int32_t Column);

// ---- buttons that follow the selection ----

struct TRestoreSelectionButtons {
  bool RestoreSelected = false;  // tbtnRestoreSelected
  bool Remove = false;           // tbtnRestoreRemove
  bool Explorer = false;         // tbtnRestoreExplorer
};
// From the focused row (null: none), whether any row is selected and this computer's id.
TRestoreSelectionButtons getRestoreSelectionButtons(const TRestoreNode* Focused, bool HasSelection,
                                                    const std::string& MyPcID);

struct TRestoreDownSelectionButtons {
  bool Again = false;     // tbtnRestoreDownAgain
  bool Explorer = false;  // tbtnRestoreDownExplorer
  bool Run = false;       // tbtnRestoreDownRun
  bool Remove = false;    // tbtnRestoreDownRemove
};
TRestoreDownSelectionButtons getRestoreDownSelectionButtons(const TRestoreDownNode* Focused, bool HasSelection);

namespace MainFormUtil {
// Whether the row's stored copy lies on this computer and may be browsed: local sources,
// unencrypted local items, this computer's own network sources and their unencrypted items.
bool getIsShowRestoreExplorer(const TRestoreNode& node, const std::string& MyPcID);
// Where the row's stored copy lies on this computer; empty for a row that has none.
std::string getIsRestoreExplorerPath(const TRestoreNode& node);
}  // namespace MainFormUtil

}  // namespace stow::ui
