/*
 * Exercises editing of a state list held as pugixml nodes: appending entries, finding one by its
 * keys, counting, clearing and growing a size counter. The fixture fills a fresh document before
 * each test, so changes in one test do not reach the next. Entries are found by key values and
 * reported both as a node and as an index that counts entries only.
 */
#include "core/state_xml_edit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/xml_state.h"

namespace stow::core {
namespace {

using StateXmlEdit::AppendEntry;
using StateXmlEdit::FindEntry;

// A list of three job entries keyed by two values, with a comment and text between them
// that are no entries.
class StateXmlEditTest : public ::testing::Test {
 protected:
  // By entry index the list is (a, x) at 0, (a, y) at 1 and (a, y) at 2. The comment and the text
  // sit between them, so an index counting raw child nodes would give 2 instead of 1 for the
  // second.
  void SetUp() override {
    list_ = doc_.append_child("rdl");
    AppendEntry(list_, {{"rp", a_}, {"ro", x_}});
    list_.append_child(pugi::node_comment).set_value("not an entry");
    AppendEntry(list_, {{"rp", a_}, {"ro", y_}});
    list_.append_child(pugi::node_pcdata).set_value("text");
    AppendEntry(list_, {{"rp", a_}, {"ro", y_}});
  }

  const std::string a_ = "/a", x_ = "x", y_ = "y", none_ = "none";
  pugi::xml_document doc_;
  pugi::xml_node list_;
};

TEST_F(StateXmlEditTest, EveryKeyMustMatchAndTheFirstEntryInDocumentOrderWins) {
  struct Case {
    const char* name;
    const std::string& rp;
    const std::string& ro;
    int32_t index;
  } cases[] = {
      {"first key alone matches all, second picks", a_, y_, 1},
      {"both keys of the first entry", a_, x_, 0},
      {"second key matches nothing", a_, none_, -1},
  };
  for (const Case& c : cases) {
    // 99 is expected by no case, so an index left unwritten fails, even on a miss, which must give
    // -1.
    int32_t index = 99;
    pugi::xml_node found = FindEntry(list_, {{"rp", c.rp}, {"ro", c.ro}}, &index);
    EXPECT_EQ(index, c.index) << c.name;
    EXPECT_EQ(bool(found), c.index >= 0) << c.name;
    if (found) {
      EXPECT_EQ(StateXmlEdit::Elements(list_)[c.index], found) << c.name;
    }
  }
}

TEST_F(StateXmlEditTest, AppendedEntryHoldsItsKeysInTheOrderGiven) {
  pugi::xml_node entry = AppendEntry(list_, {{"ro", x_}, {"rp", none_}});
  EXPECT_STREQ(entry.name(), MyXmlUtil::kListItem);
  EXPECT_STREQ(entry.first_child().name(), "ro");
  EXPECT_STREQ(entry.last_child().name(), "rp");
  EXPECT_EQ(StateXmlEdit::CountEntries(list_), 4);
}

TEST_F(StateXmlEditTest, NullListsFindNothingAndChangeNothing) {
  int32_t index = 99;
  EXPECT_FALSE(FindEntry(pugi::xml_node(), {{"rp", a_}}, &index));
  EXPECT_EQ(index, -1);
  EXPECT_FALSE(StateXmlEdit::FirstEntry(pugi::xml_node()));
  StateXmlEdit::ClearList(pugi::xml_node());
  StateXmlEdit::RemoveNode(pugi::xml_node());
  EXPECT_EQ(StateXmlEdit::CountEntries(list_), 3);
}

TEST(StateXmlEditCompletedSize, GrowsFromZeroAndWrapsLikeA64BitCounter) {
  pugi::xml_document doc;
  pugi::xml_node job = doc.append_child("lc");
  StateXmlEdit::GrowCompletedSize(job, 24);
  EXPECT_EQ(MyXmlUtil::GetChildInt64Value(job, "cs"), 24);
  // One more than the largest int64 value must give the smallest, not stop at the limit.
  MyXmlUtil::AddChild(job, "cs", std::numeric_limits<int64_t>::max());
  StateXmlEdit::GrowCompletedSize(job, 1);
  EXPECT_EQ(MyXmlUtil::GetChildInt64Value(job, "cs"), std::numeric_limits<int64_t>::min());
}

}  // namespace
}  // namespace stow::core
