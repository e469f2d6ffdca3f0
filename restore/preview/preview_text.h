#pragma once
// The markers of the preview texts, which the preview window splits them at. Field texts
// are not escaped: a name or cell text holding a marker is split there by the reader.
namespace stow::restore::preview {

inline constexpr char kFileInfoSplit[] = "<FileInfo>";  // between the fields of one item
inline constexpr char kFileListSplit[] = "<FileList>";  // between archive entries
inline constexpr char kExcelRow[] = "<Excel_Row>";      // before each spreadsheet row
inline constexpr char kExcelCol[] = "<Excel_Col>";      // after each cell
inline constexpr char kExcelEmpty[] = "<Excel_Empty>";
inline constexpr char kExeEmpty[] = "<Exe_Empty>";
inline constexpr char kMusicEmpty[] = "<Music_Empty>";

}  // namespace stow::restore::preview
