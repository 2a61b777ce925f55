#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/TextConvert.h"
#include "tests/fixtures/MarkedPrefixes.h"

namespace {

using namespace std::string_view_literals;

struct RoundTripCase {
  std::string_view utf8;
  std::u16string_view utf16;
};

TEST(TextConvertTest, WellFormedTextRoundTrips) {
  const RoundTripCase cases[] = {
      {"", u""},
      {"plain ascii", u"plain ascii"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE2\x82\xAC 5", u"\u20AC 5"},
      {"\xF0\x9F\x94\x91 key", u"\U0001F511 key"},  // outside the BMP: a surrogate pair
      {"a\0b"sv, u"a\0b"sv},                        // embedded null is kept
  };
  for (const RoundTripCase& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(TextConvertTest, IllFormedUtf8BecomesReplacementCharacters) {
  const RoundTripCase cases[] = {
      {"a\xFF" "b", u"a\uFFFDb"},
      {"\x80", u"\uFFFD"},                          // stray continuation byte
      {"ab\xE2\x82", u"ab\uFFFD"},                   // truncated sequence is one replacement
      {"\xE2\x82" "z", u"\uFFFDz"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                 // overlong form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},       // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const RoundTripCase& c : cases) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << testing::PrintToString(c.utf8);
}

TEST(TextConvertTest, LoneSurrogatesBecomeReplacementCharacters) {
  const RoundTripCase cases[] = {
      {"a\xEF\xBF\xBD", u"a\xD800"},                       // high surrogate at the end
      {"\xEF\xBF\xBDz", u"\xDC00z"},                       // low surrogate alone
      {"\xEF\xBF\xBD\xEF\xBF\xBD", u"\xDC00\xD800"},       // pair in the wrong order
      {"\xEF\xBF\xBD" "a", u"\xD83D" "a"},
  };
  for (const RoundTripCase& c : cases) EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << testing::PrintToString(c.utf8);
}

TEST(TextConvertTest, SplittingLeavesOutEmptyPartsAndKeepsTheRestInOrder) {
  struct Case {
    std::u16string_view text;
    std::vector<std::u16string_view> parts;
  };
  const Case cases[] = {
      {u"", {}},
      {u";", {}},
      {u";;a;;b;", {u"a", u"b"}},
      {u"one", {u"one"}},
      {u"a;b;c", {u"a", u"b", u"c"}},
      {u" a ; b", {u" a ", u" b"}},  // parts are not trimmed
  };
  for (const Case& c : cases) EXPECT_EQ(SplitSkippingEmpty(c.text, u';'), c.parts) << Utf16ToUtf8(c.text);
}

TEST(TextConvertTest, WideLengthCountsUnitsAndAcceptsNull) {
  EXPECT_EQ(WideLength(nullptr), 0u);
  EXPECT_EQ(WideLength(u""), 0u);
  EXPECT_EQ(WideLength(u"abc"), 3u);
  EXPECT_EQ(WideLength(u"\U0001F511"), 2u);
  EXPECT_EQ(WideLength(u"ab\0cd"), 2u);
}

}  // namespace

TEST(TextConvertStrictTest, RefusesIllFormedInputInsteadOfReplacingIt) {
  std::u16string wide;
  EXPECT_TRUE(TryUtf8ToUtf16("caf\xC3\xA9", &wide));
  EXPECT_EQ(wide, u"caf\u00E9");
  EXPECT_FALSE(TryUtf8ToUtf16("bad \xC3", &wide));
  std::string narrow;
  EXPECT_TRUE(TryUtf16ToUtf8(u"\U0001F600", &narrow));
  EXPECT_EQ(narrow, "\xF0\x9F\x98\x80");
  const char16_t lone[] = {u'a', 0xD800, 0};
  EXPECT_FALSE(TryUtf16ToUtf8(lone, &narrow));
}

TEST(TextConvertCaseTest, LowerCasesUnitByUnitAndKeepsTheLength) {
  EXPECT_EQ(ToLowerWide(u"HTTP://Host.COM/PÄTH"), u"http://host.com/päth");
  EXPECT_EQ(ToLowerWide(u"İ"), u"i");  // one unit in, one unit out
  EXPECT_EQ(ToLowerWide(u"🔑A"), u"🔑a");
  EXPECT_EQ(ToLowerWide(u""), u"");
  // The one-unit form agrees with the text form, surrogates included.
  for (char16_t c : std::u16string_view(u"AÄİz\xD83D\xDD11"))
    EXPECT_EQ(ToLowerWide(c), ToLowerWide(std::u16string_view(&c, 1))[0]);
}

TEST(TextConvertCaseTest, LatinOneLowersAsTheCaseTablesSay) {
  // The units below U+0100 lower without the tables; the answer must stay theirs, one by one and
  // inside a text mixed with units that still take the tables.
  std::u16string all;
  for (char16_t c = 0; c < 0x100; ++c) {
    EXPECT_EQ(ToLowerWide(c), static_cast<char16_t>(u_tolower(c))) << static_cast<int>(c);
    all += c;
    all += u'İ';
  }
  const std::u16string lower = ToLowerWide(all);
  ASSERT_EQ(lower.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(lower[i], static_cast<char16_t>(u_tolower(all[i]))) << i;
  EXPECT_TRUE(WideEqualsIgnoreCase(u"ÉTÉ Þ×", u"été þ×"));
  EXPECT_FALSE(WideEqualsIgnoreCase(u"×", u"÷"));  // the signs are no pair
}

// The buffer form lowers as the text form does, on the ASCII edges beside the letters, Latin-1,
// the tables' units and surrogates, also in place.
TEST(TextConvertCaseTest, TheBufferFormLowersAsTheTextForm) {
  std::u16string all;
  for (char16_t c = 0; c < 0x250; ++c) all += c;
  all += u"\xD83D\xDD11ΣΑΒ\uFF21";
  std::u16string out(all.size(), u'#');
  ToLowerWide(all, out.data());
  EXPECT_EQ(out, ToLowerWide(all));
  EXPECT_EQ(out[u'@'], u'@');
  EXPECT_EQ(out[u'['], u'[');
  EXPECT_EQ(out[u'A'], u'a');
  EXPECT_EQ(out[u'Z'], u'z');
  std::u16string inPlace = all;
  ToLowerWide(inPlace, inPlace.data());
  EXPECT_EQ(inPlace, out);
}

// The null-terminated form measures the text while lowering it: the same units as the text form,
// the length exactly at the capacity and one past it, a non-ASCII unit anywhere (the first pass
// lowers as ASCII, so a unit past 0x7F must send the whole text through the tables).
TEST(TextConvertCaseTest, TheTerminatedFormMeasuresAndLowersAsTheTextForm) {
  const std::u16string_view texts[] = {u"", u"A", u"Your Field 12 Name:", u"ITEM No.*", u"Äbc",
                                       u"ABCİ", u"Zz@[`{Ø3DÝ11"};
  for (std::u16string_view text : texts) {
    const std::u16string terminated(text);
    for (size_t capacity : {text.size(), text.size() + 5}) {
      std::u16string out(capacity + 1, u'#');
      ASSERT_EQ(ToLowerWideTerminated(terminated.c_str(), out.data(), capacity), text.size()) << Utf16ToUtf8(text);
      EXPECT_EQ(out.substr(0, text.size()), ToLowerWide(text)) << Utf16ToUtf8(text);
      EXPECT_EQ(out[text.size()], u'#');  // nothing written past the text
    }
    if (!text.empty()) {
      std::u16string out(text.size(), u'#');
      EXPECT_EQ(ToLowerWideTerminated(terminated.c_str(), out.data(), text.size() - 1), text.size())
          << Utf16ToUtf8(text);  // too long: capacity + 1
    }
  }
  char16_t out[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(ToLowerWideTerminated(nullptr, out, 4), 0u);
  EXPECT_EQ(out[0], u'#');
}

// The sum made while lowering is the one over the lowered units, also when a non-ASCII unit sends
// the text through the tables after the first pass summed its ASCII-lowered units.
TEST(TextConvertCaseTest, TheTerminatedFormSumsTheLoweredUnits) {
  const std::u16string_view texts[] = {u"", u"A", u"Your Field 12 Name:", u"ÄBC", u"abcİ", u"STRASSE STRAẞE",
                                       u"Zz@[`{Ø3DÝ11", u"\xD83D\xDE00 Emoji"};
  for (std::u16string_view text : texts) {
    const std::u16string terminated(text);
    uint32_t expected = 0;
    for (char16_t c : ToLowerWide(text)) expected = expected * 33 + c;
    std::u16string out(text.size() + 1, u'#');
    uint32_t sum = 12345;
    ASSERT_EQ(ToLowerWideTerminated(terminated.c_str(), out.data(), text.size() + 1, &sum), text.size());
    EXPECT_EQ(sum, expected) << Utf16ToUtf8(text);
    EXPECT_EQ(out.substr(0, text.size()), ToLowerWide(text)) << Utf16ToUtf8(text);
    if (!text.empty()) {
      EXPECT_EQ(ToLowerWideTerminated(terminated.c_str(), out.data(), text.size() - 1, &sum), text.size());
    }
  }
  uint32_t sum = 7;
  EXPECT_EQ(ToLowerWideTerminated(nullptr, nullptr, 4, &sum), 0u);
  EXPECT_EQ(sum, 0u);
}

// The block-wise paths (eight units a step, the end found from the first 16-byte boundary, the
// last units as an overlapping block) against the unit-wise text form and sum: every length
// around the blocks, every start within a boundary, a unit past ASCII in the first block, the
// last and the overlap, and capacities at and around the end.
TEST(TextConvertCaseTest, TheBlockWisePathsAgreeWithTheUnitWiseOnes) {
  const std::u16string_view fills[] = {u"Your Field 12 Name: ABCXYZ@[`{", u"abcdefghijklmnopqrstuvwxyz0123",
                                       u"ITEM NO.*ITEM NO.*ITEM NO", u"ÄÖÜSTRASSE E-MAIL ADRESSE"};
  const char16_t pastAscii[] = {u'İ', u'É', u'ẞ', u'Σ', u'Ａ', 0xD83D};
  std::vector<std::u16string> texts = {u"", u"A", u"İ", u"LOGİN NAME"};
  for (std::u16string_view fill : fills)
    AddMarkedPrefixes(texts, fill, std::u16string_view(pastAscii, std::size(pastAscii)));
  texts.push_back(std::u16string(4000, u'W') + u"İ");
  texts.push_back(std::u16string(4001, u'Q'));
  // Room to start the text at each unit of a 16-byte block.
  std::vector<char16_t> storage(4100 + 16);
  for (const std::u16string& text : texts) {
    uint32_t expectedSum = 0;
    const std::u16string expected = ToLowerWide(text);
    for (char16_t c : expected) expectedSum = expectedSum * 33 + c;
    EXPECT_EQ(WideUnitSum(expected), expectedSum);
    for (size_t start = 0; start < 8; ++start) {
      char16_t* at = storage.data() + start;
      std::copy(text.begin(), text.end(), at);
      at[text.size()] = 0;
      at[text.size() + 1] = u'X';  // a unit past the end that must not count
      for (size_t capacity : {text.size(), text.size() + 1, text.size() + 9}) {
        std::u16string out(capacity + 1, u'#');
        uint32_t sum = 7;
        ASSERT_EQ(ToLowerWideTerminated(at, out.data(), capacity, &sum), text.size()) << text.size() << " " << start;
        EXPECT_EQ(out.substr(0, text.size()), expected) << text.size() << " " << start;
        EXPECT_EQ(sum, expectedSum) << text.size() << " " << start;
        EXPECT_EQ(out[text.size()], u'#');
      }
      if (!text.empty()) {
        std::u16string out(text.size(), u'#');
        EXPECT_EQ(ToLowerWideTerminated(at, out.data(), text.size() - 1), text.size()) << text.size();
      }
    }
    std::u16string out(text.size(), u'#');
    ToLowerWide(text, out.data());
    EXPECT_EQ(out, expected);
    std::u16string inPlace = text;
    ToLowerWide(inPlace, inPlace.data());
    EXPECT_EQ(inPlace, expected);
  }
}

TEST(TextConvertCaseTest, WhiteSpaceIsThePlatformSet) {
  for (char16_t c : {u' ', u'\t', u'\n', u'\v', u'\f', u'\r', u'\u00A0', u'\u3000', u'\u2028'})
    EXPECT_TRUE(IsWideSpace(c)) << static_cast<int>(c);
  for (char16_t c : {u'a', u'0', u'_', u'\0', u'\u200B', u'\xD800'}) EXPECT_FALSE(IsWideSpace(c)) << static_cast<int>(c);
}

TEST(TextConvertCaseTest, CaseInsensitiveEqualityLowerCasesUnitByUnit) {
  struct Case {
    std::u16string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {u"UnitedStates", u"unitedstates", true}, {u"ÄÖÜ", u"äöü", true}, {u"", u"", true},
      {u"abc", u"abcd", false},                 {u"strasse", u"STRAßE", false},  // no folding to two units
      {u"İ", u"i", true},                       {u"a\xD800", u"A\xD800", true},   // surrogates compare as they are
  };
  for (const Case& c : cases) EXPECT_EQ(WideEqualsIgnoreCase(c.a, c.b), c.equal) << Utf16ToUtf8(c.a);
}

TEST(TextConvertNumberTest, WideToLongReadsAsThePlatformsWtol) {
  struct Case {
    std::u16string_view text;
    int32_t value;
  };
  const Case cases[] = {
      {u"0123", 123},          {u"  42abc", 42},          {u"-17", -17},     {u"+8", 8},
      {u"", 0},                {u"abc", 0},               {u"- 1", 0},       {u"1 2", 1},
      {u"2147483647", INT32_MAX}, {u"2147483648", INT32_MAX}, {u"99999999999999999999", INT32_MAX},
      {u"-2147483648", INT32_MIN}, {u"-2147483649", INT32_MIN},
      {u"\u0663\u0664", 34},   // Arabic-Indic digits are digits to the platform
  };
  for (const Case& c : cases) EXPECT_EQ(WideToLong(c.text), c.value) << Utf16ToUtf8(c.text);
}
