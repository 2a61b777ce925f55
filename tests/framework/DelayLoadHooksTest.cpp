/*
 * Tests the two hooks that load kxLib.dll and zuShdObj.dll from folders found through an ini
 * beside the module and the registry, the chain that asks both, and the start-up call that forces
 * both loads. The fixture builds a whole installation, and some tests then break a piece of it to
 * see the hook answer null or the start-up call fall back to the plain name. Loaded modules, the
 * start-up result and the isolation handed to the core library outlive a single test, so TearDown
 * resets them and checks that no load is left over.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/corelib/ComponentModule.h"
#include "platform/corelib/CoreLibrary.h"
#include "framework/DelayLoadHooks.h"
#include "framework/FrameworkObject.h"
#include "framework/LibraryLoadForcing.h"
#include "platform/win32/ModuleFileName.h"
#include "platform/win32/Registry.h"
#include "tests/fixtures/PlatformRootScope.h"
#include "tests/fixtures/TraceCapture.h"

namespace {

constexpr char16_t kModule[] = u"C:\\Program Files\\Kivora\\Plugin\\zuKivoraPlugin.dll";
constexpr char16_t kIni[] = u"C:\\Program Files\\Kivora\\Plugin\\isolate.ini";
// The same id is spelled out in the ini text in SetUp. The two must change together, because the
// registry key is built from this one and looked up by the one in the ini.
constexpr char16_t kSilo[] = u"{0C55C096-0F1D-4F28-AAA2-85EF591126E7}";
constexpr char16_t kFrameworkFolder[] = u"C:\\Program Files\\Quorvane\\Framework";
constexpr char16_t kSharedFolder[] = u"C:\\Program Files\\Kivora";

// An isolated installation: the ini beside the module, both folders in the registry, both files.
class DelayLoadHooksTest : public testing::Test {
 protected:
  // Also called in the middle of a test to repair the installation. Called that way, a failed
  // ASSERT leaves only this function and the test body runs on.
  void SetUp() override {
    CRegistry::Reset();
    SetModuleFileName(GetModuleInstance(), kModule);
    RegisterFrameworkLibraryModules();
    WriteIni("[isolation]\r\nsilo={0C55C096-0F1D-4F28-AAA2-85EF591126E7}\r\nreghive=Software\\Quorvane\\Isolation\r\n"
             "Native64=1\r\n");
    // The key is found only when the reghive and silo lines of the ini agree with this path. The
    // folder of kxLib.dll is a value of the key itself, that of zuShdObj.dll a value of its
    // PathExpansionMap subkey.
    const std::u16string tavrix = std::u16string(u"Software\\Quorvane\\Isolation\\") + kSilo + u"\\Tavrix";
    ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, tavrix, u"KXRootX64", kFrameworkFolder));
    ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, tavrix + u"\\PathExpansionMap", u"INSTALLDIR64", kSharedFolder));
    ASSERT_TRUE(CPlatformRootScope::WriteFile(std::u16string(kFrameworkFolder) + u"\\kxLib.dll"));
    ASSERT_TRUE(CPlatformRootScope::WriteFile(std::u16string(kSharedFolder) + u"\\zuShdObj.dll"));
  }
  void TearDown() override {
    // The start-up call remembers its result and holds loads that are not listed in loaded.
    // Without this reset the counts below would not reach 0, and a later test in the same process
    // would get the old result instead of a new load.
    ResetFrameworkLibraryLoadForcing();
    ResetCoreLibrary();
    for (HMODULE m : loaded) FreeLibrary(m);
    EXPECT_EQ(GetComponentModuleLoadCount(u"kxLib.dll"), 0u);
    EXPECT_EQ(GetComponentModuleLoadCount(u"zuShdObj.dll"), 0u);
    ClearModuleFileName(GetModuleInstance());
    CRegistry::Reset();
  }
  static void WriteIni(const std::string& text) { ASSERT_TRUE(CPlatformRootScope::WriteFile(kIni, text)); }
  // Hands a hook's module to TearDown for freeing. A null passes through unlisted, so calls
  // expected to fail can be wrapped too, and a load that happens by surprise is still freed.
  HMODULE Keep(HMODULE m) {
    if (m) loaded.push_back(m);
    return m;
  }
  static DelayLoadInfo Info(const char* dll) {
    DelayLoadInfo info;
    info.szDll = dll;
    return info;
  }

  // Made before SetUp runs and destroyed after TearDown, so the files can be written in the one
  // and are still there while the other frees the modules.
  CPlatformRootScope root;
  std::vector<HMODULE> loaded;
};

TEST_F(DelayLoadHooksTest, EachHookLoadsItsLibraryFromTheLocatedFolder) {
  // The second name is in capitals although the file on disk is zuShdObj.dll, so the hook has to
  // match names without regard to case.
  DelayLoadInfo kxLib = Info("kxLib.dll"), shdObj = Info("ZUSHDOBJ.DLL");
  HMODULE core = Keep(PreLoadFrameworkLibraryHook(dliNotePreLoadLibrary, &kxLib));
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(GetComponentModuleLoadCount(u"kxLib.dll"), 1u);
  EXPECT_EQ(FrameworkLibraryIsolation().silo, kSilo);
  EXPECT_EQ(FrameworkLibraryIsolation().view, KEY_VIEW_NATIVE);
  EXPECT_EQ(ShdObjIsolation().silo, u"");  // each hook keeps its own copy

  HMODULE shared = Keep(ShdObjPreLoadHook(dliNotePreLoadLibrary, &shdObj));
  ASSERT_NE(shared, nullptr);
  EXPECT_NE(shared, core);
  EXPECT_EQ(ShdObjIsolation().hive, u"Software\\Quorvane\\Isolation");

  // Each answers only its own library, and only before it is loaded.
  EXPECT_EQ(ShdObjPreLoadHook(dliNotePreLoadLibrary, &kxLib), nullptr);
  EXPECT_EQ(PreLoadFrameworkLibraryHook(dliNotePreLoadLibrary, &shdObj), nullptr);
  EXPECT_EQ(PreLoadFrameworkLibraryHook(dliFailLoadLib, &kxLib), nullptr);
  EXPECT_EQ(PreLoadFrameworkLibraryHook(dliNotePreLoadLibrary, nullptr), nullptr);
  // Begins with the same five letters as kxLib.dll, so a hook that compared only a prefix would
  // answer it.
  DelayLoadInfo other = Info("kxLibrary.dll");
  EXPECT_EQ(PreLoadFrameworkLibraryHook(dliNotePreLoadLibrary, &other), nullptr);
  // Still 1 after the refusals above: a null answer must not come with a load on the side.
  EXPECT_EQ(GetComponentModuleLoadCount(u"kxLib.dll"), 1u);
}

// The null for user32.dll matters as much as the two loads, since the delay-load helper then goes
// on with its own LoadLibrary. A notification other than dliNotePreLoadLibrary gets null even for
// kxLib.dll.
TEST_F(DelayLoadHooksTest, TheChainAsksBothHooksInOrder) {
  DelayLoadInfo kxLib = Info("kxLib.dll"), shdObj = Info("zuShdObj.dll"), other = Info("user32.dll");
  EXPECT_NE(Keep(DelayLoadHookChain(dliNotePreLoadLibrary, &kxLib)), nullptr);
  EXPECT_NE(Keep(DelayLoadHookChain(dliNotePreLoadLibrary, &shdObj)), nullptr);
  EXPECT_EQ(DelayLoadHookChain(dliNotePreLoadLibrary, &other), nullptr);
  EXPECT_EQ(DelayLoadHookChain(dliStartProcessing, &kxLib), nullptr);
}

TEST_F(DelayLoadHooksTest, AnyFailureOnTheLocatedRoadLeavesThePlainLoad) {
  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"no silo", [] { WriteIni("[isolation]\r\n"); }},
      {"a silo that is no id", [] { WriteIni("[isolation]\r\nsilo={abcdef}\r\n"); }},
      {"no ini at all", [] { std::remove(MapWindowsPath(kIni).c_str()); }},
      {"no folder in the registry", [] { CRegistry::Reset(); }},
      {"the library is not in the folder",
       [] { std::remove(MapWindowsPath(std::u16string(kFrameworkFolder) + u"\\kxLib.dll").c_str()); }},
      {"a folder so long the path passes 260 characters",
       [] {
         const std::u16string tavrix = std::u16string(u"Software\\Quorvane\\Isolation\\") + kSilo + u"\\Tavrix";
         // The folder has 3 + 249 = 252 characters and \kxLib.dll adds 10, which makes 262. The
         // file is written there as well, so its absence cannot be what makes the hook answer
         // null.
         RegWriteString(HKEY_LOCAL_MACHINE, tavrix, u"KXRootX64", u"C:\\" + std::u16string(249, u'f'));
         CPlatformRootScope::WriteFile(u"C:\\" + std::u16string(249, u'f') + u"\\kxLib.dll");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes the damage of the round before: the registry is cleared and refilled, the ini and the
    // library file are written again. A null can then be put down to this round's damage alone.
    SetUp();
    c.damage();
    DelayLoadInfo kxLib = Info("kxLib.dll");
    EXPECT_EQ(Keep(PreLoadFrameworkLibraryHook(dliNotePreLoadLibrary, &kxLib)), nullptr);
  }
  // The longest folder that still fits: 249 + 2 + 5 + 4 = 260.
  SetUp();
  // The folder has 3 + 246 = 249 characters, \kxLib.dll brings the path to 259, and the terminator
  // makes it 260.
  const std::u16string fits = u"C:\\" + std::u16string(246, u'f');
  const std::u16string tavrix = std::u16string(u"Software\\Quorvane\\Isolation\\") + kSilo + u"\\Tavrix";
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, tavrix, u"KXRootX64", fits));
  ASSERT_TRUE(CPlatformRootScope::WriteFile(fits + u"\\kxLib.dll"));
  DelayLoadInfo kxLib = Info("kxLib.dll");
  EXPECT_NE(Keep(PreLoadFrameworkLibraryHook(dliNotePreLoadLibrary, &kxLib)), nullptr);
}

TEST_F(DelayLoadHooksTest, StartUpLoadsBothOnceAndHandsTheIsolationToTheCoreLibrary) {
  const FrameworkLibraryLoad first = ForceLoadFrameworkLibraries();
  EXPECT_EQ(first.frameworkLibrary, S_OK);
  EXPECT_EQ(first.shdObj, S_OK);
  EXPECT_NE(GetDelayLoadedModule("kxLib.dll"), nullptr);
  EXPECT_EQ(GetComponentModuleLoadCount(u"kxLib.dll"), 1u);
  const CoreLibraryIsolation handed = GetCoreLibraryIsolation();
  EXPECT_EQ(handed.silo, kSilo);
  EXPECT_EQ(handed.hive, u"Software\\Quorvane\\Isolation");
  EXPECT_TRUE(handed.viewSet);
  EXPECT_EQ(handed.view, KEY_VIEW_NATIVE);

  // Clears what was handed over but not the memory of the first call. An isolation that is still
  // empty after the second call shows that the stored result came back and nothing was handed over
  // again.
  ResetCoreLibrary();
  const FrameworkLibraryLoad second = ForceLoadFrameworkLibraries();
  EXPECT_EQ(second.frameworkLibrary, S_OK);
  EXPECT_FALSE(GetCoreLibraryIsolation().siloSet);  // nothing was done again
  EXPECT_EQ(GetComponentModuleLoadCount(u"kxLib.dll"), 1u);
}

TEST_F(DelayLoadHooksTest, StartUpFallsBackToThePlainNameAndTracesAFailedLoad) {
  CTraceCapture trace(TRACE_LEVEL_ERROR);
  WriteIni("[isolation]\r\n");  // no silo: the located road fails
  ASSERT_TRUE(CPlatformRootScope::WriteFile(u"C:\\kxLib.dll"));  // the plain name's file
  const FrameworkLibraryLoad load = ForceLoadFrameworkLibraries();
  EXPECT_EQ(load.frameworkLibrary, S_OK);
  // 126 is ERROR_MOD_NOT_FOUND. SetUp put this library only into the shared folder, which cannot
  // be located without a silo.
  EXPECT_EQ(load.shdObj, HResultFromWin32(126));  // no plain zuShdObj.dll either
  EXPECT_FALSE(GetCoreLibraryIsolation().siloSet);
  EXPECT_TRUE(GetCoreLibraryIsolation().hiveSet);  // the hive is read and handed over even so
  const auto failures = trace.Find(1, TRACE_LEVEL_ERROR);
  // Only zuShdObj.dll is reported: failing to locate kxLib.dll leaves no such error as long as its
  // plain name loads.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].NarrowText(0), "zuShdObj.dll");
}

}  // namespace
