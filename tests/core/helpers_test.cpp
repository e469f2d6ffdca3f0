// The encryption suffix, destination ids, server names, small texts, special folders and
// folder-tree deletion.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/my_file_path.h"
#include "core/password_suffix.h"
#include "core/shared_helpers.h"
#include "core/system_path.h"
#include "support/test_support.h"

namespace stow::core {
namespace {

// The digest the suffix is cut from, taken here straight from OpenSSL over the byte string
// the password must turn into.
std::string Md5Hex(const std::string& bytes) {
  // EVP_MAX_MD_SIZE fits the longest digest OpenSSL makes; MD5 fills 16 bytes of it, and only the
  // first len bytes may be read.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr), 1);
  // Two digits for each possible byte and one more place for the closing zero; filling it with
  // zeros keeps the text ended wherever the loop stops.
  char hex[2 * EVP_MAX_MD_SIZE + 1] = {};
  // Each call writes two digits and a zero byte, hence the size 3; the next round starts on that
  // zero and overwrites it. Capitals match what EncodeMD5String returns.
  for (unsigned int i = 0; i < len; ++i) std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
  return hex;
}

// The suffix is ".e_" and the first three digits of the password's digest: "secret" gives 5EBE...,
// so ".e_5EB". An empty password gives an empty digest and no suffix, although MD5 of zero bytes
// does exist.
TEST(PasswordSuffix, DigestAndSuffix) {
  struct Case {
    const char* password;
    const char* md5;
    const char* ext;
  } cases[] = {
      {"secret", "5EF50BDFAEBA5BE9DABDC9804099A663", ".e_5EB"},
      {"", "", ""},
      {"abc", "900150983CD24FB0D6963F7D28E17F72", ".e_900"},
      // A character above 127 counts as one "?": "\xC3\xA9" (e acute) hashes like "?".
      {"\xC3\xA9", "D1457B72C3FB323A2671125AEF3EAB5D", ".e_D14"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MyEncrypt::EncodeMD5String(c.password), c.md5) << c.password;
    EXPECT_EQ(MyEncrypt::getPasswordExt(c.password), c.ext) << c.password;
  }
  EXPECT_EQ(MyEncrypt::EncodeMD5String("\xC3\xA9"), MyEncrypt::EncodeMD5String("?"));
  // This variant takes a digest that is already made and only cuts it, so "ABCDEF" is not hashed
  // again.
  EXPECT_EQ(MyEncrypt::getPasswordMD5Ext("ABCDEF"), ".e_ABC");
  EXPECT_EQ(MyEncrypt::getPasswordMD5Ext(""), "");
}

// Characters count as UTF-16 code units: one "?" for a character of the basic plane, two
// for one beyond it (a surrogate pair); each byte that starts no well-formed UTF-8
// sequence is one "?" of its own.
TEST(PasswordSuffix, CharactersCountAsUtf16Units) {
  // Some literals are written in two pieces because a hex escape takes in every hex digit after
  // it: "\x80b" in one piece would not be the byte 80 and a "b".
  struct Case {
    const char* name;
    std::string password;
    std::string bytes;  // what the digest must be taken over
  } cases[] = {
      {"ascii", "Passw0rd!", "Passw0rd!"},
      {"latin-1", "caf\xC3\xA9 \xC3\xBC", "caf? ?"},
      {"cjk", "\xE5\xAF\x86\xE7\xA0\x81", "??"},
      {"emoji", "\xF0\x9F\x94\x91", "??"},
      {"emoji between ascii", "a\xF0\x9F\x98\x80z", "a??z"},
      {"mixed", "K\xC3\xA9y\xE9\x8D\xB5\xF0\x9F\x94\x92.", "K?y???."},
      {"highest plane", "\xF4\x8F\xBF\xBF", "??"},
      {"stray continuation", "a\x80" "b", "a?b"},
      {"cut sequence", "a\xE5\xAF", "a??"},
      {"overlong slash", "\xC0\xAF", "??"},
      {"encoded surrogate", "\xED\xA0\x80", "???"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"lead byte then ascii", "\xC3" "A", "?A"},
  };
  for (const auto& c : cases) {
    std::string md5 = Md5Hex(c.bytes);
    EXPECT_EQ(MyEncrypt::EncodeMD5String(c.password), md5) << c.name;
    EXPECT_EQ(MyEncrypt::getPasswordExt(c.password), ".e_" + md5.substr(0, 3)) << c.name;
  }
  // Fixed anchors, so the table's digest helper is not the only witness.
  EXPECT_EQ(MyEncrypt::EncodeMD5String("\xF0\x9F\x94\x91"), "EA03FCB8C47822BCE772CF6C07D0EBBB");
  // The three digits come from the fixed digest above, so this check does not lean on Md5Hex
  // either.
  EXPECT_EQ(MyEncrypt::getPasswordExt("\xF0\x9F\x94\x91"), ".e_EA0");
  EXPECT_EQ(MyEncrypt::getPasswordExt(""), "");
}

// An id is the computer's id, a colon and the path. Splitting at the first colon lets a path hold
// more of them, as "/store/a:b" does, but it also means that the computer's id may hold none.
TEST(DestinationId, FirstColonSeparates) {
  std::string id = NetworkDesItemUtil::getDesItemID("K3B9Q2ZT", "/store/a:b");
  EXPECT_EQ(id, "K3B9Q2ZT:/store/a:b");
  EXPECT_EQ(NetworkDesItemUtil::getPcID(id), "K3B9Q2ZT");
  EXPECT_EQ(NetworkDesItemUtil::getCloudPath(id), "/store/a:b");
  // A Windows path brings its own colon after the drive letter; a split at the last colon would
  // give "K3B9Q2ZT:D" here.
  EXPECT_EQ(NetworkDesItemUtil::getPcID("K3B9Q2ZT:D:\\Store"), "K3B9Q2ZT");
  EXPECT_EQ(NetworkDesItemUtil::getCloudPath("K3B9Q2ZT:D:\\Store"), "D:\\Store");
  // Without a colon the whole text counts as the path and the computer's id is empty, so a caller
  // can tell the two forms apart.
  EXPECT_EQ(NetworkDesItemUtil::getPcID("nocolon"), "");
  EXPECT_EQ(NetworkDesItemUtil::getCloudPath("nocolon"), "nocolon");
  EXPECT_EQ(NetworkDesItemUtil::getDesItemShowName(id, "Bench"), "Bench ( /store/a:b )");
}

TEST(ServerName, ShowNameRoundTrips) {
  struct Case {
    const char* cloud;
    const char* ip;
  } cases[] = {{"Office", "10.0.0.7"}, {"My (old) cloud", "127.0.0.1"}, {"A (", "1.2.3.4"}};
  for (const auto& c : cases) {
    std::string show = MyServerUtil::getShowName(c.cloud, c.ip);
    EXPECT_EQ(MyServerUtil::getCloudName(show), c.cloud) << show;
    EXPECT_EQ(MyServerUtil::getIp(show), c.ip) << show;
  }
  EXPECT_EQ(MyServerUtil::getShowName("Office", "10.0.0.7"), "Office (10.0.0.7)");
  // A text with no address in brackets, or with nothing before the bracket, gives the fixed
  // default name instead of an empty one.
  EXPECT_EQ(MyServerUtil::getCloudName("10.0.0.7"), "Rozov Ori");
  EXPECT_EQ(MyServerUtil::getCloudName(" (10.0.0.7)"), "Rozov Ori");
  // A bare address is accepted as a show name too and comes back whole.
  EXPECT_EQ(MyServerUtil::getIp("10.0.0.7"), "10.0.0.7");
}

// The address check is loose. It refuses a second "@" and an empty side, and wants a dot with
// something on both sides after the "@"; "a@b.." passes because the second dot counts as that
// something, and "x.org" passes with no "@" at all.
TEST(SmallTexts, EmailHintsAndBooleans) {
  struct Case {
    const char* addr;
    bool valid;
  } cases[] = {
      {"a@b.com", true},  {"", false},       {"a@@b.com", false}, {"a@b@c.com", false},
      {"@b.com", false},  {"a@", false},     {"a@bc", false},     {"a@.bc", false},
      {"a@bc.", false},   {"x.org", true},   {"a@b.c", true},     {"a@b..", true},
  };
  for (const auto& c : cases) EXPECT_EQ(MyEmail::IsVaildEmailAddr(c.addr), c.valid) << c.addr;

  EXPECT_EQ(MyHtmlHintShowStr::getHintRow("Size", "1 KB"),
            "<font color=\"#3568BB\"><b> Size </b></font>: 1 KB");
  EXPECT_EQ(MyHtmlHintShowStr::getHintRowNext("Size", "1 KB"),
            "<font color=\"#3568BB\"><b> Size </b></font>: 1 KB<br />");
  // The break stands between items and not after the last, unlike getHintRowNext, which ends its
  // row with one so that another can follow.
  EXPECT_EQ(MyHtmlHintShowStr::getStrListHint({"a", "b", "c"}), "a<br />b<br />c");
  // Names are text, not markup.
  EXPECT_EQ(MyHtmlHintShowStr::getHintRow("Name", "<b>x&y\""),
            "<font color=\"#3568BB\"><b> Name </b></font>: &lt;b&gt;x&amp;y&quot;");
  EXPECT_EQ(MyHtmlHintShowStr::getStrListHint({"<i>", "a&b"}), "&lt;i&gt;<br />a&amp;b");
  EXPECT_EQ(MyBoolean::getBooleanStr(true), "Yes");
  EXPECT_EQ(MyBoolean::getBooleanStr(false), "No");
}

// HOME and XDG_CONFIG_HOME both point into the temporary folder, so the answers depend on what the
// test puts there and not on the account that runs it.
TEST(SpecialFolders, XdgUserDirectories) {
  test::TempDir dir;
  test::ScopedEnv home("HOME", dir.path());
  test::ScopedEnv config("XDG_CONFIG_HOME", dir.Sub("cfg"));
  test::ScopedEnv no_desk("XDG_DESKTOP_DIR");
  test::ScopedEnv no_doc("XDG_DOCUMENTS_DIR");
  // The cfg folder does not exist yet, so the plain names below HOME are the fallback.
  EXPECT_EQ(MySystemPath::getDesktop(), dir.Sub("Desktop"));
  EXPECT_EQ(MySystemPath::getMyDoc(), dir.Sub("Documents"));
  ::mkdir(dir.Sub("cfg").c_str(), 0700);
  test::WriteFile(dir.Sub("cfg/user-dirs.dirs"),
                  "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  // The same call now gives another answer, so the file must be read again after it appears. $HOME
  // in it is expanded, while "/srv/docs" is taken as it stands.
  EXPECT_EQ(MySystemPath::getDesktop(), dir.Sub("Schreibtisch"));
  EXPECT_EQ(MyFilePath::getDesklopPath(), dir.Sub("Schreibtisch"));
  EXPECT_EQ(MySystemPath::getMyDoc(), "/srv/docs");
}

TEST(FolderDelete, RemovesTreeButNeverFollowsLinks) {
  test::TempDir dir;
  std::string outside = dir.Sub("outside");
  ::mkdir(outside.c_str(), 0700);
  test::WriteFile(outside + "/keep.txt", "keep");
  std::string tree = dir.Sub("tree");
  ::mkdir(tree.c_str(), 0700);
  ::mkdir((tree + "/sub").c_str(), 0700);
  ::mkdir((tree + "/sub/deeper").c_str(), 0700);
  test::WriteFile(tree + "/a.txt", "a");
  test::WriteFile(tree + "/sub/deeper/b.txt", "b");
  ::symlink(outside.c_str(), (tree + "/sub/dirlink").c_str());
  ::symlink((outside + "/keep.txt").c_str(), (tree + "/filelink").c_str());

  // The tree now holds a link to a folder and a link to a file, both leading outside it; the links
  // have to go while their targets stay.
  TFolderDeleteHandle(tree).Update();
  struct stat st;
  // A result other than 0 means that the name is gone.
  EXPECT_NE(::lstat(tree.c_str(), &st), 0);
  EXPECT_EQ(test::ReadFile(outside + "/keep.txt"), "keep");

  // A link given as the folder itself goes as a link.
  ::symlink(outside.c_str(), dir.Sub("toplink").c_str());
  TFolderDeleteHandle(dir.Sub("toplink")).Update();
  // lstat looks at the link itself. With stat, a link left behind whose target had been deleted
  // would look just like a link that was removed.
  EXPECT_NE(::lstat(dir.Sub("toplink").c_str(), &st), 0);
  EXPECT_EQ(test::ReadFile(outside + "/keep.txt"), "keep");
}

// Allows one deletion and then refuses, while counting how often the handler asks.
class StopAfterOne : public TFolderDeleteHandle {
 public:
  using TFolderDeleteHandle::TFolderDeleteHandle;
  int asked = 0;

 protected:
  // The count is compared before it is raised: the first call sees 0 and says yes, the second sees
  // 1 and says no.
  bool CheckNextDelete() override { return asked++ < 1; }
};

TEST(FolderDelete, StoppedDeleteLeavesFolderInPlace) {
  test::TempDir dir;
  std::string tree = dir.Sub("tree");
  ::mkdir(tree.c_str(), 0700);
  for (const char* n : {"/1", "/2", "/3"}) test::WriteFile(tree + n, "x");
  StopAfterOne h(tree);
  h.Update();
  // Three files and a single yes must leave something behind, and the folder itself has to stay
  // with it.
  EXPECT_TRUE(MyFilePath::getHasChild(tree));
  // One yes and one no make two questions; a third would mean that the handler went on after being
  // told to stop.
  EXPECT_EQ(h.asked, 2);
}

}  // namespace
}  // namespace stow::core
