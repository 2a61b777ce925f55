/*
 * Tests when the introduction popup is due and how the user's answers move or stop it. The
 * decision combines the install date in the registry, a countdown of checks, a count of pending
 * recurrences, the time of the next showing, existing vaults and an on-boarding request. Tests
 * prepare these values through the environment and a manual clock, call a helper, then read the
 * stored results back. State lives in the settings and the registry and not in the helper, so a
 * new helper carries on where the last one stopped. The on-boarding flag is cleared through an
 * elevated proxy, whose own limits are tested here too.
 */
#include <gtest/gtest.h>

#include "framework/ProductInfo.h"
#include "framework/UserCommandChannel.h"
#include "platform/corelib/PropertyCollection.h"
#include "platform/win32/Format.h"
#include "tests/ui/ReminderTestEnvironment.h"
#include "ui/IntroPopupHelper.h"

namespace {

class IntroPopupHelperTest : public testing::Test {
 protected:
  // Installed `daysAgo` days before the clock's local date, as the installer registers it.
  static void InstalledDaysAgo(int daysAgo) { ASSERT_TRUE(RegisterSimulatedInstallation(daysAgo)); }
  // Sets up the chain by which the date is found: the product key holds the product id, and the
  // uninstall key for that id holds InstallDate. Writing the text directly allows dates that no
  // count of days could produce.
  static void InstallDate(const char16_t* text) {
    ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, GetProductRegistryKeyPath(), u"PRODUCTID", kSimulatedProductId));
    ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, UninstallKeyPath(kSimulatedProductId), u"InstallDate", text));
  }
  // Returns a new helper on each call, so tests written as Helper().CheckAndShow() also prove that
  // progress is kept in the settings. The flag is what the helper's callback will answer about the
  // account parts.
  CIntroPopupHelper Helper(bool accountParts = false) {
    return CIntroPopupHelper([accountParts] { return accountParts; });
  }

  CReminderTestEnvironment env;
};

// The clock stands at 10 March 2026, and the text is read as year, month and day. 20260230 passes
// the range check for days and becomes 2 March, hence 8 days; 20260332 fails it.
TEST_F(IntroPopupHelperTest, DaysSinceInstallCountLocalDatesAndRefuseDatesOutOfRange) {
  const struct {
    const char16_t* installDate;
    HRESULT result;
    DWORD days;
  } cases[] = {
      {u"20260310", S_OK, 0},           // today
      {u"20260309", S_OK, 1},           // yesterday
      {u"20260305", S_OK, 5},
      {u"20250310", S_OK, 365},
      {u"20260230", S_OK, 8},           // 30 February runs on to 2 March
      {u"20260311", E_FAIL, 0},         // the future
      {u"20261301", E_UNEXPECTED, 0},   // month 13
      {u"20260300", E_UNEXPECTED, 0},   // day 0
      {u"20260332", E_UNEXPECTED, 0},   // day 32
      {u"2026", S_OK, 0},               // fewer than three fields
      {u"install", S_OK, 0},
  };
  for (const auto& c : cases) {
    InstallDate(c.installDate);
    CIntroPopupHelper helper = Helper();
    // Starting from 77 shows that the count is written in each case, including the failing ones,
    // where it must be 0.
    DWORD days = 77;
    EXPECT_EQ(helper.GetDaysSinceInstall(&days), c.result) << Utf16ToUtf8(c.installDate);
    EXPECT_EQ(days, c.days) << Utf16ToUtf8(c.installDate);
  }
  // Before 1900 the install counts from 1970.
  InstallDate(u"18990101");
  // Now() is in seconds, so dividing by 86400 gives the whole days since 1 January 1970.
  DWORD days = 0;
  ASSERT_EQ(Helper().GetDaysSinceInstall(&days), S_OK);
  EXPECT_EQ(days, static_cast<DWORD>(CReminderTestEnvironment::Now() / 86400));
}

