// A small-file pack received by the storage side (line "27"), unpacked below the item's
// stored folder.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "storage/cloud_pack.h"

using namespace stow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string pack(reinterpret_cast<const char*>(data), size);
  const std::string root = fuzz::ScratchDir() + "/cloudpack";
  const std::string save = root + "/save";
  fuzz::ResetDir(root);
  fuzz::ResetDir(save + "/d");
  fuzz::WriteFile(save + "/d/old.txt", "stored copy");
  storage::TUncompressZipStreamHandle(pack, save, nullptr).Update();
  fuzz::CheckOnlyChild(root, "save");
  return 0;
}
