#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tests/model/ModelTestSupport.h"
#include "engine/model/TextMatching.h"

namespace {

struct Result {
  HRESULT hr;
  std::u16string text;
};

Result Normalize(CTextMatching& matcher, const char16_t* text) {
  BSTR out = nullptr;
  HRESULT hr = matcher.NormalizeText(text, &out);
  return {hr, Taken(out)};
}

Result Strip(const char16_t* name) {
  BSTR out = nullptr;
  HRESULT hr = CTextMatching::StripControlPrefix(name, &out);
  return {hr, Taken(out)};
}

Result ImageName(const char16_t* address) {
  BSTR out = nullptr;
  HRESULT hr = CTextMatching::ExtractImageName(address, &out);
  return {hr, Taken(out)};
}

// Calls `visit` with every text of one to `longest` of the units.
template <class Visit>
void ForEveryText(std::span<const char16_t> units, size_t longest, const Visit& visit) {
  std::u16string text;
  const auto grow = [&](const auto& self, size_t left) -> void {
    if (!text.empty()) visit(text);
    if (left == 0) return;
    for (char16_t unit : units) {
      text.push_back(unit);
      self(self, left - 1);
      text.pop_back();
    }
  };
  grow(grow, longest);
}

class TextMatchingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(matcher_.Init(preferences_), S_OK); }
  CComPtr<CParsePreferencesImpl> preferences_ = DefaultPreferences();
  CTextMatching matcher_;
};

TEST_F(TextMatchingTest, NormalizesLabelTexts) {
  struct Case {
    std::u16string text;
    HRESULT hr;
    std::u16string normalized;
  };
  const std::u16string longest(45, u'x');
  const Case cases[] = {
      {u"User  name:", S_OK, u"User name"},
      {u"*Password", S_OK, u"Password"},
      {u"E-mail", S_OK, u"E-mail"},
      {u"Name :", S_OK, u"Name"},  // a trailing colon and the blank before it go
      {u"First\tName", S_OK, u"First Name"},
      {u"Zip \u00BB Code", S_OK, u"Zip Code"},  // a symbol after a blank turns into one space
      {u"Card #", S_OK, u"Card"},
      {u"\u3000Name\u00A0", S_OK, u"Name"},
      {u"Street\r\n address", S_OK, u"Street address"},
      {u"1.2.3.4", S_OK, u"1234"},  // more than two full stops: not a plain number
      {u"12.5", E_FAIL, u""},       // a price
      {u"2024", E_FAIL, u""},
      {u"A", E_INVALIDARG, u""},  // one letter with no blank around it
      {u"*", E_FAIL, u""},
      {u" * ", E_FAIL, u""},
      {u"**", E_FAIL, u""},
      {u"   ", E_INVALIDARG, u""},
      {u"", E_INVALIDARG, u""},
      {longest, S_OK, longest},
      {longest + u"x", E_INVALIDARG, u""},        // too long, no blank at either end
      {u" " + longest + u"x", E_INVALIDARG, u""},  // trimmed, still too long
      {std::u16string(200, u'x'), E_INVALIDARG, u""},
  };
  for (const Case& c : cases) {
    Result r = Normalize(matcher_, c.text.c_str());
    EXPECT_EQ(r.hr, c.hr) << Narrow(c.text);
    EXPECT_EQ(r.text, c.normalized) << Narrow(c.text);
  }
  EXPECT_EQ(Normalize(matcher_, nullptr).hr, E_INVALIDARG);
  EXPECT_EQ(matcher_.NormalizeText(u"Name", nullptr), E_POINTER);
}

