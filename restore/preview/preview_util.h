#pragma once
// The preview builders: one stored file, given by its full path on the computer that
// holds it, turned into a preview text or stream. The local preview reader and the
// storage side's answers to preview requests call the same builders, so a preview looks
// the same from both. Builders keep no state, take no lock, and never throw: a failure
// gives the empty text, the text built so far, or no stream, as each says. Streams are
// the bytes themselves.
//
// The kind tests look at the extension only (lower-cased, without the dot).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/preview_point.h"
#include "restore/preview/rar.h"

namespace stow::restore::preview {

// Makes the JPEG thumbnail of a picture file, or nothing. Installed by the programs (it
// needs the image library); without one there is no thumbnail.
using TPreviewPictureBuilder = std::function<std::optional<std::string>(const std::string& FilePath)>;

using platform::TInputParams;
using platform::TOutputParams;

namespace MyPictureUtil {
using platform::MyPictureUtil::FindPreviewPoint;
// wmf, emf, ico, tiff, tif, png, jpeg, jpg, gif, bmp.
bool getIsPictureFile(const std::string& FilePath);
// The installed builder's thumbnail (fitted into 464 x 312); nothing without a builder,
// or when it fails or throws.
std::optional<std::string> getPreviewStream(const std::string& FilePath);
// May be called at any time from any thread; an empty function removes the builder.
void SetPreviewPictureBuilder(TPreviewPictureBuilder Builder);
}  // namespace MyPictureUtil

namespace MyPreviewUtil {
// A text preview holds the whole file; larger ones are refused.
inline constexpr int64_t kMaxTextPreviewSize = 1048576;

bool getIsDocFile(const std::string& FilePath);       // doc, docx
bool getIsExcelFile(const std::string& FilePath);     // xls, xlsx
bool getIsCompressFile(const std::string& FilePath);  // zip, rar
bool getIsRarFile(const std::string& FilePath);       // rar
bool getIsExeFile(const std::string& FilePath);       // exe
bool getIsMusicFile(const std::string& FilePath);     // wma, mp3

// True for an existing regular file of at most kMaxTextPreviewSize bytes.
bool getIsTextPreview(const std::string& FilePath);
// The file's bytes unchanged; nothing when it is missing, not a regular file, or holds
// more than kMaxTextPreviewSize bytes when read (it may have grown since the test).
std::optional<std::string> getTextPreview(const std::string& FilePath);

// The first page of a .docx (see word_text.h); empty for what is no such package, a
// legacy .doc included.
std::string getWordText(const std::string& FilePath);
// The table of an .xlsx's first sheet (see excel_text.h); empty for what is no such
// package, a legacy .xls included.
std::string getExcelText(const std::string& FilePath);
// "zip" to getZipText, any other extension to getRarText.
std::string getCompressText(const std::string& FilePath);
// See zip_listing.h.
std::string getZipText(const std::string& FilePath);
// The top-level entries of a rar archive in the same form, through the archive library
// (see rar_file_list.h); empty when the library is missing (one log line, nothing is
// downloaded).
std::string getRarText(const std::string& FilePath);
// File version "<FileInfo>" description "<FileInfo>" copyright, an empty one
// "<Exe_Empty>"; empty when the file has no version resource.
std::string getExeText(const std::string& FilePath);
// The icon file image of the executable's first icon; nothing when it has none.
std::optional<std::string> getExeIconStream(const std::string& FilePath);
// Title "<FileInfo>" artist "<FileInfo>" album "<FileInfo>" year, an empty one
// "<Music_Empty>": "wma" through the ASF reader, any other extension the ID3v1 reader.
std::string getMusicText(const std::string& FilePath);
std::string getMp3Text(const std::string& FilePath);
std::string getWmaText(const std::string& FilePath);

// An empty value becomes its kind's marker.
std::string getExcelValue(const std::string& Value);
std::string getExeDes(const std::string& Value);
std::string getMusicDes(const std::string& Value);

// getRarDllPath and DownloadRarDll: rar.h.
}  // namespace MyPreviewUtil

}  // namespace stow::restore::preview
