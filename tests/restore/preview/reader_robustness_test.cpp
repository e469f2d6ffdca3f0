// Every fixture, cut at each 64-byte step and with seeded byte flips, goes through every
// reader from a file: nothing may crash, read outside a buffer or hang (the sanitizer run
// of the suite checks the first two, the test's time limit the last).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "restore/preview/exe_icon.h"
#include "restore/preview/mp3_id3v1.h"
#include "restore/preview/version_info.h"
#include "restore/preview/wma_tag.h"
#include "support/preview_fixtures.h"
#include "support/test_support.h"

namespace stow::test {
namespace {

using namespace restore::preview;

constexpr int kFlipVariants = 150;

struct Fixture {
  const char* name;
  std::string bytes;
};

std::vector<Fixture> Fixtures() {
  return {
      {"exe", TestExe()},
      {"exe without resources", TestExeWithoutResources()},
      {"64-bit exe", MakePe({{16, 1, 0x409, VersionResource({})},
                             {14, 1, 0x409, IconGroup({{32, 1}})},
                             {3, 1, 0x409, IconImage(32)}},
                            /*pe32plus=*/true)},
      {"mp3", TestMp3()},
      {"mp3 without tag", TestMp3WithoutTag()},
      {"wma", TestWma()},
  };
}

// Runs every reader over the file and touches what it returns.
size_t ReadAll(const std::string& path) {
  size_t seen = 0;
  if (auto info = TVerInfoRes::Create(path)) {
    for (int k = 0; k <= static_cast<int>(TVerInfoType::viComments); ++k)
      seen += info->GetPreDefKeyString(static_cast<TVerInfoType>(k)).size();
    seen += info->GetFileVersion().size() + info->GetProductVersion().size() + info->GetFileOS().size() +
            info->FileFlags().size();
  }
  if (auto ico = ReadFirstExeIcon(path)) seen += ico->size();
  TMP3Info mp3(path);
  if (mp3.GetMp3Info()) seen += mp3.title().size() + mp3.Artist().size() + mp3.Album().size() + mp3.Year().size();
  TWma_Tag wma;
  if (wma.ReadFromFile(path))
    seen += wma.Title().size() + wma.Artist().size() + wma.AlbumTitle().size() + wma.Year().size() +
            wma.TrackNumber().size();
  return seen;
}

TEST(ReaderRobustness, FixturesCutAtEvery64Bytes) {
  TempDir dir;
  const std::string path = dir.Sub("f");
  for (const Fixture& f : Fixtures()) {
    for (size_t size = 0; size < f.bytes.size(); size += 64) {
      SCOPED_TRACE(std::string(f.name) + " cut at " + std::to_string(size));
      WriteFile(path, f.bytes.substr(0, size));
      ReadAll(path);
    }
    WriteFile(path, f.bytes.substr(0, f.bytes.size() - 1));
    ReadAll(path);
  }
}

TEST(ReaderRobustness, FixturesWithSeededByteFlips) {
  TempDir dir;
  const std::string path = dir.Sub("f");
  for (const Fixture& f : Fixtures()) {
    for (int seed = 0; seed < kFlipVariants; ++seed) {
      std::mt19937 rng(static_cast<uint32_t>(seed));
      std::string bytes = f.bytes;
      const int flips = 1 + seed % 4;
      for (int i = 0; i < flips; ++i) {
        // Half of the flips land in the first 1.5 KiB, where the headers and directories are.
        const size_t span = (i % 2 == 0) ? std::min<size_t>(bytes.size(), 0x600) : bytes.size();
        bytes[rng() % span] = static_cast<char>(rng());
      }
      SCOPED_TRACE(std::string(f.name) + " flip seed " + std::to_string(seed));
      WriteFile(path, bytes);
      ReadAll(path);
    }
  }
}

// A pipe at the path would block a plain open until a writer came; a reader must not wait.
TEST(ReaderRobustness, PipeAtThePathGivesEmptyValuesAtOnce) {
  TempDir dir;
  const std::string path = dir.Sub("pipe.exe");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(ReadAll(path), 0u);
}

// Only the pieces a reader needs are read: a file of several GiB (sparse, so the test stays
// cheap) is no harder than a small one, and no buffer of its size is ever made.
TEST(ReaderRobustness, HugeFileIsReadInPieces) {
  TempDir dir;
  const std::string path = dir.Sub("huge");
  const off_t huge = off_t{6} << 30;
  const std::string exe = TestExe();
  const std::string mp3 = TestMp3();
  const std::string trailer = mp3.substr(mp3.size() - 128);
  WriteFile(path, exe);
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const bool sparse = ::ftruncate(fd, huge) == 0 &&
                      ::pwrite(fd, trailer.data(), trailer.size(), huge) == static_cast<ssize_t>(trailer.size());
  ::close(fd);
  if (!sparse) GTEST_SKIP() << "no sparse file of 6 GiB here";

  auto info = TVerInfoRes::Create(path);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->GetFileVersion(), "2.3.4.5");
  EXPECT_TRUE(ReadFirstExeIcon(path));
  TMP3Info tag(path);
  ASSERT_TRUE(tag.GetMp3Info());
  EXPECT_EQ(tag.title(), "Blue Song");
}

}  // namespace
}  // namespace stow::test
