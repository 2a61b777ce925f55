/*
 * Covers the process-wide state of the core library and the helpers around it: framework folder,
 * settings service pipe, isolation settings, path macros, error reports and module file names.
 * Most tests set a value, read it back through the public call and then probe the failing inputs.
 * Because the state is global, the fixture resets the core library after each of its tests, while
 * the plain tests clear what they need themselves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/corelib/CoreLibrary.h"
#include "platform/corelib/FrameworkErrorReport.h"
#include "platform/corelib/FrameworkPathMacros.h"
#include "platform/win32/LastError.h"
#include "platform/win32/ModuleFileName.h"
#include "platform/corelib/NamedPipe.h"
#include "tests/fixtures/PlatformRootScope.h"

namespace {

class CoreLibraryTest : public testing::Test {
 protected:
  void TearDown() override { ResetCoreLibrary(); }
};

TEST_F(CoreLibraryTest, FolderQueryAnswersTheNeededSizeWhenTheBufferIsTooSmall) {
  SetFrameworkFolder(u"C:\\fw");  // 5 characters: 12 bytes with the terminator
  // Filled with a marker so that a partial copy into a buffer that is too small would show.
  char16_t buffer[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
  // The size is in bytes, so 10 has room for the five characters but not for the terminator.
  DWORD size = 10;
  EXPECT_FALSE(GetFrameworkFolder(buffer, &size));
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(buffer[0], u'#');  // nothing copied
  size = 0;
  EXPECT_FALSE(GetFrameworkFolder(nullptr, &size));
  EXPECT_EQ(size, 12u);
  // size still holds the 12 from the query before, which is exactly enough: ask for the size
  // first, then fetch.
  ASSERT_TRUE(GetFrameworkFolder(buffer, &size));
  EXPECT_EQ(std::u16string(buffer), u"C:\\fw");
  EXPECT_FALSE(GetFrameworkFolder(buffer, nullptr));
  // With no folder set the call fails with size 0, which tells this case from a buffer that is too
  // small.
  SetFrameworkFolder(u"");
  size = 16;
  EXPECT_FALSE(GetFrameworkFolder(buffer, &size));
  EXPECT_EQ(size, 0u);
}

TEST_F(CoreLibraryTest, TheSettingsServicePipeIsClaimedUnderItsInstanceName) {
  std::u16string name;
  ASSERT_TRUE(GetSettingsServiceInstanceName(&name));
  EXPECT_FALSE(name.empty());
  SetSettingsServiceInstanceName(u"Run7");
  ASSERT_TRUE(StartSettingsServicePipe());
  EXPECT_FALSE(StartSettingsServicePipe());  // one service per name
  // The pipe name is a fixed prefix plus the instance name, and it is matched without regard to
  // case: run7 finds Run7.
  HANDLE pipe = OpenPipe(u"\\\\.\\KXSET_run7", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenPipeCount(), 1u);
  EXPECT_TRUE(ClosePipe(pipe));
  // The first close ended the handle, so a second one is refused.
  EXPECT_FALSE(ClosePipe(pipe));
  StopSettingsServicePipe();
  EXPECT_EQ(OpenPipe(u"\\\\.\\kxSet_Run7", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  SetSettingsServiceInstanceName(u"");
  EXPECT_FALSE(GetSettingsServiceInstanceName(&name));
  EXPECT_FALSE(StartSettingsServicePipe());
}

TEST_F(CoreLibraryTest, KeepsTheIsolationSettingsItIsGiven) {
  EXPECT_FALSE(GetCoreLibraryIsolation().siloSet);
  SetIsolationSilo(u"{00000000-0000-0000-0000-000000000001}");
  SetIsolationRegistryHive(u"Software\\Quorvane\\Isolation");
  SetIsolationRegistryView(0x200);
  // Held by value, so the reset further down does not change this copy.
  const CoreLibraryIsolation isolation = GetCoreLibraryIsolation();
  EXPECT_TRUE(isolation.siloSet && isolation.hiveSet && isolation.viewSet);
  EXPECT_EQ(isolation.silo, u"{00000000-0000-0000-0000-000000000001}");
  EXPECT_EQ(isolation.view, 0x200u);
  ResetCoreLibrary();
  EXPECT_FALSE(GetCoreLibraryIsolation().hiveSet);
}

TEST(FrameworkPathMacrosTest, TheSixMacrosExpandThroughThePathMapping) {
  CPlatformRootScope root;
  // Two values are set here. The expectations for the other macros rest on what the structure
  // holds by default.
  FrameworkPathMacroValues values;
  values.appData = u"C:\\Users\\kv\\AppData\\Roaming";
  values.installDir64 = u"D:\\Kivora";
  InstallFrameworkPathMacros(values);
  struct Case {
    const char16_t* text;
    const char16_t* expanded;
  };
  // Macro names match in any case, and a lone percent sign, as in the last entry, stays ordinary
  // text.
  const Case cases[] = {
      {u"%APPDATA%\\KPX\\FormData.dat", u"C:\\Users\\kv\\AppData\\Roaming\\KPX\\FormData.dat"},
      {u"%InstallDir64%\\zuActMgr.dll", u"D:\\Kivora\\zuActMgr.dll"},
      {u"%INSTALLDIR%", u"C:\\Program Files (x86)\\Kivora"},
      {u"%SERVICEFILENAME%", u"kxSvcHost.exe"},
      {u"%INSTALLCACHEDIR%\\v.txt", u"C:\\ProgramData\\Kivora\\InstallCache\\v.txt"},
      {u"%MUIDIR%\\en-US", u"C:\\Program Files\\Kivora\\MUI\\en-US"},
      {u"100% plain", u"100% plain"},
  };
  for (const Case& c : cases) {
    std::u16string out;
    ASSERT_TRUE(ExpandFrameworkPathMacros(c.text, &out));
    EXPECT_EQ(out, c.expanded);
  }
  // The macro is expanded before the drive is mapped: D:\Kivora\a.dll becomes d/Kivora/a.dll below
  // the root folder.
  EXPECT_EQ(MapWindowsPath(u"%INSTALLDIR64%\\a.dll"), root.Dir() + "/d/Kivora/a.dll");

  // Given a value beforehand to show that a failed expansion leaves the output alone.
  std::u16string out = u"kept";
  EXPECT_FALSE(ExpandFrameworkPathMacros(u"%NOSUCHDIR%\\x", &out));
  EXPECT_EQ(out, u"kept");
  ResetEnvironmentMacros();  // a core library that never set its macros
  EXPECT_FALSE(ExpandFrameworkPathMacros(u"%MUIDIR%\\x", &out));
  EXPECT_FALSE(ExpandFrameworkPathMacros(u"x", nullptr));
}

TEST(FrameworkErrorReportTest, ReportsAreSubmittedWhenTheyGoOutOfScope) {
  CFrameworkErrorReport::ClearSubmitted();
  {
    CFrameworkErrorReport unused;  // never set: nothing submitted
  }
  {
    CFrameworkErrorReport report;
    report.Set(u"5150", "HtmlEngine.cpp:42", 2, MakeHr(0x8007065A), 0, u"{0ED8AF8D-47A1-4B16-AEA3-1F47DAAEA410}");
    // Set only stores the values; the record is handed in when the report is destroyed at the
    // closing brace.
    EXPECT_TRUE(CFrameworkErrorReport::Submitted().empty());
  }
  ReportFrameworkError(MakeHr(0x80080011), "Sheet.cpp:7", u"Invalid string length!");
  const std::vector<FrameworkErrorRecord> records = CFrameworkErrorReport::Submitted();
  // The unused report added none, the scoped one came first, and ReportFrameworkError submitted
  // its own at once.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, u"5150");
  EXPECT_EQ(records[0].location, "HtmlEngine.cpp:42");
  EXPECT_EQ(records[0].step, 2u);
  EXPECT_EQ(records[0].code, MakeHr(0x8007065A));
  EXPECT_EQ(records[0].componentId, u"{0ED8AF8D-47A1-4B16-AEA3-1F47DAAEA410}");
  EXPECT_EQ(records[1].code, MakeHr(0x80080011));
  CFrameworkErrorReport::ClearSubmitted();
  EXPECT_TRUE(CFrameworkErrorReport::Submitted().empty());
}

TEST(ModuleFileNameTest, AnswersAsGetModuleFileNameDoes) {
  // The address of a local serves as a module handle that is not null and has no file name yet.
  char marker;
  HMODULE module = &marker;
  char16_t buffer[8];
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(module, buffer, 8), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  SetModuleFileName(module, u"C:\\a\\m.dll");  // 10 characters
  // Eight units hold seven characters and the terminator. On truncation the return value is the
  // buffer size, not the full length of 10.
  EXPECT_EQ(GetModuleFileNameW(module, buffer, 8), 8u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buffer), u"C:\\a\\m.");
  char16_t fits[11];
  // Ten characters plus the terminator just fit, and the terminator is not counted in the result.
  EXPECT_EQ(GetModuleFileNameW(module, fits, 11), 10u);
  EXPECT_EQ(std::u16string(fits), u"C:\\a\\m.dll");
  ClearModuleFileName(module);
  EXPECT_EQ(GetModuleFileNameW(module, fits, 11), 0u);
  EXPECT_GT(GetModuleFileNameW(nullptr, fits, 11), 0u);  // the process executable is always known
}

}  // namespace
