// The pack filter of a folder run: which add-file results wait in a pack and which are
// carried out on their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backup/apply_results.h"
#include "core/my_file_path.h"
#include "support/test_support.h"
#include "transfer/file_pack.h"

namespace stow::backup {
namespace {

namespace fs = std::filesystem;

// Packs separate entry names with "\": a file whose path below the item holds one travels
// on its own, whether the "\" is in its own name or in a folder's. The item's own path may
// hold one.
TEST(BackupPackage, FileWhoseNameHoldsABackslashIsNeverPacked) {
  test::TempDir dir;
  struct Case {
    const char* root;
    std::vector<std::string> packed, alone;
  } cases[] = {
      {"src", {"plain.txt", "sub/plain.txt"}, {"x\\y.txt", "p\\q/r.txt", "x/\\", "\\"}},
      {"s\\rc", {"plain.txt", "sub/plain.txt"}, {"x\\y.txt"}},
      {"only", {}, {"x\\y.txt", "tail\\"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    TBackupParamsData params;
    params.DesItemID = dir.Sub("des");
    params.SourcePath = dir.Sub(c.root);
    TBackupPackageHandler packs;
    packs.SetParams(params);
    for (const std::string& rel : c.alone) test::PutFile(params.SourcePath + "/" + rel, "small");
    for (const std::string& rel : c.packed) test::PutFile(params.SourcePath + "/" + rel, "small");
    // The names that would go alone come first: none of them may open a pack.
    std::vector<std::string> order = c.alone;
    order.insert(order.end(), c.packed.begin(), c.packed.end());
    for (const std::string& rel : order) {
      transfer::TScanResultAddFileInfo add(params.SourcePath + "/" + rel);
      add.SetFileSize(5, core::MyFileInfo::getFileLastWriteTime(add.SourceFilePath));  // as the scan read it
      bool taken = true;
      EXPECT_FALSE(packs.AddZipFile(&add, &taken)) << rel;
      EXPECT_EQ(taken, rel.find('\\') == std::string::npos) << rel;
    }
    std::unique_ptr<transfer::TScanResultAddZipInfo> pack = packs.getLastSendFile();
    if (c.packed.empty()) {
      EXPECT_FALSE(pack) << "no pack, not even an empty one, is sent";
      continue;
    }
    ASSERT_TRUE(pack);
    EXPECT_EQ(transfer::MyZipUtil::getPathList(pack->ZipStream), c.packed);
  }
}

}  // namespace
}  // namespace stow::backup
