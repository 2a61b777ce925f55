#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/rules/PatternMatcher.h"
#include "platform/win32/TextConvert.h"

namespace {

PatternResult Match(std::u16string_view pattern, std::u16string_view text) {
  CPatternMatcher matcher;
  EXPECT_EQ(matcher.Compile(pattern), S_OK) << Utf16ToUtf8(pattern);
  return matcher.FullMatch(text);
}

constexpr PatternResult kYes = PatternResult::Match;
constexpr PatternResult kNo = PatternResult::NoMatch;

TEST(PatternMatcherTest, TheWholeTextMustMatchNotAPartOfIt) {
  struct Case {
    std::u16string_view pattern, text;
    PatternResult expected;
  };
  const Case cases[] = {
      {u"e.?mail", u"email", kYes},
      {u"e.?mail", u"e-mail", kYes},
      {u"e.?mail", u"my email here", kNo},  // a search would find it
      {u"e.?mail", u"emails", kNo},
      {u"mail", u"email", kNo},
      {u"a|ab", u"ab", kYes},  // the alternation backtracks until the end is reached
      {u"(user|login)\\s*(name|id)?", u"login id", kYes},
      {u"(user|login)\\s*(name|id)?", u"user", kYes},
      {u"pass\\s*word:?", u"password:", kYes},
      {u"\\d{3}-\\d{4}", u"555-1234", kYes},
      {u"\\d{3}-\\d{4}", u"555-12345", kNo},
      {u"", u"", kYes},
      {u"x*", u"", kYes},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Match(c.pattern, c.text), c.expected) << Utf16ToUtf8(c.pattern) << " on " << Utf16ToUtf8(c.text);
}

// The ECMAScript constructs the rules use, read as ECMAScript reads them.
TEST(PatternMatcherTest, EcmaScriptConstructsOfTheRulesReadAsInEcmaScript) {
  struct Case {
    std::u16string_view pattern, text;
    PatternResult expected;
  };
  const Case cases[] = {
      {u"caf\\u00e9", u"café", kYes},  // \uhhhh escapes
      {u"stra\\u00DFe", u"straße", kYes},
      {u"(a)?b\\1", u"b", kYes},   // a backreference to an unset group matches ""
      {u"[^]x", u"\nx", kYes},     // [^] is any character, newlines too
      {u"a[]b", u"ab", kNo},       // [] matches nothing
      {u"name$", u"name\n", kNo},  // $ only at the very end
      {u"a.b", u"a\nb", kNo},      // . stops at line terminators
      {u"a.b", u"a\rb", kNo},
      {u"a.b", u"a\u2028b", kNo},
      {u"a.b", u"a\u00a0b", kYes},
      {u"\\bid\\b", u"id", kYes},
      {u"\\w+", u"user_1", kYes},
      {u"\\w+", u"benutzerkennwörter", kNo},  // \w is ASCII in both
      {u"\\d", u"\u0663", kNo},               // so is \d (an Arabic-Indic three)
      {u"(?:first|last)\\s?name", u"lastname", kYes},
      {u"(?=.*mail).*", u"e-mail address", kYes},
      {u"(?!pass).*word", u"password", kNo},
      {u"x{2,3}", u"xxx", kYes},
      {u"x{2,3}", u"xxxx", kNo},
      {u"[a-c]+", u"abcabc", kYes},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Match(c.pattern, c.text), c.expected) << Utf16ToUtf8(c.pattern) << " on " << Utf16ToUtf8(c.text);
}

// Where PCRE2 still differs, the matcher documents it; these hold it to what the comment says.
TEST(PatternMatcherTest, TheKnownDifferencesAreAsDocumented) {
  EXPECT_EQ(Match(u"a\\sb", u"a\u00a0b"), kNo);            // ECMAScript's \s would take a no-break space
  EXPECT_EQ(Match(u"a[\\s\\u00a0]b", u"a\u00a0b"), kYes);  // the way to write it
  EXPECT_EQ(Match(u".", u"🔑"), kYes);                      // a surrogate pair is one character
}

TEST(PatternMatcherTest, TextsWithLoneSurrogatesAreMatchedNotRefused) {
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(Match(u"a.*b", lone), kNo);  // the lone unit is no character
  EXPECT_EQ(Match(u"ab", lone), kNo);
  const char16_t text[] = {0xDC00, u'x', 0};
  EXPECT_EQ(Match(u".*x", text), kNo);
  EXPECT_EQ(Match(u"x", u"x"), kYes);
}

TEST(PatternMatcherTest, APatternThatDoesNotCompileIsAnErrorWhenMatched) {
  for (std::u16string_view bad : {u"(unclosed", u"[z-a]", u"*x", u"a{2,1}", u"(?<=a+)b", u"\\C"}) {
    CPatternMatcher matcher;
    EXPECT_EQ(matcher.Compile(bad), E_INVALIDARG) << Utf16ToUtf8(bad);
    EXPECT_FALSE(matcher.IsCompiled());
    EXPECT_NE(matcher.ErrorCode(), 0);
    EXPECT_FALSE(CPatternMatcher::ErrorText(matcher.ErrorCode()).empty());
    EXPECT_EQ(matcher.FullMatch(u"anything"), PatternResult::Error);
    EXPECT_EQ(matcher.Pattern(), bad);
  }
  CPatternMatcher matcher;
  EXPECT_EQ(matcher.Compile(u"(unclosed"), E_INVALIDARG);
  EXPECT_EQ(matcher.ErrorOffset(), 9u);
  // A matcher can be compiled again.
  EXPECT_EQ(matcher.Compile(u"ok"), S_OK);
  EXPECT_EQ(matcher.FullMatch(u"ok"), kYes);
}

TEST(PatternMatcherTest, RunawayBacktrackingGivesUpAsAnError) {
  // Exponential on a text that almost matches: without the limit this would not end.
  CPatternMatcher matcher;
  ASSERT_EQ(matcher.Compile(u"(a|aa)*[bc]"), S_OK);
  EXPECT_EQ(matcher.FullMatch(std::u16string(200, u'a')), PatternResult::Error);
  EXPECT_EQ(matcher.FullMatch(std::u16string(10, u'a') + u"b"), kYes);
}

TEST(PatternMatcherTest, MovedMatchersKeepTheirPattern) {
  std::vector<CPatternMatcher> matchers(2);
  ASSERT_EQ(matchers[0].Compile(u"one"), S_OK);
  ASSERT_EQ(matchers[1].Compile(u"two"), S_OK);
  matchers.emplace_back();  // reallocates, moving the first two
  EXPECT_EQ(matchers[0].FullMatch(u"one"), kYes);
  EXPECT_EQ(matchers[1].FullMatch(u"two"), kYes);
  EXPECT_EQ(matchers[2].FullMatch(u"x"), PatternResult::Error);  // never compiled
}

// The group matchers' signatures: the expression is searched for, and the whole match and every
// capture come back, in order.
TEST(PatternMatcherTest, ASearchFindsTheLeftmostMatchWithItsCaptures) {
  using Subs = std::vector<std::optional<std::u16string_view>>;
  struct Case {
    std::u16string_view pattern, text;
    PatternResult expected;
    std::vector<std::optional<std::u16string>> subMatches;
  };
  const Case cases[] = {
      {u"x-x", u"x-x-x", kYes, {u"x-x"}},
      {u"fn-(x)", u"p-fn-x-ln", kYes, {u"fn-x", u"x"}},
      {u"(a)?(b)", u"cb", kYes, {u"b", std::nullopt, u"b"}},   // a group that took no part
      {u"(-x)+", u"x-x-x", kYes, {u"-x-x", u"-x"}},             // the last repeat of a group
      {u"^x$", u"x-x", kNo, {}},                                 // anchors still anchor
      {u"X", u"x", kNo, {}},                                     // case counts
      {u"x*", u"", kYes, {u""}},
  };
  for (const Case& c : cases) {
    CPatternMatcher matcher;
    ASSERT_EQ(matcher.CompileForSearch(c.pattern), S_OK) << Utf16ToUtf8(c.pattern);
    Subs subs{u"stale"};
    EXPECT_EQ(matcher.Search(c.text, subs), c.expected) << Utf16ToUtf8(c.pattern);
    ASSERT_EQ(subs.size(), c.subMatches.size()) << Utf16ToUtf8(c.pattern);
    for (size_t i = 0; i < subs.size(); ++i) {
      EXPECT_EQ(subs[i].has_value(), c.subMatches[i].has_value()) << Utf16ToUtf8(c.pattern) << " " << i;
      if (subs[i] && c.subMatches[i]) {
        EXPECT_EQ(std::u16string(*subs[i]), *c.subMatches[i]) << Utf16ToUtf8(c.pattern);
      }
    }
  }
  // A pattern compiled for full matches is no search, and a broken one is an error either way.
  CPatternMatcher whole;
  ASSERT_EQ(whole.Compile(u"x-x"), S_OK);
  Subs subs;
  EXPECT_EQ(whole.Search(u"x-x", subs), PatternResult::Error);
  CPatternMatcher broken;
  EXPECT_EQ(broken.CompileForSearch(u"(x"), E_INVALIDARG);
  EXPECT_EQ(broken.Search(u"x", subs), PatternResult::Error);
}

}  // namespace
