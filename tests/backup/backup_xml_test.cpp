// The "mbif" part of the state file: what each XML change writes, the limits of the backup
// logs, the start-up reader (including damaged entries), and a whole round trip through
// the operations, "MyInfo.dat" and a fresh model.
#include <filesystem>
#include <sstream>

#include "backup/backup_log.h"
#include "backup/backup_progress_api.h"
#include "backup/backup_xml.h"
#include "backup/backup_xml_read.h"
#include "backup/ops_fixture.h"
#include "core/daily_log.h"
#include "core/string_cipher.h"
#include "faces/backup_faces.h"

namespace stow::test {
namespace {

using core::MyXmlUtil::GetChildInt64Value;
using core::MyXmlUtil::GetChildIntValue;
using core::MyXmlUtil::GetChildValue;
using Names = std::vector<std::string>;

const std::string kDes = "/media/disk";
const std::string kPath = "/home/a/docs";
const std::string kNetDes = "PEER0001:/store";

pugi::xml_node Mbif() { return core::MyXmlUtil::getRoot().child("mbif"); }

// The handles are collected first, but they still point into the live document: a node that a
// later change removes must not be used through an old list, so tests fetch the list again after
// each run of changes.
std::vector<pugi::xml_node> Items(pugi::xml_node list) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c = list.first_child(); c; c = c.next_sibling()) out.push_back(c);
  return out;
}

// Walks destinations, then their items, comparing the stored id and path. With no match it returns
// a null node, on which pugixml reads simply give empty results, so a missing item shows up as a
// failed expectation rather than a crash.
pugi::xml_node ItemNode(const std::string& des, const std::string& path) {
  for (pugi::xml_node d : Items(Mbif().child("dil"))) {
    if (GetChildValue(d, "did") != des) continue;
    for (pugi::xml_node i : Items(d.child("bil"))) {
      if (GetChildValue(i, "bp") == path) return i;
    }
  }
  return {};
}

// The item's backup options as read back from the model.
struct ItemState {
  std::unique_ptr<core::TBackupConfigInfo> config;
  backup::TRestoreSourceInfo source{"", ""};
  std::vector<std::string> exts;
  // Path, size and time as a tuple, so that two whole resume lists can be compared with one ==.
  std::vector<std::tuple<std::string, int64_t, double>> resume;
  bool completed_flag = false;
};

ItemState ReadItem(const std::string& des, const std::string& path) {
  ItemState s;
  s.config = backup::BackupItemInfoReadUtil::ReadConfigInfo(des, path);
  s.source = backup::BackupItemInfoReadUtil::ReadRestoreSourceInfo(des, path);
  for (const auto& r : backup::BackupItemInfoReadUtil::ReadContinuesList(des, path)) {
    s.resume.emplace_back(r->FilePath, r->FileSize, r->FileTime);
  }
  // The fields are copied out while the reader is still in scope, so the returned state does not
  // depend on the model, which the round trip frees. For an unknown item they keep their defaults.
  backup::TBackupItemReadInfo reader(des, path);
  if (const backup::TBackupItemInfo* item = reader.getItem()) {
    s.exts = item->FileExtList;
    s.completed_flag = item->IsCompleted;
  }
  return s;
}

// Joins the files in whatever order the directory lists them, so the result suits a search for a
// text but not a check of the order of lines.
std::string LogText(const std::string& data_dir) {
  std::string all;
  for (const auto& e : std::filesystem::directory_iterator(data_dir + "/Log")) all += ReadFile(e.path().string());
  return all;
}

