#pragma once
// The preview table of an .xlsx: the column count of the first sheet's used range (at
// most 5), then its first rows (at most 30), each "<Excel_Row>" followed by every cell's
// text and "<Excel_Col>", an empty cell "<Excel_Empty>". The used range only gives the
// counts: the cells are read from A1, as the spreadsheet program's Cells(row, column)
// counts them, wherever the used range begins.
//
// The first sheet is the first in the workbook's sheet list (found through the
// workbook's relationships). Cell texts: shared and inline strings as stored; numbers in
// their shortest form of up to 15 significant digits ("5", "0.1"); truth values "True"
// and "False"; anything else (errors, formula strings) as stored. Dates are numbers in
// the file and are shown as such.
#include <cstddef>
#include <string>

namespace stow::restore::preview {

class TOoxmlPackage;

inline constexpr int kMaxExcelColumns = 5;
inline constexpr int kMaxExcelRows = 30;
// The spreadsheet program's own limit of a cell's text.
inline constexpr size_t kMaxExcelCellText = 32767;

// Never throws; empty when the package holds no readable sheet.
std::string ReadExcelText(TOoxmlPackage& Package);

}  // namespace stow::restore::preview
