/*
 * Checks how folder listings, single-file lookups and lists of deleted editions pass between an
 * asking side and a storage side. Many tests build a temporary tree, run a find handle on one end
 * of a socket pair and the matching access handle on the other, then inspect what the find handle
 * took in. Others stay with text alone: tables are written out, parsed back and written again, or
 * a damaged text goes straight to the parser. The storage side has to read a request's lines in
 * the order the asker sends them, so AnswerListing and the lambdas for requests "0" and "20" spell
 * that order out.
 */
#include "transfer/remote_find.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/list_name.h"
#include "core/msg_base.h"
#include "core/my_file_path.h"
#include "core/shared_helpers.h"
#include "network/socket_util.h"
#include "support/test_support.h"
#include "transfer/file_mode.h"
#include "transfer/transfer_test_util.h"

namespace stow::transfer {
namespace {
namespace fs = std::filesystem;
namespace Sock = network::MySocketUtil;
using test::MakeSocketPair;
using test::RunBoth;

// A fixed Unix time in whole seconds, given to the files made by MakeFile so that listings can be
// compared as exact strings.
constexpr std::time_t kTime = 1577934246;

// The time is set last, since writing the data would move the modification time to now. Parent
// folders are created on the way, which lets tests build a tree just by naming its files.
void MakeFile(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  test::WriteFile(path, data);
  core::MyFileSetTime::SetTime(path, core::UnixToDateTime(kTime, true));
}

// Uses the same conversion as MakeFile, so expected listings hold the right time text without
// spelling out its format here.
std::string TimeText() { return core::MyRegionUtil::ReadRemoteTimeStr(core::UnixToDateTime(kTime, true)); }

// Writes two tables as one listing text: the folder half, then <t>, then the file half. Tests also
// use it to compare tables, by comparing their texts.
std::string Full(const TScanFileHash& files, const TScanFolderHash& folders) {
  TGetNetworkFullFolderResultStrHandle text;
  text.SetFileHash(&files);
  text.SetFolderHash(&folders);
  return text.get();
}

// The storage side's part of request "1": the dispatcher's reads, then the access handle.
void AnswerListing(platform::TcpSocket* s, const core::TFileEditionHash* editions = nullptr) {
  // The reads below consume the request in sending order: number, path, a bool, the deep line, the
  // filter flag. Swapping two of them would hand a line to the wrong reader.
  EXPECT_EQ(Sock::RevData(s, 5), "1");
  // The path of a listing request comes in a line form that FromLine turns back into a path; the
  // lambdas for requests "0" and "20" use the received path as it is.
  std::string path = core::ListNameUtil::FromLine(Sock::RevData(s, 5));
  // The value is not needed here, but it has to be taken off the socket before the deep line can
  // be read.
  Sock::RevBoolData(s);
  TNetworkFolderAccessFindHandle access(path);
  access.SetTcpSocket(s);
  bool modes = false;
  // One line carries two answers: the return value says whether to go deep, and modes says whether
  // the asker reads file bits. It must be read before SetIsFileModes uses modes.
  access.SetIsDeep(ListingLineUtil::ReadDeepLine(Sock::RevData(s, 5), &modes));
  access.SetIsFileModes(modes);
  access.SetIsFilter(Sock::RevJsonBool(s));
  access.SetFileEditionHash(editions);
  access.Update();
}

// ---- Listing text ------------------------------------------------------------------------------

TEST(ListingText, EmptyFolderListsAsTwoEmptyHalves) {
  test::TempDir dir;
  TLocalFolderFindHandle find;
  TScanFileHash files;
  TScanFolderHash folders;
  find.SetFolderPath(dir.path());
  find.SetScanFile(&files);
  find.SetScanFolder(&folders);
  find.Update();
  // An empty half is written as <Empty> rather than left out, so the text still splits at <t> into
  // two halves.
  EXPECT_EQ(Full(files, folders), "<Empty><t><Empty>");
}

TEST(ListingText, DeepAndShallowListingsOfAFileAndAnEmptySubFolder) {
  test::TempDir dir;
  MakeFile(dir.Sub("top/a.txt"), "abc");
  fs::create_directories(dir.Sub("top/sub"));
  // Transfers in progress are not listed.
  MakeFile(dir.Sub("top/b.txt.qx_part"), "ab");
  MakeFile(dir.Sub("top/sub/c.qx_part"), "ab");
  for (bool deep : {true, false}) {
    test::SocketPair pair = MakeSocketPair();
    TScanFileHash files;
    TScanFolderHash folders;
    std::string wire;
    RunBoth(
        [&] {
          TNetworkFolderFindHandle find;
          find.SetTcpSocket(pair.a.get());
          find.SetFolderPath(dir.Sub("top"));
          find.SetScanFile(&files);
          find.SetScanFolder(&folders);
          find.SetIsDeep(deep);
          find.Update();
          EXPECT_TRUE(find.getIsAnswered());
        },
        [&] { AnswerListing(pair.b.get()); });
    const std::string flag = deep ? "-1" : "0";
    // A folder item holds its name, a flag, its files and its sub folders, parted by a mark that
    // carries the level, here <foi1>. The flag is -1 for a folder whose content was read and 0 for
    // one that was not. The only file in sub is a transfer in progress, so its halves are <Empty>
    // even when read, and the two rounds differ in the flag alone.
    EXPECT_EQ(Full(files, folders), "sub<foi1>" + flag + "<foi1><Empty><foi1><Empty><t>a.txt<fi>3<fi>" + TimeText())
        << "deep " << deep;
    ASSERT_NE(folders.TryGetValue("sub"), nullptr);
    EXPECT_EQ(folders.TryGetValue("sub")->IsReaded, deep);
    ASSERT_NE(files.TryGetValue("a.txt"), nullptr);
    EXPECT_EQ(files.TryGetValue("a.txt")->FileSize, 3);
  }
}

TEST(ListingText, NestedTreeSurvivesTheRoundTrip) {
  TScanFileHash files;
  TScanFolderHash folders;
  auto add_file = [](TScanFileHash& h, const std::string& name, int64_t size) {
    auto f = std::make_unique<TScanFileInfo>(name);
    f->SetFileInfo(size, 43831.25);
    h.AddOrSetValue(name, std::move(f));
  };
  add_file(files, "top.bin", 5);
  auto a = std::make_unique<TScanFolderInfo>("a");
  a->IsReaded = true;
  add_file(*a->ScanFileHash, "x.e_A1B", 7);
  auto b = std::make_unique<TScanFolderInfo>("b");
  b->IsReaded = true;
  // This size does not fit in 32 bits, so a narrower integer anywhere on the way through the text
  // would show up in the check below.
  add_file(*b->ScanFileHash, "deep.txt", 123456789012);
  auto c = std::make_unique<TScanFolderInfo>("c");  // not read
  // The tree is put together from the inside out: c goes into b and b into a before a is handed to
  // folders, because each std::move leaves the local pointer null.
  b->ScanFolderHash->AddOrSetValue("c", std::move(c));
  a->ScanFolderHash->AddOrSetValue("b", std::move(b));
  folders.AddOrSetValue("a", std::move(a));
  folders.AddOrSetValue("e", std::make_unique<TScanFolderInfo>("e"));

  const std::string text = Full(files, folders);
  TScanFileHash files2;
  TScanFolderHash folders2;
  TFindNetworkFullFolderResultHandle parse(text);
  parse.SetScanFile(&files2);
  parse.SetScanFolder(&folders2);
  parse.Update();
  // Equal texts show that the parser kept what the text carries. The checks after this look at the
  // parsed tables themselves, since something lost by the writer would be missing from both texts
  // and go unnoticed.
  EXPECT_EQ(Full(files2, folders2), text);
  const TScanFolderInfo* b2 = folders2.TryGetValue("a")->ScanFolderHash->TryGetValue("b");
  ASSERT_NE(b2, nullptr);
  EXPECT_EQ(b2->ScanFileHash->TryGetValue("deep.txt")->FileSize, 123456789012);
  EXPECT_FALSE(b2->ScanFolderHash->TryGetValue("c")->IsReaded);
}

// A stored folder's record of its source's bits goes with it in the listing, deep or not; a
// folder without one, and a listing of an older storage computer, read as not known.
TEST(ListingText, StoredFoldersBitsTravelAndAListingWithoutThemStillReads) {
  test::TempDir dir;
  MakeFile(dir.Sub("top/a/b/f.txt"), "abc");
  fs::create_directories(dir.Sub("top/plain"));
  ASSERT_TRUE(FileModeUtil::WriteStoredFolderMode(dir.Sub("top/a"), 0750u));
  // The two folders get different bits, so a value attached to the wrong level would fail the
  // checks.
  ASSERT_TRUE(FileModeUtil::WriteStoredFolderMode(dir.Sub("top/a/b"), 0700u));
  for (bool deep : {true, false}) {
    SCOPED_TRACE(deep ? "deep" : "one level");
    test::SocketPair pair = MakeSocketPair();
    TScanFileHash files;
    TScanFolderHash folders;
    RunBoth(
        [&] {
          TNetworkFolderFindHandle find;
          find.SetTcpSocket(pair.a.get());
          find.SetFolderPath(dir.Sub("top"));
          find.SetScanFile(&files);
          find.SetScanFolder(&folders);
          find.SetIsDeep(deep);
          find.Update();
        },
        [&] { AnswerListing(pair.b.get()); });
    ASSERT_NE(folders.TryGetValue("a"), nullptr);
    EXPECT_EQ(folders.TryGetValue("a")->FolderMode, std::optional<uint32_t>(0750u));
    EXPECT_EQ(folders.TryGetValue("plain")->FolderMode, std::nullopt);
    // This lookup runs in both rounds, so a folder that was not read must still have a sub folder
    // table. Its result is only used in the deep round, as a one-level listing does not descend
    // into a.
    const TScanFolderInfo* b = folders.TryGetValue("a")->ScanFolderHash->TryGetValue("b");
    if (deep) {
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->FolderMode, std::optional<uint32_t>(0700u));
      EXPECT_NE(b->ScanFileHash->TryGetValue("f.txt"), nullptr);
    }
  }
  // The four parts of a folder item as before: read whole, bits not known.
  TScanFileHash files;
  TScanFolderHash folders;
  TFindNetworkFullFolderResultHandle parse("x<foi1>-1<foi1>f<fi>1<fi>" + TimeText() + "<foi1><Empty><t><Empty>");
  parse.SetScanFile(&files);
  parse.SetScanFolder(&folders);
  parse.Update();
  ASSERT_NE(folders.TryGetValue("x"), nullptr);
  EXPECT_EQ(folders.TryGetValue("x")->FolderMode, std::nullopt);
  EXPECT_NE(folders.TryGetValue("x")->ScanFileHash->TryGetValue("f"), nullptr);
}

// A stored file's record of its source's bits goes only to an asker that said it reads them:
// an earlier asker's parser refuses a fourth part of a file item.
TEST(ListingText, StoredFilesBitsTravelOnlyToAnAskerThatReadsThem) {
  test::TempDir dir;
  MakeFile(dir.Sub("top/f.txt"), "abc");
  // This file gets no stored bits. It must read as not known even when the asker wants bits, which
  // keeps "no record" apart from a record of some value.
  MakeFile(dir.Sub("top/none.txt"), "abc");
  MakeFile(dir.Sub("top/a/g.txt"), "abc");
  ASSERT_TRUE(FileModeUtil::WriteStoredMode(dir.Sub("top/f.txt"), 0640u));
  ASSERT_TRUE(FileModeUtil::WriteStoredMode(dir.Sub("top/a/g.txt"), 0600u));
  for (bool ask : {true, false}) {
    SCOPED_TRACE(ask ? "asked" : "not asked");
    test::SocketPair pair = MakeSocketPair();
    TScanFileHash files;
    TScanFolderHash folders;
    RunBoth(
        [&] {
          TNetworkFolderFindHandle find;
          find.SetTcpSocket(pair.a.get());
          find.SetFolderPath(dir.Sub("top"));
          find.SetScanFile(&files);
          find.SetScanFolder(&folders);
          find.SetIsDeep(true);
          find.SetIsFileModes(ask);
          find.Update();
          EXPECT_TRUE(find.getIsWhole());
        },
        [&] { AnswerListing(pair.b.get()); });
    ASSERT_NE(files.TryGetValue("f.txt"), nullptr);
    ASSERT_NE(folders.TryGetValue("a"), nullptr);
    // A file one level down shows that the asker's wish for bits also holds inside sub folders of
    // a deep listing.
    const TScanFileInfo* g = folders.TryGetValue("a")->ScanFileHash->TryGetValue("g.txt");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(files.TryGetValue("f.txt")->FileMode, ask ? std::optional<uint32_t>(0640u) : std::nullopt);
    EXPECT_EQ(g->FileMode, ask ? std::optional<uint32_t>(0600u) : std::nullopt);
    EXPECT_EQ(files.TryGetValue("none.txt")->FileMode, std::nullopt);
  }
  // Unasked, a file item keeps its three parts whatever the table knows.
  TScanFileHash files;
  TScanFolderHash folders;
  auto f = std::make_unique<TScanFileInfo>("f");
  f->SetFileInfo(1, core::UnixToDateTime(kTime, true));
  f->FileMode = 0640u;
  files.AddOrSetValue("f", std::move(f));
  EXPECT_EQ(Full(files, folders), "<Empty><t>f<fi>1<fi>" + TimeText());
  // The "IsDeep" line of an earlier asker reads as not asking.
  bool modes = true;
  // Since modes starts as true, the check after this proves that ReadDeepLine itself writes false
  // for a line without the extra part, instead of leaving the variable as it was.
  EXPECT_TRUE(ListingLineUtil::ReadDeepLine(core::MsgUtil::getMsg("IsDeep", "-1"), &modes));
  EXPECT_FALSE(modes);
}

TEST(ListingText, MalformedPiecesAreSkippedNamedAsLostAndNeighboursRead) {
  using Names = std::vector<std::string>;
  // The counts cover the top level only. Names in lost are paths from the listing's root, and an
  // empty name stands for the text as a whole.
  struct Case {
    const char* name;
    std::string text;
    size_t files, folders;
    Names lost;
  };
  // Items part at <f> for files and <fo1> for first-level folders. In
  // "a<fi>1<fi>43831<f>b<fi>2<f>c<fi>3<fi>43831" the middle item has two parts instead of three,
  // so b is lost while a and c are read. In the case with marks inside names, "x<f>y" breaks into
  // a lone x, which is lost, and a second y, which shares its key with the first, so one file is
  // counted; "report" ends up with four parts and is lost too.
  const Case cases[] = {
      {"folder item with three parts", "good<foi1>0<foi1><Empty><foi1><Empty><fo1>bad<foi1>-1<foi1><Empty><t><Empty>", 0, 1,
       {"bad"}},
      {"file item with two parts", "<Empty><t>a<fi>1<fi>43831<f>b<fi>2<f>c<fi>3<fi>43831", 2, 0, {"b"}},
      {"no <t> at all", "a<fi>1<fi>43831", 0, 0, {""}},
      {"three halves", "<Empty><t><Empty><t><Empty>", 0, 0, {""}},
      {"non-number size reads 0", "<Empty><t>a<fi>lots<fi>43831", 1, 0, {}},
      // What a writer that does not escape makes of the names "x<f>y" and "report<fi>2024.txt".
      {"marks inside names written as they are",
       "<Empty><t>y<fi>1<fi>43831<f>x<f>y<fi>2<fi>43831<f>report<fi>2024.txt<fi>3<fi>43831", 1, 0, {"x", "report"}},
      {"lost piece below a read folder", "d<foi1>-1<foi1>a<fi>1<f>b<fi>2<fi>43831<foi1><Empty><t><Empty>", 0, 1,
       {"d/a"}},
  };
  for (const Case& c : cases) {
    TScanFileHash files;
    TScanFolderHash folders;
    TFindNetworkFullFolderResultHandle parse(c.text);
    parse.SetScanFile(&files);
    parse.SetScanFolder(&folders);
    parse.Update();
    EXPECT_EQ(files.Count(), c.files) << c.name;
    EXPECT_EQ(folders.Count(), c.folders) << c.name;
    EXPECT_EQ(parse.getLostList(), c.lost) << c.name;
    EXPECT_EQ(parse.getIsWhole(), c.lost.empty()) << c.name;
  }
  // A garbled text names only the first of its lost pieces.
  std::string garbled = "<Empty><t>";
  // Each piece "b0", "b1" and so on has a single part and is therefore lost. The loop has to make
  // more pieces than kMaxLostList, or the bound would not be reached.
  for (int i = 0; i < 1000; ++i) garbled += "b" + std::to_string(i) + "<f>";
  TScanFileHash files;
  TScanFolderHash folders;
  TFindNetworkFullFolderResultHandle parse(garbled);
  parse.SetScanFile(&files);
  parse.SetScanFolder(&folders);
  parse.Update();
  EXPECT_FALSE(parse.getIsWhole());
  EXPECT_EQ(parse.getLostList().size(), static_cast<size_t>(kMaxLostList));
}

// Linux allows any byte but '/' and NUL in a name: every such name, as a file and as a
// folder at two levels, comes back whole and the text stays one line.
TEST(ListingText, NamesHoldingMarksAndLineBreaksRoundTrip) {
  // Some names are a whole mark, some hold only part of one, and some end in "<", so that the mark
  // written after them begins right behind another "<". Plain names check that ordinary text comes
  // through unchanged.
  const std::string names[] = {"x<f>y",   "report<fi>2024.txt", "a<t>b",  "<fo1>",     "<foi2>",     "<fo2>",
                               "<Empty>", "<lt>",               "<lf>x",  "new\nline", "cr\rname",  "back\\slash",
                               "<",       ">",                  "a>b<",   "<fi",        "plain.txt",  "ünï<f>"};
  auto file = [](const std::string& name, int64_t size) {
    auto f = std::make_unique<TScanFileInfo>(name);
    f->SetFileInfo(size, 43831.25);
    return f;
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TScanFileHash files;
    TScanFolderHash folders;
    files.AddOrSetValue(name, file(name, 3));
    // An ordinary neighbour: if "x<f>y" were split at its mark, the stray piece would be called y
    // as well and could disturb this entry.
    files.AddOrSetValue("y", file("y", 4));
    auto top = std::make_unique<TScanFolderInfo>(name);
    top->IsReaded = true;
    // The same name serves as file and folder on several levels, so the sizes 3, 5 and 6 tell
    // which of the files a lookup has found.
    top->ScanFileHash->AddOrSetValue(name, file(name, 5));
    auto inner = std::make_unique<TScanFolderInfo>(name);
    inner->IsReaded = true;
    inner->ScanFileHash->AddOrSetValue(name, file(name, 6));
    top->ScanFolderHash->AddOrSetValue(name, std::move(inner));
    folders.AddOrSetValue(name, std::move(top));

    const std::string text = Full(files, folders);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    TScanFileHash files2;
    TScanFolderHash folders2;
    TFindNetworkFullFolderResultHandle parse(text);
    parse.SetScanFile(&files2);
    parse.SetScanFolder(&folders2);
    parse.Update();
    EXPECT_TRUE(parse.getIsWhole()) << text;
    EXPECT_EQ(Full(files2, folders2), text);
    ASSERT_NE(files2.TryGetValue(name), nullptr) << text;
    // The table key and the FileName field are separate copies of the name, so both have to come
    // back in their original form.
    EXPECT_EQ(files2.TryGetValue(name)->FileName, name);
    EXPECT_EQ(files2.TryGetValue(name)->FileSize, 3);
    ASSERT_NE(files2.TryGetValue("y"), nullptr);
    const TScanFolderInfo* top2 = folders2.TryGetValue(name);
    ASSERT_NE(top2, nullptr) << text;
    ASSERT_NE(top2->ScanFolderHash->TryGetValue(name), nullptr) << text;
    const TScanFileInfo* deep = top2->ScanFolderHash->TryGetValue(name)->ScanFileHash->TryGetValue(name);
    ASSERT_NE(deep, nullptr) << text;
    EXPECT_EQ(deep->FileSize, 6);

    // The deleted editions' text (request "20") is the same file text.
    TScanFileHash files3;
    TFindNetworkFileResultHandle file_parse(TGetNetworkFileResultStrHandle(&files).get());
    file_parse.SetScanFile(&files3);
    file_parse.Update();
    EXPECT_TRUE(file_parse.getIsWhole());
    EXPECT_NE(files3.TryGetValue(name), nullptr);
  }
}

// Builds 3000 folders called d, each inside the one before, and expects the parser to stop at
// exactly kMaxListLevel levels. The test only means something while that bound is below 3000.
TEST(ListingText, HostileNestingStopsAtTheLevelBound) {
  const int levels = 3000;
  std::string text;
  for (int l = 1; l <= levels; ++l) {
    std::string m = "<foi" + std::to_string(l) + ">";
    // Each round leaves the item open at its sub folder part, and the next round fills that part:
    // "d<foi1>-1<foi1><Empty><foi1>d<foi2>-1<foi2>" and so on. The <Empty> added after the loop
    // closes the innermost one.
    text += "d" + m + "-1" + m + "<Empty>" + m;
  }
  text += "<Empty>";
  TScanFolderHash folders;
  TFindNetworkFolderResultHandle parse(text);
  parse.SetScanFolder(&folders);
  parse.Update();
  int depth = 0;
  // Follows d downwards until a table is null or empty. The lookup result is used unchecked, which
  // holds because d is the only folder name in the text.
  for (const TScanFolderHash* h = &folders; h && h->Count() > 0; h = h->TryGetValue("d")->ScanFolderHash.get()) {
    ++depth;
  }
  EXPECT_EQ(depth, kMaxListLevel);
}

// ---- Request "0" ------------------------------------------------------------------------------

TEST(RemoteFileFind, AnswersSizeAndTimeOrAbsence) {
  test::TempDir dir;
  MakeFile(dir.Sub("f.txt"), "12345");
  fs::create_directories(dir.Sub("folder"));
  struct Case {
    std::string path;
    bool exists;
  };
  // A folder exists on disk but is answered as absent, because request "0" asks about files only.
  const Case cases[] = {{dir.Sub("f.txt"), true}, {dir.Sub("missing"), false}, {dir.Sub("folder"), false}};
  for (const Case& c : cases) {
    test::SocketPair pair = MakeSocketPair();
    // Declared outside the lambda so that its answers can still be read after both sides have
    // finished.
    TNetworkFileFindHandle find;
    RunBoth(
        [&] {
          find.SetTcpSocket(pair.a.get());
          find.SetFilePath(c.path);
          find.Update();
        },
        [&] {
          platform::TcpSocket* s = pair.b.get();
          EXPECT_EQ(Sock::RevData(s, 5), "0");
          std::string path = Sock::RevData(s, 5);
          // Request "0" sends false here, while request "20" sends true in the same place.
          EXPECT_FALSE(Sock::RevBoolData(s));
          TNetworkFileAccessFindHandle access(path);
          access.SetTcpSocket(s);
          access.Update();
        });
    EXPECT_EQ(find.getIsExist(), c.exists) << c.path;
    if (c.exists) {
      EXPECT_EQ(find.getFileSize(), 5);
      EXPECT_EQ(core::DateTimeToUnix(find.getFileTime(), true), kTime);
    }
  }
}

TEST(RemoteFileFind, ASilentOrGarbledPeerMeansAbsent) {
  // The empty string stands for a peer that closes without answering. The other reply is
  // well-formed JSON whose value "maybe" is not a bool.
  for (const char* reply : {"", "{\"MsgType\":\"IsExistFile\",\"MsgStr\":\"maybe\"}"}) {
    test::SocketPair pair = MakeSocketPair();
    TNetworkFileFindHandle find;
    find.SetTcpSocket(pair.a.get());
    find.SetFilePath("/x");
    if (*reply) {
      // The reply is put on the socket before Update asks for it, so one thread can play both
      // sides and the request itself is not read.
      Sock::SendData(pair.b.get(), reply);
    } else {
      pair.b->Close();
    }
    find.Update();
    EXPECT_FALSE(find.getIsExist()) << reply;
  }
}

// ---- Request "1" ------------------------------------------------------------------------------

TEST(RemoteFolderFind, FilterListsOnlyTheItemsSuffixedNames) {
  test::TempDir dir;
  MakeFile(dir.Sub("top/a.txt.e_A1B"), "1");
  // Two files must stay out of the result: this one has no suffix, and c.txt.e_99F below carries a
  // different one.
  MakeFile(dir.Sub("top/b.txt"), "2");
  MakeFile(dir.Sub("top/sub/c.txt.e_A1B"), "3");
  MakeFile(dir.Sub("top/sub/c.txt.e_99F"), "4");
  test::SocketPair pair = MakeSocketPair();
  TScanFileHash files;
  TScanFolderHash folders;
  RunBoth(
      [&] {
        TNetworkFolderFindHandle find;
        find.SetTcpSocket(pair.a.get());
        find.SetFolderPath(dir.Sub("top"));
        find.SetScanFile(&files);
        find.SetScanFolder(&folders);
        find.SetIsDeep(true);
        find.SetIsFilter(true);
        find.SetEnctyptedInfo(true, ".e_A1B");
        find.Update();
      },
      [&] { AnswerListing(pair.b.get()); });
  EXPECT_EQ(files.Count(), 1u);
  EXPECT_NE(files.TryGetValue("a.txt.e_A1B"), nullptr);
  // The filter applies to file names: sub has no suffix itself, yet it is listed, and its content
  // is filtered in the same way.
  const TScanFolderInfo* sub = folders.TryGetValue("sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(sub->IsReaded);
  EXPECT_EQ(sub->ScanFileHash->Count(), 1u);
  EXPECT_NE(sub->ScanFileHash->TryGetValue("c.txt.e_A1B"), nullptr);
}

TEST(RemoteFolderFind, KeepAliveLinesAreSkippedAndAClosedPeerLeavesTablesAlone) {
  test::SocketPair pair = MakeSocketPair();
  TScanFileHash files;
  files.AddOrSetValue("kept", std::make_unique<TScanFileInfo>("kept"));
  TScanFolderHash folders;
  TNetworkFolderFindHandle find;
  find.SetTcpSocket(pair.a.get());
  find.SetFolderPath("/x");
  find.SetScanFile(&files);
  find.SetScanFolder(&folders);
  // This line comes ahead of the real answer, and Update has to read past it to reach the
  // FolderResponse. Both are sent beforehand, so no second thread is needed.
  Sock::SendData(pair.b.get(), "<23>");
  Sock::SendJsonStr(pair.b.get(), "FolderResponse", "<Empty><t>n<fi>1<fi>43831");
  find.Update();
  EXPECT_TRUE(find.getIsAnswered());
  EXPECT_NE(files.TryGetValue("n"), nullptr);

  pair.b->Close();
  files.Clear();
  // The table is reset to one known entry, so a count of 1 after the failed call shows that it was
  // neither cleared nor added to.
  files.AddOrSetValue("kept", std::make_unique<TScanFileInfo>("kept"));
  // The same handle is used again after a success, so getIsAnswered must fall back to false and
  // not keep the earlier answer.
  find.Update();
  EXPECT_FALSE(find.getIsAnswered());
  EXPECT_EQ(files.Count(), 1u);
  EXPECT_FALSE(pair.a->WaitReadable(0) == 0);  // closed on our side too
}

// ---- Request "20" -----------------------------------------------------------------------------

TEST(DeletedEditions, ListsTheFilesStoredFormsOnly) {
  test::TempDir dir;
  // The first three names belong to x.txt. The last one begins with "x.txt" too, but goes on with
  // "2" instead of a dot, so a plain prefix match would wrongly return four files.
  for (const char* name : {"x.txt.d_1", "x.txt.d_2", "x.txt.e_A1B.d_1", "y.txt.d_1", "x.txt2.d_1"}) {
    MakeFile(dir.Sub(std::string("r/") + name), "ed");
  }
  for (bool with_editions : {true, false}) {
    // Neither file exists itself; x.txt has editions in the folder and none.txt has not, which
    // must give an empty table.
    const std::string file = with_editions ? dir.Sub("r/x.txt") : dir.Sub("r/none.txt");
    test::SocketPair pair = MakeSocketPair();
    TScanFileHash result;
    RunBoth(
        [&] {
          TNetworkFileDeletedListFindHandle find(file);
          find.SetTcpSocket(pair.a.get());
          find.SetScanFileHash(&result);
          find.Update();
        },
        [&] {
          platform::TcpSocket* s = pair.b.get();
          EXPECT_EQ(Sock::RevData(s, 5), "20");
          std::string path = Sock::RevData(s, 5);
          EXPECT_TRUE(Sock::RevBoolData(s));
          TNetworkFileDeletedListAccessFindHandle access(path);
          access.SetTcpSocket(s);
          access.Update();
        });
    if (with_editions) {
      EXPECT_EQ(result.Count(), 3u);
      for (const char* name : {"x.txt.d_1", "x.txt.d_2", "x.txt.e_A1B.d_1"}) {
        EXPECT_NE(result.TryGetValue(name), nullptr) << name;
      }
      // The size is that of the edition's own content, the two bytes of "ed".
      EXPECT_EQ(result.TryGetValue("x.txt.d_1")->FileSize, 2);
    } else {
      EXPECT_EQ(result.Count(), 0u);
    }
  }
}

}  // namespace
}  // namespace stow::transfer
