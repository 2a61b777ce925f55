/*
 * Checks how the product's name, icon, edition, layout code and version are worked out from the
 * registry, the settings store, stdres.dat and the branding module. The store gives the resource
 * ids, stdres.dat names the module, and the module holds the string and the icon, while PRODUCTID
 * in the registry decides the edition. CProductInfo is a single shared instance, so the fixture
 * resets it before and after a test along with the simulated machine.
 */
#include <gtest/gtest.h>

#include "platform/corelib/CoreLibrary.h"
#include "platform/corelib/FrameworkPathMacros.h"
#include "framework/ProductInfo.h"
#include "platform/win32/Registry.h"
#include "framework/ResourceModuleLocation.h"
#include "platform/corelib/SimulatedMachine.h"
#include "tests/fixtures/PlatformRootScope.h"
#include "tests/fixtures/SettingsStoreFixture.h"

namespace {

constexpr char16_t kInstall[] = u"C:\\Program Files\\Kivora";

class ProductInfoTest : public testing::Test {
 protected:
  void SetUp() override {
    CRegistry::Reset();
    ASSERT_TRUE(InstallSimulatedFramework());
    SetUiLanguages({u"en-US"});
    CProductInfo::Instance().ResetForTests();
  }
  void TearDown() override {
    // The reset comes first because the instance may still hold a test's icon and module; the two
    // counts at the end then show that both were released.
    CProductInfo::Instance().ResetForTests();
    UninstallSimulatedFramework();
    CRegistry::Reset();
    EXPECT_EQ(LiveIconCount(), 0u);
    EXPECT_EQ(OpenDataFileModuleCount(), 0u);
  }

  // A failed ASSERT returns only from this helper, not from the calling test.
  static void SetProductId(const char16_t* id) {
    ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, GetProductRegistryKeyPath(), u"PRODUCTID", id));
  }
  // A complete installation: the product key of the store, stdres.dat and the branding module.
  void InstallBranding() {
    // Each value is written only if the one before succeeded, so the first failure is what the
    // lambda returns. 100 and 200 are the ids of the string and the icon written below.
    SaveSettingsValue(NewSettingsManager(), u"KPX\\Product", [](ISettingsKey* k) {
      HRESULT hr = k->SetString(u"HelpFile", u"C:\\Program Files\\Kivora\\Help\\kivora.chm");
      if (hr >= 0) hr = k->SetDword(u"NameResID", 100);
      if (hr >= 0) hr = k->SetDword(u"IconResID", 200);
      return hr;
    });
    ASSERT_TRUE(CPlatformRootScope::WriteFile(std::u16string(kInstall) + u"\\stdres.dat",
                                              "[MODULES]\r\nbranding.loc=%INSTALLDIR64%\\brand.loc\r\n"));
    // stdres.dat names brand.loc directly under the install folder, yet the file is put in en-US:
    // for a .loc module the loader looks in the folder of the UI language, which SetUp fixed to
    // en-US.
    const std::u16string module = std::u16string(kInstall) + u"\\en-US\\brand.loc";
    // The module is a folder here, with its string table and icon as files inside. String 99 makes
    // sure that simply taking the first entry would give the wrong name.
    ASSERT_TRUE(CPlatformRootScope::WriteFile(module + u"\\STRINGTABLE", "99=Other\n100=Kivora Vault\n"));
    ASSERT_TRUE(CPlatformRootScope::WriteFile(module + u"\\ICON200.ico", "icon"));
  }

  CPlatformRootScope root;
  CSettingsStoreScope store;
};

TEST(EditionTest, ProductIdsMapToEditions) {
  // Case does not matter, and an id that is not known, such as abc, gets edition 5, the same as
  // ozku.
  const std::pair<const char16_t*, int32_t> cases[] = {
      {u"olm", 1}, {u"ORA", 2}, {u"oqrb", 3}, {u"Oy", 4}, {u"ozku", 5}, {u"OVT", 10}, {u"abc", 5}, {u"", 5},
  };
  for (const auto& [id, edition] : cases) EXPECT_EQ(EditionForProductId(id), edition);
}

