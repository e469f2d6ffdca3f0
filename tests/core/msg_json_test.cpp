/*
 * Checks how messages become JSON text and come back, and how a factory list picks and runs the
 * message for a received text. The sample types name their members in DescribeProperties, which
 * serves both writing and reading. getMsgStr gives the body and getMsg wraps it in an envelope
 * with its type; SetMsgStr and SetMsg undo them. DispatchMsg takes an envelope, finds a factory by
 * the type, fills the message it gets and calls Update.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <locale>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "core/msg_base.h"

namespace stow::core {
namespace {

// The nested object; its members travel as a JSON object inside the message that points to it.
struct TSampleInfo : TPublished {
  std::string Name;
  int32_t Count = 0;
  void DescribeProperties(PropertyList& p) override {
    p.Text("Name", Name);
    p.Int32("Count", Count);
  }
};

struct TPcBaseMsg : TMsgBase {
  std::string PcID;
  void DescribeProperties(PropertyList& p) override {
    // The parent's members must be described first, because the order of these calls is the order
    // in the text.
    TMsgBase::DescribeProperties(p);
    p.Text("PcID", PcID);
  }
};

struct TSampleMsg : TPcBaseMsg {
  int32_t Port = 0;
  int64_t FileSize = 0;
  bool IsOnline = false;
  TDateTime StartTime = 0;
  // Stays null until CreateSubObjects runs or a test sets it; both writing and reading have to
  // cope with null.
  TSampleInfo* Info = nullptr;
  void DescribeProperties(PropertyList& p) override {
    TPcBaseMsg::DescribeProperties(p);
    p.Int32("Port", Port);
    p.Int64("FileSize", FileSize);
    p.Bool("IsOnline", IsOnline);
    p.DateTime("StartTime", StartTime);
    p.Object("Info", Info);
  }
  // Reading a message calls this to have an object to fill. What NewSubObject makes is recorded in
  // DestoryObjList, while an object set by hand is not.
  void CreateSubObjects() override { Info = NewSubObject<TSampleInfo>(); }
  // Goes into the envelope as MsgType, the text by which a factory is chosen.
  std::string getMsgType() const override { return "SampleMsg"; }
};

// A filled message whose sub-object the test owns.
struct Filled {
  // Declared before msg, so it is destroyed after it and the pointer in msg never outlives its
  // target.
  TSampleInfo info;
  TSampleMsg msg;
  Filled() {
    msg.PcID = "PC01ABCD";
    msg.Port = 8383;
    // Too large for 32 bits, so a narrowed size would show.
    msg.FileSize = 5000000000LL;
    msg.IsOnline = true;
    msg.StartTime = 41521.5;
    // A letter outside ASCII and two quotation marks, so that both plain UTF-8 and escaping are
    // tried.
    info.Name = "n\xC3\xA4me \"q\"";
    info.Count = -3;
    // Points into this same object; a copied Filled would still point at the info of the first
    // one.
    msg.Info = &info;
  }
};

// The two bytes of the letter stand in an ordinary literal between raw ones, since a raw literal
// would keep "\xC3" as typed characters.
const char kFilledJson[] =
    R"({"PcID":"PC01ABCD","Port":"8383","FileSize":"5000000000","IsOnline":"True",)"
    R"("StartTime":"41521.5","Info":{"Name":"n)" "\xC3\xA4" R"(me \"q\"","Count":"-3"}})";

TEST(MsgJson, WritesAncestorFieldsFirstAndEveryMemberAsString) {
  Filled f;
  EXPECT_EQ(f.msg.getMsgStr(), kFilledJson);
}

TEST(MsgJson, EnvelopeHoldsTypeThenTextAndRoundTrips) {
  Filled f;
  std::string env = f.msg.getMsg();
  // ordered_json keeps members in the order given, so the comparison covers their order too. The
  // body is a string inside the envelope, and its quotation marks are escaped a second time.
  EXPECT_EQ(env, nlohmann::ordered_json({{"MsgType", "SampleMsg"}, {"MsgStr", kFilledJson}}).dump());
  // Position 1 is right behind the opening brace, so the type is the first member.
  EXPECT_EQ(env.find("\"MsgType\""), 1u);
  EXPECT_EQ(MsgUtil::getMsgStr(env), kFilledJson);

  TSampleMsg back;
  back.SetMsg(env);
  EXPECT_EQ(back.PcID, "PC01ABCD");
  EXPECT_EQ(back.Port, 8383);
  EXPECT_EQ(back.FileSize, 5000000000LL);
  EXPECT_TRUE(back.IsOnline);
  EXPECT_DOUBLE_EQ(back.StartTime, 41521.5);
  ASSERT_NE(back.Info, nullptr);
  EXPECT_EQ(back.Info->Name, f.info.Name);
  EXPECT_EQ(back.Info->Count, -3);
  // SetMsg made the Info object by itself, and it is recorded once.
  EXPECT_EQ(back.DestoryObjList.size(), 1u);
}

// A name is bytes: text that is not UTF-8 goes replaced, as a peer that knows no more
// reads it, with its exact bytes beside it, which this program reads back. Valid text
// travels exactly as before.
TEST(MsgJson, TextThatIsNotUtf8TravelsWithItsExactBytes) {
  struct Case {
    const char* name;
    std::string text;
    // Whether a "PcIDBytes" member must stand beside "PcID".
    bool twin;
  } cases[] = {
      {"Latin-1", "/home/a/caf\xe9.txt", true},
      {"Latin-1 beside a mark", "<caf\xe9>", true},
      {"UTF-8", "/home/a/caf\xc3\xa9 <x>.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSampleMsg msg;
    msg.PcID = c.text;
    const std::string text = msg.getMsgStr();
    const auto json = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(json.contains("PcIDBytes"), c.twin);
    if (!c.twin) {
      EXPECT_EQ(json["PcID"], c.text);
    } else {
      // These three bytes are U+FFFD, the replacement character.
      EXPECT_NE(json["PcID"].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos) << "replaced for others";
    }
    TSampleMsg back;
    back.SetMsgStr(text);
    EXPECT_EQ(back.PcID, c.text);
    // The same inside an envelope, whose body is such a text itself.
    EXPECT_EQ(MsgUtil::getMsgStr(MsgUtil::getMsg("FilePath", c.text)), c.text);
  }
}

// A line means one thing: a text's "Bytes" member is read only beside its plain member, only
// holding bytes that are not UTF-8, and only agreeing with it. Any other form is refused
// whole, so that no two readers (a relay's rule and the receiver) take it two ways.
TEST(MsgJson, ABytesMemberStandsOnlyBesideItsAgreeingPlainForm) {
  // The same name twice: with its raw byte E9, and with the replacement character in that place,
  // as the plain member carries it.
  const std::string latin = "al\xe9ice";
  const std::string replaced = "al\xEF\xBF\xBDice";
  struct Case {
    const char* name;
    std::string json;
    bool read;           // accepted (else refused: nothing changed)
    std::string pc_id;   // what the reader then holds
  } cases[] = {
      {"plain", R"({"PcID":"alice","Port":"1"})", true, "alice"},
      {"bytes only", R"({"PcIDBytes":"al<xe9>ice","Port":"1"})", false, ""},
      {"both agreeing", R"({"PcID":")" + replaced + R"(","PcIDBytes":"al<xe9>ice","Port":"1"})", true, latin},
      {"both disagreeing", R"({"PcID":"bob","PcIDBytes":"al<xe9>ice","Port":"1"})", false, ""},
      {"bytes holding valid UTF-8", R"({"PcID":"alice","PcIDBytes":"bob","Port":"1"})", false, ""},
      {"bytes holding the plain text itself", R"({"PcID":"alice","PcIDBytes":"alice","Port":"1"})", false, ""},
      {"plain member not text", R"({"PcID":7,"PcIDBytes":"al<xe9>ice","Port":"1"})", false, ""},
      {"bytes member not text", R"({"PcID":")" + replaced + R"(","PcIDBytes":["al<xe9>ice"],"Port":"1"})", false, ""},
      {"bytes member of a field this message lacks", R"({"PcID":"x","AccountBytes":"al<xe9>ice","Port":"1"})", false,
       ""},
      {"refused form inside a sub-object", R"({"PcID":"x","Info":{"NameBytes":"bob"},"Port":"1"})", false, ""},
      {"refused form of the envelope's text", R"({"MsgStr":"{}","MsgStrBytes":"{}"})", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a filled message makes a half-applied text visible, for instance a Port set to
    // 1 before the refusal.
    Filled f;
    EXPECT_EQ(f.msg.SetMsgStr(c.json), c.read);
    // The general reader must refuse the same texts as the message does.
    EXPECT_EQ(JsonUtil::ReadObject(c.json).has_value(), c.read);
    if (c.read) {
      EXPECT_EQ(f.msg.PcID, c.pc_id);
      EXPECT_EQ(f.msg.Port, 1);
    } else {
      EXPECT_EQ(f.msg.getMsgStr(), kFilledJson) << "a refused text changes nothing";
    }
    // The same text as an envelope's body reads the same; as an envelope itself it is
    // refused where its own members are.
    TSampleMsg m;
    EXPECT_EQ(m.SetMsg(MsgUtil::getMsg("SampleMsg", c.json)), c.read);
  }
}

// A receiving thread runs no notice whose text was refused: it is not run on defaults.
TEST(MsgFactory, ARefusedNoticeIsNotRun) {
  // Adds one to a counter outside the message each time it runs, as the message itself is gone
  // after the dispatch.
  struct TCounted : TSampleMsg {
    int* runs;
    explicit TCounted(int* r) : runs(r) {}
    void Update() override { ++*runs; }
  };
  struct TFactory : TMsgFactory {
    int* runs;
    // "Sample" occurs in "SampleMsg", so this factory is the one found.
    explicit TFactory(int* r) : TMsgFactory("Sample"), runs(r) {}
    std::unique_ptr<TMsgBase> get() override { return std::make_unique<TCounted>(runs); }
  };
  int runs = 0;
  TMsgFactoryList list;
  list.Add(std::make_unique<TFactory>(&runs));
  EXPECT_TRUE(list.DispatchMsg(MsgUtil::getMsg("SampleMsg", R"({"PcID":"x"})")));
  EXPECT_EQ(runs, 1);
  // Still true: the result says that a factory matched, not that the notice ran. The unchanged
  // count below shows that it did not.
  EXPECT_TRUE(list.DispatchMsg(MsgUtil::getMsg("SampleMsg", R"({"PcIDBytes":"x<xe9>"})")));
  EXPECT_EQ(runs, 1);
}

TEST(MsgJson, ReadingMembersTable) {
  // A missing or empty member sets its field to the default, and one that does not convert leaves
  // it alone; a boolean is left alone in both cases. So {"Port":"5000000000"} keeps Port at 7, as
  // it exceeds 32 bits, but sets the absent FileSize to 0.
  struct Case {
    const char* name;
    const char* json;
    std::string pc_id;
    int32_t port;
    int64_t size;
    bool online;
    double start;
  };
  // Fields before reading: PcID "old", Port 7, FileSize 9, IsOnline true, StartTime 1.
  const Case cases[] = {
      {"all present", R"({"PcID":"x","Port":"80","FileSize":"-5000000000","IsOnline":"False","StartTime":"2.25"})",
       "x", 80, -5000000000LL, false, 2.25},
      {"missing members take defaults; boolean unchanged", R"({})", "", 0, 0, true, 0},
      {"empty members take defaults", R"({"PcID":"","Port":"","FileSize":"","IsOnline":"","StartTime":""})", "",
       0, 0, true, 0},
      {"extra members ignored", R"({"PcID":"y","Newer":"1","Port":"1","More":{"a":"b"}})", "y", 1, 0, true, 0},
      {"boolean words in any case", R"({"IsOnline":"false"})", "", 0, 0, false, 0},
      {"date with comma separator", R"({"StartTime":"41521,75"})", "", 0, 0, true, 41521.75},
      {"bad integer leaves only that field", R"({"PcID":"z","Port":"8x","FileSize":"12"})", "z", 7, 12, true, 0},
      {"32-bit overflow leaves field", R"({"Port":"5000000000"})", "", 7, 0, true, 0},
      {"bad boolean leaves field", R"({"IsOnline":"yes"})", "", 0, 0, true, 0},
      {"members of the wrong kind leave their fields", R"({"PcID":null,"Port":{},"FileSize":[1],"IsOnline":true})",
       "old", 7, 9, true, 0},
      {"number members from a lenient peer", R"({"Port":443,"FileSize":5000000000})", "", 443, 5000000000LL,
       true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSampleMsg m;
    // None of the starting values is a default, so a field that was reset can be told from one
    // that was not touched.
    m.PcID = "old";
    m.Port = 7;
    m.FileSize = 9;
    m.IsOnline = true;
    m.StartTime = 1;
    m.SetMsgStr(c.json);
    EXPECT_EQ(m.PcID, c.pc_id);
    EXPECT_EQ(m.Port, c.port);
    EXPECT_EQ(m.FileSize, c.size);
    EXPECT_EQ(m.IsOnline, c.online);
    EXPECT_DOUBLE_EQ(m.StartTime, c.start);
  }
}

TEST(MsgJson, DateTimeThatDoesNotConvertBecomesNow) {
  TSampleMsg m;
  // The exact time cannot be known, so the result must lie between this moment and the one after
  // reading.
  TDateTime before = DateTimeNow();
  for (const char* text : {"yesterday", "inf", "nan", "1.5.2"}) {
    SCOPED_TRACE(text);
    // Set back in each round, or the time stored by the round before would hide a field left
    // alone.
    m.StartTime = 1;
    // "inf" and "nan" are in the list because common number parsers accept them, though they are
    // no dates.
    m.SetMsgStr(std::string(R"({"StartTime":")") + text + "\"}");
    EXPECT_GE(m.StartTime, before);
    EXPECT_LE(m.StartTime, DateTimeNow());
  }
}

TEST(MsgJson, MalformedTextLeavesMessageUnchanged) {
  const std::string cases[] = {
      "", "not json", "{", R"(["PcID","x"])", R"("text")", "{\"PcID\":\"x\"} trailing",
      "{\"PcID\":\"" + std::string(16u * 1024 * 1024, 'a') + "\"}",  // over the 16 MiB bound
  };
  for (const auto& text : cases) {
    // Shortened so that a failure does not print the text of 16 MiB.
    SCOPED_TRACE(text.substr(0, 40));
    Filled f;
    f.msg.SetMsgStr(text);
    EXPECT_EQ(f.msg.getMsgStr(), kFilledJson);
    // The same pointer shows that no new sub-object took its place: a text that cannot be parsed
    // must be refused before any is created.
    EXPECT_EQ(f.msg.Info, &f.info);
    // The same text is tried as an envelope, which has to fail just as quietly.
    f.msg.SetMsg(text);
    EXPECT_EQ(f.msg.getMsgStr(), kFilledJson);
  }
}

TEST(MsgJson, NullSubObjectIsWrittenEmptyAndSkippedOnRead) {
  TSampleMsg m;
  // A null object is written as an empty one, so the member is there for the reader in any case.
  EXPECT_NE(m.getMsgStr().find(R"("Info":{})"), std::string::npos);
  TSampleInfo info;
  info.Count = 4;
  m.Info = &info;
  JsonUtil::SetJsobStr(m, R"({"Info":{"Count":"5"}})");  // no sub-object creation here
  EXPECT_EQ(info.Count, 5);
  m.Info = nullptr;
  JsonUtil::SetJsobStr(m, R"({"Info":{"Count":"6"}})");
  // Without CreateSubObjects a null pointer stays null and its part of the text is passed over.
  EXPECT_EQ(m.Info, nullptr);
}

// A locale that writes "," for the decimal point must not change what travels.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(MsgJson, DateTimeTravelsWithDotWhateverTheLocale) {
  // The locale takes ownership of the new facet and deletes it. The former global locale is kept
  // to be put back.
  std::locale old = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  TSampleMsg m;
  m.StartTime = 41521.123456789012;
  std::string text = m.getMsgStr();
  // Put back before any check, since the global locale also affects the tests that follow.
  std::locale::global(old);
  EXPECT_NE(text.find(R"("StartTime":"41521.123456789")"), std::string::npos) << text;
  TSampleMsg back;
  back.SetMsgStr(text);
  // The tolerance is needed because only nine decimals travel; the 012 at the end of the value is
  // cut.
  EXPECT_NEAR(back.StartTime, 41521.123456789, 1e-9);
}

// Records what it was asked and answers with a counting message for its types.
struct CountMsg : TMsgBase {
  // Both pointers lead into the factory, which lives longer than the message, so the test can look
  // at them after the dispatch.
  int* runs;
  std::string* seen;
  std::string Value;
  CountMsg(int* r, std::string* s) : runs(r), seen(s) {}
  // Describes only Value and does not call the parent, which keeps the body down to one member.
  void DescribeProperties(PropertyList& p) override { p.Text("Value", Value); }
  void Update() override {
    ++*runs;
    *seen = Value;
  }
};

// Counts requests and runs apart, so that a factory asked in vain shows up. With answers false it
// matches a type but has no class for it.
struct CountFactory : TMsgFactory {
  int runs = 0;
  int asked = 0;
  std::string seen;
  bool answers;
  CountFactory(std::string prefix, bool ans = true) : TMsgFactory(std::move(prefix)), answers(ans) {}
  std::unique_ptr<TMsgBase> get() override {
    // Counted before the early return, so a request answered with null counts too.
    ++asked;
    if (!answers) return nullptr;
    return std::make_unique<CountMsg>(&runs, &seen);
  }
};

TEST(MsgFactory, FirstRegisteredMatchWinsTable) {
  struct Case {
    const char* type;
    int want_factory;  // index into {"", "Pc", "PcOnline", "Backup"}; -1 = none
  } cases[] = {
      {"PcOnlineMsg", 1},  // "Pc" and "PcOnline" both occur: the first registered wins
      {"MyPcMsg", 1},      // substring anywhere
      {"BackupStart", 3},
      {"pconline", -1},    // case-sensitive
      {"Other", -1},       // the empty prefix never matches
      {"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    TMsgFactoryList list;
    // The list owns the factories; these pointers are taken before each move and hold as long as
    // the list lives.
    std::vector<CountFactory*> f;
    // The order of adding is the order of the search, which decides between "Pc" and "PcOnline".
    for (const char* prefix : {"", "Pc", "PcOnline", "Backup"}) {
      auto p = std::make_unique<CountFactory>(prefix);
      f.push_back(p.get());
      list.Add(std::move(p));
    }
    EXPECT_EQ(list.DispatchMsg(MsgUtil::getMsg(c.type, R"({"Value":"v"})")), c.want_factory >= 0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(f[i]->runs, i == c.want_factory ? 1 : 0) << "factory " << i;
      // Zero for the others means that they were not even asked, not merely that their message did
      // not run.
      EXPECT_EQ(f[i]->asked, i == c.want_factory ? 1 : 0) << "factory " << i;
    }
    if (c.want_factory >= 0) {
      EXPECT_EQ(f[c.want_factory]->seen, "v");
    }
  }
}

TEST(MsgFactory, MatchWithoutClassStopsTheSearch) {
  TMsgFactoryList list;
  auto first = std::make_unique<CountFactory>("Pc", /*ans=*/false);
  auto second = std::make_unique<CountFactory>("PcOnline");
  CountFactory* f1 = first.get();
  CountFactory* f2 = second.get();
  list.Add(std::move(first));
  list.Add(std::move(second));
  // True although no message was made: the first match ends the search, and "PcOnline" is not
  // tried after "Pc".
  EXPECT_TRUE(list.DispatchMsg(MsgUtil::getMsg("PcOnline", "{}")));
  EXPECT_EQ(f1->asked, 1);
  EXPECT_EQ(f2->asked, 0);
  // This is no envelope, so there is no type to match and the answer is false.
  EXPECT_FALSE(list.DispatchMsg("garbage"));
}

