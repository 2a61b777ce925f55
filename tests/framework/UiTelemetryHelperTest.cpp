/*
 * Checks that hits recorded by name are collected in memory and, at a flush, added to what the
 * settings store already holds for that event. Each event has a key with its name, its hit count
 * and the time of its last hit, and a subkey with one time per hit. The tests record and flush
 * through the helper but read the result through a settings manager of their own, so they see what
 * was really written. The last test does the same with several threads at once.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "framework/FrameworkResult.h"
#include "framework/UiTelemetryHelper.h"
#include "platform/corelib/ComponentModule.h"
#include "platform/corelib/SimulatedMachine.h"
#include "platform/services/SettingsStoreComponent.h"
#include "platform/win32/Clock.h"
#include "tests/fixtures/PlatformRootScope.h"
#include "tests/fixtures/SettingsStoreFixture.h"

namespace {

constexpr char16_t kShownKey[] = u"HVD\\Support\\Telemetry\\Kivora\\BarShown";
constexpr char16_t kShownTimes[] = u"HVD\\Support\\Telemetry\\Kivora\\BarShown\\timestamps";

class UiTelemetryHelperTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InstallSimulatedFramework()); }
  void TearDown() override { UninstallSimulatedFramework(); }

  // The result code is dropped on purpose: a key that is not there comes back as an empty pointer,
  // which tests use to show that nothing was written.
  CComPtr<ISettingsKey> Open(const char16_t* path) {
    CComPtr<ISettingsKey> key;
    manager->OpenKey(path, key.Put());
    return key;
  }
  std::optional<ULONGLONG> Qword(ISettingsKey* key, const char16_t* name) {
    ULONGLONG v = 0;
    if (key->GetQword(name, &v) != FW_S_OK) return std::nullopt;
    return v;
  }

  CPlatformRootScope root;
  CSettingsStoreScope store;
  CManualClockScope clock;
  // Declared last and so destroyed first, before the store scope it depends on.
  CComPtr<ISettingsManager> manager = NewSettingsManager();
};

TEST_F(UiTelemetryHelperTest, ThreeHitsAddToTheStoredCountWithATimeEach) {
  // Starts from 5 stored hits, so the 8 below shows that a flush adds and does not overwrite.
  SaveSettingsValue(manager, kShownKey, [](ISettingsKey* k) { return k->SetDword(u"hits", 5); });
  const ULONGLONG start = CUiTelemetryHelper::CurrentTimeMs();
  EXPECT_EQ(start, 1767225600000ULL);  // the clock's 2026-01-01 in ms since 1970
  CUiTelemetryHelper helper;
  // The hits fall at start, start + 10 and start + 20, and the clock ends at start + 30. The value
  // "zzz" is therefore the time of the last hit and not of the flush.
  for (int i = 0; i < 3; ++i) {
    helper.RecordHit(u"BarShown");
    CClock::Advance(10);
  }
  // A null name is ignored: it neither raises the count nor leaves a time.
  helper.RecordHit(nullptr);
  ASSERT_EQ(helper.Flush(), S_OK);

  CComPtr<ISettingsKey> key = Open(kShownKey);
  ASSERT_TRUE(key);
  EXPECT_EQ(ReadSettingsString(key, u"id"), u"BarShown");
  EXPECT_EQ(ReadSettingsDword(key, u"hits"), 8u);
  EXPECT_EQ(Qword(key, u"zzz"), start + 20);

  const std::vector<std::u16string> names = CSettingsStore::ValueNames(kShownTimes);
  ASSERT_EQ(names.size(), 3u);
  CComPtr<ISettingsKey> times = Open(kShownTimes);
  // The value names are GUIDs and give no order, so the times are compared as a set. A value that
  // cannot be read adds a 0 and breaks the comparison.
  std::set<ULONGLONG> stamps;
  for (const std::u16string& name : names) {
    EXPECT_TRUE(ParseGuid(name)) << "named by a GUID text";
    stamps.insert(Qword(times, name.c_str()).value_or(0));
  }
  EXPECT_EQ(stamps, (std::set<ULONGLONG>{start, start + 10, start + 20}));

  // The next flush adds to what the first one left, and its times come beside the old ones.
  helper.RecordHit(u"BarShown");
  ASSERT_EQ(helper.Flush(), S_OK);
  EXPECT_EQ(ReadSettingsDword(Open(kShownKey), u"hits"), 9u);
  EXPECT_EQ(CSettingsStore::ValueNames(kShownTimes).size(), 4u);
}

TEST_F(UiTelemetryHelperTest, EventsGoToKeysOfTheirOwnAndAnEmptyFlushWritesNothing) {
  CUiTelemetryHelper helper;
  EXPECT_EQ(helper.Flush(), S_FALSE);
  DWORD count = 0;
  // Not even the root key is created when there is nothing to write.
  EXPECT_FALSE(Open(kTelemetryRootKey));

  // The backslash also splits the path, so this hit lands in Main below Popup. The root still has
  // two direct subkeys, Popup and Button.
  helper.RecordHit(u"Popup\\Main");  // a name with a backslash keeps it in "id"
  helper.RecordHit(u"Button");
  ASSERT_EQ(helper.Flush(), S_OK);
  CComPtr<ISettingsKey> rootKey = Open(kTelemetryRootKey);
  ASSERT_TRUE(rootKey);
  ASSERT_EQ(rootKey->GetSubKeyCount(&count), FW_S_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(ReadSettingsString(Open(u"HVD\\Support\\Telemetry\\Kivora\\Popup\\Main"), u"id"), u"Popup\\Main");
  EXPECT_EQ(ReadSettingsDword(Open(u"HVD\\Support\\Telemetry\\Kivora\\Button"), u"hits"), 1u);
  EXPECT_EQ(helper.Flush(), S_FALSE);  // the table was emptied
}

// Records one more hit of the event while the flush writes it.
class CHitDuringFlush : public CUiTelemetryHelper {
 public:
  void WriteEntry(const std::u16string& path, const Entry& entry, int mode) override {
    if (mode == 0) RecordHit(u"BarShown");
    CUiTelemetryHelper::WriteEntry(path, entry, mode);
  }
};

TEST_F(UiTelemetryHelperTest, AHitDuringAFlushGoesWithTheNext) {
  CHitDuringFlush helper;
  helper.RecordHit(u"BarShown");
  ASSERT_EQ(helper.Flush(), S_OK);
  // The hit added during the write is missing here and makes the count 2 after the second flush,
  // so it is neither lost nor counted twice.
  EXPECT_EQ(ReadSettingsDword(Open(kShownKey), u"hits"), 1u);
  EXPECT_EQ(CSettingsStore::ValueNames(kShownTimes).size(), 1u);
  ASSERT_EQ(helper.Flush(), S_OK);  // the hit recorded meanwhile (and records one more)
  EXPECT_EQ(ReadSettingsDword(Open(kShownKey), u"hits"), 2u);
}

TEST_F(UiTelemetryHelperTest, WithoutTheSettingsModuleTheFlushFailsAndTheHitsAreLost) {
  UnregisterComponentModule(u"kxSet.dll");
  CUiTelemetryHelper helper;
  helper.RecordHit(u"BarShown");
  const HRESULT hr = helper.Flush();
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(hr, FrameworkCodeToHResult(FW_E_PATH_NOT_FOUND));

  // With the store back, a later flush finds an empty table: the failed one had already taken the
  // hits out.
  RegisterSettingsStoreComponent();
  EXPECT_EQ(helper.Flush(), S_FALSE);  // nothing was kept for a later flush
  EXPECT_FALSE(Open(kShownKey));
}

TEST(UiTelemetryHelperStress, HitsFromManyThreadsWhileFlushingAreAllWritten) {
  CPlatformRootScope root;
  CSettingsStoreScope store;
  ASSERT_TRUE(InstallSimulatedFramework());
  constexpr int kThreads = 4, kEach = 100;
  {
    CUiTelemetryHelper helper;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) helper.RecordHit(u"Click");
      });
    // These run while the threads are recording and may find nothing to write, so their results
    // are not checked.
    for (int i = 0; i < 10; ++i) helper.Flush();
    for (std::thread& t : threads) t.join();
    // Only after all threads are joined can one more flush be sure to catch the hits that the
    // earlier ones missed.
    helper.Flush();
  }
  CComPtr<ISettingsManager> manager = NewSettingsManager();
  CComPtr<ISettingsKey> key;
  ASSERT_EQ(manager->OpenKey(u"HVD\\Support\\Telemetry\\Kivora\\Click", key.Put()), FW_S_OK);
  EXPECT_EQ(ReadSettingsDword(key, u"hits"), DWORD(kThreads * kEach));
  // All 400 hits need a value of their own. Many fall in the same millisecond, so this holds only
  // because the values are not named by their time.
  EXPECT_EQ(CSettingsStore::ValueNames(u"HVD\\Support\\Telemetry\\Kivora\\Click\\timestamps").size(),
            size_t(kThreads * kEach));
  // Released by hand, since as locals they would otherwise outlive the uninstall below.
  key.Reset();
  manager.Reset();
  UninstallSimulatedFramework();
}

}  // namespace