TEST_F(IntroPopupHelperTest, TheLocalDateDecidesTheDayAndAMissingRegistrationIsTheRegistrysError) {
  CIntroPopupHelper helper = Helper();
  DWORD days = 5;
  // Nothing has been registered yet in this test. The registry's own error is passed on, and days
  // is reset from 5 to 0.
  EXPECT_EQ(helper.GetDaysSinceInstall(&days), HResultFromWin32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(days, 0u);
  // 23:30 UTC is already the next day two hours east.
  CClock::SetManual(kReminderTestNowMs + 41400000, 0, 120);
  // The added 41,400,000 ms are 11.5 hours, and the offset is 120 minutes, so local time is 01:30
  // on 11 March. An install dated 10 March is then one day old, although the UTC date has not
  // changed.
  InstallDate(u"20260310");
  ASSERT_EQ(helper.GetDaysSinceInstall(&days), S_OK);
  EXPECT_EQ(days, 1u);
  // Only the uninstall key goes; the product id still points to it. The result is the same error
  // as with no registration at all.
  ASSERT_TRUE(RegDeleteTreeW(HKEY_LOCAL_MACHINE, UninstallKeyPath(kSimulatedProductId).c_str()) == ERROR_SUCCESS);
  EXPECT_EQ(helper.GetDaysSinceInstall(&days), HResultFromWin32(ERROR_FILE_NOT_FOUND));
}

// An install has to be at least two days old. Three checks are made because the third is the one
// that would show the popup to a new user, and the absent DelayFirstLaunch proves that the age is
// tested before the countdown begins.
TEST_F(IntroPopupHelperTest, TooRecentOrFutureInstallsNeverShowAndLeaveTheDelayAlone) {
  // The value -3 stands for an install date three days ahead of the clock.
  for (int daysAgo : {0, 1, -3}) {
    InstalledDaysAgo(daysAgo);
    CIntroPopupHelper helper = Helper();
    EXPECT_FALSE(helper.CheckAndShow()) << daysAgo;
    EXPECT_FALSE(helper.CheckAndShow()) << daysAgo;
    EXPECT_FALSE(helper.CheckAndShow()) << daysAgo;
    EXPECT_EQ(CReminderTestEnvironment::Dword(u"DelayFirstLaunch"), std::nullopt) << daysAgo;
  }
}

// Two days is the youngest age that counts. With nothing stored the countdown starts at 2: the
// first check stores 1, the second stores 0, and the third shows the popup.
TEST_F(IntroPopupHelperTest, ANewUserSeesTheIntroAtTheThirdCheckAndAgainWhileNoAnswerMovesIt) {
  InstalledDaysAgo(2);
  EXPECT_FALSE(Helper().CheckAndShow());
  EXPECT_EQ(CReminderTestEnvironment::Dword(u"DelayFirstLaunch"), 1u);
  EXPECT_FALSE(Helper().CheckAndShow());
  EXPECT_EQ(CReminderTestEnvironment::Dword(u"DelayFirstLaunch"), 0u);
  EXPECT_TRUE(Helper().CheckAndShow());
  EXPECT_TRUE(Helper().CheckAndShow());  // shown but not answered: still due
  // Showing the popup does not use up a recurrence; the value is not even created.
  EXPECT_EQ(CReminderTestEnvironment::Dword(u"PendingRecurrences"), std::nullopt);
}

// Each case creates a vault and makes a single check with the countdown already at 0. The order of
// the cases matters: a local vault stops the reminders whatever the account parts say, so it would
// spoil any case after it.
TEST_F(IntroPopupHelperTest, AUserWithAVaultStopsTheRemindersAtTheFirstDueCheck) {
  const struct {
    DWORD kind;
    bool accountParts;
    bool stops;
  } cases[] = {
      // The service keeps its vaults from case to case: the local one comes last.
      {PROFILE_KIND_ONLINE, false, false},  // an online vault counts only with the account parts shown
      {PROFILE_KIND_ONLINE, true, true},
      {PROFILE_KIND_LOCAL, false, true},
  };
  InstalledDaysAgo(10);
  for (const auto& c : cases) {
    env.vault.service.reset();
    // Clears the PendingRecurrences of 0 left by a stopping case, which would otherwise keep the
    // next case from showing.
    CSettingsStore::Reset();
    CVaultCacheEnvironment::ForgetProcessState();
    env.vault.StartService();
    std::u16string id;
    ASSERT_EQ(env.vault.service->CreateProfile(u"Vault", c.kind, kTestVaultPassword, &id), S_OK);
    // Without this the countdown would make the first check return false, which would look the
    // same as stopped reminders.
    CReminderTestEnvironment::Put([](ISettingsKey* key) { return key->SetDword(u"DelayFirstLaunch", 0); });
    EXPECT_EQ(Helper(c.accountParts).CheckAndShow(), !c.stops) << c.kind << c.accountParts;
    // Stopping is stored as a pending count of 0, while a case that shows leaves the value absent.
    EXPECT_EQ(CReminderTestEnvironment::Dword(u"PendingRecurrences"), c.stops ? std::optional<DWORD>(0) : std::nullopt);
    if (c.stops) {
      // The stored 0 keeps later checks quiet as well.
      EXPECT_FALSE(Helper(c.accountParts).CheckAndShow());
    }
  }
}

TEST_F(IntroPopupHelperTest, RemindingLaterMovesTheNextShowingAndRestartsStoppedReminders) {
  InstalledDaysAgo(4);
  // Starts from a finished countdown and stopped reminders, so a later showing can only come from
  // RemindInDays setting the pending count back to 1.
  CReminderTestEnvironment::Put([](ISettingsKey* key) {
    key->SetDword(u"DelayFirstLaunch", 0);
    return key->SetDword(u"PendingRecurrences", 0);
  });
  CIntroPopupHelper helper = Helper();
  const int64_t now = CReminderTestEnvironment::Now();
  ASSERT_EQ(helper.RemindInDays(3), S_OK);
  EXPECT_EQ(CReminderTestEnvironment::Time(u"NextRecurrence"), now + 259200);
  EXPECT_EQ(CReminderTestEnvironment::Dword(u"PendingRecurrences"), 1u);
  EXPECT_TRUE(helper.HasNextRecurrence());
  // Three days are 3 * 86400 = 259200 seconds. The popup is due only when the clock is past the
  // stored time, so equality still says no and one more second says yes.
  CClock::Advance(259200ull * 1000);  // the very second: not yet
  EXPECT_FALSE(Helper().CheckAndShow());
  CClock::Advance(1000);
  EXPECT_TRUE(Helper().CheckAndShow());
}

// Requests for 1 and 3 days are kept and the other values tried, 0 and 30 among them, become 7.
// Closing the popup uses the RecurrenceFrame setting instead.
TEST_F(IntroPopupHelperTest, TheDayCountsAreOneThreeOrSevenAndTheFrameSetsAClose) {
  const struct {
    DWORD asked;
    int64_t days;
  } cases[] = {{1, 1}, {3, 3}, {7, 7}, {5, 7}, {0, 7}, {30, 7}};
  CIntroPopupHelper helper = Helper();
  for (const auto& c : cases) {
    ASSERT_EQ(helper.SetNextRecurrenceInDays(c.asked), S_OK);
    EXPECT_EQ(CReminderTestEnvironment::Time(u"NextRecurrence"), CReminderTestEnvironment::Now() + c.days * 86400)
        << c.asked;
  }
  // The default frame is 7 days; a frame of 0 makes a closed popup due at the next check.
  ASSERT_EQ(helper.ScheduleNextRecurrence(), S_OK);
  EXPECT_EQ(CReminderTestEnvironment::Time(u"NextRecurrence"), CReminderTestEnvironment::Now() + 7 * 86400);
  EXPECT_FALSE(helper.IsDue());
  // With a frame of 0 the stored time is the present second, which is not yet past; hence the
  // clock moves on before IsDue is asked. No install is registered here, so IsDue does not depend
  // on the install age.
  CReminderTestEnvironment::Put([](ISettingsKey* key) { return key->SetDword(u"RecurrenceFrame", 0); });
  ASSERT_EQ(helper.ScheduleNextRecurrence(), S_OK);
  EXPECT_EQ(CReminderTestEnvironment::Time(u"NextRecurrence"), CReminderTestEnvironment::Now());
  CClock::Advance(1000);
  EXPECT_TRUE(helper.IsDue());
  // The longest frame a DWORD holds still lies in the future.
  CReminderTestEnvironment::Put([](ISettingsKey* key) { return key->SetDword(u"RecurrenceFrame", 0xFFFFFFFF); });
  // 4294967295 days are 371,085,174,288,000 seconds. The product needs 64 bits; wrapped to 32 it
  // would no longer be the requested time.
  ASSERT_EQ(helper.ScheduleNextRecurrence(), S_OK);
  EXPECT_FALSE(helper.IsDue());
}

// The last answer decides what a request does. After DontShowAgain the reminders stay stopped, but
// the request is still cleared; after the other answers the pending count returns to 1 and the
// next showing time is removed.
TEST_F(IntroPopupHelperTest, AnOnBoardingRequestRestartsTheRemindersUnlessTheUserDeclinedForGood) {
  InstalledDaysAgo(30);
  const struct {
    const char16_t* lastAction;
    bool shows;
    DWORD pendingAfter;
  } cases[] = {{u"DontShowAgain", false, 0}, {u"RemindMeLater", true, 1}, {u"SetupVault", true, 1}};
  for (const auto& c : cases) {
    CReminderTestEnvironment::Put([&](ISettingsKey* key) {
      // The countdown is finished, but the reminders are stopped and the next showing lies far
      // ahead, so the popup appears only if the request resets both.
      key->SetDword(u"DelayFirstLaunch", 0);
      key->SetDword(u"PendingRecurrences", 0);
      key->SetBinary(u"NextRecurrence", reinterpret_cast<const BYTE*>("\xff\xff\xff\xff\xff\xff\xff\x0f"), 8);
      return key->SetString(u"LastAction", c.lastAction);
    });
    CReminderTestEnvironment::SetOnBoarding(1);
    // The list of proxy requests grows from case to case, so each case compares against the size
    // taken just before its check.
    const size_t requests = ElevatedProxyRequests().size();
    EXPECT_EQ(Helper().CheckAndShow(), c.shows) << Utf16ToUtf8(c.lastAction);
    EXPECT_EQ(CReminderTestEnvironment::OnBoarding(), 0u);  // cleared through the proxy
    ASSERT_EQ(ElevatedProxyRequests().size(), requests + 1);
    const ElevatedProxyRequest sent = ElevatedProxyRequests().back();
    EXPECT_EQ(sent.operation, 9u);
    EXPECT_EQ(sent.path, GetProductRegistryKeyPath() + u"\\KVSS");
    EXPECT_EQ(sent.valueName, u"OnBoarding");
    EXPECT_EQ(sent.answer, S_OK);
    EXPECT_EQ(CReminderTestEnvironment::Dword(u"PendingRecurrences"), c.pendingAfter);
    EXPECT_EQ(CReminderTestEnvironment::Time(u"NextRecurrence").has_value(), !c.shows);
  }
  // Without the proxy the request stays and the reset repeats at the next check.
  StopElevatedProxy();
  CReminderTestEnvironment::SetOnBoarding(1);
  // Stops the reminders again, so the showing below needs a fresh reset. It happens although the
  // flag cannot be cleared, and the flag stays at 1.
  CReminderTestEnvironment::Put([](ISettingsKey* key) { return key->SetDword(u"PendingRecurrences", 0); });
  EXPECT_TRUE(Helper().CheckAndShow());
  EXPECT_EQ(CReminderTestEnvironment::OnBoarding(), 1u);
}

// Each refused request differs from the accepted one in a single field: the path, the value name,
// the value or the operation. The path ending in \\.. begins with the allowed key but leads out of
// it, so comparing only the beginning would let it through.
TEST_F(IntroPopupHelperTest, TheElevatedProxyClearsOnlyTheOnBoardingValueOfTheProductsKey) {
  CReminderTestEnvironment::SetOnBoarding(1);
  ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, GetProductRegistryKeyPath() + u"\\KVSS", u"Other", 1));
  ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Elsewhere", u"OnBoarding", 1));
  const struct {
    DWORD operation;
    std::u16string path;
    const char16_t* name;
    DWORD value;
  } refused[] = {
      {9, u"SOFTWARE\\Elsewhere", u"OnBoarding", 0},
      {9, GetProductRegistryKeyPath() + u"\\KVSS\\..", u"OnBoarding", 0},
      {9, GetProductRegistryKeyPath() + u"\\KVSS", u"Other", 0},
      {9, GetProductRegistryKeyPath() + u"\\KVSS", u"OnBoarding", 1},
      {8, GetProductRegistryKeyPath() + u"\\KVSS", u"OnBoarding", 0},
  };
  for (const auto& r : refused) {
    CComPtr<IPropertyCollection> request = CreatePropertyCollection();
    // The request is addressed by slot number: 0 holds the operation, 4 the key path, 5 the value
    // name and 6 the value.
    request->SetDword(0, r.operation);
    request->SetString(4, r.path.c_str());
    request->SetString(5, r.name);
    request->SetDword(6, r.value);
    EXPECT_EQ(SendUserCommand(kVistaProxyChannelName, CMDID_VISTA_PROXY, request, nullptr), E_ACCESSDENIED)
        << Utf16ToUtf8(r.path) << " " << Utf16ToUtf8(r.name);
  }
  // A null request is reported as a bad argument, distinct from the refusals above.
  EXPECT_EQ(SendUserCommand(kVistaProxyChannelName, CMDID_VISTA_PROXY, nullptr, nullptr), E_INVALIDARG);
  // All three values must still be 1, which shows that the refusals came without any write.
  EXPECT_EQ(CReminderTestEnvironment::OnBoarding(), 1u);
  EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, GetProductRegistryKeyPath() + u"\\KVSS", u"Other"), 1u);
  EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Elsewhere", u"OnBoarding"), 1u);
  // The channel and command the module uses are the proxy's.
  EXPECT_EQ(std::u16string(kVistaProxyChannelName), std::u16string(kElevatedProxyChannel));
  EXPECT_EQ(CMDID_VISTA_PROXY, CMDID_ELEVATED_PROXY);
  // The helper's own request succeeds over the same channel, so the refusals above were not caused
  // by a proxy that answers nothing.
  EXPECT_EQ(Helper().ClearOnBoarding(u"OnBoarding"), S_OK);
  EXPECT_EQ(CReminderTestEnvironment::OnBoarding(), 0u);
}

