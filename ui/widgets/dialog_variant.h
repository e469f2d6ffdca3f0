#pragma once
// Where the server program's shared dialogs differ from the client's. The program sets
// these once at start, before any of the dialogs is made; each dialog reads them when it
// is made or used. Main thread only.
namespace stow::ui {

struct TDialogVariant {
  // The backup item dialog keeps its "Backup to" page, is always shown when adding, and
  // allows OK only with a source and a destination ticked.
  bool BackupItemNeedsDestination = false;
  // A reset exclude list holds the rules for hidden and system files.
  bool ExcludeHiddenAndSystemByDefault = false;
  // The mask dialog asks for one mask in a one-line box.
  bool OneLineMask = false;
  // The restore-target dialog shows the owner, the restore source and the item's icon.
  bool RestoreTargetShowsSource = false;
  // The group sign-up's two e-mail warnings end without a period.
  bool ShortEmailWarnings = false;
};

TDialogVariant& DialogVariant();

}  // namespace stow::ui
