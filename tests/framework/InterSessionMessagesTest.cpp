/*
 * Tests short-lived messages that one session leaves in the settings store for another to pick up.
 * Posting writes a subkey named after the tick count, holding an expiry time, a URL, a type and
 * details; taking walks the subkeys, deletes expired or unreadable ones and consumes the first
 * that fits the URL's origin. The fixture's manual clock fixes both names and expiry times. Some
 * tests write subkeys directly, to stand for other sessions or damaged data, and then look at
 * which names remain.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/Clock.h"
#include "platform/win32/Format.h"
#include "framework/InterSessionMessages.h"
#include "framework/SettingsReader.h"
#include "tests/fixtures/SettingsStoreFixture.h"

namespace {

constexpr char16_t kUrl[] = u"https://mail.example.com/login?next=inbox";

class InterSessionMessagesTest : public testing::Test {
 protected:
  // Makes a new manager on each call, as the code under test asks for its store through a source
  // rather than being given one.
  static SettingsManagerSource Store() {
    return [](CComPtr<ISettingsManager>& m) {
      m = NewSettingsManager();
      return m ? FW_S_OK : FW_E_FAIL;
    };
  }
  bool Post(const char16_t* url, const char16_t* details) { return PostInterSessionMessage(Store(), url, details); }
  bool Take(const char16_t* url, std::u16string& details, DWORD grace) {
    return TakeInterSessionMessage(Store(), url, details, grace);
  }
  std::vector<std::u16string> MessageKeys() {
    std::vector<std::u16string> names;
    CComPtr<ISettingsKey> parent;
    // A root that cannot be opened counts as no messages, which is the state before the first
    // post.
    if (manager->OpenKey(kInterSessionRoot, parent.Put()) < 0) return names;
    DWORD count = 0;
    parent->GetSubKeyCount(&count);
    for (DWORD i = 0; i < count; ++i) {
      char16_t name[101];
      DWORD size = 101;
      // On return size includes the terminating null, so the name is one character shorter; the
      // buffer holds names of up to 100 characters.
      if (parent->GetSubKeyName(i, name, &size) >= 0) names.emplace_back(name, size - 1);
    }
    return names;
  }
  // A message as another session (or a damaged store) left it.
  void WriteMessage(const std::u16string& name, ULONGLONG expired, const char16_t* url, const char16_t* type,
                    const char16_t* details) {
    SaveSettingsValue(manager, (std::u16string(kInterSessionRoot) + u"\\" + name).c_str(), [&](ISettingsKey* k) {
      // A null url, type or details leaves that value out, which is how a test makes a damaged
      // message. Writing stops at the first failure, and that result goes back to
      // SaveSettingsValue.
      HRESULT hr = k->SetQword(u"expired", expired);
      if (hr >= 0 && url) hr = k->SetString(u"url", url);
      if (hr >= 0 && type) hr = k->SetString(u"type", type);
      if (hr >= 0 && details) hr = k->SetString(u"details", details);
      return hr;
    });
  }

  CSettingsStoreScope store;
  CComPtr<ISettingsManager> manager = NewSettingsManager();
  // Wall time in milliseconds, then the tick count. A post at this point is named "5000" and
  // expires at 1767225600 + 3 = 1767225603 seconds.
  CManualClockScope clock{1767225600000, 5000};
};

TEST_F(InterSessionMessagesTest, AMessageLivesThreeSecondsPlusTheGrace) {
  struct Case {
    int64_t afterSeconds;
    DWORD grace;
    bool taken;
  };
  // The expiry second itself still counts. With no grace 3 is taken and 4 is not; with the grace 8
  // is taken and 9 is not, which puts the grace at 5 seconds.
  const Case cases[] = {{3, 0, true}, {4, 0, false}, {8, kChromeInterSessionGraceSeconds, true},
                        {9, kChromeInterSessionGraceSeconds, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "T+" << c.afterSeconds << " grace " << c.grace);
    CSettingsStore::Reset();
    // The previous case advanced the clock, so it is set back before the next post.
    CClock::SetManual(1767225600000, 5000);
    ASSERT_TRUE(Post(kUrl, u"autosubmitifone"));
    CClock::Advance(static_cast<uint64_t>(c.afterSeconds) * 1000);
    std::u16string details;
    // A different path on the same host has to match, since only the origin is compared.
    EXPECT_EQ(Take(u"https://mail.example.com/other/page", details, c.grace), c.taken);
    EXPECT_EQ(details, c.taken ? u"autosubmitifone" : u"");
    EXPECT_TRUE(MessageKeys().empty());  // taken or expired: gone either way
  }
}

TEST_F(InterSessionMessagesTest, PostWritesTheFourValuesUnderTheTickCount) {
  ASSERT_TRUE(Post(kUrl, u"details text"));
  ASSERT_EQ(MessageKeys(), std::vector<std::u16string>{u"5000"});
  CComPtr<ISettingsKey> key;
  // The key name is the decimal tick count from the fixture's clock, not the wall time.
  ASSERT_GE(manager->OpenKey((std::u16string(kInterSessionRoot) + u"\\5000").c_str(), key.Put()), 0);
  ULONGLONG expired = 0;
  EXPECT_GE(key->GetQword(u"expired", &expired), 0);
  EXPECT_EQ(expired, static_cast<ULONGLONG>(Time64() + 3));
  std::u16string text;
  ReadSettingsString(key, u"url", text);
  EXPECT_EQ(text, kUrl);
  ReadSettingsString(key, u"type", text);
  EXPECT_EQ(text, u"AutoSubmit");
  ReadSettingsString(key, u"details", text);
  EXPECT_EQ(text, u"details text");
}

TEST_F(InterSessionMessagesTest, APostNeverOverwritesAnotherSessionsMessage) {
  const ULONGLONG later = static_cast<ULONGLONG>(Time64() + 3);
  WriteMessage(u"5000", later, u"https://other.example.org/", u"AutoSubmit", u"theirs");
  WriteMessage(u"5001", later, u"https://other.example.org/", u"AutoSubmit", u"theirs too");
  // The post starts at its tick count and moves up past names in use: 5000 and 5001 are taken, so
  // it lands on 5002.
  ASSERT_TRUE(Post(kUrl, u"mine"));
  EXPECT_EQ(MessageKeys(), (std::vector<std::u16string>{u"5000", u"5001", u"5002"}));
  std::u16string details;
  EXPECT_TRUE(Take(u"https://other.example.org/x", details, 0));
  EXPECT_EQ(details, u"theirs");
  // Four names taken: the post gives up rather than overwrite.
  WriteMessage(u"5003", later, u"https://a.example/", u"AutoSubmit", u"a");
  // The take above freed 5000, so it is filled again. Now 5000 to 5003 are all in use.
  WriteMessage(u"5000", later, u"https://a.example/", u"AutoSubmit", u"b");
  EXPECT_FALSE(Post(kUrl, u"lost"));
}

TEST_F(InterSessionMessagesTest, ExpiredAndDamagedMessagesAreDeletedAndTheValidOneAfterThemIsTaken) {
  const ULONGLONG now = static_cast<ULONGLONG>(Time64());
  WriteMessage(u"1000", now - 10, kUrl, u"AutoSubmit", u"stale");             // expired
  WriteMessage(u"1001", now + 3, kUrl, u"AutoSubmit", nullptr);               // unreadable: no details
  WriteMessage(u"1002", now + 3, u"https://elsewhere.example/", u"AutoSubmit", u"other site");
  WriteMessage(u"1003", now + 3, kUrl, u"SomethingElse", u"other type");
  WriteMessage(u"1004", now + 3, kUrl, u"AutoSubmit", u"fresh");
  std::u16string details;
  // One take passes over five subkeys: 1000 and 1001 are deleted, 1002 and 1003 are live but meant
  // for someone else and stay, and 1004 matches. Stopping at the first bad entry would miss it.
  EXPECT_TRUE(Take(kUrl, details, 0));
  EXPECT_EQ(details, u"fresh");
  EXPECT_EQ(MessageKeys(), (std::vector<std::u16string>{u"1002", u"1003"}));
  // The matching message was consumed, so the same request finds nothing the second time.
  EXPECT_FALSE(Take(kUrl, details, 0));
}

// A damaged "expired" near the 64-bit limits is a time far in the future or the past, never a
// sum that wraps around.
TEST_F(InterSessionMessagesTest, ExpiryTimesNearTheLimitsKeepOrDeleteAsTheyRead) {
  constexpr DWORD kGrace = kChromeInterSessionGraceSeconds;
  constexpr int64_t kMax = INT64_MAX;
  const int64_t now = Time64();
  struct Case {
    const char* what;
    ULONGLONG expired;
    bool kept;
  };
  // The stored 64 bits are read as a signed time. One past kMax - kGrace would wrap to a negative
  // sum if the grace were simply added, and the message would be deleted as old. At now - kGrace
  // the sum equals now, which still counts as live.
  const Case cases[] = {
      {"the last second", static_cast<ULONGLONG>(kMax), true},
      {"a sum one past the limit", static_cast<ULONGLONG>(kMax - kGrace + 1), true},
      {"a sum at the limit", static_cast<ULONGLONG>(kMax - kGrace), true},
      {"the grace ends now", static_cast<ULONGLONG>(now - kGrace), true},
      {"the grace ended a second ago", static_cast<ULONGLONG>(now - kGrace - 1), false},
      {"the first second (read as signed)", 0x8000000000000000ull, false},
      {"all bits set (one second before 1970)", ~0ull, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CSettingsStore::Reset();
    // For another site: a take only keeps or deletes it.
    WriteMessage(u"1000", c.expired, u"https://elsewhere.example/", u"AutoSubmit", u"other");
    std::u16string details;
    // The answer is false in each case because the site differs; only the number of keys left
    // tells keeping from deleting.
    EXPECT_FALSE(Take(kUrl, details, kGrace));
    EXPECT_EQ(MessageKeys().size(), c.kept ? 1u : 0u);
  }
  // One for this site far in the future is taken.
  CSettingsStore::Reset();
  WriteMessage(u"1000", static_cast<ULONGLONG>(kMax), kUrl, u"AutoSubmit", u"far");
  std::u16string details;
  EXPECT_TRUE(Take(kUrl, details, kGrace));
  EXPECT_EQ(details, u"far");
}

TEST_F(InterSessionMessagesTest, WithoutAStoreNothingIsPostedOrTaken) {
  auto none = [](CComPtr<ISettingsManager>&) { return FW_E_FAIL; };
  EXPECT_FALSE(PostInterSessionMessage(none, kUrl, u"x"));
  std::u16string details;
  EXPECT_FALSE(TakeInterSessionMessage(none, kUrl, details, 0));
  // Here the store does open, but the message root was never created.
  EXPECT_FALSE(Take(kUrl, details, 0));  // no messages at all
}

TEST(IsSameUrlOriginTest, ComparesSchemeHostAndPortExactly) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool same;
  };
  const Case cases[] = {
      {u"https://site.example/login", u"https://site.example/account/home", true},
      {u"https://site.example", u"https://site.example/", true},  // both up to the slash
      {u"http://site.example/login", u"https://site.example/login", false},
      {u"https://SITE.example/login", u"https://site.example/login", false},
      {u"https://site.example:8443/a", u"https://site.example/a", false},
      {u"http://a", u"http://a", true},  // eight characters or fewer: compared whole
      {u"http://a", u"http://b", false},
      {u"", u"", true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(IsSameUrlOrigin(cases[i].a, cases[i].b), cases[i].same) << i;
}

}  // namespace