TEST(MsgUtil, AddAndSplitTable) {
  // No separator is put before the first item, so a list can be built up from an empty text.
  EXPECT_EQ(MsgUtil::AddMsg("", "a"), "a");
  EXPECT_EQ(MsgUtil::AddMsg("a", "b"), "a<Split>b");
  EXPECT_EQ(MsgUtil::AddLevelTwoMsg("a", "b"), "a<Split_Two>b");
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"<Split>a<Split><Split>b", {"a", "b"}},
      {"a<Split>b<Split>", {"a", "b"}},
      {"<Split><Split>", {}},
      {"a<Split_Two>b", {"a<Split_Two>b"}},
  };
  // Empty parts are dropped wherever they stand, so an empty item cannot travel in a list.
  // "<Split_Two>" is no cutting point on this level.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MsgUtil::getMsgList(c.text), c.want);
  }
  // A list of lists: inner lists joined with "<Split_Two>", the outer with "<Split>".
  std::string outer = MsgUtil::AddMsg(MsgUtil::AddLevelTwoMsg("a", "b"), MsgUtil::AddLevelTwoMsg("c", ""));
  // The outer split must come first; it leaves the inner separators whole for getLevelTwoMsgList.
  auto items = MsgUtil::getMsgList(outer);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(MsgUtil::getLevelTwoMsgList(items[0]), (std::vector<std::string>{"a", "b"}));
  // The empty second item is lost on the way, leaving one.
  EXPECT_EQ(MsgUtil::getLevelTwoMsgList(items[1]), (std::vector<std::string>{"c"}));
}

}  // namespace
}  // namespace stow::core