// Plain ASCII runs are taken whole; what ends a run (a blank, a symbol, a stop or comma, a
// character beyond ASCII) is handled one by one. Both ways of asking give the same answer, and
// the in-place one leaves its text in the buffer only until it is wiped.
TEST_F(TextMatchingTest, RunsOfPlainTextAndWhatEndsThemNormaliseAlikeEitherWay) {
  struct Case {
    std::u16string text;
    HRESULT hr;
    std::u16string normalized;
  };
  const Case cases[] = {
      {u"Name1", S_OK, u"Name1"},
      {u"12a", S_OK, u"12a"},
      {u"a12", S_OK, u"a12"},
      {u"12 34", S_OK, u"12 34"},          // a kept blank is no digit
      {u"1234567", E_FAIL, u""},           // digits alone
      {u"1.5", E_FAIL, u""},               // a stop goes, and what is left is a number
      {u"12\u00E934", S_OK, u"12\u00E934"},  // a letter past ASCII between digits
      {u"1234567x", S_OK, u"1234567x"},    // a letter after a long run of digits
      {u"1,234", S_OK, u"1,234"},          // a comma is kept, and is no digit
      {u"1,2,3", S_OK, u"1,2,3"},          // commas stay, and three stops or commas are no number
      {u"\uFF11\uFF12\uFF13", E_FAIL, u""},  // full-width digits are digits too
      {u"\u0663\u0664 ", E_FAIL, u""},       // and Arabic-Indic ones
      {u"\u00C4rger \u00FCber", S_OK, u"\u00C4rger \u00FCber"},
      {u"Stra\u00DFe:", S_OK, u"Stra\u00DFe"},
      {u"E-mail address *", S_OK, u"E-mail address"},
      {u"Zip\t\t code", S_OK, u"Zip code"},
      {u"Card # (Visa)", S_OK, u"Card (Visa)"},
      {u"a.b", S_OK, u"ab"},
      {u"Name\u2122 here", S_OK, u"Name here"},
      {u"x\u3000\u3000y", S_OK, u"x y"},
      // Long runs, with what ends them at every place of a run of eight.
      {u"Abcdefg_hijklmno.pq", S_OK, u"Abcdefghijklmnopq"},
      {u"Passwordconfirmation_x", S_OK, u"Passwordconfirmationx"},
      {u"ABCDEFGH@[`{^~ijklmnop", S_OK, u"ABCDEFGH@[`{^~ijklmnop"},  // next to the letters, and kept
      {u"12345678901234567:", E_FAIL, u""},
      {u"1234567890abcdefgh ijklmnop  qrstuv", S_OK, u"1234567890abcdefgh ijklmnop qrstuv"},
      {u"Usernameor\u00E9mail address!!", S_OK, u"Usernameor\u00E9mail address"},
      {u"Firstname\u0141ast\uFF41", S_OK, u"Firstname\u0141ast\uFF41"},
      {u"Addressline2 (optional) :", S_OK, u"Addressline2 (optional)"},
  };
  for (const Case& c : cases) {
    Result r = Normalize(matcher_, c.text.c_str());
    EXPECT_EQ(r.hr, c.hr) << Narrow(c.text);
    EXPECT_EQ(r.text, c.normalized) << Narrow(c.text);
    std::u16string_view inPlace = u"unchanged";
    EXPECT_EQ(matcher_.NormalizeText(std::u16string_view(c.text), &inPlace), c.hr) << Narrow(c.text);
    EXPECT_EQ(inPlace, c.normalized) << Narrow(c.text);
    if (inPlace.empty()) continue;
    const std::u16string_view shown = inPlace;
    matcher_.WipeScratch();
    EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [](char16_t u) { return u == 0; })) << Narrow(c.text);
  }
  std::u16string_view none = u"unchanged";
  EXPECT_EQ(matcher_.NormalizeText(std::u16string_view(), &none), E_INVALIDARG);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(matcher_.NormalizeText(std::u16string_view(u"Name"), nullptr), E_POINTER);
  CTextMatching uninitialised;
  EXPECT_EQ(uninitialised.NormalizeText(std::u16string_view(u"Name"), &none), E_FAIL);
  uninitialised.WipeScratch();  // nothing to wipe
}

TEST_F(TextMatchingTest, LengthLimitsComeFromThePreferences) {
  const std::u16string fifty(50, u'y');
  EXPECT_EQ(Normalize(matcher_, fifty.c_str()).hr, E_INVALIDARG);
  ASSERT_EQ(preferences_->SetTextLengthLimits(3, 60), S_OK);  // the label length range
  ASSERT_EQ(matcher_.Init(preferences_), S_OK);

  EXPECT_EQ(Normalize(matcher_, fifty.c_str()).text, fifty);
  EXPECT_EQ(Normalize(matcher_, u"Ab").hr, E_INVALIDARG);
  // A text of exactly the minimum length must have a blank at one end, as "A" must with a minimum of 1.
  EXPECT_EQ(Normalize(matcher_, u"Abc").hr, E_INVALIDARG);
  EXPECT_EQ(Normalize(matcher_, u"Abc ").text, u"Abc");
  EXPECT_EQ(Normalize(matcher_, u"Abcd").text, u"Abcd");
  // Collapsing below the minimum fails late.
  EXPECT_EQ(Normalize(matcher_, u"A::b").hr, E_FAIL);
  bool inRange = true;
  EXPECT_EQ(matcher_.IsTextLengthInRange(u" Ab ", &inRange), S_OK);
  EXPECT_FALSE(inRange);
  EXPECT_EQ(matcher_.IsTextLengthInRange(std::u16string(60, u'z').c_str(), &inRange), S_OK);
  EXPECT_TRUE(inRange);
}

