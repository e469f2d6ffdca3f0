// A pack (zip archive) from a peer unpacked into a folder, without and with the bounds and
// folder creation of the storage side, and its entry list.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "transfer/file_pack.h"

using namespace stow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string pack(reinterpret_cast<const char*>(data), size);
  const std::string root = fuzz::ScratchDir() + "/pack";
  const std::string save = root + "/save";
  for (bool bounded : {false, true}) {
    fuzz::ResetDir(root);
    fuzz::ResetDir(save + "/d");
    transfer::TFileUnpackHandle unpack(pack);
    transfer::TFileUnpackOperator op;
    unpack.SetSavePath(save);
    unpack.SetFileUnpackOperator(&op);
    if (bounded) {
      unpack.SetLimits(20, 4096, 16384);
      unpack.SetIsCreateFolders(true);
    }
    unpack.Update();
    op.ReadCompletedSpace();
    fuzz::CheckOnlyChild(root, "save");
  }
  transfer::MyZipUtil::getPathList(pack);
  return 0;
}
