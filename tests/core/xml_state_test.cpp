/*
 * Exercises the XML state document and its file, MyInfo.dat, in a temporary data folder. Values
 * and list items go into one document in memory, SaveNow writes it out, and LoadXml reads it back
 * or turns to the backup when the file is unusable. Replacement file environments make one write
 * step fail or hold a save midway, to see what is left on disk and what callers are told. The
 * queue tests hand changes to MyXmlChange and wait in SaveAndWait for the save that holds them.
 * Document, queue pointer and file environment are process-wide, so they are put back after use.
 */
#include "core/xml_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "core/app_data.h"
#include "core/change_queue.h"
#include "core/date_time.h"
#include "platform/env.h"
#include "support/state_save_env.h"
#include "support/test_support.h"

namespace stow::core {
namespace {

namespace fs = std::filesystem;

// A data folder of its own and a fresh document for each test.
class XmlStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(dir_.Sub("data").c_str(), 0700);
    ::mkdir(dir_.Sub("data/Log").c_str(), 0700);
    // LastSaveXml leaves this flag set, and it belongs to the process, so it is cleared to give
    // each test the same start.
    MyAppDataUtil::SetRepairRequested(false);
    MyXmlUtil::LoadXml();
  }
  void TearDown() override {
    // Comes first because a test that stopped at a fatal assertion may have left the pointer on a
    // local environment that is already destroyed.
    platform::SetEnv(nullptr);
    MyXmlUtil::FreeXml();
  }

  std::string Path() const { return dir_.Sub("data/MyInfo.dat"); }
  // Joins all log files in directory order, which is unspecified, so callers only search the text
  // for a phrase.
  std::string LogText() const {
    std::string all;
    for (auto& e : fs::directory_iterator(dir_.Sub("data/Log"))) all += test::ReadFile(e.path().string());
    return all;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir_.Sub("data"))) out.push_back(e.path().filename().string());
    return out;
  }
  // Saves, frees and loads again, as a restart would.
  MyXmlUtil::LoadResult Restart() {
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; a failed
    // save is recorded and the load still runs.
    EXPECT_TRUE(MyXmlSaveAutoApi::SaveNow());
    MyXmlUtil::FreeXml();
    return MyXmlUtil::LoadXml();
  }

  // Must stay above env_, whose initializer uses it.
  test::TempDir dir_;
  test::ScopedEnv env_{"STOWHAVEN_DATA_DIR", dir_.Sub("data")};
};

// Fails one step of a write, as a crash or a full disk at that point would.
class FaultEnv : public platform::Env {
 public:
  // kRename refuses both rename calls, kAppend stops halfway through the data, and kSync fails
  // after the data was written. All other calls go to the POSIX environment, so real files remain
  // to be inspected.
  enum Fault { kRename, kAppend, kSync };
  explicit FaultEnv(Fault f) : fault_(f) {}

  class File : public platform::WritableFile {
   public:
    File(std::unique_ptr<platform::WritableFile> f, Fault fault) : f_(std::move(f)), fault_(fault) {}
    bool Append(std::string_view d) override {
      // Of 10 bytes, 5 reach the file before the failure is returned, so the caller has to deal
      // with a partly written file.
      if (fault_ == kAppend) {
        f_->Append(d.substr(0, d.size() / 2));  // a torn write
        return false;
      }
      return f_->Append(d);
    }
    bool Sync() override { return fault_ == kSync ? false : f_->Sync(); }
    bool Close() override { return f_->Close(); }

   private:
    std::unique_ptr<platform::WritableFile> f_;
    Fault fault_;
  };

  std::unique_ptr<platform::WritableFile> NewWritableFile(const std::string& p, bool a) override {
    auto f = platform::PosixEnv()->NewWritableFile(p, a);
    if (!f) return nullptr;
    // The fault is handed on to the file, because appends and syncs go through the file object and
    // not through the environment.
    return std::make_unique<File>(std::move(f), fault_);
  }
  bool ReadFileToString(const std::string& p, std::string* o) override {
    return platform::PosixEnv()->ReadFileToString(p, o);
  }
  bool RenameFile(const std::string& a, const std::string& b) override {
    return fault_ == kRename ? false : platform::PosixEnv()->RenameFile(a, b);
  }
  bool RenameNoReplace(const std::string& a, const std::string& b) override {
    return fault_ == kRename ? false : platform::PosixEnv()->RenameNoReplace(a, b);
  }
  bool RemoveFile(const std::string& p) override { return platform::PosixEnv()->RemoveFile(p); }
  bool FileExists(const std::string& p) override { return platform::PosixEnv()->FileExists(p); }
  bool SyncDir(const std::string& d) override { return platform::PosixEnv()->SyncDir(d); }

