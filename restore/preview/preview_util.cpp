/*
 * Turns one stored file into a preview text or stream, picking the reader by the file's extension.
 * Most builders follow one pattern: open a reader on the path, join its fields with the split
 * markers, and turn a failure or an exception into an empty result. Plain text is read here
 * directly, under a size limit checked before and after reading. The one piece of shared state is
 * the installed picture builder, which sits behind a mutex and is copied out before it is called.
 */
#include "restore/preview/preview_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <mutex>

#include "core/my_file_path.h"
#include "restore/preview/excel_text.h"
#include "restore/preview/exe_icon.h"
#include "restore/preview/mp3_id3v1.h"
#include "restore/preview/ooxml_package.h"
#include "restore/preview/preview_text.h"
#include "restore/preview/rar_file_list.h"
#include "restore/preview/version_info.h"
#include "restore/preview/wma_tag.h"
#include "restore/preview/word_text.h"
#include "restore/preview/zip_listing.h"

namespace stow::restore::preview {
namespace {

// Compares whole extensions exactly, so the lists must be written in the form getExtName returns:
// lower case and without the dot.
bool HasExt(const std::string& FilePath, std::initializer_list<const char*> exts) {
  const std::string ext = core::MyFilePath::getExtName(FilePath);
  for (const char* e : exts)
    if (ext == e) return true;
  return false;
}

// Created on first use, so a builder can be installed even while other static objects are still
// being constructed.
std::mutex& BuilderLock() {
  static std::mutex lock;
  return lock;
}

// Touch this only while holding BuilderLock, since readers and the installer may run on different
// threads.
TPreviewPictureBuilder& Builder() {
  static TPreviewPictureBuilder builder;
  return builder;
}

// Keeps four fields and three separators whatever is missing, so a field's position tells its
// meaning. Title "A" alone gives
// "A<FileInfo><Music_Empty><FileInfo><Music_Empty><FileInfo><Music_Empty>".
std::string MusicText(const std::string& Title, const std::string& Artist, const std::string& Album,
                      const std::string& Year) {
  using MyPreviewUtil::getMusicDes;
  return getMusicDes(Title) + kFileInfoSplit + getMusicDes(Artist) + kFileInfoSplit + getMusicDes(Album) +
         kFileInfoSplit + getMusicDes(Year);
}

}  // namespace

namespace MyPictureUtil {

bool getIsPictureFile(const std::string& FilePath) {
  return HasExt(FilePath, {"wmf", "emf", "ico", "tiff", "tif", "png", "jpeg", "jpg", "gif", "bmp"});
}

std::optional<std::string> getPreviewStream(const std::string& FilePath) {
  TPreviewPictureBuilder builder;
  {
    // The lock covers only the copy. The builder then runs unlocked, so a slow picture holds up
    // nobody, and a builder that calls SetPreviewPictureBuilder itself does not deadlock on this
    // non-recursive mutex.
    std::lock_guard<std::mutex> hold(BuilderLock());
    builder = Builder();
  }
  if (!builder) return std::nullopt;
  try {
    return builder(FilePath);
  } catch (...) {
    return std::nullopt;
  }
}

void SetPreviewPictureBuilder(TPreviewPictureBuilder NewBuilder) {
  std::lock_guard<std::mutex> hold(BuilderLock());
  // A getPreviewStream call already under way goes on with the copy it took; later calls see the
  // new builder.
  Builder() = std::move(NewBuilder);
}

}  // namespace MyPictureUtil

namespace MyPreviewUtil {

bool getIsDocFile(const std::string& FilePath) { return HasExt(FilePath, {"doc", "docx"}); }
bool getIsExcelFile(const std::string& FilePath) { return HasExt(FilePath, {"xls", "xlsx"}); }
bool getIsCompressFile(const std::string& FilePath) { return HasExt(FilePath, {"zip", "rar"}); }
bool getIsRarFile(const std::string& FilePath) { return HasExt(FilePath, {"rar"}); }
bool getIsExeFile(const std::string& FilePath) { return HasExt(FilePath, {"exe"}); }
bool getIsMusicFile(const std::string& FilePath) { return HasExt(FilePath, {"wma", "mp3"}); }

bool getIsTextPreview(const std::string& FilePath) {
  struct stat st;
  // lstat looks at a symbolic link itself, so a link is refused here just as O_NOFOLLOW refuses it
  // in getTextPreview.
  return ::lstat(FilePath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxTextPreviewSize;
}

std::optional<std::string> getTextPreview(const std::string& FilePath) {
  // Non-blocking, so that a pipe put in the file's place cannot hold the caller.
  int fd = ::open(FilePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st;
  // Tests the opened descriptor and not the path, so the file checked is the file read even if the
  // name is replaced in between.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxTextPreviewSize) {
    // The try block ends before the close, so a failed allocation still releases the descriptor.
    try {
      // One byte more than the limit makes growth visible: a file of exactly 1048576 bytes passes,
      // while one that has grown fills all 1048577 and is refused below.
      std::string bytes(static_cast<size_t>(kMaxTextPreviewSize) + 1, '\0');
      size_t have = 0;
      bool ok = true;
      // A read may return less than asked for, so this goes on until end of file (0), an error or
      // a full buffer.
      while (have < bytes.size()) {
        ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR) continue;
        // An error drops what was read so far; a cut-off text is never returned as the whole file.
        if (got < 0) ok = false;
        if (got <= 0) break;
        have += static_cast<size_t>(got);
      }
      if (ok && have <= static_cast<size_t>(kMaxTextPreviewSize)) {
        // Cuts off the unused zero bytes. An empty file gives an empty string, which differs from
        // the nullopt of a failure.
        bytes.resize(have);
        out = std::move(bytes);
      }
    } catch (...) {
    }
  }
  ::close(fd);
  return out;
}

std::string getWordText(const std::string& FilePath) {
  try {
    TOoxmlPackage package;
    // A file that does not open as a package ends here with the empty text, before any document
    // reading starts.
    if (!package.OpenFile(FilePath)) return {};
    return ReadWordText(package);
  } catch (...) {
    return {};
  }
}

std::string getExcelText(const std::string& FilePath) {
  try {
    TOoxmlPackage package;
    if (!package.OpenFile(FilePath)) return {};
    return ReadExcelText(package);
  } catch (...) {
    return {};
  }
}

std::string getCompressText(const std::string& FilePath) {
  if (core::MyFilePath::getExtName(FilePath) == "zip") return getZipText(FilePath);
  return getRarText(FilePath);
}

std::string getZipText(const std::string& FilePath) { return ReadZipListText(FilePath); }

std::string getRarText(const std::string& FilePath) {
  try {
    const std::string library = getRarDllPath();
    struct stat st;
    // The call does no more than log once per run, so the archive is tried either way.
    if (library.empty() || ::stat(library.c_str(), &st) != 0) DownloadRarDll({});
    TRarFileReadList list(FilePath);
    return list.get();
  } catch (...) {
    return {};
  }
}

std::string getExeText(const std::string& FilePath) {
  try {
    std::optional<TVerInfoRes> info = TVerInfoRes::Create(FilePath);
    // No version resource gives the empty text, while a resource with three empty strings gives
    // three "<Exe_Empty>" markers with "<FileInfo>" between them.
    if (!info) return {};
    return getExeDes(info->GetPreDefKeyString(TVerInfoType::viFileVersion)) + kFileInfoSplit +
           getExeDes(info->GetPreDefKeyString(TVerInfoType::viFileDescription)) + kFileInfoSplit +
           getExeDes(info->GetPreDefKeyString(TVerInfoType::viLegalCopyright));
  } catch (...) {
    return {};
  }
}

std::optional<std::string> getExeIconStream(const std::string& FilePath) {
  try {
    return ReadFirstExeIcon(FilePath);
  } catch (...) {
    return std::nullopt;
  }
}

std::string getMusicText(const std::string& FilePath) {
  if (core::MyFilePath::getExtName(FilePath) == "wma") return getWmaText(FilePath);
  return getMp3Text(FilePath);
}

std::string getMp3Text(const std::string& FilePath) {
  try {
    // A file that cannot be read gives the empty fields, as one without a trailer does.
    TMP3Info info(FilePath);
    info.GetMp3Info();
    return MusicText(info.title(), info.Artist(), info.Album(), info.Year());
  } catch (...) {
    return {};
  }
}

std::string getWmaText(const std::string& FilePath) {
  try {
    TWma_Tag tag;
    // The outcome of the read is not tested here: whatever fields the tag holds go to MusicText,
    // where empty ones become markers.
    tag.ReadFromFile(FilePath);
    return MusicText(tag.Title(), tag.Artist(), tag.AlbumTitle(), tag.Year());
  } catch (...) {
    return {};
  }
}

std::string getExcelValue(const std::string& Value) { return Value.empty() ? kExcelEmpty : Value; }
std::string getExeDes(const std::string& Value) { return Value.empty() ? kExeEmpty : Value; }
std::string getMusicDes(const std::string& Value) { return Value.empty() ? kMusicEmpty : Value; }

}  // namespace MyPreviewUtil

}  // namespace stow::restore::preview