class XmlTest : public OpsTest {
 protected:
  // Replaces the state document with |mbif| under the root.
  void LoadDocument(const std::string& mbif) {
    // Parsing replaces the whole document, so any node handle taken before this call is invalid
    // afterwards. The model is not touched; it follows only when the start-up reader is run.
    core::MyXmlDoc->load_string(("<qx>" + mbif + "</qx>").c_str());
  }
  void AddLocalDesAndItem() {
    backup::DesItemUserApi::AddLocalItem(kDes);
    backup::BackupItemUserApi::AddItem(kDes, kPath, core::TBackupConfigInfo());
    RunXml();
    Drop();
  }
  // Queues one completed file for the given day, counted as a day number. The change is allocated
  // here and not deleted: AddChange hands it on, and the document shows it after RunXml.
  void LogCompleted(double day, const std::string& file) {
    auto* xml = new backup::TBackupLogAddCompletedXml(kDes);
    xml->SetBackupPath(kPath);
    xml->SetBackupDate(day);
    xml->SetFilePath(file);
    xml->SetBackupTime(1.0, 2.0);
    xml->AddChange();
  }
};

TEST_F(XmlTest, ReAddedItemIsOverwrittenInPlaceWithoutASecondKey) {
  backup::DesItemUserApi::AddLocalItem(kDes);
  backup::BackupItemUserApi::AddItem(kDes, "/first", core::TBackupConfigInfo());
  backup::BackupItemUserApi::AddItem(kDes, "/second", core::TBackupConfigInfo());
  core::TBackupConfigInfo changed;
  changed.SetSyncInfo(true, 3, 9);
  backup::BackupItemUserApi::AddItem(kDes, "/first", changed);
  RunXml();
  // "/first" must keep its place ahead of "/second" although it was added again last. The new
  // options replace the old values, and true is stored as "-1". Counting the "bp" children catches
  // a writer that appends a second path instead of overwriting the first, which a plain read of
  // the child would not show.
  auto items = Items(ItemNode(kDes, "/first").parent());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(GetChildValue(items[0], "bp"), "/first");
  EXPECT_EQ(GetChildValue(items[0], "stt"), "3");
  EXPECT_EQ(GetChildValue(items[0], "stv"), "9");
  EXPECT_EQ(GetChildValue(items[0], "ias"), "-1");
  int bp_count = 0;
  for (pugi::xml_node c = items[0].first_child(); c; c = c.next_sibling()) bp_count += std::string(c.name()) == "bp";
  EXPECT_EQ(bp_count, 1);
}

TEST_F(XmlTest, SingleFieldWritersOverwriteAndCompletedSpaceAdds) {
  AddLocalDesAndItem();
  backup::BackupItemAppApi::SetSpaceInfo({kDes, kPath, 4, 1000, 100});
  backup::BackupItemAppApi::AddBackupCompletedSpace(kDes, kPath, 250);
  backup::BackupItemAppApi::AddBackupCompletedSpace(kDes, kPath, 5000000000LL);
  backup::BackupItemUserApi::SetEncryptInfo({kDes, kPath, true, "pw1", "h"});
  backup::BackupItemUserApi::SetSaveDeletedInfo({kDes, kPath, true, 4});
  RunXml();
  pugi::xml_node item = ItemNode(kDes, kPath);
  EXPECT_EQ(GetChildIntValue(item, "fc"), 4);
  EXPECT_EQ(GetChildInt64Value(item, "is"), 1000);
  // SetSpaceInfo starts the completed space at 100 and the two additions follow: 100 + 250 +
  // 5000000000 = 5000000350. The large step does not fit in 32 bits, so this also checks that the
  // sum is read, added and written as 64-bit.
  EXPECT_EQ(GetChildInt64Value(item, "cs"), 5000000350LL);
  EXPECT_EQ(GetChildValue(item, "ie"), "-1");
  EXPECT_EQ(GetChildValue(item, "ph"), "h");
  // The stored text is compared with a fresh encoding of the same password, which relies on
  // EncodeStr giving the same result for the same input.
  EXPECT_EQ(GetChildValue(item, "pw"), core::MyEncrypt::EncodeStr("pw1"));
  EXPECT_EQ(GetChildValue(item, "kec"), "4");
}

