/*
 * Checks that WideToUtf8 fills the caller's string, keeps its manager and returns the byte count.
 */
#include <gtest/gtest.h>

#include "framework/WideToUtf8.h"
#include "framework/WipingStringMgr.h"

namespace {

TEST(WideToUtf8Test, ConvertsWithTheTerminatorCounted) {
  // The count includes the terminating null: the second row needs 2 + 1 + 2 bytes for its letters
  // and one more, giving 6.
  struct Case {
    const char16_t* text;
    int32_t bytes;
    const char* utf8;
  } cases[] = {
      {u"abc", 4, "abc"},
      {u"\u00E9t\u00E9", 6, "\xC3\xA9t\xC3\xA9"},
      {u"\U0001F511", 5, "\xF0\x9F\x94\x91"},  // outside the basic plane: four bytes
      {u"a\xD800"
       "b",
       6,
       "a\xEF\xBF\xBD"
       "b"},  // a lone surrogate becomes U+FFFD
  };
  for (const Case& c : cases) {
    CStringA out(&g_narrowWipingStringMgr);
    EXPECT_EQ(WideToUtf8(CStringW(c.text), out), c.bytes);
    EXPECT_EQ(std::string(out.GetString()), c.utf8);
    EXPECT_EQ(out.GetManager(), &g_narrowWipingStringMgr);
  }
}

TEST(WideToUtf8Test, AnEmptyTextEmptiesTheOutput) {
  // Empty input returns 0, not 1 for a terminator.
  CStringA out("left over");
  EXPECT_EQ(WideToUtf8(CStringW(), out), 0);
  EXPECT_TRUE(out.IsEmpty());
}

}  // namespace
