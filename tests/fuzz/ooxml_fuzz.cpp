// A .docx or .xlsx from a stored file: the package, its relationships, the first page of
// the document and the first rows of the first sheet; the same bytes as a zip listing.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "restore/preview/excel_text.h"
#include "restore/preview/ooxml_package.h"
#include "restore/preview/word_text.h"
#include "restore/preview/zip_listing.h"

using namespace stow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    restore::preview::TOoxmlPackage package;
    if (package.OpenBytes(bytes)) restore::preview::ReadWordText(package);
  }
  {
    restore::preview::TOoxmlPackage package;
    if (package.OpenBytes(bytes)) restore::preview::ReadExcelText(package);
  }
  const std::string path = fuzz::ScratchDir() + "/listed.zip";
  fuzz::WriteFile(path, bytes);
  restore::preview::ReadZipListText(path);
  return 0;
}
