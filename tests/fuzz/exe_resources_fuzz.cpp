// Windows executables as the preview reads them: the version details and the first icon,
// from bytes that may be anything. The icon that comes out must be a well-formed one-image
// icon file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "restore/preview/exe_icon.h"
#include "restore/preview/version_info.h"

using namespace stow::restore::preview;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryByteSource source(std::string_view(reinterpret_cast<const char*>(data), size));

  if (auto info = TVerInfoRes::Create(source)) {
    for (int k = 0; k <= static_cast<int>(TVerInfoType::viComments); ++k)
      info->GetPreDefKeyString(static_cast<TVerInfoType>(k));
    info->GetUserDefKeyString("PrivateBuild");
    info->GetFileVersion();
    info->GetProductVersion();
    info->GetFileOS();
    if (info->FileFlags().size() > 4) std::abort();
  }

  if (auto ico = ReadFirstExeIcon(source)) {
    if (ico->size() < 22 || ico->size() > 22 + kMaxExeIconImage) std::abort();
    if (ReadLe16(*ico, 0) != 0 || ReadLe16(*ico, 2) != 1 || ReadLe16(*ico, 4) != 1) std::abort();
    if (ReadLe32(*ico, 14) != ico->size() - 22 || ReadLe32(*ico, 18) != 22) std::abort();
  }
  return 0;
}
