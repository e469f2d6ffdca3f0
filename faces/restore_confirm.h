#pragma once
// The overwrite question of a restore job: which files at the save location the job would
// replace. The restore worker fills the rows and waits while the main thread asks the user;
// the window (or a test) implements TRestoreConfirmDialog and installs it.
#include <cstdint>
#include <string>
#include <vector>

#include "core/date_time.h"

namespace stow::ui {

struct TRestoreConfirmRow {
  std::string LocalPath;    // the file that would be replaced (also the row's key)
  std::string RestorePath;  // the stored file that would replace it
  int64_t LocalSize = 0;
  int64_t RestoreSize = 0;
  core::TDateTime LocalDate = 0;
  core::TDateTime RestoreDate = 0;
};

// frmUserConfirm. Every call comes on the main thread, except Cancel.
class TRestoreConfirmDialog {
 public:
  virtual ~TRestoreConfirmDialog() = default;
  virtual void ClearItems() = 0;
  // A line said above the rows, after ClearItems (empty: none): the copy restored is older
  // than one that cannot be reached now.
  virtual void SetNote(const std::string& Note) {}
  // Adds a ticked row.
  virtual void AddItem(const TRestoreConfirmRow& Row) = 0;
  // Shows the rows modally; true on OK.
  virtual bool getIsConfirm() = 0;
  // The LocalPath of every unticked row, after getIsConfirm.
  virtual std::vector<std::string> getCancelList() = 0;
  // Closes an open question as not confirmed (the restore queue is stopping). Any thread.
  // It may come after the rows were added and just before getIsConfirm opens the
  // question, which must then answer false at once.
  virtual void Cancel() {}
};

// Not owned; null (the default) answers every question "not confirmed".
void SetRestoreConfirmDialog(TRestoreConfirmDialog* Dialog);
TRestoreConfirmDialog* GetRestoreConfirmDialog();

}  // namespace stow::ui
