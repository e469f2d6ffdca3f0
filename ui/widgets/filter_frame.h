#pragma once
// The filter editor: TFrameFilter shows and edits one list of filter rules (rows kept in
// TFilterRows, faces/filter_editor.h); TFrameFilterPage holds the include list above the
// exclude list and is the "Filter" page of the backup item dialog. Main thread only.
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "core/file_filter.h"
#include "faces/filter_editor.h"

class QDialog;
class QGroupBox;
class QListWidget;
class QMenu;
class QPushButton;

namespace stow::ui {

class TfrmFileSelect;
class TFrmEnterMask;
class TfrmSpaceLimit;

class TFrameFilter : public QWidget {
  Q_OBJECT
 public:
  explicit TFrameFilter(QWidget* parent = nullptr);

  void SetIsInclude(bool IsInclude);
  bool IsInclude() const { return is_include_; }
  void SetRootPathList(const std::vector<std::string>& RootPathList) { root_paths_ = RootPathList; }
  // Appends the rules (does not empty the list first).
  void SetFilterList(const core::TFileFilterList& list);
  core::TFileFilterList getFilterList() const { return rows_.getFilterList(); }
  void ClearMask();
  // Empty; an exclude list of the server's dialogs then leaves out hidden and system files.
  void SetDefaultStatus();
  const TFilterRows& Rows() const { return rows_; }

  // The actions of the buttons and menus.
  void AddSmallerThan();
  void AddLargerThan();
  void ExcludeHidden();
  void ExcludeSystem();
  void AddMasks();
  void SelectFiles();
  void DeleteSelected();

  // Asked before "Select Files" opens its chooser (the dialog hands its sources over).
  std::function<void()> BeforeSelectFiles;
  // Runs a modal dialog; exec unless replaced (tests fill the dialog and answer).
  static std::function<int(QDialog&)> RunDialog;

  QListWidget* LvMask = nullptr;
  QPushButton* btnDelete = nullptr;
  QPushButton* btnRemoveMask = nullptr;

 private:
  void AddSpace(bool Smaller);
  void Rebuild();

  bool is_include_ = false;
  std::vector<std::string> root_paths_;
  TFilterRows rows_;
};

class TFrameFilterPage : public QWidget {
  Q_OBJECT
 public:
  explicit TFrameFilterPage(QWidget* parent = nullptr);
  void IniFrame();
  void SetDefaultStatus();
  void SetClearMask() { SetDefaultStatus(); }
  void SetRootPathList(const std::vector<std::string>& RootPathList);
  void SetIncludeFilterList(const core::TFileFilterList& list) { FrameInclude->SetFilterList(list); }
  void SetExcludeFilterList(const core::TFileFilterList& list) { FrameExclude->SetFilterList(list); }
  core::TFileFilterList getIncludeFilterList() const { return FrameInclude->getFilterList(); }
  core::TFileFilterList getExcludeFilterList() const { return FrameExclude->getFilterList(); }
  void SetIncludeCaption(const QString& caption);

  TFrameFilter* FrameInclude = nullptr;
  TFrameFilter* FrameExclude = nullptr;

 private:
  QGroupBox* gbInclude = nullptr;
};

// The shared small dialogs, made on first use.
TfrmFileSelect* FrmFileSelect();
TFrmEnterMask* FrmEnterMask();
TfrmSpaceLimit* FrmSpaceLimit();

}  // namespace stow::ui
