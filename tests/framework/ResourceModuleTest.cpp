#include <gtest/gtest.h>

#include "framework/FrameworkObject.h"
#include "platform/corelib/FrameworkPathMacros.h"
#include "platform/win32/ModuleFileName.h"
#include "framework/QvrResourceModule.h"
#include "platform/corelib/ResourceFiles.h"
#include "tests/fixtures/PlatformRootScope.h"

namespace {

constexpr char16_t kModulePath[] = u"C:\\Program Files\\Kivora\\zuKivoraPlugin.dll";

class ResourceModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    InstallFrameworkPathMacros();
    SetModuleFileName(GetModuleInstance(), kModulePath);
    SetUiLanguages({u"en-US"});
    CQvrResourceModule::Instance().ResetForTests();
  }
  void TearDown() override {
    CQvrResourceModule::Instance().ResetForTests();
    ClearModuleFileName(GetModuleInstance());
    EXPECT_EQ(OpenDataFileModuleCount(), 0u);
  }
  static void AddResource(std::u16string_view modulePath, std::u16string_view name, std::string_view bytes) {
    ASSERT_TRUE(CPlatformRootScope::WriteFile(std::u16string(modulePath) + u"\\" + std::u16string(name), bytes));
  }
  CPlatformRootScope root;
};

TEST_F(ResourceModuleTest, LanguageCopyFirstThenThePluginFolder) {
  AddResource(u"C:\\Program Files\\Kivora\\MUI\\en-US\\zuKivora.LOC", u"INFOBAR.HTML", "<p>localised</p>");
  AddResource(u"C:\\Program Files\\Kivora\\zuKivora.LOC", u"INFOBAR.HTML", "<p>default</p>");
  AddResource(u"C:\\Program Files\\Kivora\\zuActMgr.LOC", u"MAIN.HTML", "<p>vault</p>");
  CQvrResourceModule& resources = CQvrResourceModule::Instance();
  resources.LoadPluginResourceModules();
  ASSERT_NE(g_kivoraResourceModule, nullptr);
  EXPECT_EQ(DataFileModulePath(g_kivoraResourceModule), u"C:\\Program Files\\Kivora\\MUI\\en-US\\zuKivora.LOC");
  std::vector<HMODULE> instances = resources.ResourceInstances();
  ASSERT_EQ(instances.size(), 3u);
  EXPECT_EQ(instances[0], g_kivoraResourceModule);
  EXPECT_EQ(DataFileModulePath(instances[1]), u"C:\\Program Files\\Kivora\\zuActMgr.LOC");  // no language copy
  EXPECT_EQ(instances[2], GetModuleInstance());  // the plug-in itself, searched last
  auto page = resources.FindResource(u"infobar.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(std::string(page->begin(), page->end()), "<p>localised</p>");
  EXPECT_TRUE(resources.FindResource(u"MAIN.HTML"));
  EXPECT_FALSE(resources.FindResource(u"..\\zuKivora.LOC\\INFOBAR.HTML"));  // one plain name only
  resources.FreeResourceModules();
  EXPECT_EQ(OpenDataFileModuleCount(), 0u);
  EXPECT_EQ(g_kivoraResourceModule, nullptr);
}

TEST_F(ResourceModuleTest, AnotherExtensionLooksForTheSameLocFile) {
  AddResource(u"C:\\Program Files\\Kivora\\zuKivora.LOC", u"A", "a");
  LoadedModule loaded = CQvrResourceModule::LoadLocModule(u"zuKivora.dll");
  ASSERT_NE(loaded.handle, nullptr);
  EXPECT_EQ(loaded.path, u"C:\\Program Files\\Kivora\\zuKivora.LOC");
  FreeDataFileModule(loaded.handle);
}

TEST_F(ResourceModuleTest, OnlyZuKivoraBecomesThePluginsResourceModule) {
  AddResource(u"C:\\Program Files\\Kivora\\zuActMgr.LOC", u"A", "a");
  CQvrResourceModule& resources = CQvrResourceModule::Instance();
  EXPECT_NE(resources.LoadResourceModuleByName(u"zuActMgr.loc").handle, nullptr);
  EXPECT_EQ(g_kivoraResourceModule, nullptr);
  EXPECT_EQ(resources.LoadResourceModuleByName(u"zuKivora.loc").handle, nullptr);  // missing: no entry
  EXPECT_EQ(resources.ResourceInstances().size(), 1u);
}

TEST_F(ResourceModuleTest, LongMuiFolderIsExpandedAgainWithTheLargerBuffer) {
  FrameworkPathMacroValues values;
  values.muiDir = u"C:";
  for (int i = 0; i < 10; ++i) values.muiDir += u"\\" + std::u16string(26, u'm');  // 272 characters
  InstallFrameworkPathMacros(values);
  AddResource(values.muiDir + u"\\en\\zuKivora.LOC", u"A", "a");  // the primary language serves too
  LoadedModule loaded = CQvrResourceModule::LoadLocModule(u"zuKivora.loc");
  ASSERT_NE(loaded.handle, nullptr);
  EXPECT_EQ(loaded.path, values.muiDir + u"\\en\\zuKivora.LOC");
  FreeDataFileModule(loaded.handle);
}

}  // namespace