 private:
  Fault fault_;
};

TEST_F(XmlStateTest, NewRunHasRootQxAndFirstSaveWritesIt) {
  // Loading without a file builds the document in memory only; nothing is on disk until the first
  // save.
  EXPECT_FALSE(fs::exists(Path()));
  ASSERT_NE(MyXmlDoc, nullptr);
  EXPECT_STREQ(MyXmlDoc->document_element().name(), "qx");
  ASSERT_TRUE(MyXmlSaveAutoApi::SaveNow());
  EXPECT_NE(test::ReadFile(Path()).find("<qx"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  // The mask leaves the permission bits: the state file is readable and writable by its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(XmlStateTest, TypedValuesRoundTripThroughTheFile) {
  struct Case {
    const char* name;
    std::string text;
  };
  // These texts are easily changed by an XML round trip. With pugixml's default parsing, text of
  // blanks alone is dropped and \r\n is read as \n, so both need special care in writing or
  // loading.
  const std::vector<Case> texts = {
      {"plain", "hello"},
      {"markup", "<a href=\"x\">&amp; 'q'</a>"},
      {"blanks", "  padded  "},
      {"onlyblank", " "},
      {"crlf", "line1\r\nline2\n"},
      {"utf8", "Gr\xC3\xBC\xC3\x9F dich \xE6\x97\xA5"},
      {"empty", ""},
  };
  pugi::xml_node root = MyXmlUtil::getRoot();
  pugi::xml_node values = MyXmlUtil::AddChild(root, "vals");
  for (const auto& c : texts) MyXmlUtil::AddChild(values, c.name, c.text);
  MyXmlUtil::AddChild(values, "i32max", INT32_MAX);
  MyXmlUtil::AddChild(values, "i32min", INT32_MIN);
  // This is -(2^53 + 1), which a double cannot hold: a detour through floating point would end in
  // 992 instead of 993.
  MyXmlUtil::AddChild(values, "i64", int64_t{-9007199254740993});
  MyXmlUtil::AddChild(values, "t", true);
  MyXmlUtil::AddChild(values, "f", false);
  // Compared for exact equality after the reload, so the stored text must carry enough digits to
  // restore the same double.
  const double when = 45678.123456789012;
  MyXmlUtil::AddChild(values, "dt", when);
  MyXmlUtil::AddChild(values, "neg", -0.1);

  pugi::xml_node keyed = MyXmlUtil::AddChild(root, "kl");
  MyXmlUtil::AddChild(MyXmlUtil::AddListChild(keyed, "/home/a & b/<x>"), "v", "first");
  MyXmlUtil::AddChild(MyXmlUtil::AddListChild(keyed, "ABCD1234"), "v", "second");
  // XML parsers turn raw tabs and line breaks in attribute values into spaces. The key sits in an
  // attribute, so unless they are written as character references the look-up after the restart
  // would miss.
  const std::string odd_key = " tab\there\nnew line\r\n\"q\" ";
  MyXmlUtil::AddChild(MyXmlUtil::AddListChild(keyed, odd_key), "v", "third");
  pugi::xml_node unkeyed = MyXmlUtil::AddChild(root, "ul");
  MyXmlUtil::AddChild(MyXmlUtil::AddListChild(unkeyed), "v", "one");
  MyXmlUtil::AddChild(MyXmlUtil::AddListChild(unkeyed), "v", "two");

  ASSERT_EQ(Restart(), MyXmlUtil::LoadResult::kLoaded);

  root = MyXmlUtil::getRoot();
  values = root.child("vals");
  for (const auto& c : texts) EXPECT_EQ(MyXmlUtil::GetChildValue(values, c.name), c.text) << c.name;
  EXPECT_EQ(MyXmlUtil::GetChildIntValue(values, "i32max"), INT32_MAX);
  EXPECT_EQ(MyXmlUtil::GetChildIntValue(values, "i32min"), INT32_MIN);
  EXPECT_EQ(MyXmlUtil::GetChildInt64Value(values, "i64"), int64_t{-9007199254740993});
  // True is stored as -1 and false as 0, so code that reads the raw text must not expect 1.
  EXPECT_EQ(MyXmlUtil::GetChildValue(values, "t"), "-1");
  EXPECT_EQ(MyXmlUtil::GetChildValue(values, "f"), "0");
  EXPECT_TRUE(MyXmlUtil::GetChildBoolValue(values, "t"));
  EXPECT_FALSE(MyXmlUtil::GetChildBoolValue(values, "f"));
  EXPECT_EQ(MyXmlUtil::GetChildFloatValue(values, "dt"), when);
  EXPECT_EQ(MyXmlUtil::GetChildFloatValue(values, "neg"), -0.1);
  // The stored text must use a decimal point, although reading accepts a comma as well.
  EXPECT_EQ(MyXmlUtil::GetChildValue(values, "neg").find(','), std::string::npos);

  pugi::xml_node k1 = MyXmlUtil::FindListChild(root.child("kl"), "/home/a & b/<x>");
  ASSERT_TRUE(k1);
  // Items added with a key are elements named cn; those added without one, checked below, are
  // named lc and keep their order.
  EXPECT_STREQ(k1.name(), "cn");
  EXPECT_EQ(MyXmlUtil::GetChildValue(k1, "v"), "first");
  EXPECT_EQ(MyXmlUtil::GetChildValue(MyXmlUtil::FindListChild(root.child("kl"), "ABCD1234"), "v"), "second");
  EXPECT_EQ(MyXmlUtil::GetChildValue(MyXmlUtil::FindListChild(root.child("kl"), odd_key), "v"), "third");
  std::vector<std::string> items;
  for (pugi::xml_node n : root.child("ul").children()) {
    EXPECT_STREQ(n.name(), "lc");
    items.push_back(MyXmlUtil::GetChildValue(n, "v"));
  }
  EXPECT_EQ(items, (std::vector<std::string>{"one", "two"}));
}

TEST_F(XmlStateTest, ListChildrenByKeyAndIndex) {
  pugi::xml_node list = MyXmlUtil::AddChild(MyXmlUtil::getRoot(), "l");
  pugi::xml_node a = MyXmlUtil::AddListChild(list, "a");
  MyXmlUtil::AddListChild(list, "b");
  // An existing key gives the same element and adds nothing.
  EXPECT_EQ(MyXmlUtil::AddListChild(list, "a"), a);
  EXPECT_EQ(std::distance(list.children().begin(), list.children().end()), 2);
  // Find-or-create by name does not duplicate either.
  EXPECT_EQ(MyXmlUtil::AddChild(MyXmlUtil::getRoot(), "l"), list);

  // An unknown key, or an index past the end such as 5 in a list of two, removes nothing and is no
  // error.
  MyXmlUtil::DeleteListChild(list, std::string("missing"));
  EXPECT_EQ(std::distance(list.children().begin(), list.children().end()), 2);
  MyXmlUtil::DeleteListChild(list, 5);
  EXPECT_EQ(std::distance(list.children().begin(), list.children().end()), 2);

  // Look-up by key matches items of any element name.
  pugi::xml_node odd = list.append_child("other");
  odd.append_attribute("k").set_value("c");
  EXPECT_EQ(MyXmlUtil::FindListChild(list, "c"), odd);

  // Index 0 is "a", the first item added. What remains is "b" and the foreign element with key
  // "c".
  MyXmlUtil::DeleteListChild(list, 0);
  EXPECT_FALSE(MyXmlUtil::FindListChild(list, "a"));
  MyXmlUtil::DeleteListChild(list, std::string("c"));
  EXPECT_FALSE(MyXmlUtil::FindListChild(list, "c"));
  EXPECT_TRUE(MyXmlUtil::FindListChild(list, "b"));

  MyXmlUtil::DeleteChild(MyXmlUtil::getRoot(), "l");
  EXPECT_FALSE(MyXmlUtil::getRoot().child("l"));
}

TEST_F(XmlStateTest, TypedReadsOfStoredTextNeverThrow) {
  struct Case {
    std::string text;
    bool as_bool;
    int32_t as_int;
    int64_t as_int64;
  };
  // Blanks around a number are ignored, but trailing letters spoil it: "12abc" gives 0. As a bool,
  // a non-zero number is true, even "1.5", whose integer readings are 0; the word true counts in
  // any case, while "yes" does not. 99999999999 is too large for int32 and gives 0 there, yet fits
  // int64 and is still true.
  const std::vector<Case> cases = {
      {"-1", true, -1, -1},
      {"0", false, 0, 0},
      {"2", true, 2, 2},
      {" 12 ", true, 12, 12},
      {"True", true, 0, 0},
      {"tRUE", true, 0, 0},
      {"FALSE", false, 0, 0},
      {"yes", false, 0, 0},
      {"1.5", true, 0, 0},
      {"", false, 0, 0},
      {"99999999999", true, 0, 99999999999},
      {"12abc", false, 0, 0},
  };
  pugi::xml_node p = MyXmlUtil::AddChild(MyXmlUtil::getRoot(), "p");
  for (const auto& c : cases) {
    // Finds the child "v" of the round before and replaces its text, so each row is read from the
    // same element.
    MyXmlUtil::AddChild(p, "v", c.text);
    EXPECT_EQ(MyXmlUtil::GetChildBoolValue(p, "v"), c.as_bool) << '"' << c.text << '"';
    EXPECT_EQ(MyXmlUtil::GetChildIntValue(p, "v"), c.as_int) << '"' << c.text << '"';
    EXPECT_EQ(MyXmlUtil::GetChildInt64Value(p, "v"), c.as_int64) << '"' << c.text << '"';
  }

  // Floating-point values: either separator; the current time when missing or unreadable.
  MyXmlUtil::AddChild(p, "f", "1,5");
  EXPECT_EQ(MyXmlUtil::GetChildFloatValue(p, "f"), 1.5);
  MyXmlUtil::AddChild(p, "f", "2.25");
  EXPECT_EQ(MyXmlUtil::GetChildFloatValue(p, "f"), 2.25);
  // "nan" and "inf" are texts that common number parsers accept; here they count as unreadable.
  for (const char* bad : {"x", "nan", "inf", ""}) {
    MyXmlUtil::AddChild(p, "f", bad);
    // The fallback is the clock, so the result is fenced between a reading before the call and one
    // after it.
    TDateTime before = DateTimeNow();
    double v = MyXmlUtil::GetChildFloatValue(p, "f");
    EXPECT_GE(v, before) << bad;
    EXPECT_LE(v, DateTimeNow()) << bad;
  }
  EXPECT_GT(MyXmlUtil::GetChildFloatValue(p, "missing"), 40000.0);

  // Missing children and missing parents give the defaults.
  EXPECT_EQ(MyXmlUtil::GetChildValue(p, "missing"), "");
  // A null node is a valid argument: reads give the default, and adding returns a null node
  // instead of creating anything.
  EXPECT_EQ(MyXmlUtil::GetChildIntValue(pugi::xml_node(), "v"), 0);
  EXPECT_FALSE(MyXmlUtil::GetChildBoolValue(pugi::xml_node(), "v"));
  EXPECT_FALSE(MyXmlUtil::AddChild(pugi::xml_node(), "v", "x"));
  EXPECT_FALSE(MyXmlUtil::AddListChild(pugi::xml_node(), "k"));
}

TEST_F(XmlStateTest, InterruptedSaveLeavesThePreviousFile) {
  MyXmlUtil::AddChild(MyXmlUtil::getRoot(), "v", "old");
  ASSERT_TRUE(MyXmlSaveAutoApi::SaveNow());
  const std::string before = test::ReadFile(Path());

  for (auto fault : {FaultEnv::kRename, FaultEnv::kAppend, FaultEnv::kSync}) {
    SCOPED_TRACE(testing::Message() << "fault " << fault);
    // Changes the document only. Every round has "new" in memory and "old" on disk, so a save that
    // got through would show in the file.
    MyXmlUtil::AddChild(MyXmlUtil::getRoot(), "v", "new");
    FaultEnv env(fault);
    platform::SetEnv(&env);
    EXPECT_FALSE(MyXmlSaveAutoApi::SaveNow());
    platform::SetEnv(nullptr);
    // Whichever step fails, the old file must stay byte for byte and the temporary file must be
    // gone.
    EXPECT_EQ(test::ReadFile(Path()), before);
    for (const auto& n : Names()) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
  }

  // And the file still loads with the old value.
  MyXmlUtil::FreeXml();
  ASSERT_EQ(MyXmlUtil::LoadXml(), MyXmlUtil::LoadResult::kLoaded);
  EXPECT_EQ(MyXmlUtil::GetChildValue(MyXmlUtil::getRoot(), "v"), "old");
}

TEST_F(XmlStateTest, UnusableFileIsMovedAsideAndTheBackupLoaded) {
  // The last text is well-formed XML, so its root name alone has to make it unusable.
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"empty", ""},
      {"truncated", "<?xml version=\"1.0\"?>\n<qx>\n  <v>new</v>\n  <mbif"},
      {"garbage", "\x01\x02not xml at all"},
      {"other root", "<other><v>x</v></other>"},
  };
  int round = 0;
  for (const auto& [what, text] : bad) {
    SCOPED_TRACE(what);
    ++round;
    MyXmlUtil::AddChild(MyXmlUtil::getRoot(), "v", "first");
    ASSERT_TRUE(MyXmlSaveAutoApi::SaveNow());
    MyXmlUtil::AddChild(MyXmlUtil::getRoot(), "v", "second");
    ASSERT_TRUE(MyXmlSaveAutoApi::SaveNow());  // .bak now holds "first"
    // Replaces the file behind the document's back; the memory still holds "second" until FreeXml
    // drops it.
    test::WriteFile(Path(), text);

    MyXmlUtil::FreeXml();
    EXPECT_EQ(MyXmlUtil::LoadXml(), MyXmlUtil::LoadResult::kFromBackup);
    EXPECT_EQ(MyXmlUtil::GetChildValue(MyXmlUtil::getRoot(), "v"), "first");
    // The backup is back in place, so the start-up reload sees saved state.
    EXPECT_NE(test::ReadFile(Path()).find("first"), std::string::npos);
    // Every bad copy is kept, also several within one second.
    int aside = 0, same = 0;
    // The number of kept files grows by one a round, so round 3 finds three. The four texts
    // differ, so just one of them equals this round's text.
    for (const auto& n : Names()) {
      if (n.rfind("MyInfo.dat.bad-", 0) == 0) {
        ++aside;
        same += test::ReadFile(dir_.Sub("data/" + n)) == text;
      }
    }
    EXPECT_EQ(aside, round);
    EXPECT_EQ(same, 1);
  }
  EXPECT_NE(LogText().find("moved to"), std::string::npos);
}