TEST_F(ProductInfoTest, LoadsNameAndIconFromTheBrandingModule) {
  InstallBranding();
  SetProductId(u"OLM");
  CProductInfo& info = CProductInfo::Instance();
  ASSERT_EQ(info.Load(), S_OK);
  EXPECT_EQ(std::u16string(info.GetProductName()), u"Kivora Vault");
  EXPECT_EQ(info.Edition(), 1);
  EXPECT_EQ(info.IconResourceId(), 200u);
  EXPECT_NE(info.ResourceModule(), nullptr);
  std::u16string layout;
  EXPECT_EQ(info.GetLayoutCode(&layout), S_OK);
  EXPECT_EQ(layout, u"OLM");
}

TEST_F(ProductInfoTest, WithoutTheProductKeyTheRegistryNameAndOtherLayout) {
  SetProductId(u"ozku");
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, GetProductRegistryKeyPath(), u"PRODUCTNAME", u"Kivora"));
  CProductInfo& info = CProductInfo::Instance();
  // Load fails without the branding data, but the name is still answered, from PRODUCTNAME in the
  // registry.
  EXPECT_TRUE(FAILED(info.Load()));
  EXPECT_EQ(std::u16string(info.GetProductName()), u"Kivora");
  std::u16string layout;
  info.GetLayoutCode(&layout);
  EXPECT_EQ(layout, u"OTH");
}

TEST_F(ProductInfoTest, EditionTenPicksItsLayout) {
  InstallBranding();
  SetProductId(u"OVT");
  // OVT is edition 10, whose layout code depends on more than the product id: the setting 11 gives
  // KVSSLB.
  SaveSettingsValue(NewSettingsManager(), u"Dynamic\\KPX\\Settings\\InstOps",
                    [](ISettingsKey* k) { return k->SetDword(u"KVSSLayout", 11); });
  CProductInfo& info = CProductInfo::Instance();
  std::u16string layout;
  info.GetLayoutCode(&layout);
  EXPECT_EQ(layout, u"KVSSLB");
  // Written with no reset in between, so GetLayoutCode has to read its sources anew for the second
  // call.
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Drelmo\\{0C55C096-0F1D-4F28-AAA2-85EF591126E7}",
                             u"PRODUCTID", u"olm"));
  info.GetLayoutCode(&layout);
  EXPECT_EQ(layout, u"KVSSOLM");  // the sibling wins over the layout setting
}

TEST_F(ProductInfoTest, VersionIsTheLastFolderOfTheInstallCache) {
  FrameworkPathMacroValues values;
  values.installCacheDir = u"C:\\ProgramData\\Kivora\\InstallCache\\7.2.1";
  InstallFrameworkPathMacros(values);
  EXPECT_EQ(CProductInfo::Instance().GetProductVersion(), u"7.2.1");
  CProductInfo::Instance().ResetForTests();
  // The trailing backslash leaves nothing after the last separator, so the version is empty and
  // not InstallCache.
  values.installCacheDir = u"C:\\ProgramData\\Kivora\\InstallCache\\";
  InstallFrameworkPathMacros(values);
  EXPECT_EQ(CProductInfo::Instance().GetProductVersion(), u"");
}

TEST_F(ProductInfoTest, BrandingModuleLookups) {
  // No [MODULES] section: nothing loaded.
  ASSERT_TRUE(CPlatformRootScope::WriteFile(std::u16string(kInstall) + u"\\stdres.dat", "[OTHER]\r\nbranding.loc=x\r\n"));
  EXPECT_EQ(LoadResourceModule().handle, nullptr);
  // Another extension: loaded as named, without the language lookup.
  ASSERT_TRUE(CPlatformRootScope::WriteFile(std::u16string(kInstall) + u"\\stdres.dat",
                                            "[MODULES]\r\nbranding.loc=brand.dat\r\n"));
  // Both a plain and an en-US copy exist, so the returned path tells which one was chosen. It also
  // shows that the relative name is resolved against the install folder.
  ASSERT_TRUE(CPlatformRootScope::WriteFile(std::u16string(kInstall) + u"\\brand.dat\\STRINGTABLE", "1=x\n"));
  ASSERT_TRUE(CPlatformRootScope::WriteFile(std::u16string(kInstall) + u"\\en-US\\brand.dat\\STRINGTABLE", "1=y\n"));
  ResourceModuleResult loaded = LoadResourceModule();
  ASSERT_NE(loaded.handle, nullptr);
  EXPECT_EQ(loaded.path, std::u16string(kInstall) + u"\\brand.dat");
  // The caller owns the handle; left open, it would fail the module count in TearDown.
  FreeDataFileModule(loaded.handle);
}

}  // namespace
