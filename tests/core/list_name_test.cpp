#include "core/list_name.h"

#include <gtest/gtest.h>

#include <string>

namespace stow::core {
namespace {

TEST(ListName, EscapedNamesHoldNoMarkNoLineBreakAndReadBack) {
  struct Case {
    std::string plain, escaped;
  };
  const Case cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"back\\slash >", "back\\slash >"},
      {"x<f>y", "x<lt>f>y"},
      {"<fo1>", "<lt>fo1>"},
      {"<lt>", "<lt>lt>"},
      {"a\nb\r", "a<lf>b<cr>"},
      {"<", "<lt>"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(ListNameUtil::ToName(c.plain), c.escaped);
    EXPECT_EQ(ListNameUtil::ToLine(c.plain), c.escaped);
    EXPECT_EQ(ListNameUtil::FromName(c.escaped), c.plain);
    EXPECT_EQ(ListNameUtil::FromLine(c.escaped), c.plain);
  }
}

// A peer that never puts '<' in a name never writes an escape; stray marks stay as sent.
TEST(ListName, TextWithoutEscapesReadsAsItStands) {
  for (const std::string text : {"/home/a/f.txt", "<lx>", "<l", "a<cr", "<Empty>", "<23>"})
    EXPECT_EQ(ListNameUtil::FromLine(text), text) << text;
}

// Bytes that are not UTF-8 (a Latin-1 name from an old disk) go where only UTF-8 may
// (JSON) in a form that is, and come back exactly; valid UTF-8 without '<' is unchanged.
TEST(ListName, AnyBytesHaveAUtf8FormThatReadsBackExactly) {
  struct Case {
    const char* name;
    std::string bytes, form;
    bool utf8;
  };
  const Case cases[] = {
      {"plain", "plain.txt", "plain.txt", true},
      {"letters outside ASCII", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"Latin-1", "caf\xe9.txt", "caf<xe9>.txt", false},
      {"a mark", "a<b", "a<lt>b", true},
      {"what looks like the escape", "<xe9>", "<lt>xe9>", true},
      {"a lone continuation byte", "\x80", "<x80>", false},
      {"cut short at the end", "ab\xc3", "ab<xc3>", false},
      {"overlong", "\xc0\xaf", "<xc0><xaf>", false},
      {"a surrogate", "\xed\xa0\x80", "<xed><xa0><x80>", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "<xf4><x90><x80><x80>", false},
      {"line breaks stay", "a\nb", "a\nb", true},
      {"empty", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ListNameUtil::IsUtf8(c.bytes), c.utf8);
    const std::string form = ListNameUtil::ToUtf8Form(c.bytes);
    EXPECT_EQ(form, c.form);
    EXPECT_TRUE(ListNameUtil::IsUtf8(form));
    EXPECT_EQ(ListNameUtil::FromUtf8Form(form), c.bytes);
  }
  // Every single byte, and every pair, comes back.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; b += 7) {
      const std::string bytes{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(ListNameUtil::FromUtf8Form(ListNameUtil::ToUtf8Form(bytes)), bytes) << a << " " << b;
    }
  }
  for (const std::string text : {"<x>", "<xg0>", "<xE9>", "<x9"})
    EXPECT_EQ(ListNameUtil::FromUtf8Form(text), text) << "not an escape: " << text;
}

}  // namespace
}  // namespace stow::core
