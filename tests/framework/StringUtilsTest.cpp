#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "framework/StringUtils.h"
#include "platform/win32/TextConvert.h"
#include "tests/fixtures/TraceCapture.h"

namespace {

std::string Narrow(std::u16string_view text) { return Utf16ToUtf8(text); }

// True when any argument of any record holds `secret` as UTF-16 or UTF-8 bytes.
bool TracesContain(const CTraceCapture& trace, std::u16string_view secret) {
  const std::string narrow = Utf16ToUtf8(secret);
  const std::string wide(reinterpret_cast<const char*>(secret.data()), secret.size() * sizeof(char16_t));
  for (const TraceRecord& r : trace.Records())
    for (const std::vector<uint8_t>& arg : r.args) {
      const std::string bytes(arg.begin(), arg.end());
      if (bytes.find(narrow) != std::string::npos || bytes.find(wide) != std::string::npos) return true;
    }
  return false;
}

TEST(GuidTextTest, GuidToStringIsLowerCaseInBraces) {
  EXPECT_EQ(GuidToString(MakeGuid("{1A779B9C-A949-4327-B2F7-342B996290CF}")),
            u"{1a779b9c-a949-4327-b2f7-342b996290cf}");
  EXPECT_EQ(GuidToString(GUID_NULL), u"{00000000-0000-0000-0000-000000000000}");
}

TEST(GuidTextTest, CreateGuidStringMakesDistinctRandomGuids) {
  std::u16string first, second;
  ASSERT_TRUE(CreateGuidString(first));
  ASSERT_TRUE(CreateGuidString(second));
  EXPECT_NE(first, second);
  for (const std::u16string& text : {first, second}) {
    SCOPED_TRACE(Narrow(text));
    ASSERT_EQ(text.size(), 38u);
    EXPECT_EQ(text.front(), u'{');
    EXPECT_EQ(text.back(), u'}');
    EXPECT_EQ(text, ToLowerWide(text));
    std::optional<GUID> parsed = ParseGuid(std::u16string_view(text));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(GuidToString(*parsed), text);
    EXPECT_EQ(text[15], u'4');  // a random GUID
    EXPECT_NE(std::u16string_view(u"89ab").find(text[20]), std::u16string_view::npos);
  }
}

TEST(UserSidTest, IsAStableSidOfTheProcessUser) {
  std::u16string sid, again;
  ASSERT_TRUE(GetCurrentUserSidString(sid));
  ASSERT_TRUE(GetCurrentUserSidString(again));
  EXPECT_EQ(sid, again);
  const std::string text = Narrow(sid);
  EXPECT_EQ(text.rfind("S-1-5-21-", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with("-" + std::to_string(getuid()))) << text;
  int dashes = 0;
  for (char c : text) {
    dashes += c == '-';
    EXPECT_TRUE(c == '-' || c == 'S' || (c >= '0' && c <= '9')) << text;
  }
  EXPECT_EQ(dashes, 7) << text;  // S-1-5-21-a-b-c-uid
}

TEST(TruncateTest, CutsOnlyTextLongerThanThirtyAndMarksTheCut) {
  struct Case {
    std::u16string in, out;
  };
  const std::u16string t29(29, u'a'), t30(30, u'b'), t31(31, u'c');
  const Case cases[] = {
      {u"x", u"x"},
      {t29, t29},
      {t30, t30},  // not cut, so no ellipsis
      {t31, std::u16string(30, u'c') + u"..."},
      {std::u16string(100, u'd'), std::u16string(30, u'd') + u"..."},
      // a pair across the cut goes whole: no half character is kept
      {std::u16string(29, u'e') + u"\U0001F511" + u"z", std::u16string(29, u'e') + u"..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.in));
    std::u16string text = c.in;
    EXPECT_TRUE(TruncateWithEllipsis(text));
    EXPECT_EQ(text, c.out);
  }
}

TEST(TruncateTest, ACutNeverEndsBetweenTheHalvesOfAPair) {
  const struct {
    std::u16string text;
    size_t count;
    size_t kept;
  } cases[] = {{u"abc", 2, 2},        {u"a\U0001F600b", 2, 1}, {u"a\U0001F600b", 3, 3},
               {u"a\U0001F600", 3, 3}, {u"\U0001F600", 1, 0},   {u"", 5, 0},
               {u"ab", 5, 2},           {u"a\xD83D", 2, 2},      {u"\xDE00" u"b", 1, 1}};
  for (const auto& c : cases) EXPECT_EQ(WholeCharacterUnits(c.text, c.count), c.kept) << c.count;
}

TEST(TruncateTest, EmptyTextIsRefusedWithAWarning) {
  CTraceCapture trace;
  std::u16string text;
  EXPECT_FALSE(TruncateWithEllipsis(text));
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(trace.Find(30, TRACE_LEVEL_WARNING).size(), 1u);
}

TEST(IsHttpUrlTest, AcceptsOnlyHttpAndHttpsWithAHostWithinTheLengthLimit) {
  // 2084 characters that crack: host and path at their limits.
  const std::u16string longest = u"http://" + std::u16string(29, u'h') + u"/" + std::u16string(2047, u'p');
  ASSERT_EQ(longest.size(), 2084u);
  const std::u16string tooLong = longest + u"p";
  struct Case {
    std::u16string_view url;
    bool expected;
  };
  const Case cases[] = {
      {u"http://host.com", true},
      {u"https://h/p?q#f", true},
      {u"HTTP://H", true},
      {u"http://user:pw@h:8080/", true},
      {longest, true},
      {tooLong, false},
      {u"", false},
      {u"ftp://host/", false},
      {u"file:///C:/x.html", false},
      {u"file://server/share", false},
      {u"http://", false},
      {u"http:///path", false},
      {u"https://:443/", false},
      {u"mailto:a@b.com", false},
      {u"not a url", false},
      {u"chrome-extension://abc/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsHttpUrl(c.url), c.expected) << Narrow(c.url.substr(0, 60));
}

TEST(IsHttpUrlTest, BadLengthsAreTracedAsWarnings) {
  CTraceCapture trace;
  EXPECT_FALSE(IsHttpUrl(u""));
  EXPECT_FALSE(IsHttpUrl(u"http://h/" + std::u16string(2076, u'p')));
  const auto warnings = trace.Find(40, TRACE_LEVEL_WARNING);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].U32(0), 0u);
  EXPECT_EQ(warnings[1].U32(0), 2085u);
}

TEST(NormalizeUrlTest, LowerCasesSchemeAndHostAndCutsQueryAndPathParameters) {
  struct Case {
    std::u16string_view in, out;
  };
  const Case cases[] = {
      {u"HTTP://Host.COM/Path;x?q", u"http://host.com/Path"},
      {u"http://Host.com/A/B?query=1#frag", u"http://host.com/A/B"},
      {u"https://h.com/p,q/r", u"https://h.com/p"},
      {u"https://h.com/p=1;2", u"https://h.com/p"},
      {u"https://h.com/a;b,c=d", u"https://h.com/a"},
      {u"http://H.com:8080/X", u"http://h.com:8080/X"},
      {u"http://h.com:80/X", u"http://h.com/X"},
      {u"http://host.com", u"http://host.com"},
      {u"http://host.com?only=query", u"http://host.com"},
      {u"http://host.com/?a=b;c", u"http://host.com/"},
      {u"FILE:///C:/Dir/F.html", u"file:///C:/Dir/F.html"},
      {u"http://\u00C4pfel.de/\u00C4", u"http://\u00E4pfel.de/\u00C4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.in));
    std::u16string url(c.in);
    EXPECT_EQ(NormalizeUrl(url), S_OK);
    EXPECT_EQ(url, c.out);
  }
}

TEST(NormalizeUrlTest, DropsUserInformationBeforeTheUrlIsUsedOrTraced) {
  CTraceCapture trace;
  std::u16string url = u"https://Bob:Hunter2@Bank.example/Login?token=abc";
  ASSERT_EQ(NormalizeUrl(url), S_OK);
  EXPECT_EQ(url, u"https://bank.example/Login");
  const auto verbose = trace.Find(52, TRACE_LEVEL_VERBOSE);
  ASSERT_EQ(verbose.size(), 1u);
  EXPECT_EQ(verbose[0].WideText(0), u"https://bank.example/Login");
  EXPECT_EQ(verbose[0].WideText(1), u"https://bank.example/Login");
  EXPECT_FALSE(TracesContain(trace, u"Hunter2"));
  EXPECT_FALSE(TracesContain(trace, u"hunter2"));
  EXPECT_FALSE(TracesContain(trace, u"Bob"));
  EXPECT_FALSE(TracesContain(trace, u"token=abc"));
}

TEST(NormalizeUrlTest, TextThatIsNotAUrlFailsAndStaysAsItWas) {
  CTraceCapture trace;
  for (std::u16string_view bad : {u"not a url", u"", u"bob:hunter2@host/path", u"http:/x", u"http://h:x/"}) {
    SCOPED_TRACE(Narrow(bad));
    std::u16string url(bad);
    EXPECT_EQ(NormalizeUrl(url), E_FAIL);
    EXPECT_EQ(url, bad);
  }
  EXPECT_EQ(trace.Find(50, TRACE_LEVEL_ERROR).size(), 5u);
  EXPECT_FALSE(TracesContain(trace, u"hunter2"));
}

TEST(TrimBstrTest, RemovesWhiteSpaceAtBothEndsIntoANewBstr) {
  using namespace std::string_view_literals;
  struct Case {
    std::u16string_view in, out;
  };
  const Case cases[] = {
      {u"  a b  ", u"a b"},
      {u"\t\r\n x\u3000\u00A0", u"x"},
      {u"   ", u""},
      {u"", u""},
      {u"abc", u"abc"},
      {u"a\0b \t"sv, u"a\0b"sv},  // the whole BSTR counts, embedded nulls included
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.in));
    BSTR value = SysAllocStringLen(c.in.data(), static_cast<UINT>(c.in.size()));
    ASSERT_NE(value, nullptr);
    TrimBstr(&value);
    ASSERT_NE(value, nullptr);  // white space only gives an empty BSTR, not a null one
    EXPECT_EQ(std::u16string_view(value, SysStringLen(value)), c.out);
    SysFreeString(value);
  }
}

TEST(TrimBstrTest, WorksOnOwnedStringsAndNullInput) {
  CComBSTR owned(u"  user@example.com ");
  TrimBstr(owned);
  EXPECT_EQ(owned, u"user@example.com");

  BSTR none = nullptr;
  TrimBstr(&none);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(SysStringLen(none), 0u);
  SysFreeString(none);

  CTraceCapture trace;
  TrimBstr(static_cast<BSTR*>(nullptr));
  EXPECT_EQ(trace.Find(60, TRACE_LEVEL_ERROR).size(), 1u);
}

TEST(CrackUrlTest, NullOrBadTextGivesFalseAndAResetStructure) {
  CUrlCracker url;
  ASSERT_TRUE(CrackUrl(url, u"http://a.com/x", 0));
  EXPECT_FALSE(CrackUrl(url, static_cast<const char16_t*>(nullptr), 3));
  EXPECT_TRUE(url.GetHostName().empty());
  ASSERT_TRUE(CrackUrl(url, u"http://a.com/x", 0));
  EXPECT_FALSE(CrackUrl(url, u"a.com/x", 3));
  EXPECT_TRUE(url.GetHostName().empty());
  EXPECT_EQ(url.GetScheme(), URL_SCHEME_UNKNOWN);
}

TEST(CrackUrlTest, PassesTheFlagsToTheCracker) {
  CUrlCracker url;
  ASSERT_TRUE(CrackUrl(url, u"https://h.com/a%20b", 2));  // no decoding
  EXPECT_EQ(url.GetUrlPath(), u"/a%20b");
  ASSERT_TRUE(CrackUrl(url, u"https://h.com/a%20b", 3));
  EXPECT_EQ(url.GetUrlPath(), u"/a b");
  EXPECT_EQ(url.GetScheme(), URL_SCHEME_HTTPS);
  const std::u16string text = u"file:///C:/page.html";
  ASSERT_TRUE(CrackUrl(url, text, 3));
  EXPECT_EQ(url.GetScheme(), 4);
}

}  // namespace