TEST_F(TextMatchingTest, MeasuresTrimmedTextLength) {
  struct Case {
    std::u16string text;
    bool inRange;
  };
  const Case cases[] = {
      {u"a", true},
      {u"  a\t", true},
      {u"   ", false},
      {std::u16string(45, u'n'), true},
      {u" " + std::u16string(45, u'n') + u" ", true},
      {std::u16string(46, u'n'), false},
  };
  for (const Case& c : cases) {
    bool inRange = !c.inRange;
    EXPECT_EQ(matcher_.IsTextLengthInRange(c.text.c_str(), &inRange), S_OK) << Narrow(c.text);
    EXPECT_EQ(inRange, c.inRange) << Narrow(c.text);
  }
  bool inRange = true;
  EXPECT_EQ(matcher_.IsTextLengthInRange(u"", &inRange), E_INVALIDARG);
  EXPECT_FALSE(inRange);
  EXPECT_EQ(matcher_.IsTextLengthInRange(nullptr, &inRange), E_INVALIDARG);
}

TEST_F(TextMatchingTest, ATextOfKnownLengthIsMeasuredAsATerminatedOne) {
  for (const std::u16string& text : {std::u16string(u"a"), std::u16string(u"  a\t"), std::u16string(u"   "),
                                     std::u16string(45, u'n'), std::u16string(46, u'n'), u" " + std::u16string(45, u'n')}) {
    bool inRange = false;
    ASSERT_EQ(matcher_.IsTextLengthInRange(text.c_str(), &inRange), S_OK);
    EXPECT_EQ(matcher_.IsTextLengthInRange(std::u16string_view(text)), inRange) << Narrow(text);
  }
  EXPECT_FALSE(matcher_.IsTextLengthInRange(std::u16string_view()));
  CTextMatching uninitialised;
  EXPECT_FALSE(uninitialised.IsTextLengthInRange(std::u16string_view(u"Name")));
}

// What NormalizeText gives has a label's length, so its quick measure agrees with the full one:
// every text of up to five units of letters, blanks, symbols and stops, under three length ranges.
TEST_F(TextMatchingTest, ANormalisedTextIsMeasuredAsAnyTextIs) {
  const char16_t units[] = {u'a', u' ', u'*', u'\u00A0', u':', u'.', u'\u3000', u'7'};
  const std::pair<uint32_t, uint32_t> ranges[] = {{1, 45}, {3, 4}, {2, 2}};
  EXPECT_FALSE(matcher_.IsNormalizedLengthInRange({}));
  for (const auto& [minimum, maximum] : ranges) {
    ASSERT_EQ(preferences_->SetTextLengthLimits(minimum, maximum), S_OK);
    ASSERT_EQ(matcher_.Init(preferences_), S_OK);
    size_t normalised = 0;
    ForEveryText(units, 5, [&](const std::u16string& text) {
      std::u16string_view out;
      if (SUCCEEDED(matcher_.NormalizeText(std::u16string_view(text), &out))) {
        ++normalised;
        ASSERT_EQ(matcher_.IsNormalizedLengthInRange(out), matcher_.IsTextLengthInRange(out))
            << Narrow(text) << " " << minimum << "-" << maximum;
      }
    });
    EXPECT_GT(normalised, 0u) << minimum << "-" << maximum;
  }
}

