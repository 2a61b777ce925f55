/*
 * Tests how the isolation settings are found: the search for isolate.ini from the module's folder
 * upwards, the silo, registry view and hive read from it, and the two library folders that these
 * three lead to in the registry. The first fixture only gives the module a path and leaves the ini
 * to the tests. The second derives from it but needs no ini, because it builds the settings by
 * hand and fills the matching registry key. The readers differ on bad input: a bad silo is an
 * error, an odd view value means the 32-bit view, and a missing hive line gives the default.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/FrameworkLocator.h"
#include "framework/FrameworkObject.h"
#include "platform/win32/ModuleFileName.h"
#include "platform/win32/Registry.h"
#include "tests/fixtures/PlatformRootScope.h"

namespace {

constexpr char16_t kModule[] = u"C:\\Program Files\\Kivora\\Plugin\\x64\\zuKivoraPlugin.dll";
constexpr char16_t kModuleIni[] = u"C:\\Program Files\\Kivora\\Plugin\\x64\\isolate.ini";
constexpr char16_t kParentIni[] = u"C:\\Program Files\\Kivora\\isolate.ini";
constexpr char16_t kSilo[] = u"{0c55c096-0f1d-4f28-aaa2-85ef591126e7}";

class FrameworkLocatorTest : public testing::Test {
 protected:
  void SetUp() override {
    CRegistry::Reset();
    SetModuleFileName(GetModuleInstance(), kModule);
  }
  void TearDown() override {
    ClearModuleFileName(GetModuleInstance());
    CRegistry::Reset();
  }
  // Replaces the whole ini, so lines from an earlier call in the same test are gone.
  static void Ini(const std::string& body) {
    ASSERT_TRUE(CPlatformRootScope::WriteFile(kModuleIni, "[isolation]\r\n" + body));
  }
  CPlatformRootScope root;
};

// The files are added from the farthest folder to the nearest and none is removed, so each new
// answer shows the nearer file winning over those still in place. kParentIni lies two folders
// above the module's, and the search reaches it although the Plugin folder between them has no
// ini.
TEST_F(FrameworkLocatorTest, FindIsolateIniPrefersTheModulesFolderToAParent) {
  std::u16string path;
  EXPECT_EQ(FindIsolateIni(&path), ERROR_FILE_NOT_FOUND);  // none up to the drive root
  ASSERT_TRUE(CPlatformRootScope::WriteFile(u"C:\\isolate.ini", "[isolation]"));
  ASSERT_EQ(FindIsolateIni(&path), 0u);
  EXPECT_EQ(path, u"C:\\isolate.ini");  // the drive root is looked at too
  ASSERT_TRUE(CPlatformRootScope::WriteFile(kParentIni, "[isolation]"));
  ASSERT_EQ(FindIsolateIni(&path), 0u);
  EXPECT_EQ(path, kParentIni);
  ASSERT_TRUE(CPlatformRootScope::WriteFile(kModuleIni, "[isolation]"));
  ASSERT_EQ(FindIsolateIni(&path), 0u);
  EXPECT_EQ(path, kModuleIni);
  EXPECT_EQ(FindIsolateIni(nullptr), ERROR_INVALID_PARAMETER);
}

// For a module in \\server\share\Kivora the search ends at \\server\share. The ini directly under
// \\server exists, yet the answer stays ERROR_FILE_NOT_FOUND until one is put into the root of the
// share.
TEST_F(FrameworkLocatorTest, FindIsolateIniStopsAtTheServerOfAShareAndNeedsTheModulesName) {
  SetModuleFileName(GetModuleInstance(), u"\\\\server\\share\\Kivora\\zuKivoraPlugin.dll");
  ASSERT_TRUE(CPlatformRootScope::WriteFile(u"\\\\server\\isolate.ini", "[isolation]"));
  std::u16string path;
  EXPECT_EQ(FindIsolateIni(&path), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(CPlatformRootScope::WriteFile(u"\\\\server\\share\\isolate.ini", "[isolation]"));
  ASSERT_EQ(FindIsolateIni(&path), 0u);
  EXPECT_EQ(path, u"\\\\server\\share\\isolate.ini");

  // The ini in the share is still there, so this failure comes from the missing module name alone:
  // without it there is no folder to start from.
  ClearModuleFileName(GetModuleInstance());
  EXPECT_EQ(FindIsolateIni(&path), 126u);  // the platform's error for an unknown module
}

TEST_F(FrameworkLocatorTest, SiloMustBeABracedGuid) {
  struct Case {
    const char* what;
    const char* line;
    DWORD error;
    const char16_t* silo;
  };
  // A good silo has 38 characters: two braces, 32 hex digits and four dashes. It comes back in the
  // letter case of the ini. The bad digit g is at index 36, the last place before the closing
  // brace, which catches a check that stops one short. The misplaced dash moves from index 9 to 10
  // while the length stays 38, so a length check alone would let it pass. With 39 characters the
  // error is about the buffer, not the data.
  const Case cases[] = {
      {"lower-case hex", "silo={0c55c096-0f1d-4f28-aaa2-85ef591126e7}", 0, kSilo},
      {"upper-case hex", "silo={0C55C096-0F1D-4F28-AAA2-85EF591126E7}", 0,
       u"{0C55C096-0F1D-4F28-AAA2-85EF591126E7}"},
      {"six characters in braces", "silo={abcd}", ERROR_INVALID_DATA, u""},
      {"non-hex at position 36", "silo={0c55c096-0f1d-4f28-aaa2-85ef591126eg}", ERROR_INVALID_DATA, u""},
      {"a dash out of place", "silo={0c55c0960-f1d-4f28-aaa2-85ef591126e7}", ERROR_INVALID_DATA, u""},
      {"no braces", "silo=00c55c096-0f1d-4f28-aaa2-85ef591126e7", ERROR_INVALID_DATA, u""},
      {"missing", "other=1", ERROR_INVALID_DATA, u""},
      {"too long for the buffer", "silo={0c55c096-0f1d-4f28-aaa2-85ef591126e7}0", ERROR_INSUFFICIENT_BUFFER, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ini(std::string(c.line) + "\r\n");
    // Filled beforehand so that the comparison below shows a failure emptying the string instead
    // of leaving the old text.
    std::u16string silo = u"previous";
    EXPECT_EQ(ReadIsolationSilo(&silo), c.error);
    EXPECT_EQ(silo, c.silo);
  }
  EXPECT_EQ(ReadIsolationSilo(nullptr), ERROR_INVALID_PARAMETER);
}

// No ini is written here, so the error of the search has to come through unchanged, not the
// ERROR_INVALID_DATA that an ini without a silo line gives.
TEST_F(FrameworkLocatorTest, SiloFailsWithFindIsolateInisError) {
  std::u16string silo;
  EXPECT_EQ(ReadIsolationSilo(&silo), ERROR_FILE_NOT_FOUND);
}

// An odd value is no error here: the reader returns 0 for all of these lines and falls back to the
// 32-bit view. The case of the key and the blanks around the value do not count, as native64 = 1
// shows.
TEST_F(FrameworkLocatorTest, NativeViewOnlyForExactlyOne) {
  struct Case {
    const char* line;
    DWORD view;
  };
  const Case cases[] = {
      {"Native64=1", KEY_VIEW_NATIVE},
      {"native64 = 1 ", KEY_VIEW_NATIVE},
      {"Native64=10", KEY_VIEW_32},  // the whole value is compared, not its first character
      {"Native64=0", KEY_VIEW_32},
      {"Native64=yes", KEY_VIEW_32},
      {"Native64=", KEY_VIEW_32},
      {"other=1", KEY_VIEW_32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Ini(std::string(c.line) + "\r\n");
    DWORD view = 12345;
    EXPECT_EQ(ReadIsolationRegistryView(&view), 0u);
    EXPECT_EQ(view, c.view);
    // Set again so that the second call, which is given the ini's path instead of searching for
    // it, has to write the answer itself.
    view = 12345;
    EXPECT_EQ(ReadIsolationRegistryView(&view, kModuleIni), 0u);
    EXPECT_EQ(view, c.view);
  }
  DWORD view = 0;
  // A missing ini reads like one without the line, with success and the 32-bit view, whereas the
  // silo reader fails when no ini is found.
  EXPECT_EQ(ReadIsolationRegistryView(&view, u"C:\\none\\isolate.ini"), 0u);
  EXPECT_EQ(view, KEY_VIEW_32);
}

TEST_F(FrameworkLocatorTest, HiveIsKeptUnlessItIsEmptyOrTooLong) {
  std::u16string hive;
  Ini("silo=x\r\n");
  EXPECT_EQ(ReadIsolationRegistryHive(&hive), 0u);  // the default, though no such key exists
  EXPECT_EQ(hive, kDefaultIsolationHive);

  // Writing a value makes the key exist, so the reader meets a key that denies access rather than
  // one that is absent.
  ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, u"Software\\Own\\Hive", u"v", 1));
  ASSERT_TRUE(CRegistry::SetAccessDenied(HKEY_LOCAL_MACHINE, u"Software\\Own\\Hive", true));
  Ini("reghive=Software\\Own\\Hive\r\n");
  EXPECT_EQ(ReadIsolationRegistryHive(&hive), 0u);  // access denied keeps it
  EXPECT_EQ(hive, u"Software\\Own\\Hive");

  // An empty value is an error, unlike a missing line, which gave the default above. The hive from
  // the call before is cleared.
  Ini("reghive=\r\n");
  EXPECT_EQ(ReadIsolationRegistryHive(&hive), ERROR_INVALID_DATA);
  EXPECT_EQ(hive, u"");

  // 98 characters are the longest hive accepted and 99 are refused. No key with the 98-character
  // name was created, and the hive is kept all the same.
  Ini("reghive=" + std::string(99, 'h') + "\r\n");
  EXPECT_EQ(ReadIsolationRegistryHive(&hive), ERROR_INSUFFICIENT_BUFFER);
  Ini("reghive=" + std::string(98, 'h') + "\r\n");
  EXPECT_EQ(ReadIsolationRegistryHive(&hive), 0u);
  EXPECT_EQ(ReadIsolationRegistryHive(nullptr), ERROR_INVALID_PARAMETER);
}

class FrameworkRootFolderTest : public FrameworkLocatorTest {
 protected:
  IsolationSettings settings{kSilo, u"Software\\Quorvane\\Isolation", KEY_VIEW_32};
  const std::u16string key = std::u16string(u"Software\\Quorvane\\Isolation\\") + kSilo + u"\\Tavrix";

  // Writes one value below the key that settings leads to: INSTALLDIR64 goes into the
  // PathExpansionMap subkey, other names into the key itself. extraBytes is added to the byte
  // count of the text. The default 2 covers the UTF-16 terminator, and 0 stores the text without
  // it.
  void SetValue(const char16_t* name, DWORD type, const std::u16string& text, size_t extraBytes = 2) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (key + (std::u16string(name) == u"INSTALLDIR64"
                                                               ? u"\\PathExpansionMap"
                                                               : u""))
                                                      .c_str(),
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              0);
    ASSERT_EQ(RegSetValueExW(k, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() * 2 + extraBytes)),
              0);
    RegCloseKey(k);
  }
};

TEST_F(FrameworkRootFolderTest, ReadsTheFolderOfEachLibrary) {
  SetValue(u"KXRootX64", REG_SZ, u"C:\\Program Files\\Quorvane\\Framework");
  SetValue(u"INSTALLDIR64", REG_SZ, u"C:\\Program Files\\Kivora");
  std::u16string folder;
  ASSERT_TRUE(ReadFrameworkRootFolder(settings, &folder));
  EXPECT_EQ(folder, u"C:\\Program Files\\Quorvane\\Framework");
  ASSERT_TRUE(ReadSharedObjectsFolder(settings, &folder));
  EXPECT_EQ(folder, u"C:\\Program Files\\Kivora");
}

TEST_F(FrameworkRootFolderTest, RefusesOtherTypesViewsAndOversizedValues) {
  std::u16string folder;
  EXPECT_FALSE(ReadFrameworkRootFolder(settings, &folder));  // no key
  SetValue(u"KXRootX64", REG_EXPAND_SZ, u"C:\\fw");
  EXPECT_FALSE(ReadFrameworkRootFolder(settings, &folder));
  SetValue(u"KXRootX64", REG_SZ, std::u16string(259, u'f'));  // 520 bytes with the terminator
  EXPECT_TRUE(ReadFrameworkRootFolder(settings, &folder));
  EXPECT_EQ(folder.size(), 259u);
  // 260 * 2 + 0 is 520 bytes, the same size as the value just accepted, so the size alone does not
  // tell the two apart.
  SetValue(u"KXRootX64", REG_SZ, std::u16string(260, u'f'), 0);  // fills the buffer, no terminator
  EXPECT_FALSE(ReadFrameworkRootFolder(settings, &folder));
  SetValue(u"KXRootX64", REG_SZ, std::u16string(300, u'f'));
  EXPECT_FALSE(ReadFrameworkRootFolder(settings, &folder));
  // A short REG_SZ value is put back first, so in the loop below only the view is left as a ground
  // for refusal.
  SetValue(u"KXRootX64", REG_SZ, u"C:\\fw");
  for (DWORD view : {0x300u, 0x1u}) {
    IsolationSettings odd = settings;
    odd.view = view;
    EXPECT_FALSE(ReadFrameworkRootFolder(odd, &folder));
  }
  IsolationSettings longHive = settings;
  // With the separators, hive, silo and Tavrix come to 240 + 1 + 38 + 1 + 6 = 286 characters.
  longHive.hive = std::u16string(240, u'h');
  EXPECT_FALSE(ReadFrameworkRootFolder(longHive, &folder));
  EXPECT_FALSE(ReadFrameworkRootFolder(settings, nullptr));
}

}  // namespace
