/*
 * Tests how the HTML library is found, loaded and bound, and how values use the binding.
 * LoadHtmlEngine loads the module through the trusted loader; GetHtmlEngine then binds to that
 * module, or to a library handed to it, and shares the wrapper for as long as somebody holds it.
 * Values go through this shared wrapper for each operation, and a CHtmlEngineScope keeps it alive
 * between them. The simulated framework has to be installed before any of this.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/corelib/ComponentModule.h"
#include "platform/corelib/FrameworkErrorReport.h"
#include "platform/corelib/FrameworkPathMacros.h"
#include "platform/corelib/SimulatedMachine.h"
#include "platform/corelib/TrustedObjectLoader.h"
#include "platform/host/HtmlValueEngine.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/PathMap.h"
#include "tests/fixtures/PlatformRootScope.h"
#include "tests/fixtures/SettingsStoreFixture.h"
#include "ui/HtmlEngineScope.h"
#include "ui/HtmlEngineWrapper.h"
#include "ui/RazOZEVLoader.h"
#include "ui/RazOZEVValue.h"

namespace {

constexpr char16_t kLibraryPath[] = u"C:\\Program Files\\Kivora\\RAZOZEV.DLL";

class HtmlEngineTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body. Submitted reports are shared by the
    // whole process, so they are cleared for the tests that count them.
    ASSERT_TRUE(InstallSimulatedFramework());
    CFrameworkErrorReport::ClearSubmitted();
  }
  void TearDown() override { UninstallSimulatedFramework(); }

  // The library loaded the way the popups load it: kept loaded by the trusted loader.
  CComPtr<IHtmlLibrary> LoadLibrary() {
    CComPtr<IHtmlLibrary> library;
    EXPECT_EQ(LoadHtmlEngine(GetTrustedObjectLoader(), library), FW_S_OK);
    return library;
  }
  // Filters by exact text, so that unrelated reports do not upset the counts.
  static std::vector<FrameworkErrorRecord> Reports(std::u16string_view text) {
    std::vector<FrameworkErrorRecord> found;
    for (const FrameworkErrorRecord& r : CFrameworkErrorReport::Submitted())
      if (r.text == text) found.push_back(r);
    return found;
  }

  // Members are destroyed in reverse order and after TearDown, so the root is still there while
  // the store is taken down and the framework uninstalled.
  CPlatformRootScope root;
  CSettingsStoreScope store;
};

TEST_F(HtmlEngineTest, TheLibraryPathIsTheInstallFolderAndMustFitTheBuffer) {
  char16_t buffer[kHtmlLibraryPathSize];
  ASSERT_TRUE(BuildHtmlLibraryPath(buffer, kHtmlLibraryPathSize));
  EXPECT_EQ(std::u16string(buffer), kLibraryPath);
  // A buffer of exactly the path's length fails because the terminator needs one more character;
  // the next line gives it that one.
  EXPECT_FALSE(BuildHtmlLibraryPath(buffer, std::u16string_view(kLibraryPath).size()));  // no room for the end
  EXPECT_TRUE(BuildHtmlLibraryPath(buffer, std::u16string_view(kLibraryPath).size() + 1));

  FrameworkPathMacroValues values;
  // The folder has 3 + 250 characters, and the separator with the file name adds 12. The resulting
  // 265 exceed the buffer, and loading reports this as a path not found.
  values.installDir64 = u"C:\\" + std::u16string(250, u'd');
  InstallFrameworkPathMacros(values);
  EXPECT_FALSE(BuildHtmlLibraryPath(buffer, kHtmlLibraryPathSize));
  CComPtr<IHtmlLibrary> library;
  EXPECT_EQ(LoadHtmlEngine(GetTrustedObjectLoader(), library), FW_E_PATH_NOT_FOUND);
  EXPECT_FALSE(library);
}

TEST_F(HtmlEngineTest, TheRootObjectComesFromTheInstalledFileAndAMissingFileIsTheLoadersAnswer) {
  CComPtr<IHtmlLibrary> library = LoadLibrary();
  ASSERT_TRUE(library);
  CComPtr<IHtmlValueEngine> engine;
  EXPECT_EQ(library->QueryInterface(IHtmlValueEngine::iid, engine.Out()), FW_S_OK);
  // Dropped before the file is removed, so the second load starts from an empty pointer.
  library.Reset();

  ASSERT_TRUE(std::filesystem::remove(MapWindowsPath(kLibraryPath)));
  EXPECT_EQ(LoadHtmlEngine(GetTrustedObjectLoader(), library), FW_E_PATH_NOT_FOUND);
}

TEST_F(HtmlEngineTest, AFailedBindingIsReportedAndNotCached) {
  // Nobody loaded the library yet: the module is not there to bind to.
  std::shared_ptr<CHtmlEngineWrapper> first = GetHtmlEngine(nullptr);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->HasEngine());
  HtmlEngineValue value;
  EXPECT_EQ(first->CreateValue(&value), 0);  // forwards nothing
  const auto reports = Reports(u"5150");
  ASSERT_EQ(reports.size(), 1u);
  // The step tells how far binding got: 1 means the module was not loaded, 2 that the trusted
  // loader was missing.
  EXPECT_EQ(reports[0].step, 1u);
  EXPECT_EQ(reports[0].code, MakeHr(0x8007065A));
  EXPECT_EQ(reports[0].componentId, u"{0ED8AF8D-47A1-4B16-AEA3-1F47DAAEA410}");
  std::shared_ptr<CHtmlEngineWrapper> second = GetHtmlEngine(nullptr);
  // The first wrapper is still held here, so a cached failure would have come back as the same
  // pointer.
  EXPECT_NE(first.get(), second.get());

  // Once it is loaded the next call binds, and that binding is shared while held.
  CComPtr<IHtmlLibrary> library = LoadLibrary();
  std::shared_ptr<CHtmlEngineWrapper> bound = GetHtmlEngine(nullptr);
  EXPECT_TRUE(bound->HasEngine());
  EXPECT_EQ(GetHtmlEngine(nullptr).get(), bound.get());
  // Taken while the binding is alive; the library pointer keeps its own load, so the count drops
  // by just one.
  const uint32_t loads = GetComponentModuleLoadCount(kHtmlLibraryFile);
  bound.reset();  // the last holder gives the module reference back
  EXPECT_EQ(GetComponentModuleLoadCount(kHtmlLibraryFile), loads - 1);
}

TEST_F(HtmlEngineTest, WithoutTheTrustedLoaderTheBindingFailsAtStepTwo) {
  CComPtr<IHtmlLibrary> library = LoadLibrary();
  // The module is already loaded, so the first step passes and only the loader can fail. It is
  // made available again before the checks, so that a failing check cannot leave it off.
  SetTrustedObjectLoaderAvailable(false);
  std::shared_ptr<CHtmlEngineWrapper> wrapper = GetHtmlEngine(nullptr);
  SetTrustedObjectLoaderAvailable(true);
  EXPECT_FALSE(wrapper->HasEngine());
  const auto reports = Reports(u"5150");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].step, 2u);
}

// A library object without a value engine.
class CEngineLessLibrary : public CLibraryObject<IHtmlLibrary> {
 public:
  HRESULT GetVersion(UINT* version) override { return *version = 1, S_OK; }
};

// A library passed in by the caller counts as loaded even without an engine, and the resulting
// wrapper is shared like any other. The value below is built from "text" but reads empty because
// nothing is forwarded.
TEST_F(HtmlEngineTest, AGivenLibraryIsAcceptedEvenWhenItHasNoEngine) {
  CComPtr<CEngineLessLibrary> library = MakeLibraryObject<CEngineLessLibrary>();
  CHtmlEngineWrapper wrapper;
  EXPECT_TRUE(wrapper.Load(library));
  EXPECT_FALSE(wrapper.HasEngine());
  // Accepted, so cached: every value operation now uses a binding that forwards nothing.
  std::shared_ptr<CHtmlEngineWrapper> cached = GetHtmlEngine(library);
  EXPECT_EQ(GetHtmlEngine(nullptr).get(), cached.get());
  CRazOZEVValue value(u"text");
  EXPECT_EQ(value.ToText(), u"");
}

TEST_F(HtmlEngineTest, ValuesUnderOneScopeShareABindingAndWithoutOneEachOperationBindsAnew) {
  CComPtr<IHtmlLibrary> library = LoadLibrary();
  const int32_t liveValues = LiveHtmlValues();
  uint64_t before = CHtmlEngineWrapper::BindingCount();
  {
    CRazOZEVValue a(u"one");
    EXPECT_EQ(a.ToText(), u"one");
  }
  // No one holds a wrapper between the operations here, so each lets go of the last reference and
  // the next has to bind again.
  const uint64_t unscoped = CHtmlEngineWrapper::BindingCount() - before;
  EXPECT_GE(unscoped, 2u);  // construction, reading and destruction bound separately

  CComPtr<CHtmlEngineScope> scope;
  ASSERT_TRUE(CreateHtmlEngineScope(library, scope));
  EXPECT_TRUE(scope->Engine()->HasEngine());
  before = CHtmlEngineWrapper::BindingCount();
  {
    CRazOZEVValue a(u"caf\u00E9");
    CRazOZEVValue b(a);
    EXPECT_EQ(b.ToText(), u"caf\u00E9");
    EXPECT_EQ(GetHtmlEngine(nullptr).get(), scope->Engine().get());
  }
  // The scope holds the wrapper, so building, copying, reading and destroying two values adds no
  // binding. The inner block has ended by now, so the destructors are included.
  EXPECT_EQ(CHtmlEngineWrapper::BindingCount(), before);
  EXPECT_EQ(LiveHtmlValues(), liveValues);  // every value and copy destroyed
  scope.Reset();
  EXPECT_EQ(TrustedObjectLoaderModuleLocks(), 0);  // the scope's owner lock given back
}

TEST_F(HtmlEngineTest, AnotherKindIsReadThroughACopyAndAnOverlongTextLeavesTheValueEmpty) {
  CComPtr<IHtmlLibrary> library = LoadLibrary();
  CComPtr<CHtmlEngineScope> scope;
  ASSERT_TRUE(CreateHtmlEngineScope(library, scope));
  CRazOZEVValue number;
  scope->Engine()->SetInt(number.Get(), 42);
  EXPECT_EQ(number.ToText(), u"42");
  // Reading the number as text must not convert the value itself: it is still an integer
  // afterwards.
  EXPECT_EQ(number.Kind(), HTML_VALUE_INT);

  const char16_t text[] = u"short";
  // The claimed length is 2^32, one more than 32 bits can hold, while the array has six
  // characters. It has to be refused before any text is read.
  CRazOZEVValue overlong(text, size_t{1} << 32);
  EXPECT_EQ(overlong.Kind(), HTML_VALUE_UNDEFINED);
  EXPECT_EQ(overlong.ToText(), u"");
  const auto reports = Reports(u"Invalid string length!");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, MakeHr(0x80080011));
}

TEST(HtmlEngineStress, ConcurrentCallersShareOneBinding) {
  {
    CPlatformRootScope root;
    ASSERT_TRUE(InstallSimulatedFramework());
    CComPtr<IHtmlLibrary> library;
    ASSERT_EQ(LoadHtmlEngine(GetTrustedObjectLoader(), library), FW_S_OK);
    // Keeping this wrapper alive makes the expected pointer stable: all 800 calls of the four
    // threads must return it.
    std::shared_ptr<CHtmlEngineWrapper> held = GetHtmlEngine(nullptr);
    std::vector<std::thread> threads;
    std::atomic<int> different{0};
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i)
          if (GetHtmlEngine(nullptr).get() != held.get()) ++different;
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(different.load(), 0);
    // From here on a caller may be the last holder, so binding and release overlap between
    // threads. The library pointer keeps the module loaded, so binding anew can succeed.
    held.reset();
    // Bound and dropped from many threads at once: each gets a working binding.
    std::atomic<int> unbound{0};
    threads.clear();
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i)
          if (!GetHtmlEngine(nullptr)->HasEngine()) ++unbound;
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(unbound.load(), 0);
    UninstallSimulatedFramework();
  }
}

}  // namespace