// Without a copy the same texts come out, with the same answers: a text left as it was is shown in
// place, a changed one in the buffer, which a wipe clears. Every text of up to five units of
// plain and other letters, digits, blanks, symbols, stops and commas, under three length ranges.
TEST_F(TextMatchingTest, ATextNeedingNoChangeIsShownWhereItStands) {
  const char16_t units[] = {u'a', u' ', u'*', u'\u00A0', u'.', u',', u'\t', u'7', u'\u00E9', u'\uFF11', u'\0'};
  const std::pair<uint32_t, uint32_t> ranges[] = {{1, 45}, {3, 4}, {2, 2}};
  size_t copied = 0;  // none under 2-2: what a change leaves is shorter
  for (const auto& [minimum, maximum] : ranges) {
    ASSERT_EQ(preferences_->SetTextLengthLimits(minimum, maximum), S_OK);
    ASSERT_EQ(matcher_.Init(preferences_), S_OK);
    size_t inPlace = 0;
    ForEveryText(units, 5, [&](const std::u16string& text) {
      const std::u16string kept = text;
      std::u16string_view copy = u"unchanged", view = u"unchanged";
      const HRESULT copyHr = matcher_.NormalizeText(std::u16string_view(text), &copy);
      const std::u16string expected(copy);
      const HRESULT viewHr = matcher_.NormalizeTextView(std::u16string_view(text), &view);
      ASSERT_EQ(viewHr, copyHr) << Narrow(kept) << " " << minimum << "-" << maximum;
      ASSERT_EQ(view, expected) << Narrow(kept) << " " << minimum << "-" << maximum;
      const bool shownInText = view.data() >= text.data() && view.data() + view.size() <= text.data() + text.size();
      if (SUCCEEDED(viewHr) && shownInText) {
        ++inPlace;
        size_t first = 0, last = text.size();
        while (first < last && CTextMatching::IsBlank(text[first])) ++first;
        while (last > first && CTextMatching::IsBlank(text[last - 1])) --last;
        ASSERT_EQ(view.data(), text.data() + first) << Narrow(kept);
        ASSERT_EQ(view.size(), last - first) << Narrow(kept);
      } else if (SUCCEEDED(viewHr)) {
        ++copied;
        const std::u16string_view shown = view;
        matcher_.WipeScratch();
        ASSERT_TRUE(std::all_of(shown.begin(), shown.end(), [](char16_t u) { return u == 0; })) << Narrow(kept);
      }
      ASSERT_EQ(text, kept);  // the text read is never written
    });
    EXPECT_GT(inPlace, 0u) << minimum << "-" << maximum;
  }
  EXPECT_GT(copied, 0u);
  std::u16string_view none = u"unchanged";
  EXPECT_EQ(matcher_.NormalizeTextView(std::u16string_view(), &none), E_INVALIDARG);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(matcher_.NormalizeTextView(std::u16string_view(u"Name"), nullptr), E_POINTER);
  CTextMatching uninitialised;
  EXPECT_EQ(uninitialised.NormalizeTextView(std::u16string_view(u"Name"), &none), E_FAIL);
}

// A start longer than a label, blanks aside, leaves no label however the text goes on; any
// shorter start may still give one.
TEST_F(TextMatchingTest, AStartLongerThanAnyLabelRefusesWhateverFollows) {
  struct Case {
    std::u16string head;
    bool longer;
  };
  const Case cases[] = {
      {std::u16string(46, u'n'), true},
      {std::u16string(45, u'n'), false},
      {u"   " + std::u16string(45, u'n') + u"   ", false},
      {u"a" + std::u16string(44, u' ') + u"b", true},  // 46 from first to last
      {std::u16string(128, u' '), false},
      {u"", false},
  };
  const std::u16string tails[] = {u"", std::u16string(200, u' '), u" " + std::u16string(100, u'z'), u"\t:"};
  for (const Case& c : cases) {
    EXPECT_EQ(matcher_.IsLongerThanAnyLabel(c.head), c.longer) << Narrow(c.head);
    if (!c.longer) continue;
    for (const std::u16string& tail : tails) {
      const std::u16string text = c.head + tail;
      EXPECT_TRUE(FAILED(Normalize(matcher_, text.c_str()).hr)) << Narrow(text);
    }
  }
  EXPECT_EQ(Normalize(matcher_, (std::u16string(45, u'n') + std::u16string(200, u' ')).c_str()).text,
            std::u16string(45, u'n'));
}

TEST_F(TextMatchingTest, TestsElementSizesAgainstTheTextLimits) {
  struct Case {
    RECT rect;
    bool inRange;
  };
  const Case cases[] = {
      {Rect(0, 0, 7, 20), false},  // 7 wide
      {Rect(0, 0, 8, 92), true},
      {Rect(100, 100, 1124, 108), true},
      {Rect(0, 0, 1025, 20), false},
      {Rect(0, 0, 20, 7), false},
      {Rect(0, 0, 20, 93), false},
      {Rect(50, 50, 10, 70), false},  // inverted
      {Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), false},
  };
  const CTextMatching::RectSizeLimits limits = matcher_.ReadRectSizeLimits();
  for (const Case& c : cases) {
    bool inRange = !c.inRange;
    EXPECT_EQ(matcher_.IsRectSizeInRange(c.rect, &inRange), S_OK);
    EXPECT_EQ(inRange, c.inRange) << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom;
    EXPECT_EQ(limits.Holds(c.rect), c.inRange) << c.rect.left << "," << c.rect.top;  // the walk's read-once form
  }
  ASSERT_EQ(preferences_->SetPreferences5To8(1, 10, 1, 10), S_OK);  // the text limits, read on every call
  bool inRange = false;
  EXPECT_EQ(matcher_.IsRectSizeInRange(Rect(0, 0, 5, 5), &inRange), S_OK);
  EXPECT_TRUE(inRange);
  EXPECT_FALSE(limits.Holds(Rect(0, 0, 5, 5)));  // limits read before keep their values
  EXPECT_TRUE(matcher_.ReadRectSizeLimits().Holds(Rect(0, 0, 5, 5)));
}

