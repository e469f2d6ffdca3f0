#include "ui/widgets/icons.h"

#include <QFileInfo>
#include <QPainter>
#include <QPixmap>

#include <memory>

namespace stow::ui {
namespace {

// A 16 x 16 status picture: a filled disc in the group's colour with a short mark, so the
// pictures stay distinguishable without image files.
QIcon Badge(QColor colour, const QString& mark) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawEllipse(1, 1, 14, 14);
  p.setPen(Qt::white);
  QFont f = p.font();
  f.setPixelSize(10);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, mark);
  return QIcon(pm);
}

}  // namespace

QIcon MarkIcon(const QString& mark) { return Badge(QColor(0x35, 0x68, 0xbb), mark); }

TMyIcon::TMyIcon() {
  app_ = provider_.icon(QFileIconProvider::Network);
  if (app_.isNull()) app_ = Badge(QColor(0x35, 0x68, 0xbb), "S");
  icons_.resize(ShellIcon::kCount);
  icons_[ShellIcon::kFile] = provider_.icon(QFileIconProvider::File);
  icons_[ShellIcon::kFolder] = provider_.icon(QFileIconProvider::Folder);
  icons_[ShellIcon::kFolderExpand] = provider_.icon(QFileIconProvider::Folder);
  icons_[ShellIcon::kSystem] = provider_.icon(QFileIconProvider::Computer);
  icons_[ShellIcon::kSmallThen] = Badge(Qt::darkCyan, "<");
  icons_[ShellIcon::kBigThen] = Badge(Qt::darkCyan, ">");
  icons_[ShellIcon::kFileIncompleted] = Badge(Qt::gray, "");
  icons_[ShellIcon::kFilePartcompleted] = Badge(QColor(0xe0, 0xa0, 0x00), "");
  icons_[ShellIcon::kFilecompleted] = Badge(QColor(0x20, 0x90, 0x30), "\u2713");
  const std::pair<QColor, const char*> trans[] = {
      {Qt::gray, "\u2026"},       {Qt::blue, "\u2193"},         {QColor(0x20, 0x90, 0x30), "\u2713"},
      {Qt::red, "!"},             {Qt::darkGray, "R"},          {Qt::darkBlue, "C"},
      {Qt::lightGray, "\u00d7"},  {Qt::blue, "\u2191"},         {Qt::darkMagenta, "A"},
      {Qt::darkGreen, "S"},       {Qt::darkGray, "r"},          {Qt::darkCyan, "\u21bb"},
      {QColor(0xb0, 0x80, 0x00), "\u25a0"}, {Qt::darkYellow, "D"}};
  for (int i = 0; i < ImageIndex::kTransActionCount; ++i)
    icons_[ShellIcon::kWaiting + i] = Badge(trans[i].first, trans[i].second);
  // Indexes up to the first file-type icon are reserved; they draw the plain file picture.
  for (int32_t i = ShellIcon::kWaiting + ImageIndex::kTransActionCount; i < ShellIcon::kCount; ++i)
    icons_[i] = icons_[ShellIcon::kFile];
}

QIcon TMyIcon::NwIcon(int32_t index) const {
  switch (index) {
    case 0: {
      // An offline computer: the computer picture as the style draws it disabled.
      const QPixmap pm = provider_.icon(QFileIconProvider::Computer).pixmap(16, 16, QIcon::Disabled);
      return QIcon(pm);
    }
    case 1:
      return provider_.icon(QFileIconProvider::Computer);
    case 5:
      return provider_.icon(QFileIconProvider::Folder);
    default:
      return provider_.icon(QFileIconProvider::Drive);
  }
}

QIcon TMyIcon::PcMain16(int index) const {
  // The add use shows the folder that is added, the properties use the settings picture.
  switch (index) {
    case 4: return icons_[ShellIcon::kFolder];
    case 5: return icons_[ShellIcon::kSystem];
    default: return {};
  }
}

QIcon TMyIcon::Icon(int32_t index) const {
  if (index < 0 || index >= icons_.size()) return {};
  return icons_[index];
}

int32_t TMyIcon::Add(const QIcon& icon) {
  icons_.append(icon);
  return static_cast<int32_t>(icons_.size() - 1);
}

int32_t TMyIcon::getIconByFileExt(const std::string& FileName) {
  const QString ext = QFileInfo(QString::fromStdString(FileName)).suffix().toLower();
  if (ext.isEmpty()) return ShellIcon::kFile;
  auto it = by_ext_.find(ext);
  if (it != by_ext_.end()) return *it;
  // The provider answers for a name it never opens; no type gives the plain file picture.
  const QIcon icon = provider_.icon(QFileInfo("x." + ext));
  const int32_t index = icon.isNull() ? ShellIcon::kFile : Add(icon);
  by_ext_.insert(ext, index);
  return index;
}

int32_t TMyIcon::getIconByFilePath(const std::string& FilePath) {
  if (QFileInfo(QString::fromStdString(FilePath)).isDir()) return ShellIcon::kFolder;
  return getIconByFileExt(FilePath);
}

int32_t TMyIcon::getLocalFileIcon(const std::string& FullPath, bool IsFile) {
  if (!IsFile && !QFileInfo(QString::fromStdString(FullPath)).isDir()) return ShellIcon::kFolder;
  return getIconByFilePath(FullPath);
}

TMyIcon& MyIcon() {
  static auto* icon = new TMyIcon;
  return *icon;
}

}  // namespace stow::ui