TEST_F(XmlTest, FiltersAndExtensionsAreRewrittenAsAWhole) {
  AddLocalDesAndItem();
  core::TFileFilterList two;
  two.push_back(std::make_unique<core::TFileFilterInfo>("Mask", "*.a"));
  two.push_back(std::make_unique<core::TFileFilterInfo>("Path", "/home/a/docs/x"));
  backup::BackupItemUserApi::SetIncludeFilterList(kDes, kPath, two);
  core::TFileFilterList one;
  one.push_back(std::make_unique<core::TFileFilterInfo>("Mask", "*.b"));
  backup::BackupItemUserApi::SetIncludeFilterList(kDes, kPath, one);
  backup::BackupItemUserApi::SetFileExtList(kDes, kPath, {"doc", "txt"});
  backup::BackupItemUserApi::SetFileExtList(kDes, kPath, {"pdf"});
  RunXml();
  // Each list was set twice before the changes ran. Only the second set may remain, so the two
  // rules "*.a" and the path give way to the single "*.b", and "doc" and "txt" give way to "pdf".
  auto rules = Items(ItemNode(kDes, kPath).child("ifl"));
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(GetChildValue(rules[0], "ft"), "Mask");
  EXPECT_EQ(GetChildValue(rules[0], "fv"), "*.b");
  auto exts = Items(ItemNode(kDes, kPath).child("fel"));
  ASSERT_EQ(exts.size(), 1u);
  EXPECT_EQ(GetChildValue(exts[0], "fe"), "pdf");
}