TEST(TextMatchingInitTest, AnUninitialisedMatcherFailsAndInitChecksThePreferences) {
  CTextMatching matcher;
  bool inRange = true;
  EXPECT_EQ(matcher.IsTextLengthInRange(u"Name", &inRange), E_FAIL);
  EXPECT_FALSE(inRange);
  EXPECT_EQ(matcher.IsRectSizeInRange(Rect(0, 0, 10, 10), &inRange), E_FAIL);
  EXPECT_FALSE(matcher.ReadRectSizeLimits().Holds(Rect(0, 0, 10, 10)));  // no limits hold nothing
  EXPECT_FALSE(matcher.ReadRectSizeLimits().Holds(Rect(0, 0, 0, 0)));
  EXPECT_EQ(Normalize(matcher, u"Name").hr, E_FAIL);
  EXPECT_EQ(matcher.Init(nullptr), E_INVALIDARG);

  CComPtr<CParsePreferencesImpl> preferences = DefaultPreferences();
  ASSERT_EQ(matcher.Init(preferences), S_OK);
  EXPECT_EQ(Normalize(matcher, u"Name:").text, u"Name");

  // A damaged range is refused and the matcher keeps the one it had.
  ASSERT_EQ(preferences->SetTextLengthLimits(1, 0xFFFFFFFF), S_OK);
  EXPECT_EQ(matcher.Init(preferences), E_INVALIDARG);
  EXPECT_EQ(Normalize(matcher, u"Name:").text, u"Name");
  EXPECT_EQ(Normalize(matcher, std::u16string(46, u'q').c_str()).hr, E_INVALIDARG);

  // A flag word of 0 is refused.
  ASSERT_EQ(preferences->SetFlags(0), S_OK);
  EXPECT_EQ(matcher.Init(preferences), E_FAIL);
}

TEST(TextMatchingClassesTest, BlanksAndSymbolsAreTheListedCharacters) {
  const std::u16string symbols = u"!#$%*+.:>?_\u00BB\u203B\u2122\u2192\u25A0\u25BC\uFF08\uFF09\uFF0A\uFF1A";
  EXPECT_EQ(std::u16string(CTextMatching::Symbols().begin(), CTextMatching::Symbols().end()), symbols);
  for (char16_t c : symbols) {
    EXPECT_TRUE(CTextMatching::IsBlankOrSymbol(c)) << int(c);
    EXPECT_FALSE(CTextMatching::IsBlank(c)) << int(c);
  }
  for (char16_t c : std::u16string(u"\t\n\v\f\r \u00A0\u3000")) {
    EXPECT_TRUE(CTextMatching::IsBlank(c)) << int(c);
    EXPECT_TRUE(CTextMatching::IsBlankOrSymbol(c)) << int(c);
  }
  for (char16_t c : std::u16string(u"-,/()[]&@aZ09\u2013\u0008\u000E"))
    EXPECT_FALSE(CTextMatching::IsBlankOrSymbol(c)) << int(c);
  // Every character up to U+00FF answers by the two lists and nothing else.
  for (char16_t c = 0; c < 256; ++c)
    EXPECT_EQ(CTextMatching::IsBlankOrSymbol(c), CTextMatching::IsBlank(c) || symbols.find(c) != std::u16string::npos)
        << int(c);
}

