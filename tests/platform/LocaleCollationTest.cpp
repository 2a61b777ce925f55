#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/win32/LocaleCollation.h"
#include "platform/win32/TextConvert.h"

namespace {

// Each test picks its locale and leaves the process default behind.
class LocaleCollationTest : public ::testing::Test {
 protected:
  ~LocaleCollationTest() override { CLocaleCollation::SetUserDefaultLocale(""); }
};

TEST_F(LocaleCollationTest, OrdersByTheLocaleNotByCodeUnits) {
  CLocaleCollation::SetUserDefaultLocale("en_US");
  EXPECT_LT(CompareWideUserLocale(u"apple", u"Banana"), 0);  // code units would put "B" first
  EXPECT_GT(CompareWideUserLocale(u"Banana", u"apple"), 0);
  EXPECT_LT(CompareWideUserLocale(u"coté", u"cotf"), 0);  // accents count after the letters
  EXPECT_NE(CompareWideUserLocale(u".de", u".DE"), 0);    // case counts
  EXPECT_EQ(CompareWideUserLocale(u".de", u".de"), 0);

  // The same letters sort differently in another locale.
  CLocaleCollation::SetUserDefaultLocale("de_DE");
  EXPECT_LT(CompareWideUserLocale(u"äpfel", u"zebra"), 0);
  CLocaleCollation::SetUserDefaultLocale("sv_SE");
  EXPECT_GT(CompareWideUserLocale(u"äpfel", u"zebra"), 0);
}

TEST_F(LocaleCollationTest, OnlyTheSameTextComparesEqualSoTheOrderCanKeyAMap) {
  CLocaleCollation::SetUserDefaultLocale("en_US");
  // Canonically equivalent forms and an ignorable character: the collation alone calls them equal.
  const std::vector<std::u16string> texts = {u"é", u"e\u0301", u"ab", u"a\u200Bb", u"a", u"A", u"", u"b"};
  for (const std::u16string& a : texts)
    for (const std::u16string& b : texts) {
      const int ab = CompareWideUserLocale(a, b), ba = CompareWideUserLocale(b, a);
      EXPECT_EQ(ab == 0, a == b) << Utf16ToUtf8(a) << " / " << Utf16ToUtf8(b);
      EXPECT_EQ(ab, -ba);
    }
  std::map<std::u16string, int, CLocaleLess> keys;
  for (const std::u16string& t : texts) keys.emplace(t, 0);
  EXPECT_EQ(keys.size(), texts.size());
}

TEST_F(LocaleCollationTest, ATakenCollationKeepsItsLocale) {
  CLocaleCollation::SetUserDefaultLocale("de_DE");
  const CLocaleCollation german = CLocaleCollation::UserDefault();
  CLocaleCollation::SetUserDefaultLocale("sv_SE");
  EXPECT_LT(german.Compare(u"äpfel", u"zebra"), 0);
  EXPECT_GT(CompareWideUserLocale(u"äpfel", u"zebra"), 0);
}

TEST_F(LocaleCollationTest, AnUnknownLocaleStillGivesATotalOrder) {
  CLocaleCollation::SetUserDefaultLocale("xx_NOWHERE");  // ICU falls back to its root collation
  EXPECT_LT(CompareWideUserLocale(u"a", u"b"), 0);
  EXPECT_EQ(CompareWideUserLocale(u"a", u"a"), 0);
}

}  // namespace
