#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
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

// What PCRE2 reads but ECMAScript does not is refused, where it begins, with what it is.
TEST(PatternMatcherTest, ConstructsOnlyPcre2ReadsAreRefused) {
  struct Case {
    std::u16string_view pattern;
    size_t offset;
    const char* message;
  };
  const Case cases[] = {
      {u"(?i)password", 0, "inline options \"(?i)\""},
      {u"user(?-i:name)", 4, "inline options \"(?-i:\""},
      {u"(?^)x", 0, "inline options \"(?^)\""},
      {u"a\\Q.*\\E", 1, "\\Q..\\E quoting \"\\Q\""},
      {u"(?<=pass)word", 0, "lookbehind \"(?<=\""},
      {u"(?<!pass)word", 0, "lookbehind \"(?<!\""},
      {u"\\p{L}+", 0, "a Unicode property \"\\p\""},
      {u"[\\P{Lu}]", 1, "a Unicode property \"\\P\""},
      {u"a*+", 1, "a possessive quantifier \"*+\""},
      {u"ab++", 2, "a possessive quantifier \"++\""},
      {u"a?+b", 1, "a possessive quantifier \"?+\""},
      {u"x{2,3}+", 1, "a possessive quantifier \"{2,3}+\""},
      {u"(a)++", 3, "a possessive quantifier \"++\""},
      {u"(?>a|ab)c", 0, "an atomic group \"(?>\""},
      {u"(a|b(?R))", 4, "recursion \"(?R)\""},
      {u"(a)(?1)", 3, "recursion \"(?1)\""},
      {u"(a)(?-1)", 3, "recursion \"(?-1)\""},
      {u"(?&name)", 0, "recursion \"(?&name)\""},
      {u"\\Aname", 0, "an anchor ECMAScript does not have \"\\A\""},
      {u"name\\Z", 4, "an anchor ECMAScript does not have \"\\Z\""},
      {u"name\\z", 4, "an anchor ECMAScript does not have \"\\z\""},
      {u"\\Gx", 0, "an anchor ECMAScript does not have \"\\G\""},
      {u"[[:alpha:]]+", 1, "a POSIX class \"[:alpha:]\""},
      {u"[a[:digit:]]", 2, "a POSIX class \"[:digit:]\""},
      {u"(?(1)a|b)", 0, "a conditional group \"(?(\""},
      {u"(?P<name>x)", 0, "a Perl-form named group \"(?P\""},
      {u"(?<name>x)", 0, "a named group \"(?<\""},
      {u"(?'name'x)", 0, "a named group \"(?'\""},
      {u"a(?#note)b", 1, "a comment group \"(?#\""},
      {u"(?|(a)|(b))", 0, "a branch-reset group \"(?|\""},
      {u"(*UTF)x", 0, "a PCRE2 verb \"(*UTF)\""},
      {u"a(*FAIL)|b", 1, "a PCRE2 verb \"(*FAIL)\""},
      {u"pass\\Kword", 4, "a match-start reset \"\\K\""},
      {u"a\\hb", 1, "horizontal white space \"\\h\""},
      {u"a\\vb", 1, "vertical white space \"\\v\""},  // ECMAScript: the vertical tab alone
      {u"\\R", 0, "a newline sequence \"\\R\""},
      {u"\\X", 0, "a grapheme cluster \"\\X\""},
      {u"\\e", 0, "a PCRE2 character escape \"\\e\""},
      {u"(a)\\g1", 3, "a PCRE2 back reference \"\\g\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.pattern));
    CPatternMatcher matcher;
    EXPECT_EQ(matcher.Compile(c.pattern), E_INVALIDARG);
    EXPECT_FALSE(matcher.IsCompiled());
    EXPECT_EQ(matcher.ErrorCode(), CPatternMatcher::kNotEcmaScript);
    EXPECT_EQ(matcher.ErrorOffset(), c.offset);
    EXPECT_EQ(matcher.ErrorMessage(), c.message);
    EXPECT_EQ(matcher.FullMatch(u"password"), PatternResult::Error);
  }
}

// The same characters where ECMAScript reads them as its own: plain, escaped, in a class, lazy.
TEST(PatternMatcherTest, LookalikesThatAreEcmaScriptCompile) {
  struct Case {
    std::u16string_view pattern, text;
    PatternResult expected;
  };
  const Case cases[] = {
      {u"a+?b", u"aab", kYes},            // lazy, not possessive
      {u"a{2}?", u"aa", kYes},
      {u"a\\++", u"a++", kYes},           // an escaped "+" repeated
      {u"[+*?]+", u"+*?", kYes},          // quantifier characters in a class
      {u"[(?i)]+", u"i?(", kYes},         // a group opener in a class is plain
      {u"\\(\\?i\\)", u"(?i)", kYes},
      {u"[[:]x", u":x", kYes},            // no POSIX class without its ":]"
      {u"[a:]+", u"a:a", kYes},
      {u"x{,2}", u"x{,2}", kYes},         // no quantifier: plain braces in both
      {u"a{b", u"a{b", kYes},
      {u"\\x41\\u0042", u"AB", kYes},
      {u"\\u{2}", u"uu", kYes},           // without the u flag: "u" twice
      {u"\\cJ", u"\n", kYes},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Match(c.pattern, c.text), c.expected) << Utf16ToUtf8(c.pattern) << " on " << Utf16ToUtf8(c.text);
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

TEST(PatternMatcherTest, AnEarlierMatchOfMoreGroupsLeavesNothingForTheNext) {
  // Matches of one thread share their match data: the captures of a pattern of many groups must
  // not show through as groups of a later pattern that took no part.
  CPatternMatcher many, few;
  ASSERT_EQ(many.CompileForSearch(u"(a)(b)(c)(d)(e)"), S_OK);
  ASSERT_EQ(few.CompileForSearch(u"(x)(y)?(z)?"), S_OK);
  std::vector<std::optional<std::u16string_view>> subs;
  ASSERT_EQ(many.Search(u"abcde", subs), PatternResult::Match);
  ASSERT_EQ(subs.size(), 6u);
  ASSERT_EQ(few.Search(u"x", subs), PatternResult::Match);
  ASSERT_EQ(subs.size(), 4u);
  EXPECT_EQ(subs[1], std::optional<std::u16string_view>(u"x"));
  EXPECT_FALSE(subs[2].has_value());
  EXPECT_FALSE(subs[3].has_value());
  // And a failed search in between changes nothing of that.
  EXPECT_EQ(many.Search(u"abcdX", subs), PatternResult::NoMatch);
  CPatternMatcher whole;
  ASSERT_EQ(whole.Compile(u"(x)(y)?"), S_OK);
  EXPECT_EQ(whole.FullMatch(u"x"), PatternResult::Match);
  EXPECT_EQ(whole.FullMatch(u"xyz"), PatternResult::NoMatch);
}

TEST(PatternMatcherStress, ThreadsMatchingAtOnceGetTheirOwnAnswers) {
  CPatternMatcher words, groups;
  ASSERT_EQ(words.Compile(u"(your[\\s\\u00a0]+)?field[\\s\\u00a0]*(\\d+):?"), S_OK);
  ASSERT_EQ(groups.CompileForSearch(u"(\\d+)-(\\d+)(-(\\d+))?"), S_OK);
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::vector<std::optional<std::u16string_view>> subs;
      for (int i = 0; i < kRounds; ++i) {
        const std::u16string number = Utf8ToUtf16(std::to_string(t * kRounds + i));
        const std::u16string label = (i % 2 ? u"your field " : u"field") + number + u":";
        if (words.FullMatch(label) != PatternResult::Match) ++wrong;
        if (words.FullMatch(label + u"x") != PatternResult::NoMatch) ++wrong;
        const std::u16string text = u"n " + number + u"-" + number + (i % 3 ? u"" : u"-7");
        if (groups.Search(text, subs) != PatternResult::Match || subs.size() != 5 || subs[1] != subs[2] ||
            !subs[1] || std::u16string(*subs[1]) != number || subs[4].has_value() != (i % 3 == 0))
          ++wrong;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