TEST(TextMatchingClassesTest, EveryCodeUnitAnswersByTheTwoLists) {
  const std::u16string blanks = u"\t\n\v\f\r \u00A0\u3000";
  const std::u16string symbols(CTextMatching::Symbols().begin(), CTextMatching::Symbols().end());
  int blankOrSymbol = 0;
  for (char32_t unit = 0; unit <= 0xFFFF; ++unit) {
    const char16_t c = static_cast<char16_t>(unit);
    const bool blank = blanks.find(c) != std::u16string::npos;
    ASSERT_EQ(CTextMatching::IsBlank(c), blank) << int(c);
    ASSERT_EQ(CTextMatching::IsBlankOrSymbol(c), blank || symbols.find(c) != std::u16string::npos) << int(c);
    blankOrSymbol += CTextMatching::IsBlankOrSymbol(c);
  }
  EXPECT_EQ(blankOrSymbol, static_cast<int>(blanks.size() + symbols.size()));
}

TEST(TextMatchingControlNameTest, StripsDelimitersUnderscoresAndControlWords) {
  struct Case {
    std::u16string name;
    HRESULT hr;
    std::u16string stripped;
  };
  const Case cases[] = {
      {u"ctl00$main$txtUser", S_OK, u"User"},
      {u"txt", E_FAIL, u""},  // the second pass starts empty
      {u"TxtUser", S_OK, u"TxtUser"},  // control words match case-sensitively
      {u"address", S_OK, u"aress"},
      {u"billing_address", S_OK, u"aress"},
      {u"form1:user.name|login", S_OK, u"login"},
      {u"shipto_zip", S_OK, u"zip"},
      {u"custName", S_OK, u"Name"},
      {u"ddlCountry", S_OK, u"Country"},
      {u"main$", E_FAIL, u""},
      {u"__", E_FAIL, u""},
      {u"", E_FAIL, u""},
  };
  for (const Case& c : cases) {
    Result r = Strip(c.name.c_str());
    EXPECT_EQ(r.hr, c.hr) << Narrow(c.name);
    EXPECT_EQ(r.text, c.stripped) << Narrow(c.name);
  }
  EXPECT_EQ(Strip(nullptr).hr, E_FAIL);
}

TEST(TextMatchingControlNameTest, RemovesEveryListedWordAndDelimiterInOrder) {
  const std::vector<std::u16string_view> expected = {
      u"textbox", u"textfield", u"txt",      u"tbx",    u"ddl",  u"dd",       u"tx",       u"cbo",      u"fld",
      u"drop",    u"billing",   u"billto",   u"bill",   u"shipping", u"shipto", u"ship", u"customer", u"cust"};
  std::vector<std::u16string_view> listed(CTextMatching::ControlWords().begin(), CTextMatching::ControlWords().end());
  EXPECT_EQ(listed, expected);
  for (std::u16string_view word : listed) {
    const std::u16string name = u"Q" + std::u16string(word) + u"Z";
    EXPECT_EQ(Strip(name.c_str()).text, u"QZ") << Narrow(name);
    std::u16string upper(word);
    for (char16_t& c : upper) c = static_cast<char16_t>(c - 32);
    EXPECT_EQ(Strip((u"Q" + upper).c_str()).text, u"Q" + upper);
  }
  EXPECT_EQ(std::u16string(CTextMatching::ControlNameDelimiters().begin(), CTextMatching::ControlNameDelimiters().end()),
            u"$:.|");
  // The delimiters apply in their order: the part after the last '$' is then cut at ':' and so on.
  EXPECT_EQ(Strip(u"a|b.c:d$e|f").text, u"f");
  EXPECT_EQ(Strip(u"a:b$c").text, u"c");
}

TEST(TextMatchingImageNameTest, TakesTheFileNameWithoutExtensions) {
  struct Case {
    std::u16string address;
    HRESULT hr;
    std::u16string name;
  };
  const Case cases[] = {
      {u"https://example.com/images/btn_login.gif", S_OK, u"btn_login"},
      {u"login.png", S_OK, u"login.png"},  // no slash: whole
      {u"https://example.com/img/", S_OK, u""},
      {u"/a/b.tar.gz?x=1", S_OK, u"b"},
      {u"", E_INVALIDARG, u""},
  };
  for (const Case& c : cases) {
    Result r = ImageName(c.address.c_str());
    EXPECT_EQ(r.hr, c.hr) << Narrow(c.address);
    EXPECT_EQ(r.text, c.name) << Narrow(c.address);
  }
  EXPECT_EQ(ImageName(nullptr).hr, E_INVALIDARG);
  BSTR out = nullptr;
  ASSERT_EQ(CTextMatching::ExtractImageName(u"/x/", &out), S_OK);
  EXPECT_NE(out, nullptr);  // an empty text, not a missing one
  SysFreeString(out);
}

}  // namespace
