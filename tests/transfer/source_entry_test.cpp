// What an entry path stands for on the user's side: links read as their target text and
// made as links, never followed or written through; special files never opened.
#include "transfer/source_entry.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "support/test_support.h"

namespace stow::transfer {
namespace {

namespace fs = std::filesystem;
using SourceEntryUtil::getEntryInfo;
using SourceEntryUtil::OpenEntry;
using SourceEntryUtil::PlaceLink;

// The tests build files, links and pipes in a fresh temporary folder, pass entry paths to the
// functions under test, and check the outcome mostly with plain POSIX and std::filesystem calls. A
// ".qx_link" ending asks for the link at the name before it, while ".qx_file" asks for a regular
// file whose own name already ends in a mark. Reading is covered first, then the refusal of
// entries whose kind has changed, then the making of links. kT0 serves both directions: as the
// time read from a link and as the time given to a new one.
constexpr std::time_t kT0 = 1700000001;  // an odd second

void Write(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// AT_SYMLINK_NOFOLLOW stamps the link itself; without it the target's time would change. A failed
// ASSERT leaves only this helper, so the calling test carries on.
void SetLinkTime(const std::string& path, std::time_t t) {
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Reads from offset 0 whatever the descriptor's position, up to 8192 bytes. A failed read gives an
// empty string, just as an empty file does.
std::string ReadFd(int fd) {
  std::string out(8192, '\0');
  const ssize_t n = ::pread(fd, out.data(), out.size(), 0);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

TEST(SourceEntry, LinkOpensAsItsTargetTextWithItsOwnTime) {
  test::TempDir dir;
  Write(dir.Sub("big.bin"), std::string(5000, 'x'));
  fs::create_symlink("big.bin", dir.Sub("l"));
  SetLinkTime(dir.Sub("l"), kT0);
  struct stat st{};
  const int fd = OpenEntry(dir.Sub("l.qx_link"), &st);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadFd(fd), "big.bin");  // the target's text, never the target's bytes
  ::close(fd);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // "big.bin" is 7 characters; following the link would give 5000.
  EXPECT_EQ(st.st_size, 7);
  EXPECT_EQ(st.st_mtim.tv_sec, kT0);
  int64_t size = 0;
  core::TDateTime time = 0;
  ASSERT_TRUE(getEntryInfo(dir.Sub("l.qx_link"), &size, &time));
  EXPECT_EQ(size, 7);
  EXPECT_EQ(time, core::UnixToDateTime(kT0, true));
  // A dangling link is data like any other.
  fs::create_symlink("/no/such/place", dir.Sub("d"));
  const int dangling = OpenEntry(dir.Sub("d.qx_link"));
  ASSERT_GE(dangling, 0);
  EXPECT_EQ(ReadFd(dangling), "/no/such/place");
  ::close(dangling);
}

TEST(SourceEntry, WhatStandsAtAnEntryNowIsTakenOnlyAsItsKind) {
  test::TempDir dir;
  Write(dir.Sub("secret"), "secret");
  Write(dir.Sub("plain.qx_link"), "a file named like a link's entry");
  struct Case {
    const char* name;
    std::function<void()> setup;
    const char* entry;
    const char* want;  // null: refused
  } cases[] = {
      {"a file", [&] { Write(dir.Sub("f"), "data"); }, "f", "data"},
      {"a file under the file mark", [] {}, "plain.qx_link.qx_file", "a file named like a link's entry"},
      {"a link where the file was", [&] { fs::create_symlink(dir.Sub("secret"), dir.Sub("g")); }, "g", nullptr},
      {"a pipe where the file was", [&] { ASSERT_EQ(::mkfifo(dir.Sub("p").c_str(), 0600), 0); }, "p", nullptr},
      {"a file where the link was", [&] { Write(dir.Sub("h"), "data"); }, "h.qx_link", nullptr},
      {"nothing", [] {}, "gone.qx_link", nullptr},
  };
  for (const auto& c : cases) {
    // All cases share one folder, so each setup uses a name of its own.
    c.setup();
    // A pipe must not hold the open: it is refused at once.
    const int fd = OpenEntry(dir.Sub(c.entry));
    // Must come before the content check, since comparing a string with a null pointer is
    // undefined.
    if (c.want == nullptr) {
      EXPECT_LT(fd, 0) << c.name;
      if (fd >= 0) ::close(fd);
      continue;
    }
    ASSERT_GE(fd, 0) << c.name;
    EXPECT_EQ(ReadFd(fd), c.want) << c.name;
    ::close(fd);
  }
}

TEST(SourceEntry, PlaceLinkReplacesWhatStandsThereWithoutWritingThroughIt) {
  test::TempDir dir;
  Write(dir.Sub("victim"), "untouched");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> setup;
  } cases[] = {
      {"nothing there", [](const std::string&) {}},
      {"a file there", [](const std::string& p) { Write(p, "old"); }},
      {"a link to another file there", [&](const std::string& p) { fs::create_symlink(dir.Sub("victim"), p); }},
      {"a pipe there", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Gives at0 to at3 and leaves n at 4 for the count below.
    const std::string path = dir.Sub("at" + std::to_string(n++));
    c.setup(path);
    ASSERT_TRUE(PlaceLink(path, "../dangling target", core::UnixToDateTime(kT0, true))) << c.name;
    struct stat st{};
    // lstat looks at the link itself; stat would fail because the target doesn't exist.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_mtim.tv_sec, kT0) << c.name;
    EXPECT_EQ(fs::read_symlink(path).string(), "../dangling target") << c.name;
  }
  // In the third case at2 pointed here, so a write through the link would show.
  EXPECT_EQ(Read(dir.Sub("victim")), "untouched");
  // Only the link is left: no temporary name stays behind.
  int entries = 0;
  // A hidden name weighs 100: four links and the victim make 5, while one dot-file left over would
  // make 105.
  for (const auto& e : fs::directory_iterator(dir.path())) entries += e.path().filename().string()[0] == '.' ? 100 : 1;
  EXPECT_EQ(entries, n + 1);
}

TEST(SourceEntry, PlaceLinkRefusesAFolderInItsPlaceAndTargetsNoLinkCanHave) {
  test::TempDir dir;
  fs::create_directories(dir.Sub("folder/inside"));
  EXPECT_FALSE(PlaceLink(dir.Sub("folder"), "t", core::UnixToDateTime(kT0, true)));
  EXPECT_TRUE(fs::is_directory(dir.Sub("folder/inside")));
  EXPECT_FALSE(PlaceLink(dir.Sub("empty"), "", core::UnixToDateTime(kT0, true)));
  // The explicit length keeps the nul inside the string; without it the target would be just "a",
  // which is valid.
  EXPECT_FALSE(PlaceLink(dir.Sub("nul"), std::string("a\0b", 3), core::UnixToDateTime(kT0, true)));
  // Linux's PATH_MAX of 4096 counts the ending nul, so 4095 characters is the longest target.
  EXPECT_FALSE(PlaceLink(dir.Sub("long"), std::string(4096, 'a'), core::UnixToDateTime(kT0, true)));
  EXPECT_TRUE(PlaceLink(dir.Sub("longest"), std::string(4095, 'a'), core::UnixToDateTime(kT0, true)));
  // symlink_status doesn't follow links, so even a dangling one left here would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Sub("empty"))));
}

}  // namespace
}  // namespace stow::transfer
