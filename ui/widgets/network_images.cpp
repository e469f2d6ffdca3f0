/*
 * Maps a stored picture index to an icon: 0 and 1 come from the program's own icon set, the others
 * from the standard icons of the current Qt style.
 */
#include "ui/widgets/network_images.h"

#include <QApplication>
#include <QStyle>

#include "ui/widgets/icons.h"

namespace stow::ui {

QIcon NetworkImage(int32_t index) {
  QStyle* style = QApplication::style();
  switch (index) {
    // Shares its picture with index 8, so only the index tells the two apart.
    case 0: return MyIcon().NwIcon(0);
    case 1: return MyIcon().NwIcon(1);
    case 2: return style->standardIcon(QStyle::SP_DriveNetIcon);
    case 3: return style->standardIcon(QStyle::SP_DialogApplyButton);
    case 4: return style->standardIcon(QStyle::SP_DialogYesButton);
    case 5: return style->standardIcon(QStyle::SP_DirHomeIcon);
    case 6: return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case 7: return style->standardIcon(QStyle::SP_BrowserReload);
    case 8: return style->standardIcon(QStyle::SP_DriveNetIcon);
    case 9: return style->standardIcon(QStyle::SP_DialogOkButton);
    // An empty icon also clears the picture a cell had before.
    default: return {};
  }
}

}  // namespace stow::ui