TEST_F(IntroPopupHelperTest, UnreadableValuesReadAsTheirDefaults) {
  CIntroPopupHelper helper = Helper();
  // Zero differs from each expected default, so the first comparison proves that the getters wrote
  // their results.
  DWORD pending = 0, delay = 0, frame = 0;
  int64_t next = 0;
  auto readAll = [&] {
    EXPECT_EQ(helper.GetPendingRecurrences(&pending), S_OK);
    EXPECT_EQ(helper.GetDelayFirstLaunch(&delay), S_OK);
    EXPECT_EQ(helper.GetRecurrenceFrame(&frame), S_OK);
    EXPECT_EQ(helper.GetNextRecurrence(&next), S_OK);
  };
  readAll();
  // With nothing stored the defaults are 1 pending recurrence, 2 delayed checks, a frame of 7 days
  // and -1 for no next time.
  EXPECT_EQ(std::make_tuple(pending, delay, frame, next), std::make_tuple(1u, 2u, 7u, int64_t{-1}));
  // Values of another type or size are no values.
  CReminderTestEnvironment::Put([](ISettingsKey* key) {
    // Numbers stored as text or as raw bytes, and a time of 4 bytes instead of 8, are treated like
    // absent values: the getters succeed with the defaults.
    key->SetString(u"PendingRecurrences", u"0");
    key->SetString(u"DelayFirstLaunch", u"0");
    key->SetBinary(u"RecurrenceFrame", reinterpret_cast<const BYTE*>("\0\0\0\0"), 4);
    return key->SetBinary(u"NextRecurrence", reinterpret_cast<const BYTE*>("\1\0\0\0"), 4);
  });
  readAll();
  EXPECT_EQ(std::make_tuple(pending, delay, frame, next), std::make_tuple(1u, 2u, 7u, int64_t{-1}));
  // The default of -1 counts as no appointment, so nothing holds the popup back and it is due.
  EXPECT_FALSE(helper.HasNextRecurrence());
  EXPECT_TRUE(helper.IsDue());
  // Stored as 8 little-endian bytes, signed.
  ASSERT_EQ(helper.SetNextRecurrence(-5), S_OK);
  ASSERT_EQ(helper.GetNextRecurrence(&next), S_OK);
  // A negative time other than the default shows that the sign survives and that the value was
  // really read back.
  EXPECT_EQ(next, -5);
  EXPECT_EQ(CReminderTestEnvironment::Time(u"NextRecurrence"), -5);
}

