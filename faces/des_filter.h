#pragma once
// The choice of the destination filter dialog: which network destinations the backup tree
// shows under the group choice. The rows are the page's vstGroupPc list; this keeps the
// accepted choice, which the settings file remembers between runs.
#include <string>
#include <vector>

#include "faces/backup_tree.h"

namespace stow::core {
class TIniFile;
}

namespace stow::ui {

class TSendPcFilter {
 public:
  static constexpr char kSection[] = "frmSendPcFilter";

  // "vstGroupPc.Count" entries "vstGroupPc.<i>"; empty values are skipped.
  void Read(const core::TIniFile& ini);
  void Write(core::TIniFile& ini) const;

  // Whether the id was chosen (letter case ignored).
  bool getIsChecked(const std::string& DesItemID) const;
  const std::vector<std::string>& getSelectItemList() const { return SelectItemList; }

  static void SelectOnline(TRowList<TBackupPcFilterData>& rows);
  static void SelectAll(TRowList<TBackupPcFilterData>& rows);
  static void RemoveAll(TRowList<TBackupPcFilterData>& rows);
  // "OK": the ticked ids in row order become the choice.
  void Accept(const TRowList<TBackupPcFilterData>& rows);
  // "Cancel": the ticks become the last accepted choice again.
  void Restore(TRowList<TBackupPcFilterData>& rows) const;

  std::vector<std::string> SelectItemList;
};

}  // namespace stow::ui
