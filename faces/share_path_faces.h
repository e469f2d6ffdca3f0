#pragma once
// The settings window's list of shared storage folders as plain data, and the faces that
// keep it in step with the storage registry.
//
// Only the main thread touches the list: the faces change it from the UI change queue and
// the widgets read it and repaint on the observer's call. Nothing here takes a lock.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/change_queue.h"

namespace stow::ui {

// Attached to each row: the folder the row stands for.
struct TSharePathData {
  std::string SharePath;
};

struct TSharePathRow {
  std::string Caption;                // the folder path
  std::vector<std::string> SubItems;  // [0]: free space of the folder's disk as size text
  // The folder whose own icon the row shows; empty: the generic folder icon.
  std::string IconPath;
  std::unique_ptr<TSharePathData> Data;
};

class TSharePathObserver {
 public:
  virtual ~TSharePathObserver() = default;
  // Rows were added or removed.
  virtual void ListChanged() {}
};

// lvSharePath: rows in the order they were added.
class TSharePathListView {
 public:
  using RowList = std::vector<std::unique_ptr<TSharePathRow>>;
  static constexpr size_t npos = static_cast<size_t>(-1);

  const RowList& Rows() const { return rows_; }
  // A new empty row at the end.
  TSharePathRow* AddRow();
  // Deletes the row at |index|; nothing when out of range.
  void DeleteRow(size_t index);
  void Clear();
  // Not owned; null for none.
  void SetObserver(TSharePathObserver* observer) { observer_ = observer; }
  TSharePathObserver* Observer() const { return observer_; }
  void Changed();

 private:
  RowList rows_;
  TSharePathObserver* observer_ = nullptr;
};

// The one list of the settings window.
TSharePathListView& SharePathList();

class TCloudPathChangeFace : public core::TFaceChangeInfo {
 public:
  void Update() override;

 protected:
  TSharePathListView* LvSharePath = nullptr;
};

class TCloudPathWriteFace : public TCloudPathChangeFace {
 public:
  explicit TCloudPathWriteFace(std::string share_path) : SharePath(std::move(share_path)) {}

 protected:
  // The first row whose attached SharePath equals SharePath exactly.
  bool FindSharePathItem();

  std::string SharePath;
  TSharePathRow* SharePathItem = nullptr;
  TSharePathData* SharePathData = nullptr;
  int32_t SharePathIndex = -1;
};

// Adds the folder's row unless one exists.
class TCloudPathAddFace : public TCloudPathWriteFace {
 public:
  using TCloudPathWriteFace::TCloudPathWriteFace;
  void Update() override;
};

class TCloudPathRemoveFace : public TCloudPathWriteFace {
 public:
  using TCloudPathWriteFace::TCloudPathWriteFace;
  void Update() override;
};

}  // namespace stow::ui