TEST_F(XmlTest, ResumeEntryAddedTwiceKeepsTheFirstAndRemoveDeletesIt) {
  AddLocalDesAndItem();
  backup::BackupContinusAppApi::AddItem({kDes, kPath, kPath + "/f", 10, 1.5});
  backup::BackupContinusAppApi::AddItem({kDes, kPath, kPath + "/f", 99, 2.5});
  backup::BackupContinusAppApi::AddItem({kDes, kPath, kPath + "/g", 20, 3.5});
  RunXml();
  // The path identifies a resume entry: the second add for "/f", with size 99, is ignored, so size
  // 10 and time 1.5 stay and "/g" becomes the second entry.
  auto entries = Items(ItemNode(kDes, kPath).child("bcl"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(GetChildInt64Value(entries[0], "fs"), 10);
  EXPECT_EQ(GetChildValue(entries[0], "ft"), "1.5");
  backup::BackupContinusAppApi::RemoveItem(kDes, kPath, kPath + "/f");
  RunXml();
  entries = Items(ItemNode(kDes, kPath).child("bcl"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(GetChildValue(entries[0], "fp"), kPath + "/g");
}

TEST_F(XmlTest, CompletedLogKeepsTenDaysTheEleventhDropsTheOldest) {
  AddLocalDesAndItem();
  for (int day = 1; day <= 10; ++day) LogCompleted(45000 + day, "/f" + std::to_string(day));
  LogCompleted(45003, "/again");  // a day already listed, wherever it stands
  RunXml();
  // Days 45001 to 45010 fill the list. The extra file for 45003 joins the existing day at index 2,
  // raising its count to 2, and neither adds an eleventh day nor moves the day to the end.
  auto days = Items(ItemNode(kDes, kPath).child("bcdll"));
  ASSERT_EQ(days.size(), 10u);
  EXPECT_EQ(GetChildIntValue(days[2], "fc"), 2);
  EXPECT_EQ(Items(days[2].child("bcfll")).size(), 2u);
  LogCompleted(45011, "/new");
  RunXml();
  days = Items(ItemNode(kDes, kPath).child("bcdll"));
  ASSERT_EQ(days.size(), 10u);
  // Day 45011 is new and the list is full, so 45001 goes and the list runs from 45002 to 45011.
  EXPECT_EQ(GetChildValue(days[0], "bd"), "45002");
  EXPECT_EQ(GetChildValue(days[9], "bd"), "45011");
}

TEST_F(XmlTest, HundredAndFirstFileOfADayDropsTheOldestTwenty) {
  AddLocalDesAndItem();
  for (int i = 1; i <= 101; ++i) LogCompleted(45000, "/f" + std::to_string(i));
  RunXml();
  pugi::xml_node day = Items(ItemNode(kDes, kPath).child("bcdll"))[0];
  auto files = Items(day.child("bcfll"));
  // A day holds up to 100 files. The 101st first pushes out the oldest twenty and is then
  // appended: 100 - 20 + 1 = 81 entries, from "/f21" to "/f101". The day's own count is not
  // reduced by this and stays at the 101 files logged.
  ASSERT_EQ(files.size(), 81u);
  EXPECT_EQ(GetChildValue(files[0], "fp"), "/f21");
  EXPECT_EQ(GetChildValue(files[80], "fp"), "/f101");
  EXPECT_EQ(GetChildIntValue(day, "fc"), 101);
}

// A pack's files logged through one list change leave the day exactly as one change per
// file would: the same entries, the same count, whatever the day held before.
TEST_F(XmlTest, PackLoggedAsOneListEqualsOneAppendPerFile) {
  AddLocalDesAndItem();
  backup::DesItemUserApi::AddLocalItem("/other");
  backup::BackupItemUserApi::AddItem("/other", kPath, core::TBackupConfigInfo());
  RunXml();
  Drop();
  // Prints the whole list of days as raw text, so one comparison covers the entries, their order,
  // their times and the counts.
  auto day_text = [](const std::string& des) {
    std::ostringstream out;
    ItemNode(des, kPath).child("bcdll").print(out, "", pugi::format_raw);
    return out.str();
  };
  // Each pair gives the files logged singly beforehand and then the size of the pack. Cases with
  // the same first number share a day, so the first four keep filling day 45000 and later ones
  // meet a day that already has entries. With 85 and 37 the limit is crossed in the middle of the
  // pack. The pairs use five different days, below the limit of ten, so no day is dropped during
  // the comparison.
  const std::pair<int, int> cases[] = {{0, 1}, {0, 100}, {0, 101}, {0, 1000}, {99, 1},
                                       {99, 2}, {85, 37}, {100, 250}, {30, 999}};
  // Runs on through all cases, so each file has its own name and start time and a wrongly kept or
  // dropped entry changes the printed text.
  int file = 0;
  for (const auto& [before, count] : cases) {
    for (int i = 0; i < before; ++i, ++file) {
      // Both destinations get the same single entries first, so any later difference comes from
      // how the pack is logged.
      for (const std::string& des : {kDes, std::string("/other")}) {
        auto* xml = new backup::TBackupLogAddCompletedXml(des);
        xml->SetBackupPath(kPath);
        xml->SetBackupDate(45000 + before);
        xml->SetFilePath("/f" + std::to_string(file));
        xml->SetBackupTime(file, 2.0);
        xml->AddChange();
      }
    }
    // "/other" receives the pack as one change, while the default destination receives the same
    // files one change at a time.
    auto* list = new backup::TBackupLogAddCompletedListXml("/other");
    list->SetBackupPath(kPath);
    list->SetBackupDate(45000 + before);
    for (int i = 0; i < count; ++i, ++file) {
      auto* xml = new backup::TBackupLogAddCompletedXml(kDes);
      xml->SetBackupPath(kPath);
      xml->SetBackupDate(45000 + before);
      xml->SetFilePath("/f" + std::to_string(file));
      xml->SetBackupTime(file, 2.0);
      xml->AddChange();
      list->AddFile("/f" + std::to_string(file), file, 2.0);
    }
    // Even a pack of 1000 files keeps at most 100 in the change, as a day cannot hold more. The
    // files left out must still count, because the day's count is part of the compared text. The
    // check stands before AddChange, which hands the list on.
    EXPECT_LE(list->FileList.size(), 100u);
    list->AddChange();
    RunXml();
    EXPECT_EQ(day_text("/other"), day_text(kDes)) << before << " before, " << count << " in the pack";
  }
}

TEST_F(XmlTest, LogReadersFindTheItemsListsOrNothing) {
  AddLocalDesAndItem();
  backup::BackupLogApi::AddIncompleted(kDes, kPath, "/bad");
  RunXml();
  // The readers return nodes of the live document rather than copies, so the lock is held for as
  // long as the nodes are used.
  xmls_.EnterXml();
  pugi::xml_node incompleted = backup::MyBackupLogXmlReadUtil::ReadIncompletedLogList(kDes, kPath);
  ASSERT_FALSE(incompleted.empty());
  EXPECT_EQ(GetChildValue(incompleted.first_child(), "fp"), "/bad");
  // On a pugixml node, empty() means that the node does not exist, not that it has no children.
  // The item has no completed log yet, but its list is there; an unknown item or an unknown
  // destination gives a null node.
  EXPECT_FALSE(backup::MyBackupLogXmlReadUtil::ReadCompletedDateLogList(kDes, kPath).empty());
  EXPECT_TRUE(backup::MyBackupLogXmlReadUtil::ReadCompletedDateLogList(kDes, "/other").empty());
  EXPECT_TRUE(backup::MyBackupLogXmlReadUtil::ReadIncompletedLogList("/nowhere", kPath).empty());
  xmls_.LeaveXml();
}

TEST_F(XmlTest, DocumentWithoutBackupPartLoadsEmptyAndGainsIt) {
  LoadDocument("");
  backup::TBackupReadXmlHandle().Update();
  EXPECT_TRUE(backup::DesItemInfoReadUtil::ReadLocaDesList().empty());
  EXPECT_TRUE(backup::DesItemInfoReadUtil::ReadNetworkDesList().empty());
  // Again a test for existence: the reader must have created both parts, even though they hold no
  // entries yet.
  EXPECT_FALSE(Mbif().child("dil").empty());
  EXPECT_FALSE(Mbif().child("bs").empty());
  EXPECT_FALSE(backup::BackupSpeedInfoReadUtil::getIsLimit());
}

TEST_F(XmlTest, AnyKindButLocalLoadsAsAnOfflineNetworkDestinationOfUnknownSpace) {
  // One entry names an unfamiliar kind and the other has none at all; only "Local" makes a
  // destination local, so both count as network ones.
  LoadDocument(
      "<mbif><dil>"
      "<lc><did>PEER0001:/a</did><dit>Other</dit></lc>"
      "<lc><did>PEER0002:/b</did></lc>"
      "</dil></mbif>");
  backup::TBackupReadXmlHandle().Update();
  EXPECT_EQ(backup::DesItemInfoReadUtil::ReadNetworkDesList(), (Names{"PEER0001:/a", "PEER0002:/b"}));
  EXPECT_EQ(XmlNames(), Names{});  // loading saves nothing
  RunFaces();
  const ui::TBackupNode* root = ui::BackupPage().VstBackup.FindRoot("PEER0001:/a");
  ASSERT_NE(root, nullptr);
  EXPECT_FALSE(root->Data.IsOnline);
  EXPECT_EQ(root->Data.AvailableSpace, -1);
}

TEST_F(XmlTest, DamagedEntriesAreSkippedWithALogLineAndTheRestLoads) {
  // Placed under a rejected destination as well as under the accepted one: a bad destination must
  // take even its good items with it. The file count of -1 is within the accepted range, while -2
  // further down is not.
  const std::string good_item = "<lc><bp>/home/a/ok</bp><stt>2</stt><stv>3</stv><lst>45000.5</lst><fc>-1</fc></lc>";
  // Most bad entries break a single rule, so each rule is tested by itself: a relative path, a
  // ".." step, a malformed network id, a unit, interval or edition count out of range, a negative
  // size, a file count below -1, a time far too large. The item "/x/pw" itself is kept, and only
  // its resume entries are filtered: one lies outside the item, one leaves it through "..", one
  // has a negative size. The speed limit at the end is switched on but has an invalid value.
  LoadDocument(
      "<mbif><dil>"
      "<lc><did>relative/des</did><dit>Local</dit><bil>" + good_item + "</bil></lc>"
      "<lc><did>/../etc</did><dit>Local</dit></lc>"
      "<lc><did>bad-id:/store</did><dit>Network</dit></lc>"
      "<lc><did>PEER0001:store</did><dit>Network</dit></lc>"
      "<lc><did>/media/disk</did><dit>Local</dit><bil>" + good_item +
      "<lc><bp>home/relative</bp></lc>"
      "<lc><bp>/x/unit</bp><stt>9</stt></lc>"
      "<lc><bp>/x/interval</bp><stv>-4</stv></lc>"
      "<lc><bp>/x/editions</bp><kec>1000000</kec></lc>"
      "<lc><bp>/x/size</bp><is>-1</is></lc>"
      "<lc><bp>/x/count</bp><fc>-2</fc></lc>"
      "<lc><bp>/x/time</bp><lst>1e300</lst></lc>"
      "<lc><bp>/x/pw</bp><ie>-1</ie><pw>not cipher text</pw>"
      "<bcl>"
      "<lc><fp>/x/pw/keep</fp><fs>5</fs><ft>45000</ft></lc>"
      "<lc><fp>/etc/shadow</fp><fs>5</fs><ft>45000</ft></lc>"
      "<lc><fp>/x/pw/../../etc/shadow</fp><fs>5</fs><ft>45000</ft></lc>"
      "<lc><fp>/x/pw/neg</fp><fs>-5</fs><ft>45000</ft></lc>"
      "</bcl></lc>"
      "</bil></lc>"
      "</dil><bs><il>-1</il><lt>0</lt><lv>-3</lv></bs></mbif>");
  backup::TBackupReadXmlHandle().Update();

  EXPECT_EQ(backup::DesItemInfoReadUtil::ReadLocaDesList(), Names{"/media/disk"});
  EXPECT_TRUE(backup::DesItemInfoReadUtil::ReadNetworkDesList().empty());
  EXPECT_EQ(backup::DesItemInfoReadUtil::ReadBackupList("/media/disk"), (Names{"/home/a/ok", "/x/pw"}));
  ItemState ok = ReadItem("/media/disk", "/home/a/ok");
  EXPECT_EQ(ok.config->SyncTimeType, 2);
  EXPECT_EQ(ok.source.FileCount, -1);
  // Text the cipher did not write reads as what the cipher gives for it.
  ItemState pw = ReadItem("/media/disk", "/x/pw");
  // An odd password text is no reason to drop the item; the result is compared with what the
  // cipher itself returns rather than with a fixed text.
  EXPECT_EQ(pw.config->Password, core::MyEncrypt::DecodeStr("not cipher text"));
  ASSERT_EQ(pw.resume.size(), 1u);
  EXPECT_EQ(std::get<0>(pw.resume[0]), "/x/pw/keep");
  // The damaged limit is dropped as a whole, so its "on" flag does not take effect either.
  EXPECT_FALSE(backup::BackupSpeedInfoReadUtil::getIsLimit());

  const std::string log = LogText(dir_.Sub("data"));
  // Each name must appear somewhere in the log, so that a skipped entry can be traced by its own
  // id or path; the speed limit has no such key and is named in words.
  for (const char* key : {"relative/des", "/../etc", "bad-id:/store", "PEER0001:store", "home/relative", "/x/unit",
                          "/x/interval", "/x/editions", "/x/size", "/x/count", "/x/time", "/etc/shadow",
                          "/x/pw/neg", "backup speed limit"}) {
    EXPECT_NE(log.find(key), std::string::npos) << key;
  }
}

TEST_F(XmlTest, EverythingSurvivesSaveAndReloadIntoAFreshModel) {
  AddPeer("PEER0001", "peer", "127.0.0.9", true);
  core::TBackupConfigInfo options;
  options.SetIsBackupNow(true);
  options.SetSyncInfo(true, 2, 3);
  options.SetEncryptInfo(true, "s3cret-pass", "the hint");
  options.SetDeleteInfo(true, 3);
  core::TFileFilterList inc;
  inc.push_back(std::make_unique<core::TFileFilterInfo>("Mask", "*.doc"));
  inc.push_back(std::make_unique<core::TFileFilterInfo>("LargerThan", "1024"));
  options.SetIncludeFilterList(std::move(inc));
  core::TFileFilterList exc;
  exc.push_back(std::make_unique<core::TFileFilterInfo>("Path", kPath + "/tmp"));
  options.SetExcludeFilterList(std::move(exc));

  backup::DesItemUserApi::AddLocalItem(kDes);
  backup::DesItemAppApi::AddNetworkItem(kNetDes, 5);
  backup::BackupItemUserApi::AddItem(kDes, kPath, options);
  backup::BackupItemUserApi::AddItem(kNetDes, "/home/a/pics", core::TBackupConfigInfo());
  backup::BackupItemAppApi::SetSpaceInfo({kDes, kPath, 3, 300, 100});
  backup::BackupItemAppApi::AddBackupCompletedSpace(kDes, kPath, 50);
  backup::BackupItemAppApi::SetIsCompleted(kNetDes, "/home/a/pics", true);
  backup::BackupItemAppApi::SetIsBackuping(kDes, kPath, true);  // not saved
  backup::BackupContinusAppApi::AddItem({kDes, kPath, kPath + "/big.bin", 4096, 45000.25});
  backup::BackupItemUserApi::SetFileExtList(kDes, kPath, {"doc", "txt"});
  backup::BackupLogApi::AddCompleted({kDes, kPath, kPath + "/a.doc", 45000, 44999.5, 45000.75, ""});
  backup::BackupLogApi::AddIncompleted(kDes, kPath, kPath + "/locked.doc");
  backup::BackupSpeedApi::SetLimit(true, 1, 7);
  // Taken from the model before the queued XML changes run. These states are the reference for
  // values the test does not set itself, such as the last sync time.
  ItemState before = ReadItem(kDes, kPath);
  ItemState before_net = ReadItem(kNetDes, "/home/a/pics");
  RunXml();
  Drop();
  // RunXml has only brought the document in memory up to date; this writes it to the file that the
  // restart below reads.
  ASSERT_TRUE(core::MyXmlSaveAutoApi::SaveNow());

  // The password is in the file only as cipher text.
  const std::string file = ReadFile(core::MyXmlUtil::getXmlPath());
  EXPECT_EQ(file.find("s3cret-pass"), std::string::npos);
  EXPECT_NE(file.find(core::MyEncrypt::EncodeStr("s3cret-pass")), std::string::npos);

  // Restart: a fresh document from the file, a fresh model, an empty page.
  backup::FreeMyBackupInfo();
  core::MyXmlUtil::FreeXml();
  ui::BackupPage().Reset();
  ASSERT_EQ(core::MyXmlUtil::LoadXml(), core::MyXmlUtil::LoadResult::kLoaded);
  backup::CreateMyBackupInfo();
  backup::TBackupReadXmlHandle().Update();

  EXPECT_EQ(backup::DesItemInfoReadUtil::ReadLocaDesList(), Names{kDes});
  EXPECT_EQ(backup::DesItemInfoReadUtil::ReadNetworkDesList(), Names{kNetDes});
  ItemState after = ReadItem(kDes, kPath);
  ASSERT_NE(after.config, nullptr);
  EXPECT_TRUE(after.config->IsBackupupNow && after.config->IsAuctoSync && after.config->IsEncrypt &&
              after.config->IsKeepDeleted);
  EXPECT_EQ(after.config->SyncTimeType, 2);
  EXPECT_EQ(after.config->SyncTimeValue, 3);
  EXPECT_EQ(after.config->Password, "s3cret-pass");
  EXPECT_EQ(after.config->PasswordHint, "the hint");
  EXPECT_EQ(after.config->KeepEditionCount, 3);
  EXPECT_TRUE(core::FileFilterUtil::getIsEquals(after.config->IncludeFilterList, before.config->IncludeFilterList));
  EXPECT_TRUE(core::FileFilterUtil::getIsEquals(after.config->ExcludeFilterList, before.config->ExcludeFilterList));
  // The order of the rules is kept too: the size rule was added second and must come back second.
  EXPECT_EQ(after.config->IncludeFilterList[1]->FilterType, "LargerThan");
  EXPECT_EQ(after.source.FileCount, 3);
  EXPECT_EQ(after.source.ItemSpace, 300);
  EXPECT_EQ(after.source.LastSyncTime, before.source.LastSyncTime);
  EXPECT_EQ(after.source.Password, before.source.Password);
  EXPECT_EQ(after.resume, before.resume);
  EXPECT_EQ(after.exts, (Names{"doc", "txt"}));
  // This was set to true before the save. It describes a running backup, so after a restart it
  // must read false.
  EXPECT_FALSE(backup::BackupItemInfoReadUtil::ReadIsBackuping(kDes, kPath));
  ItemState after_net = ReadItem(kNetDes, "/home/a/pics");
  EXPECT_TRUE(after_net.completed_flag);
  EXPECT_EQ(after_net.source.LastSyncTime, before_net.source.LastSyncTime);
  EXPECT_TRUE(backup::BackupSpeedInfoReadUtil::getIsLimit());
  EXPECT_EQ(backup::BackupSpeedInfoReadUtil::getLimitType(), 1);
  EXPECT_EQ(backup::BackupSpeedInfoReadUtil::getLimitValue(), 7);

  // The logs stay in the document for the log window.
  xmls_.EnterXml();
  auto days = Items(backup::MyBackupLogXmlReadUtil::ReadCompletedDateLogList(kDes, kPath));
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(GetChildIntValue(days[0], "fc"), 1);
  EXPECT_EQ(GetChildValue(days[0].child("bcfll").first_child(), "fp"), kPath + "/a.doc");
  auto failed = Items(backup::MyBackupLogXmlReadUtil::ReadIncompletedLogList(kDes, kPath));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(GetChildValue(failed[0], "fp"), kPath + "/locked.doc");
  xmls_.LeaveXml();

  // The page shows what was loaded, with no password and an empty status.
  RunFaces();
  const ui::TBackupNode* row = ui::TVstBackup::FindChild(ui::BackupPage().VstBackup.FindRoot(kDes), kPath);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->Data.PasswordHint, "the hint");
  EXPECT_EQ(row->Data.NodeStatus, "");
  // 100 completed from SetSpaceInfo plus the 50 added later; the sum has to come through the file,
  // as the page was reset.
  EXPECT_EQ(row->Data.CompletedSize, 150);
  EXPECT_FALSE(row->Data.IncludeFilterStr.empty());
  const ui::TBackupNode* net = ui::BackupPage().VstBackup.FindRoot(kNetDes);
  ASSERT_NE(net, nullptr);
  EXPECT_FALSE(net->Data.IsOnline);
  // The space of 5 given when the destination was added and its online state are not restored:
  // until the peer is seen again, the row shows it offline with unknown space.
  EXPECT_EQ(net->Data.AvailableSpace, -1);
  EXPECT_EQ(ui::BackupPage().Toolbar.SpeedCaption, "Speed ( Limited )");
}

}  // namespace
}  // namespace stow::test
