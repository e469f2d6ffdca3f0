/*
 * Checks TIniFile on real files in a temporary folder. Values are mostly written by one object and
 * read by a second, so that what is compared has been through the disk. The inner braces matter:
 * several tests never call UpdateFile and rely on the changes being stored by the time the writing
 * object is destroyed.
 */
#include "core/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_support.h"

namespace stow::core {
namespace {

TEST(TIniFile, ValuesRoundTripThroughTheFile) {
  test::TempDir dir;
  const std::string f = dir.Sub("MyConfig.dat");
  {
    TIniFile ini(f);
    ini.WriteString("Stowhaven", "ComputerID", "ABC");
    ini.WriteInteger("Form", "Left", -12);
    ini.WriteBool("Form", "Max", true);
    ini.WriteString("Form", "Title", "a=b; [c]");
    EXPECT_TRUE(ini.UpdateFile());
  }
  struct stat st;
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TIniFile ini(f);
  EXPECT_EQ(ini.ReadString("stowhaven", "COMPUTERID", ""), "ABC");  // names ignore letter case
  EXPECT_EQ(ini.ReadInteger("Form", "Left", 0), -12);
  EXPECT_TRUE(ini.ReadBool("Form", "Max", false));
  EXPECT_EQ(ini.ReadString("Form", "Title", ""), "a=b; [c]");
  EXPECT_EQ(ini.ReadString("Form", "Missing", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadSection("Form"), (std::vector<std::string>{"Left", "Max", "Title"}));
}

TEST(TIniFile, HandWrittenFileIsReadLikeAWindowsProfileFile) {
  test::TempDir dir;
  const std::string f = dir.Sub("x.ini");
  test::WriteFile(f,
                  "; comment\r\norphan=1\r\n[S]\r\n  Key = spaced value  \r\nkey=second\r\nNum=0x1F\r\n"
                  "Bad=12z\r\nTrue=-3\r\n[Other]\r\nNum=7\r\n");
  // Blanks around names and values are dropped, and a key before the first section belongs to
  // none. 0x1F is read as 31, "12z" is no number and gives the default, and -3 is true because it
  // is not 0.
  TIniFile ini(f);
  EXPECT_EQ(ini.ReadString("S", "Key", ""), "spaced value");  // the first of two wins
  EXPECT_EQ(ini.ReadInteger("S", "Num", 0), 31);
  EXPECT_EQ(ini.ReadInteger("S", "Bad", 5), 5);
  EXPECT_TRUE(ini.ReadBool("S", "True", false));
  EXPECT_FALSE(ini.ValueExists("S", "orphan"));
  EXPECT_EQ(ini.ReadInteger("Other", "Num", 0), 7);
}

TEST(TIniFile, LineBreaksInValuesCannotAddKeys) {
  test::TempDir dir;
  const std::string f = dir.Sub("x.ini");
  {
    TIniFile ini(f);
    ini.WriteString("S", "Name", "x\n[Stowhaven]\nComputerID=EVIL0001");
    ini.WriteString("S", "K=ey\nZ", "v");
  }
  TIniFile ini(f);
  EXPECT_FALSE(ini.SectionExists("Stowhaven"));
  // Each line break is written as a blank, so the text stays one value and opens no section.
  EXPECT_EQ(ini.ReadString("S", "Name", ""), "x [Stowhaven] ComputerID=EVIL0001");
  // The odd key with "=" and a line break must also end up as one key and no more.
  EXPECT_EQ(ini.ReadSection("S").size(), 2u);
}

TEST(TIniFile, EraseAndDelete) {
  test::TempDir dir;
  const std::string f = dir.Sub("x.ini");
  {
    TIniFile ini(f);
    ini.WriteString("A", "k1", "1");
    ini.WriteString("A", "k2", "2");
    ini.WriteString("B", "k", "3");
  }
  {
    TIniFile ini(f);
    // Deleting ignores letter case as reading does: "K1" removes k1, and "b" removes section B.
    ini.DeleteKey("A", "K1");
    ini.EraseSection("b");
  }
  TIniFile ini(f);
  EXPECT_FALSE(ini.ValueExists("A", "k1"));
  EXPECT_TRUE(ini.ValueExists("A", "k2"));
  EXPECT_FALSE(ini.SectionExists("B"));
}

TEST(TIniFile, TwoWritersOnOneFileKeepEachOthersKeys) {
  test::TempDir dir;
  const std::string f = dir.Sub("MyConfig.dat");
  TIniFile settings(f);  // opened first, as the settings window is
  {
    TIniFile id(f);
    id.WriteString("Stowhaven", "ComputerID", "ENCIPHERED");
  }
  // This object loaded the file before the id was written. Its update may therefore store only its
  // own change; writing back all it had loaded would lose the ComputerID.
  settings.WriteBool("Application", "RunAtStart", true);
  ASSERT_TRUE(settings.UpdateFile());
  TIniFile ini(f);
  EXPECT_EQ(ini.ReadString("Stowhaven", "ComputerID", ""), "ENCIPHERED");
  EXPECT_TRUE(ini.ReadBool("Application", "RunAtStart", false));
}

}  // namespace
}  // namespace stow::core