// The second constructor argument supplies the settings manager; here it fails. Getters with a
// default still succeed, while writes and GetLastAction, which has no default, return E_FAIL.
TEST_F(IntroPopupHelperTest, WithoutASettingsManagerReadsAreDefaultsAndWritesFail) {
  InstalledDaysAgo(10);
  CIntroPopupHelper helper([] { return false; }, [](CComPtr<ISettingsManager>&) { return FW_E_FAIL; });
  EXPECT_FALSE(helper.HasSettingsManager());
  DWORD delay = 0;
  EXPECT_EQ(helper.GetDelayFirstLaunch(&delay), S_OK);
  EXPECT_EQ(delay, 2u);
  EXPECT_EQ(helper.StopRecurrences(), E_FAIL);
  EXPECT_EQ(helper.RemindInDays(3), E_FAIL);
  EXPECT_EQ(helper.OnCloseX(), E_FAIL);
  std::u16string action;
  EXPECT_EQ(helper.GetLastAction(action), E_FAIL);
  // The install is old enough, and a countdown that could be stored would show the popup at the
  // third check. Here each check reads the default of 2 again, so not even a fourth one shows it.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(helper.CheckAndShow());
}

// Walks through the stored answer and the pending count, including the state before anything is
// stored. Reading an absent answer fails, but comparing with one succeeds and says it is not
// equal.
TEST_F(IntroPopupHelperTest, TheLastAnswerIsReadExactlyAndAConsumedRecurrenceNeverGoesBelowZero) {
  CIntroPopupHelper helper = Helper();
  std::u16string action;
  EXPECT_EQ(helper.GetLastAction(action), E_FAIL);
  // Starts as true so that the false below must have been written by the call.
  bool equal = true;
  EXPECT_EQ(helper.IsLastAction(u"DontShowAgain", &equal), S_OK);
  EXPECT_FALSE(equal);
  ASSERT_EQ(helper.OnDontShowAgain(), S_OK);
  ASSERT_EQ(helper.GetLastAction(action), S_OK);
  EXPECT_EQ(action, u"DontShowAgain");
  // The comparison is case-sensitive.
  EXPECT_EQ(helper.IsLastAction(u"dontshowagain", &equal), S_OK);
  EXPECT_FALSE(equal);
  EXPECT_EQ(helper.IsLastAction(u"DontShowAgain", &equal), S_OK);
  EXPECT_TRUE(equal);
  ASSERT_EQ(helper.OnSetupVault(), S_OK);
  EXPECT_EQ(CReminderTestEnvironment::Text(u"LastAction"), u"SetupVault");

  // Consuming needs a stored count, although GetPendingRecurrences would report the default of 1.
  // From a stored 2 it goes to 1 and then 0, and a third call fails and leaves the 0 in place.
  EXPECT_EQ(helper.ConsumePendingRecurrence(), E_FAIL);  // nothing stored
  ASSERT_EQ(helper.SetPendingRecurrences(2), S_OK);
  EXPECT_EQ(helper.ConsumePendingRecurrence(), S_OK);
  EXPECT_EQ(helper.ConsumePendingRecurrence(), S_OK);
  EXPECT_EQ(helper.ConsumePendingRecurrence(), E_FAIL);
  EXPECT_EQ(CReminderTestEnvironment::Dword(u"PendingRecurrences"), 0u);
  EXPECT_FALSE(helper.IsDue());
}

// A report carries two pairs: the one given by the caller, followed by the layout code under the
// key h.
TEST_F(IntroPopupHelperTest, AnAnswerIsReportedAsEvent11012WithTheLayoutCode) {
  CIntroPopupHelper helper = Helper();
  ASSERT_EQ(helper.ReportAction(u"f", u"3"), S_OK);
  const std::vector<StatisticsSubmission> sent = StatisticsSubmissions();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].count, 2u);
  std::u16string layout;
  CProductInfo::Instance().GetLayoutCode(&layout);
  // An empty code would let the comparison below pass without proving that a layout is sent.
  ASSERT_FALSE(layout.empty());
  EXPECT_EQ(sent[0].pairs, (std::vector<std::pair<std::u16string, std::u16string>>{{u"f", u"3"}, {u"h", layout}}));
  EXPECT_EQ(CReminderTestEnvironment::SentActions(), u"3");
  FailNextStatisticsSubmission(E_ACCESSDENIED);
  // The submission's specific error is not passed on; the caller sees E_FAIL.
  EXPECT_EQ(helper.ReportAction(u"f", u"4"), E_FAIL);
}

}  // namespace
