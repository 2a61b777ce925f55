/*
 * Checks the life of one component module: a pre-load check, the load, the lookup of its two entry
 * points, object creation through its factory and the final unload. A fake component records what
 * it is asked and can be told to fail at a chosen step. After each test the module's load count
 * must be back at zero.
 */
#include <gtest/gtest.h>

#include "framework/ComponentModuleLoader.h"
#include "tests/fixtures/FakeComponent.h"
#include "tests/fixtures/PlatformRootScope.h"

namespace {

constexpr char16_t kFirst[] = u"C:\\fw\\kxFake.dll";
// The same file name in another folder: both paths lead to the one registered fake, so a wrongly
// repeated load would raise its count.
constexpr char16_t kSecond[] = u"C:\\fw2\\kxFake.dll";
constexpr IID kUnknownInterface = MakeGuid("B73CE488-FB0A-45C0-9C86-F5038FE83B86");

class ComponentModuleLoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    fake_component::Register();
    ASSERT_TRUE(CPlatformRootScope::WriteFile(kFirst));
    ASSERT_TRUE(CPlatformRootScope::WriteFile(kSecond));
  }
  void TearDown() override {
    // Loaders are locals of the test bodies and are already destroyed here, so a count of zero
    // shows that their destructors freed the module.
    EXPECT_EQ(GetComponentModuleLoadCount(fake_component::kFileName), 0u) << "a loader left the module loaded";
    fake_component::Unregister();
  }
  CPlatformRootScope root;
};

// Records the paths it was asked about and answers as told.
class CCheckingLoader : public CComponentModuleLoader {
 public:
  // Load calls this before touching the module and stops with whatever failure it returns.
  HRESULT PreLoadCheck(const char16_t* path) override {
    checked.push_back(path);
    return answer;
  }
  std::vector<std::u16string> checked;
  HRESULT answer = FW_S_OK;
};

TEST_F(ComponentModuleLoaderTest, LoadsResolvesAndCreatesThroughTheComponentsFactory) {
  CComponentModuleLoader loader;
  EXPECT_EQ(loader.PreLoadCheck(kFirst), FW_S_OK);  // the base accepts every file
  ASSERT_EQ(loader.Load(kFirst), FW_S_OK);
  EXPECT_TRUE(loader.IsLoaded());
  EXPECT_EQ(loader.ObjectCount(), 0);
  CComPtr<IFrameworkString> object;
  ASSERT_EQ(loader.CreateObject(fake_component::kObjectId, IFrameworkString::iid, object.Out()), FW_S_OK);
  EXPECT_EQ(std::u16string(object->GetText()), u"fake object");
  EXPECT_EQ(fake_component::Recorded().lastObjectId, fake_component::kObjectId);
  // The component's answers come back as they are.
  void* out = reinterpret_cast<void*>(0x1);
  // The out pointer starts as a non-null dummy, so the null check below proves that the failing
  // call cleared it.
  EXPECT_EQ(loader.CreateObject(GUID_NULL, IFrameworkString::iid, &out), FW_E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(loader.CreateObject(fake_component::kObjectId, kUnknownInterface, &out), FW_E_NOINTERFACE);
}

TEST_F(ComponentModuleLoaderTest, ASecondLoadKeepsTheFirstComponent) {
  CCheckingLoader loader;
  ASSERT_EQ(loader.Load(kFirst), FW_S_OK);
  HMODULE first = loader.Module();
  // Success without any work: the path is not passed to PreLoadCheck and the module handle stays
  // the same.
  EXPECT_EQ(loader.Load(kSecond), FW_S_OK);
  EXPECT_EQ(loader.Module(), first);
  EXPECT_EQ(loader.checked, (std::vector<std::u16string>{kFirst}));  // nothing else was looked at
  EXPECT_EQ(GetComponentModuleLoadCount(fake_component::kFileName), 1u);
}

TEST_F(ComponentModuleLoaderTest, AMissingEntryPointFreesTheModuleAgain) {
  for (bool factory : {true, false}) {
    SCOPED_TRACE(factory ? "no GetObjectCount" : "no GetFactory");
    // The two flags are opposites, so each pass leaves out exactly one entry point: true registers
    // GetFactory without GetObjectCount, false the reverse.
    fake_component::Register(factory, !factory);
    CComponentModuleLoader loader;
    EXPECT_EQ(loader.Load(kFirst), FW_E_PROC_NOT_FOUND);
    EXPECT_FALSE(loader.IsLoaded());
    EXPECT_EQ(loader.Module(), nullptr);
    EXPECT_EQ(GetComponentModuleLoadCount(fake_component::kFileName), 0u);
    void* out = nullptr;
    // With nothing loaded, creation is refused as an invalid argument and no factory is asked.
    EXPECT_EQ(loader.CreateObject(fake_component::kObjectId, IFrameworkString::iid, &out), FW_E_INVALIDARG);
  }
}

TEST_F(ComponentModuleLoaderTest, FailuresBeforeAndDuringTheLoad) {
  CCheckingLoader loader;
  EXPECT_EQ(loader.Load(nullptr), FW_E_INVALIDARG);
  loader.answer = FW_E_BAD_FORMAT;
  EXPECT_EQ(loader.Load(kFirst), FW_E_BAD_FORMAT);  // the check's failure, nothing loaded
  EXPECT_EQ(GetComponentModuleLoadCount(fake_component::kFileName), 0u);
  loader.answer = FW_S_OK;
  // The check accepts this path, so the failure comes from the load itself.
  EXPECT_EQ(loader.Load(u"C:\\fw\\absent.dll"), FW_E_PATH_NOT_FOUND);
  EXPECT_EQ(loader.CreateObject(fake_component::kObjectId, IFrameworkString::iid, nullptr), FW_E_INVALIDARG);
  ASSERT_EQ(loader.Load(kFirst), FW_S_OK);  // a failed load leaves the loader usable
}

TEST_F(ComponentModuleLoaderTest, AFactorylessSuccessIsAFailure) {
  CComponentModuleLoader loader;
  ASSERT_EQ(loader.Load(kFirst), FW_S_OK);
  // GetFactory now reports success but hands out no factory. The loader must turn that into
  // FW_E_FAIL and not use the null pointer.
  fake_component::Recorded().nullFactory = true;
  void* out = nullptr;
  EXPECT_EQ(loader.CreateObject(fake_component::kObjectId, IFrameworkString::iid, &out), FW_E_FAIL);
  fake_component::Recorded().nullFactory = false;
  // A real failure code from GetFactory, by contrast, is passed on unchanged.
  fake_component::Recorded().getFactoryResult = FW_E_OUTOFMEMORY;
  EXPECT_EQ(loader.CreateObject(fake_component::kObjectId, IFrameworkString::iid, &out), FW_E_OUTOFMEMORY);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