TEST_F(XmlStateTest, UnusableFileWithoutBackupStartsEmpty) {
  // The closing tag is missing, and no save has run in this folder, so there is no backup to turn
  // to.
  test::WriteFile(Path(), "<qx><v>x</v>");
  MyXmlUtil::FreeXml();
  // Even then LoadXml leaves a usable document with an empty root, which the save further down
  // writes out.
  EXPECT_EQ(MyXmlUtil::LoadXml(), MyXmlUtil::LoadResult::kCorrupt);
  EXPECT_STREQ(MyXmlDoc->document_element().name(), "qx");
  EXPECT_FALSE(MyXmlDoc->document_element().first_child());
  EXPECT_FALSE(fs::exists(Path()));  // the next start-up reload takes the first-run path
  EXPECT_NE(LogText().find("No usable backup"), std::string::npos);

  // The first save does not overwrite the file that was moved aside.
  ASSERT_TRUE(MyXmlSaveAutoApi::SaveNow());
  int aside = 0;
  // Adds 1 for a name that starts with the prefix, as rfind from position 0 can match only there.
  for (const auto& n : Names()) aside += n.rfind("MyInfo.dat.bad-", 0) == 0;
  EXPECT_EQ(aside, 1);
}

TEST_F(XmlStateTest, ReadOnlyFileAndFolderAreRepairedBeforeSaving) {
  ASSERT_TRUE(MyXmlSaveAutoApi::SaveNow());
  ::chmod(Path().c_str(), 0400);
  ::chmod(dir_.Sub("data").c_str(), 0500);
  // A folder with mode 0500 lets its owner neither create nor rename files in it, so the save can
  // succeed only once the write bit is back. Root is not held by these bits; for that user the
  // mode check at the end is what shows the repair.
  MyXmlUtil::AddChild(MyXmlUtil::getRoot(), "v", "after");
  EXPECT_TRUE(MyXmlSaveAutoApi::SaveNow());
  EXPECT_NE(test::ReadFile(Path()).find("after"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(dir_.Sub("data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0700, 0700u);
}

TEST_F(XmlStateTest, LastSaveNeverAsksForRepairAgain) {
  EXPECT_TRUE(MyXmlUtil::LastSaveXml());
  // SetUp cleared the flag, so finding it set shows that LastSaveXml set it.
  EXPECT_TRUE(MyAppDataUtil::getRepairRequested());
  EXPECT_TRUE(fs::exists(Path()));
}

// ---- SaveAndWait: the group commit of the state file ----

// Sets the value "v" + |n| in the document, as an owner's XML change does.
class SetValueXml : public TXmlChangeInfo {
 public:
  explicit SetValueXml(int n) : n_(n) {}
  // SetValueXml(3) produces <vals><v3>set</v3></vals>. Both AddChild calls reuse an existing
  // element, so all changes share one <vals>.
  void Update() override { MyXmlUtil::AddChild(MyXmlUtil::AddChild(MyXmlUtil::getRoot(), "vals"), Name(n_), "set"); }
  static std::string Name(int n) { return "v" + std::to_string(n); }

 private:
  int n_;
};

class SaveAndWaitTest : public XmlStateTest {
 protected:
  void SetUp() override {
    XmlStateTest::SetUp();
    // Created after the base SetUp has loaded the document that the queued changes write to.
    MyXmlChange = new TMyXmlChange;
  }
  void TearDown() override {
    platform::SetEnv(nullptr);
    // The writer thread must have ended before the queue is deleted and before the base TearDown
    // frees the document it works on.
    MyXmlChange->StopThread();
    delete MyXmlChange;
    // Other tests rely on a null pointer meaning that there is no queue.
    MyXmlChange = nullptr;
    XmlStateTest::TearDown();
  }
  // Whether the state file holds value |n|.
  bool Saved(int n) const {
    // The closing bracket is part of the search, so "<v1>" is not found in "<v10>".
    return test::ReadFile(Path()).find("<" + SetValueXml::Name(n) + ">") != std::string::npos;
  }
};

// Callers that come while a save runs wait for the next save, which holds all of them; no
// caller returns before the save that holds its change has renamed the file.
TEST_F(SaveAndWaitTest, OneSaveHoldsTheBurstThatCameWhileTheSaveBeforeRan) {
  // Serves as a gate: a save of the state file is counted on arrival and held until Allow names
  // its number. Nothing can be on disk before the test says so.
  test::StateSaveEnv env(Path(), true);
  platform::SetEnv(&env);
  constexpr int kBurst = 8;
  // One slot for the first caller, number 0, and one for each of the eight in the burst.
  std::atomic<bool> done[kBurst + 1] = {};
  std::atomic<bool> ok[kBurst + 1] = {};
  auto caller = [&](int n) {
    (new SetValueXml(n))->AddChange();
    ok[n] = MyXmlSaveAutoApi::SaveAndWait();
    done[n] = true;
  };
  std::vector<std::thread> threads;
  threads.emplace_back(caller, 0);
  // The burst may start only once the first save is held at the gate; callers that came earlier
  // could still be covered by that save.
  ASSERT_TRUE(env.WaitArrived(1));
  for (int n = 1; n <= kBurst; ++n) threads.emplace_back(caller, n);
  // Every caller's change and mark, and one save for them, wait behind the first save.
  for (int i = 0; i < 3000 && MyXmlChange->ReadCount() < 2 * kBurst + 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // With kBurst at 8 this is 17 entries: 8 changes, 8 marks and 1 save. The loop above waits for
  // at most 3000 times 10 ms, about 30 seconds.
  ASSERT_EQ(MyXmlChange->ReadCount(), size_t{2 * kBurst + 1});
  for (int n = 0; n <= kBurst; ++n) EXPECT_FALSE(done[n]) << n << " returned before its save";

  env.Allow(1);
  threads[0].join();
  EXPECT_TRUE(ok[0]);
  EXPECT_TRUE(Saved(0));
  // The second save is now held in turn, so the burst's values are in the document but must not
  // yet show in the file.
  ASSERT_TRUE(env.WaitArrived(2));
  for (int n = 1; n <= kBurst; ++n) {
    EXPECT_FALSE(done[n]) << n << " returned before its save";
    EXPECT_FALSE(Saved(n)) << n;
  }

  env.Allow(2);
  for (auto& t : threads)
    if (t.joinable()) t.join();
  for (int n = 1; n <= kBurst; ++n) {
    EXPECT_TRUE(ok[n]) << n;
    EXPECT_TRUE(Saved(n)) << n;
  }
  // Nine callers were served by two saves; a save for each caller would have made it nine.
  EXPECT_EQ(env.Arrived(), 2) << "one save for the first caller, one for the burst";
}

TEST_F(SaveAndWaitTest, AFailedSaveIsReportedToItsCallers) {
  for (auto fault : {FaultEnv::kRename, FaultEnv::kAppend, FaultEnv::kSync}) {
    SCOPED_TRACE(testing::Message() << "fault " << fault);
    FaultEnv env(fault);
    platform::SetEnv(&env);
    (new SetValueXml(static_cast<int>(fault)))->AddChange();
    // Blocks until the save has been tried, then passes its failure on to the caller that waited
    // for it.
    EXPECT_FALSE(MyXmlSaveAutoApi::SaveAndWait());
    // Has to happen before env leaves scope at the end of the round, since the process keeps only
    // a pointer to it.
    platform::SetEnv(nullptr);
    EXPECT_FALSE(Saved(static_cast<int>(fault)));
  }
  // The next save holds what the failed ones did not.
  (new SetValueXml(9))->AddChange();
  EXPECT_TRUE(MyXmlSaveAutoApi::SaveAndWait());
  // A failed save takes nothing out of the document: v0, refused in the first round, reaches the
  // file together with v9.
  for (int n : {static_cast<int>(FaultEnv::kRename), 9}) EXPECT_TRUE(Saved(n)) << n;
}

TEST_F(XmlStateTest, SaveAndWaitWithoutAWriterQueueSavesNothingAndSaysSo) {
  ASSERT_EQ(MyXmlChange, nullptr);
  (new SetValueXml(1))->AddChange();  // freed unrun: there is no writer
  // SaveAndWait does not fall back to saving on the calling thread; it reports false and leaves
  // the disk alone.
  EXPECT_FALSE(MyXmlSaveAutoApi::SaveAndWait());
  EXPECT_FALSE(fs::exists(Path()));
}

TEST_F(XmlStateTest, SaveWaitsForTheXmlLock) {
  TMyXmlChange queue;
  TMyXmlChange* old = MyXmlChange;
  // The lock belongs to the queue, and SaveNow finds it through this pointer, so the local queue
  // is put in place first.
  MyXmlChange = &queue;
  queue.EnterXml();
  std::atomic<bool> saved{false};
  // The save needs a thread of its own, since this one holds the lock and must stay free to
  // release it.
  std::thread saver([&] {
    MyXmlSaveAutoApi::SaveNow();
    saved = true;
  });
  // Gives the saver time to reach the lock, so the flag is looked at while the save is waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(saved.load());  // still waiting while the lock is held
  queue.LeaveXml();
  saver.join();
  EXPECT_TRUE(saved.load());
  // Put back before the local queue is destroyed at the end of the test, so the pointer never
  // outlives what it points to.
  MyXmlChange = old;
}

}  // namespace
}  // namespace stow::core
