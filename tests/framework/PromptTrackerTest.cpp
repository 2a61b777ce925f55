/*
 * Checks when a prompt may be shown again. ShouldShow both decides and records: it compares the
 * counters and the date in the settings store with the limits of the prompt's kind, and writes
 * them back when a showing counts. Trackers are short-lived, so what carries over between
 * decisions is the store and a static guard that treats a quick repeat as the same showing. A
 * manual clock moves time between the decisions.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "platform/win32/Clock.h"
#include "framework/PromptTracker.h"
#include "framework/SettingsReader.h"
#include "tests/fixtures/SettingsStoreFixture.h"

namespace {

// In seconds, like the stored dates, while the clock start below is in milliseconds.
constexpr int64_t kDay = 86400;
constexpr int64_t kStartMs = 1767225600000;  // 2026-01-01 00:00 UTC

class PromptTrackerTest : public testing::Test {
 protected:
  // The guard is static and outlives the trackers. The clock starts at the same moment in each
  // test, so a guard left over from another test could take a first showing for a repeat.
  void SetUp() override { CPromptTracker::ResetRepeatGuard(); }
  void TearDown() override { CPromptTracker::ResetRepeatGuard(); }

  static SettingsManagerSource Store() {
    return [](CComPtr<ISettingsManager>& m) {
      m = NewSettingsManager();
      return m ? FW_S_OK : FW_E_FAIL;
    };
  }
  // A tracker per decision, as the deciding code makes one.
  static bool Show(DWORD kind) { return CPromptTracker(Store()).ShouldShow(kind); }
  // Gives nullopt when the key or the value is missing, which lets a test tell a value never
  // written from a zero.
  std::optional<DWORD> Stored(const char16_t* kind, const char16_t* value) {
    CComPtr<ISettingsKey> key;
    if (manager->OpenKey((std::u16string(u"KPX\\Kivora2\\TrackingPrompts\\") + kind).c_str(), key.Put()) < 0)
      return std::nullopt;
    return ReadSettingsDword(key, value);
  }
  static void AdvanceSeconds(int64_t seconds) { CClock::Advance(static_cast<uint64_t>(seconds) * 1000); }

  // The order matters: the manager is made while this scope is in place and released before it
  // ends, as members are destroyed in reverse.
  CSettingsStoreScope store;
  CComPtr<ISettingsManager> manager = NewSettingsManager();
  CManualClockScope clock{kStartMs};
};

TEST_F(PromptTrackerTest, SetupShowsTwicePerWindowEightTimesInAllAndRepeatsWithinTwoSecondsCountOnce) {
  EXPECT_TRUE(Show(PROMPT_SETUP));
  AdvanceSeconds(1);
  EXPECT_TRUE(Show(PROMPT_SETUP));  // within two seconds: shown, counted once
  EXPECT_EQ(Stored(u"Setup", u"PerDay"), 1u);
  // This brings the time to 3 s after the first showing, beyond the guard, so the next one counts.
  AdvanceSeconds(2);
  EXPECT_TRUE(Show(PROMPT_SETUP));
  EXPECT_EQ(Stored(u"Setup", u"PerDay"), 2u);
  EXPECT_EQ(Stored(u"Setup", u"TotalViews"), 2u);
  AdvanceSeconds(10);
  EXPECT_FALSE(Show(PROMPT_SETUP));  // the window of two days runs from the second showing
  // The second counted showing was at 3 s, so the window ends at 172803 s. This step lands on
  // 172802, one second short, and the next step of 2 s passes the end.
  AdvanceSeconds(2 * kDay - 11);
  EXPECT_FALSE(Show(PROMPT_SETUP));
  AdvanceSeconds(2);
  EXPECT_TRUE(Show(PROMPT_SETUP));
  EXPECT_EQ(Stored(u"Setup", u"PerDay"), 1u);
  // Six more counted showings bring the total to eight; then never again.
  for (int shown = 3; shown < 8; ++shown) {
    AdvanceSeconds(shown % 2 ? 3 : 2 * kDay + 1);
    EXPECT_TRUE(Show(PROMPT_SETUP)) << shown;
  }
  EXPECT_EQ(Stored(u"Setup", u"TotalViews"), 8u);
  // Thirty days rule out the window as the reason for the refusal, leaving the total.
  AdvanceSeconds(30 * kDay);
  EXPECT_FALSE(Show(PROMPT_SETUP));
}

TEST_F(PromptTrackerTest, EachKindHasItsOwnWindowAndLimit) {
  struct Case {
    DWORD kind;
    const char16_t* name;
    DWORD perWindow;
    int64_t windowDays;
    bool totalWritten;
  };
  const Case cases[] = {
      {PROMPT_CREATE_CARD, u"CreateCard", 1, 1, true}, {PROMPT_LOGIN, u"Login", 5, 1, false},
      {PROMPT_SIGN_IN_TO_RK, u"SignInToRK", 5, 1, false}, {PROMPT_LOGIN_EX, u"LoginEx", 1, 10, false},
      {PROMPT_SIGN_IN_TO_RK_EX, u"SignInToRKEx", 1, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind);
    for (DWORD i = 0; i < c.perWindow; ++i) {
      // Three seconds keep each showing outside the guard, which would otherwise let a repeat
      // through without counting it.
      AdvanceSeconds(3);
      EXPECT_TRUE(Show(c.kind));
    }
    AdvanceSeconds(3);
    EXPECT_FALSE(Show(c.kind));
    EXPECT_EQ(Stored(c.name, u"PerDay"), c.perWindow);
    EXPECT_EQ(Stored(c.name, u"TotalViews").has_value(), c.totalWritten);
    // The refusal was already 3 s after the last showing, so a full window from here is past its
    // end.
    AdvanceSeconds(c.windowDays * kDay);
    EXPECT_TRUE(Show(c.kind));
  }
}

TEST_F(PromptTrackerTest, CreateCardStopsAfterFourShowingsUntilReset) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(Show(PROMPT_CREATE_CARD));
    // Steps past the one-day window, so the refusal after the loop comes from the total of four.
    AdvanceSeconds(kDay + 1);
  }
  EXPECT_FALSE(Show(PROMPT_CREATE_CARD));
  CPromptTracker(Store()).Reset(PROMPT_CREATE_CARD);
  EXPECT_TRUE(Show(PROMPT_CREATE_CARD));
}

TEST_F(PromptTrackerTest, DisableEndsAPromptForGoodAndResetBringsItBack) {
  // Disabling is stored as a total of kPromptUnlimited, so it holds for later trackers too, and
  // passing time does not lift it.
  CPromptTracker(Store()).Disable(PROMPT_CREATE_CARD);
  EXPECT_EQ(Stored(u"CreateCard", u"TotalViews"), kPromptUnlimited);
  AdvanceSeconds(100 * kDay);
  EXPECT_FALSE(Show(PROMPT_CREATE_CARD));
  CPromptTracker(Store()).Reset(PROMPT_CREATE_CARD);
  EXPECT_TRUE(Show(PROMPT_CREATE_CARD));
  // Unlimited kinds can be switched off too.
  CPromptTracker(Store()).Disable(PROMPT_LOGIN);
  AdvanceSeconds(3);
  EXPECT_FALSE(Show(PROMPT_LOGIN));
}

TEST_F(PromptTrackerTest, AMissingDateEndsTheWindow) {
  // PerDay is at its limit of 2, but no Date says when that was, so the prompt is shown and the
  // count starts again at 1.
  SaveSettingsValue(manager, u"KPX\\Kivora2\\TrackingPrompts\\Setup", [](ISettingsKey* k) { return k->SetDword(u"PerDay", 2); });
  EXPECT_TRUE(Show(PROMPT_SETUP));
  EXPECT_EQ(Stored(u"Setup", u"PerDay"), 1u);
}

// A damaged "Date" near the 64-bit limits is a time far in the future or the past, never a sum
// that wraps around.
TEST_F(PromptTrackerTest, StoredDatesNearTheLimitsKeepOrEndTheWindowAsTheyRead) {
  constexpr int64_t kWindow = 10 * kDay;  // LoginEx: one showing per ten days
  constexpr int64_t kMax = INT64_MAX;
  const int64_t now = Time64();
  // The prompt is due once date + window <= now, with the date read as signed. Adding the window
  // to the largest date would overflow, and so would subtracting the smallest date from now, so
  // the rows cover both ends. The two rows around now - kWindow fix the boundary: equality shows,
  // one second more refuses.
  struct Case {
    const char* what;
    ULONGLONG date;
    bool shown;
  };
  const Case cases[] = {
      {"the last second", static_cast<ULONGLONG>(kMax), false},
      {"a sum one past the limit", static_cast<ULONGLONG>(kMax - kWindow + 1), false},
      {"a sum at the limit", static_cast<ULONGLONG>(kMax - kWindow), false},
      {"the window ends now", static_cast<ULONGLONG>(now - kWindow), true},
      {"one second before the window ends", static_cast<ULONGLONG>(now - kWindow + 1), false},
      {"the first second (read as signed)", 0x8000000000000000ull, true},
      {"all bits set (one second before 1970)", ~0ull, true},
      {"1970", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The clock stands still through the loop, so after a row that shows, the guard could let the
    // next one through whatever its date.
    CPromptTracker::ResetRepeatGuard();
    SaveSettingsValue(manager, u"KPX\\Kivora2\\TrackingPrompts\\LoginEx", [&](ISettingsKey* k) {
      // One showing already fills the window of LoginEx, which leaves the date to decide.
      HRESULT hr = k->SetDword(u"PerDay", 1);
      return hr >= 0 ? k->SetQword(u"Date", c.date) : hr;
    });
    EXPECT_EQ(Show(PROMPT_LOGIN_EX), c.shown);
    CComPtr<ISettingsKey> key;
    ASSERT_GE(manager->OpenKey(u"KPX\\Kivora2\\TrackingPrompts\\LoginEx", key.Put()), 0);
    ULONGLONG date = 0;
    ASSERT_GE(key->GetQword(u"Date", &date), 0);
    EXPECT_EQ(date, c.shown ? static_cast<ULONGLONG>(now) : c.date);  // a refused prompt writes nothing
  }
}

TEST_F(PromptTrackerTest, KindsOutsideTheTableHaveNoKeyAndAStoreThatCannotOpenAllowsEveryPrompt) {
  CPromptTracker tracker(Store());
  EXPECT_EQ(tracker.GetPromptKey(PROMPT_KIND_COUNT), nullptr);
  EXPECT_FALSE(tracker.ShouldShow(PROMPT_KIND_COUNT));
  EXPECT_NE(tracker.GetPromptKey(PROMPT_LOGIN), nullptr);

  // A store that cannot open fails towards showing, unlike a kind outside the table, which is
  // refused.
  CPromptTracker noStore([](CComPtr<ISettingsManager>&) { return FW_E_FAIL; });
  EXPECT_TRUE(noStore.ShouldShow(PROMPT_SETUP));
  EXPECT_TRUE(noStore.ShouldShow(PROMPT_SETUP));
  noStore.Disable(PROMPT_SETUP);  // does nothing
  char16_t url[kRedirectUrlChars];
  EXPECT_FALSE(noStore.GetRedirectUrl(url));
  // Read through the fixture's own manager, to see that the calls on noStore left nothing in the
  // real store.
  EXPECT_FALSE(Stored(u"Setup", u"TotalViews").has_value());
}

TEST_F(PromptTrackerTest, RedirectUrlComesFromTheInstallOptions) {
  char16_t url[kRedirectUrlChars] = {};
  EXPECT_FALSE(CPromptTracker(Store()).GetRedirectUrl(url));
  SaveSettingsValue(manager, u"Dynamic\\KPX\\Settings\\InstOps",
                    [](ISettingsKey* k) { return k->SetString(u"KivoraRedirectUrl", u"https://example.com/welcome"); });
  ASSERT_TRUE(CPromptTracker(Store()).GetRedirectUrl(url));
  EXPECT_EQ(std::u16string(url), u"https://example.com/welcome");
  // A value that would not fit the caller's buffer is refused, not cut.
  const std::u16string tooLong(kRedirectUrlChars, u'x');
  SaveSettingsValue(manager, u"Dynamic\\KPX\\Settings\\InstOps",
                    [&](ISettingsKey* k) { return k->SetString(u"KivoraRedirectUrl", tooLong.c_str()); });
  EXPECT_FALSE(CPromptTracker(Store()).GetRedirectUrl(url));
}

}  // namespace
