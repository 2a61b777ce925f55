/*
 * Checks a URL splitter in both directions: CrackUrl cuts text into scheme, user, password, host,
 * port, path and extra info, and CreateUrl joins the parts again. The splitting tests pass tables
 * of expected parts to a helper that takes a new CUrlCracker per row, so no row can lean on the
 * one before. The refusal test does the opposite and cracks a good URL first, to show that a
 * failed call clears the earlier parts. The other tests cover length limits, the decoding and
 * escaping flags, and rebuilding, where the new text has to split into the same parts again.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/TextConvert.h"
#include "framework/UrlCracker.h"

namespace {

std::string Narrow(std::u16string_view text) { return Utf16ToUtf8(text); }

// One row: the text to crack and the parts expected from it. The views point at string literals,
// so a row owns nothing. The expected extra keeps its leading "?" or "#", and port is the
// effective one, so an http URL that names no port has 80 here.
struct CrackCase {
  std::u16string_view url;
  UrlScheme scheme;
  std::u16string_view user, password, host;
  uint16_t port;
  std::u16string_view path, extra;
};

void ExpectCracked(const CrackCase& c) {
  SCOPED_TRACE(Narrow(c.url));
  CUrlCracker url;
  // ASSERT leaves this function when cracking fails, since the parts mean nothing then. It returns
  // only from here, so the caller's loop still goes on to its next row.
  ASSERT_TRUE(url.CrackUrl(c.url));
  EXPECT_EQ(url.GetScheme(), c.scheme);
  EXPECT_EQ(url.GetSchemeName(), c.url.substr(0, c.url.find(u':')));
  EXPECT_EQ(url.GetUserName(), c.user);
  EXPECT_EQ(url.GetPassword(), c.password);
  EXPECT_EQ(url.GetHostName(), c.host);
  EXPECT_EQ(url.GetPortNumber(), c.port);
  EXPECT_EQ(url.GetUrlPath(), c.path);
  EXPECT_EQ(url.GetExtraInfo(), c.extra);
}

TEST(UrlCrackerTest, SplitsEachSchemeIntoItsParts) {
  // A scheme without a known port, such as file, mailto or chrome-extension, reports 0. The mailto
  // and news rows have no "//" and so no host: what follows the colon is the path, up to a "?".
  const CrackCase cases[] = {
      {u"http://host.com/a/b?x=1#f", URL_SCHEME_HTTP, u"", u"", u"host.com", 80, u"/a/b", u"?x=1#f"},
      {u"HTTPS://User:Pw@Host.COM:8443/P", URL_SCHEME_HTTPS, u"User", u"Pw", u"Host.COM", 8443, u"/P", u""},
      {u"file:///C:/dir/page.html", URL_SCHEME_FILE, u"", u"", u"", 0, u"/C:/dir/page.html", u""},
      {u"ftp://ftp.example.org", URL_SCHEME_FTP, u"", u"", u"ftp.example.org", 21, u"", u""},
      {u"gopher://g.org/", URL_SCHEME_GOPHER, u"", u"", u"g.org", 70, u"/", u""},
      {u"socks://proxy", URL_SCHEME_SOCKS, u"", u"", u"proxy", 1080, u"", u""},
      {u"mailto:someone@example.com?subject=hi", URL_SCHEME_MAILTO, u"", u"", u"", 0, u"someone@example.com",
       u"?subject=hi"},
      {u"news:comp.lang.c", URL_SCHEME_NEWS, u"", u"", u"", 0, u"comp.lang.c", u""},
      {u"chrome-extension://abc/page.html", URL_SCHEME_UNKNOWN, u"", u"", u"abc", 0, u"/page.html", u""},
      {u"http://[::1]:8080/x", URL_SCHEME_HTTP, u"", u"", u"[::1]", 8080, u"/x", u""},
      {u"http://host?q", URL_SCHEME_HTTP, u"", u"", u"host", 80, u"", u"?q"},
      {u"http://host#top", URL_SCHEME_HTTP, u"", u"", u"host", 80, u"", u"#top"},
      {u"http://host:/x", URL_SCHEME_HTTP, u"", u"", u"host", 80, u"/x", u""},  // empty port: the default
      {u"http://a@b:c@host/", URL_SCHEME_HTTP, u"a@b", u"c", u"host", 80, u"/", u""},  // the last "@" ends it
      {u"http://host/a b/%41", URL_SCHEME_HTTP, u"", u"", u"host", 80, u"/a b/%41", u""},
      {u"http://", URL_SCHEME_HTTP, u"", u"", u"", 80, u"", u""},  // cracks; callers test the host
  };
  for (const CrackCase& c : cases) ExpectCracked(c);
}

// A browser reads "\" as "/" in an http(s) URL up to its query: the host is the one it visits.
TEST(UrlCrackerTest, ABackslashInAWebUrlEndsTheAuthorityAsTheBrowserReadsIt) {
  // Each "\\" in these literals is one backslash in the URL. In the first row the host ends at the
  // backslash, so "@bank.example/" falls into the path and "evil.test" is not taken for a user
  // name. The fourth row shows where the conversion stops: "\a\b" becomes "/a/b", but "?x=\y#\z"
  // keeps its backslashes.
  const CrackCase cases[] = {
      {u"https://evil.test\\@bank.example/", URL_SCHEME_HTTPS, u"", u"", u"evil.test", 443, u"/@bank.example/", u""},
      {u"HTTP://evil.test\\@bank.example", URL_SCHEME_HTTP, u"", u"", u"evil.test", 80, u"/@bank.example", u""},
      {u"https://u:p@evil.test:8443\\@bank.example/", URL_SCHEME_HTTPS, u"u", u"p", u"evil.test", 8443,
       u"/@bank.example/", u""},
      {u"https:\\\\evil.test\\a\\b?x=\\y#\\z", URL_SCHEME_HTTPS, u"", u"", u"evil.test", 443, u"/a/b", u"?x=\\y#\\z"},
      {u"http:/\\host/p", URL_SCHEME_HTTP, u"", u"", u"host", 80, u"/p", u""},
      // Other schemes keep the backslash where it stands.
      {u"chrome-extension://abc/x\\y", URL_SCHEME_UNKNOWN, u"", u"", u"abc", 0, u"/x\\y", u""},
      {u"mailto:a\\b@example.com", URL_SCHEME_MAILTO, u"", u"", u"", 0, u"a\\b@example.com", u""},
  };
  for (const CrackCase& c : cases) ExpectCracked(c);
  // Still no URL without "//" or with a lone slash.
  CUrlCracker url;
  EXPECT_FALSE(url.CrackUrl(u"http:\\host/"));
  // A backslash that no browser would read as a slash stays out of the host.
  EXPECT_FALSE(url.CrackUrl(u"ftp://evil.test\\x/"));
}

TEST(UrlCrackerTest, RefusesWhatIsNotAUrlAndLeavesNothingBehind) {
  // Each of these texts is one character past a limit. The delimiter counts as part of the path
  // and the extra info, so "/" or "?" plus 2048 letters makes 2049. The strings need names because
  // the views in the list below only point into them.
  const std::u16string host257 = u"http://" + std::u16string(257, u'h') + u"/";
  const std::u16string path2049 = u"http://h/" + std::u16string(2048, u'p');
  const std::u16string extra2049 = u"http://h/?" + std::u16string(2048, u'q');
  const std::u16string user129 = u"http://" + std::u16string(129, u'u') + u"@h/";
  const std::u16string password129 = u"http://u:" + std::u16string(129, u'p') + u"@h/";
  const std::u16string scheme33 = std::u16string(33, u's') + u"://h/";
  const std::u16string_view bad[] = {
      u"", u"not a url", u"host.com/path", u"://host/", u"1http://host/", u"ht tp://host/",
      u"http:/host", u"http:host", u"about:blank", u"javascript:alert(1)",
      u"http://host:99999/", u"http://host:8o/", u"http://host:-1/", u"http://ho st/", u"http://ho<st/",
      u"http://host/\npath", u"http://host/\tpath", std::u16string_view(u"http://host/a\0b", 15),
      u"http://[zz]/", u"http://[::1/", u"http://h]:80/",
      host257, path2049, extra2049, user129, password129, scheme33,
  };
  for (std::u16string_view text : bad) {
    SCOPED_TRACE(Narrow(text));
    CUrlCracker url;
    // Gives each part a value first. Without this, the checks for empty parts would also pass if
    // the failed call had left an unused object alone.
    ASSERT_TRUE(url.CrackUrl(u"https://u:p@keep.me:1/x?y"));
    EXPECT_FALSE(url.CrackUrl(text));
    EXPECT_EQ(url.GetScheme(), URL_SCHEME_UNKNOWN);
    EXPECT_TRUE(url.GetSchemeName().empty());
    EXPECT_TRUE(url.GetHostName().empty());
    EXPECT_TRUE(url.GetUserName().empty());
    EXPECT_TRUE(url.GetPassword().empty());
    EXPECT_TRUE(url.GetUrlPath().empty());
    EXPECT_TRUE(url.GetExtraInfo().empty());
    std::u16string rebuilt = u"untouched";
    // With no parts left there is nothing to join, so the rebuild fails, and it must not touch the
    // caller's string.
    EXPECT_FALSE(url.CreateUrl(rebuilt, URL_MAX_URL_LENGTH));
    EXPECT_EQ(rebuilt, u"untouched");
  }
}

TEST(UrlCrackerTest, PartsUpToTheirLimitsAreAccepted) {
  // One object cracks all four texts in turn, so a new call needs no reset in between. The leading
  // "/" or "?" counts towards the limit: 2047 letters make a part of 2048 characters.
  CUrlCracker url;
  EXPECT_TRUE(url.CrackUrl(u"http://" + std::u16string(256, u'h') + u"/"));
  EXPECT_EQ(url.GetHostName().size(), 256u);
  EXPECT_TRUE(url.CrackUrl(u"http://h/" + std::u16string(2047, u'p')));
  EXPECT_EQ(url.GetUrlPath().size(), 2048u);
  EXPECT_TRUE(url.CrackUrl(u"http://h/?" + std::u16string(2047, u'q')));
  EXPECT_EQ(url.GetExtraInfo().size(), 2048u);
  EXPECT_TRUE(url.CrackUrl(std::u16string(32, u's') + u"://h/"));
}

TEST(UrlCrackerTest, DecodingFlagsUnescapeThePartsAfterSplitting) {
  // The split works on the raw text, so the "%40" in the password cannot end the user information
  // the way a real "@" would; "p%40ss" turns into "p@ss" only afterwards. "%E2%82%AC" is the
  // three-byte UTF-8 form of U+20AC. "%zz" and the cut-off "%4" are no valid escapes and stay as
  // written.
  const std::u16string_view text = u"http://us%65r:p%40ss@h/a%20b%E2%82%AC%FF/%zz%4?q=%41%3F#%23";
  struct FlagCase {
    DWORD flags;
    bool decodes;
  };
  // URL_ESCAPE and URL_DECODE each switch decoding on. URL_NO_ENCODE does not do so by itself, and
  // it does not cancel URL_ESCAPE either.
  for (FlagCase c : {FlagCase{0, false}, FlagCase{URL_NO_ENCODE, false}, FlagCase{URL_ESCAPE, true},
                     FlagCase{URL_ESCAPE | URL_NO_ENCODE, true}, FlagCase{URL_DECODE, true}}) {
    SCOPED_TRACE(c.flags);
    CUrlCracker url;
    ASSERT_TRUE(url.CrackUrl(text, c.flags));
    if (c.decodes) {
      EXPECT_EQ(url.GetUserName(), u"user");
      EXPECT_EQ(url.GetPassword(), u"p@ss");
      EXPECT_EQ(url.GetUrlPath(), u"/a b\u20AC\u00FF/%zz%4");  // a byte that is not UTF-8 stays one character
      EXPECT_EQ(url.GetExtraInfo(), u"?q=A?##");
    } else {
      EXPECT_EQ(url.GetUserName(), u"us%65r");
      EXPECT_EQ(url.GetUrlPath(), u"/a%20b%E2%82%AC%FF/%zz%4");
      EXPECT_EQ(url.GetExtraInfo(), u"?q=%41%3F#%23");
    }
  }
  // A host that decodes into a delimiter is no host.
  CUrlCracker url;
  // Left undecoded, "%2F" is ordinary host text and the URL passes. Decoding would give the host
  // "evil.com/.good.com", whose slash would end it early when read again, so the same text is
  // refused.
  EXPECT_TRUE(url.CrackUrl(u"http://evil.com%2F.good.com/", 0));
  EXPECT_FALSE(url.CrackUrl(u"http://evil.com%2F.good.com/", URL_ESCAPE));
}

TEST(UrlCrackerTest, RebuildsWithThePortOnlyWhenItIsNotTheDefault) {
  struct RebuildCase {
    std::u16string_view in, out;
  };
  // Port 80 disappears for http and 443 for https, while 8080 and 81 stay. A user name without a
  // password is written without a colon, an empty file host keeps its three slashes, and mailto
  // gets no "//".
  const RebuildCase cases[] = {
      {u"http://Host:80/p", u"http://Host/p"},
      {u"http://h:8080/p?x#y", u"http://h:8080/p?x#y"},
      {u"https://h:443", u"https://h"},
      {u"https://u:p@h/", u"https://u:p@h/"},
      {u"https://u@h/", u"https://u@h/"},
      {u"file:///C:/x.html", u"file:///C:/x.html"},
      {u"mailto:a@b.com?s=1", u"mailto:a@b.com?s=1"},
      {u"http://[::1]:81/", u"http://[::1]:81/"},
  };
  for (const RebuildCase& c : cases) {
    SCOPED_TRACE(Narrow(c.in));
    CUrlCracker url;
    ASSERT_TRUE(url.CrackUrl(c.in));
    std::u16string out;
    ASSERT_TRUE(url.CreateUrl(out, URL_MAX_URL_LENGTH));
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(url.GetUrlLength(), c.out.size());
  }
}

TEST(UrlCrackerTest, RebuildNeedsRoomForTheTerminator) {
  CUrlCracker url;
  ASSERT_TRUE(url.CrackUrl(u"http://h/abc"));  // 12 characters
  std::u16string out = u"kept";
  // The room passed in includes the terminating null, so 12 characters fit into 13 but not into
  // 12. A refusal leaves the output as it was.
  EXPECT_FALSE(url.CreateUrl(out, 12));
  EXPECT_EQ(out, u"kept");
  EXPECT_TRUE(url.CreateUrl(out, 13));
  EXPECT_EQ(out, u"http://h/abc");
}

TEST(UrlCrackerTest, DecodedDelimitersAreEscapedSoTheRebuiltTextSplitsTheSame) {
  CUrlCracker url;
  ASSERT_TRUE(url.CrackUrl(u"http://a%40b:c%3Ad@h/x%3Fy%23z?q", URL_ESCAPE));
  ASSERT_EQ(url.GetUserName(), u"a@b");
  ASSERT_EQ(url.GetPassword(), u"c:d");
  ASSERT_EQ(url.GetUrlPath(), u"/x?y#z");
  std::u16string out;
  ASSERT_TRUE(url.CreateUrl(out, URL_MAX_URL_LENGTH));
  EXPECT_EQ(out, u"http://a%40b:c%3Ad@h/x%3Fy%23z?q");
  CUrlCracker again;
  ASSERT_TRUE(again.CrackUrl(out, URL_ESCAPE));
  EXPECT_EQ(again.GetUserName(), url.GetUserName());
  EXPECT_EQ(again.GetPassword(), url.GetPassword());
  EXPECT_EQ(again.GetHostName(), u"h");
  EXPECT_EQ(again.GetUrlPath(), url.GetUrlPath());
  EXPECT_EQ(again.GetExtraInfo(), u"?q");
}

TEST(UrlCrackerTest, EscapeFlagEncodesUnsafeCharactersUnlessNoEncodeIsGiven) {
  CUrlCracker url;
  // Cracked without flags, so the parts hold the raw characters. U+1F511 is two UTF-16 units but
  // one code point, and has to come out as the four bytes F0 9F 94 91 rather than as two
  // separately encoded halves.
  ASSERT_TRUE(url.CrackUrl(u"http://h/a b\u20AC\U0001F511?x y"));
  std::u16string out;
  ASSERT_TRUE(url.CreateUrl(out, URL_MAX_URL_LENGTH, URL_ESCAPE));
  EXPECT_EQ(out, u"http://h/a%20b%E2%82%AC%F0%9F%94%91?x%20y");
  // When rebuilding, URL_NO_ENCODE overrides URL_ESCAPE, whereas in CrackUrl the same pair still
  // decodes.
  ASSERT_TRUE(url.CreateUrl(out, URL_MAX_URL_LENGTH, URL_ESCAPE | URL_NO_ENCODE));
  EXPECT_EQ(out, u"http://h/a b\u20AC\U0001F511?x y");
  ASSERT_TRUE(url.CreateUrl(out, URL_MAX_URL_LENGTH));
  EXPECT_EQ(out, u"http://h/a b\u20AC\U0001F511?x y");
}

TEST(UrlCrackerTest, SettersRefusePartsLongerThanTheirLimits) {
  CUrlCracker url;
  ASSERT_TRUE(url.CrackUrl(u"http://u:p@h/path?q"));
  // The setters apply the limits that cracking does, and a refused value leaves the old one in
  // place, as the path shows below.
  EXPECT_FALSE(url.SetUrlPath(std::u16string(2049, u'x')));
  EXPECT_FALSE(url.SetExtraInfo(std::u16string(2049, u'x')));
  EXPECT_FALSE(url.SetUserName(std::u16string(129, u'x')));
  EXPECT_FALSE(url.SetPassword(std::u16string(129, u'x')));
  EXPECT_EQ(url.GetUrlPath(), u"/path");
  // Empty text is valid and removes a part together with its delimiters: the rebuilt URL has no
  // ":" or "@" left before the host.
  EXPECT_TRUE(url.SetUserName(u""));
  EXPECT_TRUE(url.SetPassword(u""));
  EXPECT_TRUE(url.SetExtraInfo(u""));
  std::u16string out;
  ASSERT_TRUE(url.CreateUrl(out, URL_MAX_URL_LENGTH));
  EXPECT_EQ(out, u"http://h/path");
}

}  // namespace
