/*
 * Turns the entries that the archive library reports into one preview string: get refills the
 * member list through AddRarFile, which drops nested names, then joins the kept entries until the
 * text limit is reached.
 */
#include "restore/preview/rar_file_list.h"

#include "core/shared_helpers.h"
#include "restore/preview/preview_text.h"
#include "restore/preview/rar.h"
#include "restore/preview/zip_listing.h"

namespace stow::restore::preview {

std::string TRarFileReadList::get() { return get(MyPreviewUtil::getRarDllPath()); }

std::string TRarFileReadList::get(const std::string& LibraryPath) {
  std::string out;
  try {
    FRarFileList.clear();
    for (const TRARFileItem& item : ListRarFiles(FilePath, LibraryPath)) AddRarFile(item);
    for (const TRarFileInfo& info : FRarFileList) {
      std::string entry = std::string(out.empty() ? "" : kFileListSplit) + info.FileName + kFileInfoSplit +
                          std::to_string(info.FileSize) + kFileInfoSplit +
                          core::MyRegionUtil::ReadRemoteTimeStr(info.FileTime) + kFileInfoSplit +
                          (info.IsFolder ? "-1" : "0");
      // Checked before the append, so the text ends on a whole entry; entries beyond the limit
      // stay in FRarFileList.
      if (out.size() + entry.size() > kMaxListText) break;
      out += entry;
    }
  } catch (...) {
  }
  return out;
}

void TRarFileReadList::AddRarFile(const TRARFileItem& Item) {
  if (Item.FileName.find('/') != std::string::npos || Item.FileName.find('\\') != std::string::npos) return;
  TRarFileInfo info(Item.FileName);
  info.SetFileInfo(Item.UnCompressedSize, Item.Time);
  // Attribute 16 marks a directory; one with a nonzero size is still listed as a file.
  info.SetIsFolder((Item.Attributes & 16) != 0 && Item.UnCompressedSize == 0);
  FRarFileList.push_back(std::move(info));
}

}  // namespace stow::restore::preview
