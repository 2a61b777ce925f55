#include <gtest/gtest.h>

#include <memory>

#include "platform/corelib/ComponentModule.h"
#include "platform/corelib/CoreLibrary.h"
#include "framework/SettingsStoreModule.h"
#include "platform/corelib/TrustVerifier.h"
#include "tests/fixtures/PlatformRootScope.h"
#include "tests/fixtures/SettingsStoreFixture.h"

namespace {

class SettingsStoreModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetTrustVerifier();
    RegisterTrustVerifierModule();
    RegisterSettingsStoreComponent();
    ASSERT_TRUE(CPlatformRootScope::WriteFile(FrameworkFolder() + u"\\kxSet.dll"));
    ASSERT_TRUE(CPlatformRootScope::WriteFile(FrameworkFolder() + u"\\kxVrTrst.dll"));
  }
  void TearDown() override {
    ResetTrustVerifier();
    UnregisterComponentModule(u"kxSet.dll");
    UnregisterComponentModule(u"kxVrTrst.dll");
  }

  CPlatformRootScope root;
  CSettingsStoreScope store;
};

TEST_F(SettingsStoreModuleTest, KeepsTheVerifiedComponentLoadedUntilTheHolderGoes) {
  auto holder = std::make_unique<CSettingsStoreModule>();
  {
    CComPtr<ISettingsManager> manager;
    ASSERT_EQ(holder->CreateSettingsManager(manager.Put()), FW_S_OK);
    ASSERT_TRUE(manager);
    CComPtr<ISettingsKey> key = CreateSettingsKey(manager, u"KPX\\Kivora2\\Global");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->SetDword(u"KivoraOnOff", 1), FW_S_OK);
    EXPECT_EQ(manager->SaveKey(key), FW_S_OK);
  }
  EXPECT_TRUE(holder->Loader().IsLoaded());
  EXPECT_EQ(GetComponentModuleLoadCount(u"kxSet.dll"), 1u);
  ASSERT_FALSE(TrustVerifierChecks().empty());
  EXPECT_NE(TrustVerifierChecks().back().path.find(u"kxSet.dll"), std::u16string::npos);

  // A second manager comes from the component already loaded.
  CComPtr<ISettingsManager> again;
  ASSERT_EQ(holder->CreateSettingsManager(again.Put()), FW_S_OK);
  EXPECT_EQ(GetComponentModuleLoadCount(u"kxSet.dll"), 1u);
  again.Reset();

  holder.reset();
  EXPECT_EQ(GetComponentModuleLoadCount(u"kxSet.dll"), 0u);
  EXPECT_EQ(GetComponentModuleLoadCount(u"kxVrTrst.dll"), 0u);
}

TEST_F(SettingsStoreModuleTest, ARejectedOrMissingComponentGivesNoManager) {
  struct Case {
    const char* what;
    void (*arrange)();
  };
  const Case cases[] = {
      {"rejected by the verifier",
       [] {
         TrustVerifierScript script;
         script.verdicts[u"kxSet.dll"] = TRUST_VERDICT_REJECTED;
         SetTrustVerifierScript(script);
       }},
      {"verifier declines to serve",
       [] {
         TrustVerifierScript script;
         script.stateAnswer = 0;
         SetTrustVerifierScript(script);
       }},
      {"no verifier", [] { UnregisterComponentModule(u"kxVrTrst.dll"); }},
      {"no component", [] { UnregisterComponentModule(u"kxSet.dll"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.arrange();
    CSettingsStoreModule holder;
    ISettingsManager* manager = reinterpret_cast<ISettingsManager*>(0x1);
    EXPECT_LT(holder.CreateSettingsManager(&manager), 0);
    EXPECT_EQ(manager, nullptr);
    EXPECT_FALSE(holder.Loader().IsLoaded());
    EXPECT_EQ(GetComponentModuleLoadCount(u"kxSet.dll"), 0u);
  }
  CSettingsStoreModule holder;
  EXPECT_EQ(holder.CreateSettingsManager(nullptr), FW_E_INVALIDARG);
}

}  // namespace
