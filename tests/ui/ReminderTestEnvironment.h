// What the set-up reminder's tests run on: a private platform with the settings store, the
// command channels, a vault service the test starts when it wants one, the statistics component,
// the elevated proxy, an empty registry and a manual clock at a fixed moment.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/corelib/CoreLibrary.h"
#include "platform/corelib/SimulatedMachine.h"
#include "platform/services/ElevatedProxy.h"
#include "platform/services/StatisticsComponent.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Registry.h"
#include "tests/fixtures/SettingsStoreFixture.h"
#include "tests/vault/VaultCacheEnvironment.h"
#include "ui/IntroPopupHelper.h"

// 2026-03-10 12:00 UTC.
constexpr int64_t kReminderTestNowMs = 1773144000000;

class CReminderTestEnvironment {
 public:
  CReminderTestEnvironment() {
    CRegistry::Reset();
    RegisterStatisticsComponent();
    ClearStatisticsSubmissions();
    EXPECT_TRUE(StartElevatedProxy());
  }
  ~CReminderTestEnvironment() {
    ResetElevatedProxy();
    ClearStatisticsSubmissions();
    UnregisterStatisticsComponent();
    CRegistry::Reset();
  }

  CVaultCacheEnvironment vault;
  CManualClockScope clock{kReminderTestNowMs};

  static int64_t Now() { return Time64(); }

  // The schedule as it was last saved.
  static CComPtr<ISettingsKey> ScheduleKey() {
    CComPtr<ISettingsManager> manager = NewSettingsManager();
    CComPtr<ISettingsKey> key;
    if (manager) manager->OpenKey(kIntroPopupKey, key.Put());
    return key;
  }
  static std::optional<DWORD> Dword(const char16_t* name) {
    CComPtr<ISettingsKey> key = ScheduleKey();
    return key ? ReadSettingsDword(key, name) : std::nullopt;
  }
  static std::optional<std::u16string> Text(const char16_t* name) {
    CComPtr<ISettingsKey> key = ScheduleKey();
    return key ? ReadSettingsString(key.Get(), name) : std::nullopt;
  }
  static std::optional<int64_t> Time(const char16_t* name) {
    CComPtr<ISettingsKey> key = ScheduleKey();
    BYTE bytes[8] = {};
    DWORD size = sizeof(bytes);
    if (!key || key->GetBinary(name, bytes, &size) != FW_S_OK || size != 8) return std::nullopt;
    int64_t time = 0;
    std::memcpy(&time, bytes, sizeof(time));
    return time;
  }
  template <class Write>
  static void Put(Write write) {
    CComPtr<ISettingsManager> manager = NewSettingsManager();
    ASSERT_TRUE(manager);
    SaveSettingsValue(manager.Get(), kIntroPopupKey, write);
  }
  static void SetOnBoarding(DWORD value) {
    ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, GetProductRegistryKeyPath() + u"\\KVSS", u"OnBoarding", value));
  }
  static std::optional<DWORD> OnBoarding() {
    return RegReadDword(HKEY_LOCAL_MACHINE, GetProductRegistryKeyPath() + u"\\KVSS", u"OnBoarding");
  }
  // The "f" values of the reminder events sent so far, in order, each checked for its form.
  static std::u16string SentActions() {
    std::u16string out;
    for (const StatisticsSubmission& s : StatisticsSubmissions()) {
      EXPECT_EQ(s.eventId, 11012u);
      EXPECT_EQ(s.subId, 0u);
      EXPECT_EQ(s.flag1, 1);
      EXPECT_EQ(s.flag2, 1);
      const std::u16string* f = s.Find(u"f");
      out += f ? *f : u"?";
    }
    return out;
  }
};
