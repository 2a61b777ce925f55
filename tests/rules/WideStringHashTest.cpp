#include <gtest/gtest.h>

#include "engine/rules/RulesFile.h"
#include "engine/rules/WideStringHash.h"

namespace {

TEST(WideStringHashTest, LowHalfForwardsHighHalfBackwards) {
  struct Case {
    std::u16string_view text;
    uint64_t expected;
  };
  const Case cases[] = {
      {u"a", 0x0000006100000061ULL},
      {u"ab", (uint64_t(0x62 * 33 + 0x61) << 32) | (0x61 * 33 + 0x62)},
      {u"", 0},
      {std::u16string_view(u"\0", 1), 0},  // a low half of 0 gives 0 whatever the high half
  };
  for (const Case& c : cases) EXPECT_EQ(HashWideString64(c.text), c.expected);
  EXPECT_EQ(HashWideString64(static_cast<const char16_t*>(nullptr)), 0u);
  EXPECT_EQ(HashWideString64(u"a"), HashWideString64(std::u16string_view(u"a")));
}

TEST(WideStringHashTest, TheLowHalfIsTheSheetNameHashAndTheHalvesWrapAt32Bits) {
  for (std::u16string_view text : {u"unitedstates", u"shop.example.com/login", u"default_3"}) {
    const uint64_t hash = HashWideString64(text);
    EXPECT_EQ(static_cast<uint32_t>(hash), HashSheetName(text));
    const std::u16string reversed(text.rbegin(), text.rend());
    EXPECT_EQ(static_cast<uint32_t>(hash >> 32), HashSheetName(reversed));
  }
  // A palindrome has equal halves; texts that differ only in order differ in the high half.
  const uint64_t level = HashWideString64(u"level");
  EXPECT_EQ(uint32_t(level), uint32_t(level >> 32));
  EXPECT_NE(HashWideString64(u"ab") >> 32, HashWideString64(u"ba") >> 32);
}

}  // namespace
