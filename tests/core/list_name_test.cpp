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

}  // namespace
}  // namespace stow::core
