/*
 * Moves a set of destination ids between the settings section, SelectItemList and the check states
 * of the rows. Read and Accept rebuild SelectItemList from nothing, while Write and Restore leave
 * it unchanged. The bulk tick methods touch rows alone, so their effect reaches the list only
 * through a later Accept, and a Restore before that discards it.
 */
#include "faces/des_filter.h"

#include <algorithm>
#include <cctype>

#include "core/ini_file.h"

namespace stow::ui {

namespace {
bool SameText(const std::string& a, const std::string& b) {
  // Equal sizes are required first because std::equal takes no end for b and would read past a
  // shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values other than EOF, which a plain char can
           // hold, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

void TSendPcFilter::Read(const core::TIniFile& ini) {
  SelectItemList.clear();
  int32_t count = ini.ReadInteger(kSection, "vstGroupPc.Count", 0);
  // A count of zero or less leaves the list empty.
  for (int32_t i = 0; i < count; ++i) {
    std::string id = ini.ReadString(kSection, "vstGroupPc." + std::to_string(i), "");
    if (!id.empty()) SelectItemList.push_back(id);
  }
}

void TSendPcFilter::Write(core::TIniFile& ini) const {
  // Entries of a longer earlier list must not come back at the next start.
  ini.EraseSection(kSection);
  ini.WriteInteger(kSection, "vstGroupPc.Count", static_cast<int32_t>(SelectItemList.size()));
  for (size_t i = 0; i < SelectItemList.size(); ++i)
    ini.WriteString(kSection, "vstGroupPc." + std::to_string(i), SelectItemList[i]);
}

bool TSendPcFilter::getIsChecked(const std::string& DesItemID) const {
  return std::any_of(SelectItemList.begin(), SelectItemList.end(),
                     [&](const std::string& s) { return SameText(s, DesItemID); });
}

void TSendPcFilter::SelectOnline(TRowList<TBackupPcFilterData>& rows) {
  for (auto& r : rows.Rows) r.Check = r.Data.IsOnline ? TCheckState::kChecked : TCheckState::kUnchecked;
}

void TSendPcFilter::SelectAll(TRowList<TBackupPcFilterData>& rows) {
  for (auto& r : rows.Rows) r.Check = TCheckState::kChecked;
}

void TSendPcFilter::RemoveAll(TRowList<TBackupPcFilterData>& rows) {
  for (auto& r : rows.Rows) r.Check = TCheckState::kUnchecked;
}

void TSendPcFilter::Accept(const TRowList<TBackupPcFilterData>& rows) {
  // An id without a row here drops out of the choice, since only the rows refill it.
  SelectItemList.clear();
  for (const auto& r : rows.Rows)
    if (r.Check == TCheckState::kChecked) SelectItemList.push_back(r.Data.DesItemID);
}

void TSendPcFilter::Restore(TRowList<TBackupPcFilterData>& rows) const {
  for (auto& r : rows.Rows) r.Check = getIsChecked(r.Data.DesItemID) ? TCheckState::kChecked : TCheckState::kUnchecked;
}

}  // namespace stow::ui
