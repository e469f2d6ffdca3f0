// A removed restore job takes its partial files with it, and nothing else: not the user's
// files, not what lies behind a link, not the partial files of the jobs that remain.
#include "restore/state/restore_partial.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "restore/restore_ops_fixture.h"
#include "transfer/local_copy.h"

namespace stow::restore {
namespace {

namespace fs = std::filesystem;

class RestorePartialTest : public test::RestoreOpsTest {
 protected:
  void SetUp() override {
    test::RestoreOpsTest::SetUp();
    root_ = dir_.Sub("zone");
    fs::create_directories(root_);
  }
  std::string Put(const std::string& rel, const std::string& data = "x") {
    const std::string path = root_ + "/" + rel;
    fs::create_directories(fs::path(path).parent_path());
    test::WriteFile(path, data);
    return path;
  }
  // Every entry below the zone (links as links), with file bytes.
  std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
      const std::string rel = fs::relative(it->path(), root_).string();
      if (it->is_symlink())
        out[rel] = "link";
      else if (it->is_directory())
        out[rel] = "dir";
      else
        out[rel] = test::ReadFile(it->path().string());
    }
    return out;
  }
  void AddJob(const std::string& path, const std::string& save, bool is_file) {
    TRestoreDownAddParams p = Job(path, "/dest");
    p.SavePath = save;
    p.IsFile = is_file;
    RestoreDownUserApi::AddLocalItem(p);
  }
  void RemoveJob(const std::string& path) { RestoreDownUserApi::RemoveItem(path, kMyComputer, "/dest"); }

  std::string root_;
};

TEST_F(RestorePartialTest, ARemovedFolderJobLeavesNoPartialFileAndNothingElseRemoved) {
  Put("save/a.txt.qx_part");
  Put("save/deep/er/b.bin.qx_part");
  Put("save/kept.txt", "mine");
  Put("save/.qx_part", "a bare suffix is no partial name");
  Put("save/kept.qx_partial", "mine too");
  Put("outside/c.bin.qx_part", "not below the job");
  // Links lead out of the save folder: neither the link nor what it points at goes.
  fs::create_symlink(root_ + "/outside/c.bin.qx_part", root_ + "/save/link.qx_part");
  fs::create_symlink(root_ + "/outside", root_ + "/save/linked-folder");
  // The targets of jobs that stay.
  Put("save/other/d.bin.qx_part", "another folder job's");
  Put("save/single.bin.qx_part", "another file job's");
  AddJob("/docs", root_ + "/save/", false);
  AddJob("/other", root_ + "/save/other", false);
  AddJob("/single.bin", root_ + "/save/single.bin", true);

  auto expected = Snapshot();
  expected.erase("save/a.txt.qx_part");
  expected.erase("save/deep/er/b.bin.qx_part");
  RemoveJob("/docs");
  EXPECT_EQ(Snapshot(), expected);
  EXPECT_FALSE(RestoreDownInfoReadUtil::ReadIsEnable("/docs", kMyComputer, "/dest"));
}

TEST_F(RestorePartialTest, ARemovedFileJobRemovesOnlyItsOwnPartialFile) {
  // A name as long as a name can be has a shorter partial name.
  const std::string longest(255, 'l');
  for (const std::string name : {std::string("one.bin"), longest}) {
    SCOPED_TRACE(name.size());
    const std::string save = root_ + "/save/" + name;
    const std::string partial = transfer::CopyFileUtil::getPartialPath(save);
    Put("save/" + partial.substr(partial.rfind('/') + 1));
    Put("save/" + name, "the old whole file");
    Put("save/two.bin.qx_part");
    AddJob("/" + name, save, true);
    auto expected = Snapshot();
    ASSERT_EQ(expected.erase("save/" + partial.substr(partial.rfind('/') + 1)), 1u);
    RemoveJob("/" + name);
    EXPECT_EQ(Snapshot(), expected);
  }
}

// Another job saving into the same folder, or one above it, may own any partial file there.
TEST_F(RestorePartialTest, PartialFilesSharedWithAJobAboveStay) {
  Put("save/sub/a.txt.qx_part");
  AddJob("/all", root_ + "/save", false);
  AddJob("/sub", root_ + "/save/sub", false);
  AddJob("/same", root_ + "/save/sub", false);
  const auto before = Snapshot();
  RemoveJob("/sub");
  EXPECT_EQ(Snapshot(), before);
  RemoveJob("/all");
  EXPECT_EQ(Snapshot(), before) << "the job saving into the same folder remains";
  RemoveJob("/same");
  EXPECT_EQ(Snapshot().count("save/sub/a.txt.qx_part"), 0u);
}

TEST_F(RestorePartialTest, RemovingAnUnknownJobTouchesNothing) {
  Put("save/a.txt.qx_part");
  AddJob("/docs", root_ + "/save", false);
  const auto before = Snapshot();
  RestoreDownUserApi::RemoveItem("/docs", kMyComputer, "/elsewhere");
  EXPECT_EQ(Snapshot(), before);
}

}  // namespace
}  // namespace stow::restore
