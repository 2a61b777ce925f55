/*
 * Checks module loading against a registry of fake DLLs, where a name is registered with a table
 * of exports. A load needs both a file at the given path and a registration for its file name, and
 * the tests take away one or the other to see which error results. Loads are counted per module
 * and handles are shared. Registrations outlive a test, so the fixture removes its own.
 */
#include <gtest/gtest.h>

#include "platform/corelib/ComponentModule.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Registry.h"
#include "tests/fixtures/PlatformRootScope.h"

namespace {

int32_t Seven() { return 7; }
int32_t Eight() { return 8; }

class ComponentModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterComponentModule(u"kxTest.dll", {{"GetObjectCount", reinterpret_cast<void*>(&Seven)}});
    ASSERT_TRUE(CPlatformRootScope::WriteFile(kPath));
  }
  void TearDown() override { UnregisterComponentModule(u"kxTest.dll"); }

  static constexpr char16_t kPath[] = u"C:\\Program Files\\Quorvane\\Framework\\kxTest.dll";
  CPlatformRootScope root;
};

TEST_F(ComponentModuleTest, LoadsARegisteredModuleWhoseFileExistsAndResolvesItsExports) {
  HMODULE module = LoadLibraryExW(kPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(module, nullptr);
  auto count = reinterpret_cast<GetObjectCountFn>(GetProcAddress(module, "GetObjectCount"));
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count(), 7);
  EXPECT_EQ(GetProcAddress(module, "GetFactory"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(module, nullptr), nullptr);

  // One handle per module; the file name matches without regard to case.
  HMODULE again = LoadLibraryExW(u"C:\\Program Files\\Quorvane\\Framework\\KXTEST.DLL", nullptr, 0);
  EXPECT_EQ(again, nullptr);  // that spelling is another file here
  // The file check uses the whole path, while the registration is found by file name alone, so a
  // copy in another folder gives the same handle.
  ASSERT_TRUE(CPlatformRootScope::WriteFile(u"C:\\other\\KXTEST.DLL"));
  again = LoadLibraryExW(u"C:\\other\\KXTEST.DLL", nullptr, 0);
  EXPECT_EQ(again, module);
  // The first load and the one from the other folder make two; the failed spelling in between
  // added nothing.
  EXPECT_EQ(GetComponentModuleLoadCount(u"kxtest.dll"), 2u);

  // Registering again replaces the exports of the loaded module.
  RegisterComponentModule(u"kxTest.dll", {{"GetObjectCount", reinterpret_cast<void*>(&Eight)}});
  // The export has to be looked up again, because the old pointer still refers to Seven.
  count = reinterpret_cast<GetObjectCountFn>(GetProcAddress(module, "GetObjectCount"));
  EXPECT_EQ(count(), 8);
  EXPECT_EQ(GetComponentModuleLoadCount(u"kxTest.dll"), 2u);
}

TEST_F(ComponentModuleTest, FreeLibraryIsCountedAndAFreedModuleAnswersNothing) {
  HMODULE module = LoadLibraryExW(kPath, nullptr, 0);
  ASSERT_NE(module, nullptr);
  // This handle equals the first one and need not be kept; both loads are given back through
  // module.
  ASSERT_NE(LoadLibraryExW(kPath, nullptr, 0), nullptr);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_NE(GetProcAddress(module, "GetObjectCount"), nullptr);  // one load left
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetComponentModuleLoadCount(u"kxTest.dll"), 0u);
  EXPECT_EQ(GetProcAddress(module, "GetObjectCount"), nullptr);
  // The count is already zero here, and a further free fails instead of going below it. Null and
  // unknown handles fail the same way.
  EXPECT_FALSE(FreeLibrary(module));
  EXPECT_FALSE(FreeLibrary(nullptr));
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(0x1234)));
}

TEST_F(ComponentModuleTest, LoadFailsAsThePlatformDoes) {
  struct Case {
    const char16_t* path;
    DWORD error;
  };
  ASSERT_TRUE(CPlatformRootScope::WriteFile(u"C:\\Program Files\\Quorvane\\Framework\\notes.txt"));
  // The folder case fails on both counts, being neither a file nor registered, and the missing
  // file decides the error.
  const Case cases[] = {
      {u"C:\\Program Files\\Quorvane\\Elsewhere\\kxTest.dll", ERROR_MOD_NOT_FOUND},  // no file there
      {u"C:\\Program Files\\Quorvane\\Framework\\notes.txt", ERROR_BAD_EXE_FORMAT},  // nothing registered
      {u"C:\\Program Files\\Quorvane\\Framework", ERROR_MOD_NOT_FOUND},              // a folder
      {u"", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so an error left by the previous one cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExW(c.path, nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(LoadLibraryExW(nullptr, nullptr, 0), nullptr);
  // The file is still there, so only the lost registration can cause this failure.
  UnregisterComponentModule(u"kxTest.dll");
  EXPECT_EQ(LoadLibraryExW(kPath, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
}

}  // namespace
