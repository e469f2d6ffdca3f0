#pragma once
// One registry of pictures with stable indexes, shared by every tree and list that shows
// files: the program's own status pictures first, in their fixed order, then file-type
// icons added on demand and cached by extension (so a row's picture is just an index, as
// the Qt-free rows in faces/ store it). Main thread only.
#include <QFileIconProvider>
#include <QHash>
#include <QIcon>
#include <QString>
#include <QVector>

#include <cstdint>
#include <string>

#include "faces/image_index.h"

namespace stow::ui {

// The fixed indexes (faces/image_index.h) under short names; file-type icons are added
// from kCount on.
namespace ShellIcon {
using namespace ImageIndex;
inline constexpr int32_t kFile = kFileIcon, kFolder = kFolderIcon, kFolderExpand = kFolderExpandIcon,
                         kSystem = kSystemIcon, kSmallThen = kSmallThenIcon, kBigThen = kBigThenIcon;
inline constexpr int32_t kCount = kFirstFileTypeIcon;
}  // namespace ShellIcon

class TMyIcon {
 public:
  TMyIcon();

  // Destination pictures of the tree roots: 0 a computer offline, 1 online, 5 a local
  // folder; other indexes a drive.
  QIcon NwIcon(int32_t index) const;
  // The program's own picture: window icon of the main window and of About, and the tray's.
  QIcon AppIcon() const { return app_; }
  // The backup item dialog's list ilPcMain16, of which it takes its window icon: 4 for the
  // add use, 5 for an item's properties; a null icon for other indexes.
  QIcon PcMain16(int index) const;
  // The picture of an index; a null icon for an index never handed out.
  QIcon Icon(int32_t index) const;
  int32_t Count() const { return static_cast<int32_t>(icons_.size()); }

  // The icon of the file type, without touching the disk; the file picture for a name
  // without extension.
  int32_t getIconByFileExt(const std::string& FileName);
  // An existing folder gives the folder picture, anything else the extension lookup.
  int32_t getIconByFilePath(const std::string& FilePath);
  // For a missing folder the folder picture; otherwise getIconByFilePath.
  int32_t getLocalFileIcon(const std::string& FullPath, bool IsFile);

 private:
  int32_t Add(const QIcon& icon);

  QIcon app_;
  QVector<QIcon> icons_;
  QHash<QString, int32_t> by_ext_;
  QFileIconProvider provider_;
};

// A toolbar picture drawn from a short mark, for commands that have no file picture.
QIcon MarkIcon(const QString& mark);

// The program's registry, made on first use (needs a QGuiApplication).
TMyIcon& MyIcon();

}  // namespace stow::ui
