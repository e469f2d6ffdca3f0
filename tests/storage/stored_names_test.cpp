#include "storage/stored_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/my_file_path.h"
#include "core/xml_state.h"
#include "storage/cloud_registry.h"
#include "support/test_support.h"

namespace stow::storage {
namespace {
namespace fs = std::filesystem;

constexpr char kOwner[] = "AAAAAAAA";

// An earlier build's item that no completed run registered: whether its names carry an
// encryption suffix is read from the files themselves, so that "x.qx_link.e_0A9" (a person's
// own file) is renamed as an encrypted item's and never read as a link afterwards.
class StoredNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.Sub("data"));
    core::MyXmlUtil::LoadXml();
    CreateMyCloudInfo();
  }
  void TearDown() override {
    FreeMyCloudInfo();
    core::MyXmlUtil::FreeXml();
  }
  std::string Stored(const std::string& path) const {
    return core::MyFilePath::getCloudFilePath(dir_.Sub("store"), kOwner, path);
  }
  std::set<std::string> Names(const std::string& path) const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(Stored(path))) out.insert(e.path().filename().string());
    return out;
  }

  test::TempDir dir_;
  test::ScopedEnv env_{"STOWHAVEN_DATA_DIR", dir_.Sub("data")};
};

TEST_F(StoredNamesTest, AnUnregisteredItemIsRenamedAsItsNamesShowItWasStored) {
  const std::string mark = core::MyFilePath::kFileMark;
  struct Case {
    const char* name;
    std::set<std::string> before, after;
  } cases[] = {
      {"encrypted", {"old.qx_link.e_0A9", "rep.txt.e_0A9"}, {"old.qx_link" + mark + ".e_0A9", "rep.txt.e_0A9"}},
      {"plain", {"old.qx_link", "rep.txt.e_0A9"}, {"old.qx_link" + mark, "rep.txt.e_0A9"}},
      {"plain, two suffixes", {"old.qx_link.e_0A9", "rep.txt.e_0B1"}, {"old.qx_link.e_0A9", "rep.txt.e_0B1"}},
  };
  for (const Case& c : cases) {
    const std::string path = std::string("/home/u/") + c.name;
    fs::create_directories(Stored(path));
    for (const std::string& n : c.before) test::WriteFile(Stored(path) + "/" + n, n);
    ASSERT_TRUE(StoredNamesUtil::EnsureItemNames(dir_.Sub("store"), kOwner, path)) << c.name;
    EXPECT_EQ(Names(path), c.after) << c.name;
  }
}

}  // namespace
}  // namespace stow::storage
