/*
 * Holds the share list's rows and the faces that change them. A face's Update fetches the one
 * shared list, searches it for its folder, then adds or deletes a row. The list's own edits notify
 * nobody, so a caller ends with Changed to reach the observer.
 */
#include "faces/share_path_faces.h"

#include <filesystem>

#include "core/my_hard_disk.h"
#include "core/my_size.h"

namespace stow::ui {

TSharePathRow* TSharePathListView::AddRow() {
  rows_.push_back(std::make_unique<TSharePathRow>());
  // Rows live on the heap, so this pointer survives growth of rows_ until the row is deleted.
  return rows_.back().get();
}

void TSharePathListView::DeleteRow(size_t index) {
  if (index < rows_.size()) rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
}

void TSharePathListView::Clear() { rows_.clear(); }

void TSharePathListView::Changed() {
  if (observer_) observer_->ListChanged();
}

TSharePathListView& SharePathList() {
  static TSharePathListView list;
  return list;
}

void TCloudPathChangeFace::Update() { LvSharePath = &SharePathList(); }

bool TCloudPathWriteFace::FindSharePathItem() {
  const auto& rows = LvSharePath->Rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    TSharePathData* data = rows[i]->Data.get();
    if (data && data->SharePath == SharePath) {
      SharePathItem = rows[i].get();
      SharePathData = data;
      SharePathIndex = static_cast<int32_t>(i);
      return true;
    }
  }
  return false;
}

void TCloudPathAddFace::Update() {
  TCloudPathWriteFace::Update();
  // A repeated add stops here without notifying the observer.
  if (FindSharePathItem()) return;
  TSharePathRow* row = LvSharePath->AddRow();
  row->Caption = SharePath;
  row->SubItems.push_back(core::MySize::getFileSizeStr(core::MyHardDisk::getHardDiskFreeSize(SharePath)));
  std::error_code ec;
  // The error_code form doesn't throw; a folder that can't be examined just keeps the generic
  // icon.
  if (std::filesystem::is_directory(SharePath, ec)) row->IconPath = SharePath;
  row->Data = std::make_unique<TSharePathData>(TSharePathData{SharePath});
  LvSharePath->Changed();
}

void TCloudPathRemoveFace::Update() {
  TCloudPathWriteFace::Update();
  if (!FindSharePathItem()) return;
  LvSharePath->DeleteRow(static_cast<size_t>(SharePathIndex));
  LvSharePath->Changed();
}

}  // namespace stow::ui
