/*
 * Checks how component files are located in the framework folder, verified and loaded, and how the
 * settings service is detected through its pipe. Paths come from two builders, one that asks again
 * for long folders and one with a fixed limit. Creation through the trusted object loader then
 * depends on the path fitting, the file existing and the verifier accepting it. The folder,
 * verifier, loader and core library are shared state, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/ComponentLoader.h"
#include "platform/corelib/CoreLibrary.h"
#include "platform/corelib/NamedPipe.h"
#include "platform/services/SettingsStoreComponent.h"
#include "platform/corelib/TrustVerifier.h"
#include "tests/fixtures/FakeComponent.h"
#include "tests/fixtures/PlatformRootScope.h"
#include "tests/fixtures/TraceCapture.h"

namespace {

constexpr char16_t kFolder[] = u"C:\\Program Files\\Quorvane\\Framework";

class ComponentLoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    SetFrameworkFolder(kFolder);
    ResetTrustVerifier();
    RegisterTrustVerifierModule();
  }
  void TearDown() override {
    ResetTrustedObjectLoader();
    ResetTrustVerifier();
    ResetCoreLibrary();
  }
  static std::u16string InFolder(const std::u16string& folder, const char16_t* name) {
    return folder + u"\\" + name;
  }
  // As a member, the root is set up before SetUp runs and removed after TearDown, so files written
  // by a test last for the whole test.
  CPlatformRootScope root;
};

TEST_F(ComponentLoaderTest, PathsAreBuiltInTheFrameworkFolderAskingTwiceForALongOne) {
  // 260 characters need 522 bytes with the terminator: one query. 261 need 524: a second query.
  for (size_t chars : {4u, 260u, 261u, 400u}) {
    SCOPED_TRACE(chars);
    // The drive prefix takes three characters, so the folder is exactly the wanted length.
    const std::u16string folder = u"C:\\" + std::u16string(chars - 3, u'f');
    SetFrameworkFolder(folder);
    std::u16string path;
    // The query counter runs on across calls, so only the difference from this value tells what
    // one build cost.
    const uint32_t queries = FrameworkFolderQueryCount();
    ASSERT_EQ(BuildFrameworkComponentPath(kSettingsComponentFileName, &path), FW_S_OK);
    EXPECT_EQ(path, folder + u"\\kxSet.dll");
    EXPECT_EQ(FrameworkFolderQueryCount() - queries, chars <= 260 ? 1u : 2u);
  }
  SetFrameworkFolder(u"C:\\fw\\");  // a trailing backslash is not doubled
  std::u16string path;
  ASSERT_EQ(BuildFrameworkComponentPath(kIpcComponentFileName, &path), FW_S_OK);
  EXPECT_EQ(path, u"C:\\fw\\kxIPC.dll");
  SetFrameworkFolder(u"");
  EXPECT_EQ(BuildFrameworkComponentPath(kIpcComponentFileName, &path), FW_E_PATH_NOT_FOUND);
  EXPECT_EQ(BuildFrameworkComponentPath(nullptr, &path), FW_E_INVALIDARG);
  EXPECT_EQ(BuildFrameworkComponentPath(kIpcComponentFileName, nullptr), FW_E_INVALIDARG);
}

TEST_F(ComponentLoaderTest, TheFixedPathIsRefusedWhenItDoesNotFit) {
  std::u16string path;
  SetFrameworkFolder(u"C:\\" + std::u16string(246, u'f'));  // 249 + 1 + 9 = 259 characters
  EXPECT_EQ(BuildFixedFrameworkComponentPath(kSettingsComponentFileName, &path), FW_S_OK);
  // One more character gives 250 + 1 + 9 = 260, which leaves no room for the terminator in a
  // 260-character buffer, so the joined path is refused as a bad format.
  SetFrameworkFolder(u"C:\\" + std::u16string(247, u'f'));
  EXPECT_EQ(BuildFixedFrameworkComponentPath(kSettingsComponentFileName, &path), FW_E_BAD_FORMAT);
  // Here the folder query itself fails, before any file name is added, hence the different error
  // code.
  SetFrameworkFolder(u"C:\\" + std::u16string(300, u'f'));  // the folder alone overflows the buffer
  EXPECT_EQ(BuildFixedFrameworkComponentPath(kSettingsComponentFileName, &path), FW_E_PATH_NOT_FOUND);
}

TEST_F(ComponentLoaderTest, TheSettingsAndChannelModulesLoadFromTheFrameworkFolder) {
  for (const char16_t* name : {kSettingsComponentFileName, kIpcComponentFileName}) {
    const std::u16string file = InFolder(kFolder, name);
    // Registration makes the module loadable by name, but the file must exist too: the first load
    // below fails until WriteFile has created it.
    RegisterComponentModule(name, {{"GetFactory", reinterpret_cast<void*>(&fake_component::GetFactory)},
                                   {"GetObjectCount", reinterpret_cast<void*>(&fake_component::GetObjectCount)}});
    CComponentModuleLoader loader;
    const bool settings = std::u16string(name) == kSettingsComponentFileName;
    EXPECT_EQ(settings ? LoadSettingsModule(loader) : LoadIpcModule(loader), FW_E_PATH_NOT_FOUND);  // no file yet
    ASSERT_TRUE(CPlatformRootScope::WriteFile(file));
    EXPECT_EQ(settings ? LoadSettingsModule(loader) : LoadIpcModule(loader), FW_S_OK);
    EXPECT_EQ(GetComponentModuleLoadCount(name), 1u);
    // The module is freed before its registration is removed.
    loader.FreeComponent();
    UnregisterComponentModule(name);
  }
  // The loop ended with the settings file name unregistered; this registers the settings store
  // component again.
  RegisterSettingsStoreComponent();
}

TEST_F(ComponentLoaderTest, CreateTrustedObjectChecksItsArgumentsAndReleasesWhatItReplaces) {
  fake_component::Register();
  const std::u16string file = InFolder(kFolder, fake_component::kFileName);
  ASSERT_TRUE(CPlatformRootScope::WriteFile(file));
  CComPtr<ITrustedObjectLoader> loader = GetTrustedObjectLoader();
  IFrameworkString* object = nullptr;
  // A missing loader and a missing path are each refused before anything is created, so object is
  // still null when the counting starts.
  EXPECT_EQ(CreateTrustedObject(file.c_str(), fake_component::kObjectId, IFrameworkString::iid, nullptr,
                                reinterpret_cast<void**>(&object)),
            FW_E_INVALIDARG);
  EXPECT_EQ(CreateTrustedObject(nullptr, fake_component::kObjectId, IFrameworkString::iid, loader,
                                reinterpret_cast<void**>(&object)),
            FW_E_INVALIDARG);
  // Taken before the "old" string exists. If the replaced string were leaked, the count at the end
  // would be one higher than this.
  const int32_t before = LibraryObjectCount();
  // Detach hands the reference to the raw pointer. CreateTrustedObject then finds a live object in
  // the out parameter and has to release it.
  object = CreateFrameworkString(u"old").Detach();
  ASSERT_EQ(CreateTrustedObject(file.c_str(), fake_component::kObjectId, IFrameworkString::iid, loader,
                                reinterpret_cast<void**>(&object)),
            FW_S_OK);
  EXPECT_EQ(std::u16string(object->GetText()), u"fake object");
  object->Release();
  EXPECT_EQ(LibraryObjectCount(), before);  // the old object was released
  // The core library verified the file.
  ASSERT_FALSE(TrustVerifierChecks().empty());
  EXPECT_EQ(TrustVerifierChecks().back().path, file);
  // The test's own reference goes first, then the shared loader, and only then the fake component
  // they worked with.
  loader.Reset();
  ResetTrustedObjectLoader();
  fake_component::Unregister();
}

TEST_F(ComponentLoaderTest, CreateSettingsManagerMakesTheStoresManager) {
  RegisterSettingsStoreComponent();
  ASSERT_TRUE(CPlatformRootScope::WriteFile(InFolder(kFolder, kSettingsComponentFileName)));
  CComPtr<ITrustedObjectLoader> loader = GetTrustedObjectLoader();
  CComPtr<ISettingsManager> manager;
  ASSERT_EQ(CreateSettingsManager(loader, manager.Put()), FW_S_OK);
  ASSERT_TRUE(manager);
  EXPECT_EQ(CreateSettingsManager(nullptr, manager.Put()), FW_E_INVALIDARG);
  EXPECT_EQ(CreateSettingsManager(loader, nullptr), FW_E_INVALIDARG);

  // A rejected file must fail and also clear the manager left from the successful call above.
  TrustVerifierScript rejected;
  rejected.verdicts[kSettingsComponentFileName] = TRUST_VERDICT_REJECTED;
  SetTrustVerifierScript(rejected);
  EXPECT_EQ(CreateSettingsManager(loader, manager.Put()), FW_E_BAD_FORMAT);
  EXPECT_FALSE(manager);
  // The verifier has to accept again here: the next case expects FW_E_BAD_FORMAT as well, and it
  // must come from the path length, not from the verdict.
  SetTrustVerifierScript({});

  // The folder has 253 characters and fits by itself, but 253 + 1 + 9 = 263 exceeds the 259
  // allowed. No file exists there either, so the error shows that the length is checked first.
  SetFrameworkFolder(u"C:\\" + std::u16string(250, u'f'));
  EXPECT_EQ(CreateSettingsManager(loader, manager.Put()), FW_E_BAD_FORMAT);
  SetFrameworkFolder(u"");
  EXPECT_EQ(CreateSettingsManager(loader, manager.Put()), FW_E_PATH_NOT_FOUND);
  SetFrameworkFolder(u"C:\\elsewhere");
  EXPECT_EQ(CreateSettingsManager(loader, manager.Put()), FW_E_PATH_NOT_FOUND);  // no kxSet.dll there
}

TEST_F(ComponentLoaderTest, TheSettingsServiceRunsWhenItsPipeOpens) {
  CTraceCapture trace(TRACE_LEVEL_ERROR);
  SetSettingsServiceInstanceName(u"S1");
  EXPECT_FALSE(IsSettingsServiceRunning());  // no service claims the pipe
  const auto traced = trace.Find(6, TRACE_LEVEL_ERROR);
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_EQ(traced[0].WideText(0), u"\\\\.\\kxSet_S1");
  EXPECT_EQ(traced[0].U32(1), 2u);
  // From here the pipe exists, so opening it succeeds and the same question gets the opposite
  // answer.
  ASSERT_TRUE(StartSettingsServicePipe());
  EXPECT_TRUE(IsSettingsServiceRunning());
  // The probe must not keep its handle, or each question would leave a pipe open.
  EXPECT_EQ(OpenPipeCount(), 0u);  // the handle is closed at once
  StopSettingsServicePipe();
  EXPECT_FALSE(IsSettingsServiceRunning());
  SetSettingsServiceInstanceName(u"");
  EXPECT_FALSE(IsSettingsServiceRunning());
}

}  // namespace
