#include <gtest/gtest.h>

#include "platform/win32/Clock.h"
#include "vault/DataStoreChannel.h"
#include "platform/win32/ModuleFileName.h"
#include "vault/ProfileServerCommands.h"
#include "vault/ProfileServerWrappers.h"
#include "tests/vault/RecordingProfileServer.h"
#include "platform/services/SettingsStore.h"
#include "platform/services/StatsDataStore.h"
#include "platform/services/VaultSeed.h"
#include "vault/VaultStats.h"
#include "tests/fixtures/SourceDir.h"

namespace {

std::string SampleVaultPath() { return SourceDataPath("sample-vault.json"); }

class VaultStatsTest : public testing::Test {
 protected:
  // The environment's constructor resets the data store, so the store can start only here, once
  // the members are built.
  void SetUp() override { ASSERT_TRUE(StartStatsDataStore()); }
  // Looks the value up under today's stamp, taken from the same manual clock as the sender's date.
  // An empty optional means nothing was stored, which differs from a stored 0.
  std::optional<DWORD> Sent(const std::u16string& vault, const char16_t* name) {
    DWORD today = 0;
    TodayStamp(&today);
    return StatsDataStoreValue(vault, name, today);
  }

  CManualClockScope clock{1767225600000 /* 2026-01-01 UTC */};
  CVaultTestEnvironment env;
};

TEST_F(VaultStatsTest, CountersOfTheSampleVault) {
  env.StartService();
  VaultSeedResult seeded;
  std::string error;
  ASSERT_TRUE(SeedVaultFromFile(*env.service, SampleVaultPath(), u"Demo-Vault-2026!", true, &seeded, &error)) << error;
  ASSERT_EQ(WriteVaultStats(env.userSid), S_OK);
  const std::u16string vault = seeded.profileId;
  EXPECT_EQ(Sent(vault, u"LOGINS_COUNT"), 5u);
  // No notes: the service has no count for them (0x80070002), sent as 0.
  EXPECT_EQ(Sent(vault, u"NOTES_COUNT"), 0u);
  EXPECT_EQ(Sent(vault, u"ADDRESSES_COUNT"), 1u);  // the identity's address
  EXPECT_EQ(Sent(vault, u"WALLETS_COUNT"), 2u);  // the card and the bank account
  // "Correct-Horse-9", "Tr0ub4dor&3x", "Blue-Lantern-42" and "Amber-Harbor-73" meet the policy;
  // "sunshine" does not.
  EXPECT_EQ(Sent(vault, u"STRONG_PWDS_COUNT"), 4u);
  // These counters are totals, so they go out in set mode; the add mode is for events.
  for (const StatsWriteRecord& r : StatsDataStoreRequests()) {
    EXPECT_EQ(r.date, 20260101u);
    EXPECT_EQ(r.mode, STATS_MODE_SET);
  }
}

TEST_F(VaultStatsTest, NotesCountIsZeroWhenTheCountAnswersNotFound) {
  CRecordingProfileServer server(env);
  CComPtr<IPropertyCollection> counts = CreatePropertyCollection();
  // Logins alone get an entry, so asking this answer for notes ends in the not-found code checked
  // below.
  ASSERT_TRUE(counts->SetDword(VAULT_CLASS_LOGINS, 4));
  server.AnswerObject(CMDID_PROFILESERVER_GETCOUNTS, CComPtr<IFrameworkObject>(counts.Get()));
  server.AnswerCode(CMDID_PROFILESERVER_GETDATA, E_FAIL);  // strong passwords cannot be counted
  DWORD notes = 1;
  ASSERT_EQ(ProfileServerGetCounts(VAULT_CLASS_NOTES, &notes), MakeHr(0x80070002));
  // The service writes the active vault where readers find it; here the test does.
  {
    CComPtr<IComponentFactory> factory;
    CComPtr<ISettingsManager> manager;
    ASSERT_EQ(SettingsStoreGetFactory(&CLSID_SettingsManager, factory.Put()), FW_S_OK);
    ASSERT_GE(factory->CreateObject(ISettingsManager::iid, manager.Out()), 0);
    CComPtr<ISettingsKey> key;
    // The key path contains the user's SID, so it must be the same SID that WriteVaultStats is
    // given below.
    ASSERT_EQ(manager->CreateKey((u"KPX\\Kivora2\\" + env.userSid + u"\\Active").c_str(), key.Put()), FW_S_OK);
    ASSERT_EQ(key->SetString(u"ID", u"vault-7"), FW_S_OK);
    ASSERT_EQ(manager->SaveKey(key), FW_S_OK);
  }
  ASSERT_EQ(WriteVaultStats(env.userSid), S_OK);
  EXPECT_EQ(Sent(u"vault-7", u"LOGINS_COUNT"), 4u);
  EXPECT_EQ(Sent(u"vault-7", u"NOTES_COUNT"), 0u);
  EXPECT_EQ(Sent(u"vault-7", u"STRONG_PWDS_COUNT"), std::nullopt);  // a failed count is skipped
  // Logins, notes, addresses and wallets: five counters less the strong passwords.
  EXPECT_EQ(StatsDataStoreRequests().size(), 4u);
}

// The service runs but nobody has logged in, so no active vault is named and both calls fail
// before a request goes out.
TEST_F(VaultStatsTest, NothingIsSentWithoutAnActiveVault) {
  env.StartService();
  EXPECT_EQ(WriteVaultStats(env.userSid), E_FAIL);
  EXPECT_EQ(WriteStatEvent(env.userSid, u"LOGIN_FORM_FILL_SUCCESS_COUNT"), E_FAIL);
  EXPECT_TRUE(StatsDataStoreRequests().empty());
}

TEST_F(VaultStatsTest, EventsAddUpAndTheDataStoreChannelIsRetriedOnce) {
  env.StartWithOpenVault();  // the log-in names the active vault
  // One failed open is absorbed by the retry: the first event still succeeds, and two events leave
  // exactly two requests, so nothing is sent twice. In add mode their values sum to 1 + 1 = 2.
  FailNextCommandChannelOpens(kDataStoreChannelName, 1, IPC_E_NO_CHANNEL);
  ASSERT_EQ(WriteStatEvent(env.userSid, u"FILL_ASSISTANCE_LAUNCH_COUNT"), S_OK);
  ASSERT_EQ(WriteStatEvent(env.userSid, u"FILL_ASSISTANCE_LAUNCH_COUNT"), S_OK);
  ASSERT_EQ(StatsDataStoreRequests().size(), 2u);
  EXPECT_EQ(StatsDataStoreRequests()[0].mode, STATS_MODE_ADD);
  EXPECT_EQ(Sent(StatsDataStoreRequests()[0].vaultId, u"FILL_ASSISTANCE_LAUNCH_COUNT"), 2u);

  // Two failures use up the first attempt and its retry. The caller then gets PS_E_UNAVAILABLE,
  // not the E_FAIL of the open itself.
  FailNextCommandChannelOpens(kDataStoreChannelName, 2, E_FAIL);
  EXPECT_EQ(SendStatsWriteRequest(u"v", u"n", 20260101, 1, 1), PS_E_UNAVAILABLE);
  EXPECT_EQ(StatsDataStoreRequests().size(), 2u);
}

// The first row has the right module under a wrong SID, the next three the right SID with a wrong
// module, so either mismatch alone must be refused. The ".bak" row would pass a mere prefix
// comparison, and the last row shows that the letter case of the path is ignored.
TEST_F(VaultStatsTest, OnlyTheDataStoreModuleAsLocalSystemOrThisUserHearsTheStatistics) {
  std::u16string module;
  ASSERT_TRUE(ExpandFrameworkPathMacros(kDataStoreModule, &module));
  struct Case {
    const char* what;
    std::u16string sid;
    std::u16string module;
    HRESULT result;
  } cases[] = {
      {"another user", u"S-1-5-21-1-2-3-1001", module, E_ACCESSDENIED},
      {"another module", u"S-1-5-18", u"C:\\Temp\\zuQvrDS.dll", E_ACCESSDENIED},
      {"a look-alike name", u"S-1-5-18", module + u".bak", E_ACCESSDENIED},
      {"no module at all", u"S-1-5-18", u"", E_ACCESSDENIED},
      {"the data store as LocalSystem", u"S-1-5-18", module, S_OK},
      {"the data store as this user, in other letter case", env.userSid, ToLowerWide(module), S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Frees the channel name, so that the handler below answers under the identity of the case.
    StopStatsDataStore();
    int heard = 0;
    ASSERT_TRUE(ServeCommandChannel(kDataStoreChannelName, {c.sid, c.module},
                                    [&](const GUID&, IFrameworkObject*, IFrameworkObject**) {
                                      ++heard;
                                      return S_OK;
                                    }));
    EXPECT_EQ(SendStatsWriteRequest(u"vault-7", u"LOGINS_COUNT", 20260101, STATS_MODE_SET, 3), c.result);
    // A refused server must not even see the request, so its handler stays at zero calls.
    EXPECT_EQ(heard, c.result == S_OK ? 1 : 0);
    CComPtr<IIpcChannel> channel;
    EXPECT_EQ(OpenDataStoreChannel(channel.Put()), c.result);
    EXPECT_EQ(channel != nullptr, c.result == S_OK);
  }
}

// The stamp is year * 10000 + month * 100 + day in local time, so 29 February 2024 gives 20240229.
// The second and third rows share one instant, and the 60-minute offset alone carries it over
// midnight into 2026.
TEST_F(VaultStatsTest, TodayIsTheLocalDate) {
  struct Case {
    int64_t unixMs;
    int offsetMinutes;
    DWORD stamp;
  } cases[] = {
      {1767225600000, 0, 20260101},   // 2026-01-01 00:00 UTC
      {1767222000000, 0, 20251231},   // 2025-12-31 23:00 UTC
      {1767222000000, 60, 20260101},  // ... which is already the new year one hour east
      {1709164800000, 0, 20240229},   // a leap day
  };
  for (const Case& c : cases) {
    CClock::SetManual(c.unixMs, 0, c.offsetMinutes);
    DWORD stamp = 0;
    ASSERT_EQ(TodayStamp(&stamp), S_OK);
    EXPECT_EQ(stamp, c.stamp);
  }
}

TEST_F(VaultStatsTest, TheBrowserUserIsThisProcesssUser) {
  std::u16string sid;
  ASSERT_EQ(GetBrowserUserSid(sid), S_OK);
  EXPECT_EQ(sid, env.userSid);
  // Takes away the browser path the environment set for this process; without it the user cannot
  // be determined and the output stays empty.
  ClearModuleFileName(nullptr);
  std::u16string none;
  EXPECT_EQ(GetBrowserUserSid(none), E_FAIL);
  EXPECT_TRUE(none.empty());
}

TEST_F(VaultStatsTest, ASaveRefreshesTheStatisticsForTheBrowsersUser) {
  env.StartWithOpenVault();
  // The environment's reset turns this off again, so it does not leak into later tests.
  SetBrowserUserContextNeeded(true);
  ASSERT_EQ(AddToSiteList1(u"https://x.example/"), S_OK);
  // One request for each of the five counters that CountersOfTheSampleVault reads.
  EXPECT_EQ(StatsDataStoreRequests().size(), 5u);
  EXPECT_EQ(AddToSiteList1(u"https://x.example/"), PS_S_DECLINED);
  EXPECT_EQ(StatsDataStoreRequests().size(), 5u);  // nothing changed, nothing refreshed
}

}  // namespace
