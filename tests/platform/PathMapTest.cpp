/*
 * Checks how Windows paths become Linux paths below one platform root, and back again. Forward
 * mapping expands %NAME% macros, picks a drive folder or unc/, and resolves dots so that the
 * result stays below the root. Tables cover the known forms, and one test walks through every
 * short mix of path tokens to check the same rule broadly. The root and the macros are state
 * shared by the whole process, so the fixture sets them before each test and resets them after it.
 * The last tests cover the default root and the reverse mapping.
 */
#include "platform/win32/PathMap.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <vector>

namespace {

const std::string kRoot = "/kv/root";

class PathMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPlatformRoot(kRoot);
    ResetEnvironmentMacros();
  }
  void TearDown() override {
    SetPlatformRoot("");
    ResetEnvironmentMacros();
  }
};

// Meant for ASCII: any other unit turns into "?". That is enough for trace messages, but an
// expected path built with it is right just for ASCII text.
std::string Utf8(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? std::string(1, static_cast<char>(c)) : "?";
  return out;
}

TEST_F(PathMapTest, MapsDrivesUncAndRelativePathsUnderTheRoot) {
  struct Case {
    std::u16string_view windows;
    std::string linux;
  } cases[] = {
      {u"C:\\a\\b", "/c/a/b"},
      {u"D:/x/Y", "/d/x/Y"},
      {u"c:\\Program Files\\Quorvane\\Kivora.dll", "/c/Program Files/Quorvane/Kivora.dll"},
      {u"C:", "/c"},
      {u"C:\\", "/c"},
      {u"C:a\\b", "/c/a/b"},
      {u"\\a\\b", "/c/a/b"},
      {u"a\\b", "/c/a/b"},
      {u"", "/c"},
      {u"C:\\a\\\\b\\.\\c\\", "/c/a/b/c"},
      {u"C:\\a/b\\c", "/c/a/b/c"},
      {u"\\\\server\\share\\x", "/unc/server/share/x"},
      {u"//server/share/x", "/unc/server/share/x"},
      {u"\\\\server", "/unc/server"},
      {u"\\\\?\\C:\\a", "/c/a"},
      {u"\\\\?\\unc\\s\\h\\f", "/unc/s/h/f"},
      {u"\\\\?\\UNCLE\\f", "/c/UNCLE/f"},
      {u"C:\\Users\\J\u00f6rg\\\u65e5\u672c.txt", "/c/Users/J\xc3\xb6rg/\xe6\x97\xa5\xe6\x9c\xac.txt"},
      {std::u16string_view(u"C:\\a\0\\b", 7), "/c/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.windows));
    EXPECT_EQ(MapWindowsPath(c.windows), kRoot + c.linux);
  }
}

TEST_F(PathMapTest, DotDotNeverClimbsAboveTheDriveOrShare) {
  // The dots arrive through a macro, so the rows using it show that they are resolved after
  // expansion and not before.
  SetEnvironmentMacro(u"EVIL", u"..\\..\\..");
  // In C:\a\..\..\b the first ".." removes a, the second finds nothing left above the drive and is
  // dropped, and b lands in /c/b. For network paths the floor is server and share, so neither can
  // be removed by "..". Three dots are an ordinary name.
  struct Case {
    std::u16string_view windows;
    std::string linux;
  } cases[] = {
      {u"C:\\..\\..\\etc\\passwd", "/c/etc/passwd"},
      {u"C:/../../etc", "/c/etc"},
      {u"C:\\a\\..\\..\\b", "/c/b"},
      {u"C:\\a\\..\\b\\..\\..", "/c"},
      {u"C:..\\x", "/c/x"},
      {u"..\\..\\x", "/c/x"},
      {u"\\..\\x", "/c/x"},
      {u"\\\\s\\h\\..\\..\\..\\x", "/unc/s/h/x"},
      {u"\\\\..\\..\\x", "/unc/x"},
      {u"\\\\s\\..\\h\\x", "/unc/s/h/x"},
      {u"\\\\?\\C:\\..\\x", "/c/x"},
      {u"%EVIL%\\etc", "/c/etc"},
      {u"C:\\%EVIL%\\etc", "/c/etc"},
      {u"C:\\a\\...\\b", "/c/a/.../b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.windows));
    EXPECT_EQ(MapWindowsPath(c.windows), kRoot + c.linux);
  }
}

// Every short mix of separators, dots, names and prefixes lands under the root, in a drive folder or
// under unc/, with no "." or ".." left to climb out with.
TEST_F(PathMapTest, NoCombinationOfTokensEscapesTheRoot) {
  const std::u16string_view tokens[] = {u"..", u".", u"a", u"\\", u"/", u"C:", u"\\\\", u"?"};
  constexpr size_t kTokens = std::size(tokens), kLength = 5;
  std::vector<size_t> pick(kLength, 0);
  size_t checked = 0;
  while (true) {
    std::u16string path;
    for (size_t i : pick) path += tokens[i];
    std::string mapped = MapWindowsPath(path);
    ++checked;
    // The slash is part of the comparison, so a sibling such as /kv/rootx would not pass.
    ASSERT_EQ(mapped.rfind(kRoot + "/", 0), 0u) << Utf8(path);
    std::string rest = mapped.substr(kRoot.size() + 1);
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
      // At the last part end is npos, and substr then takes whatever is left. A doubled or
      // trailing slash yields an empty part, which the check below rejects.
      size_t end = rest.find('/', start);
      parts.push_back(rest.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    ASSERT_TRUE(parts[0] == "unc" || (parts[0].size() == 1 && parts[0][0] >= 'a' && parts[0][0] <= 'z'))
        << Utf8(path) << " -> " << mapped;
    for (const auto& p : parts) ASSERT_TRUE(p != ".." && p != "." && !p.empty()) << Utf8(path) << " -> " << mapped;

    // Counts pick up like a number of five base-8 digits, lowest digit first: a digit that reaches
    // 8 goes back to 0 and carries into the next. When the carry runs off the end, i equals
    // kLength and every mix has been tried, 8^5 = 32768 in total.
    size_t i = 0;
    while (i < kLength && ++pick[i] == kTokens) pick[i++] = 0;
    if (i == kLength) break;
  }
  EXPECT_EQ(checked, 32768u);
}

TEST_F(PathMapTest, ExpandsKnownMacrosIgnoringCaseAndLeavesTheRest) {
  // The user name depends on the machine, so it is fetched through the expansion itself. The
  // checks make sure that it really was replaced before the expected values are built on it.
  const std::u16string user = ExpandEnvironmentMacros(u"%USERNAME%");
  ASSERT_FALSE(user.empty());
  ASSERT_NE(user, u"%USERNAME%");
  const std::u16string profile = u"C:\\Users\\" + user;
  // An unknown name keeps its percent signs. In "100% of %WINDIR%" the text between the first two
  // signs is no macro, so the first stays and the second can still open WINDIR.
  struct Case {
    std::u16string_view text;
    std::u16string expanded;
  } cases[] = {
      {u"%APPDATA%\\KPX\\FormData.dat", profile + u"\\AppData\\Roaming\\KPX\\FormData.dat"},
      {u"%appdata%", profile + u"\\AppData\\Roaming"},
      {u"%LocalAppData%", profile + u"\\AppData\\Local"},
      {u"%PROGRAMFILES%\\Quorvane", u"C:\\Program Files\\Quorvane"},
      {u"%ProgramFiles(x86)%", u"C:\\Program Files (x86)"},
      {u"%PROGRAMDATA%", u"C:\\ProgramData"},
      {u"%TEMP%|%tmp%", profile + u"\\AppData\\Local\\Temp|" + profile + u"\\AppData\\Local\\Temp"},
      {u"%USERPROFILE%", profile},
      {u"%WINDIR%\\System32", u"C:\\Windows\\System32"},
      {u"%NOPE%\\x", u"%NOPE%\\x"},
      {u"100% of %WINDIR%", u"100% of C:\\Windows"},
      {u"%%", u"%%"},
      {u"%", u"%"},
      {u"%WINDIR", u"%WINDIR"},
      {u"%WINDIR%%WINDIR%", u"C:\\WindowsC:\\Windows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    EXPECT_EQ(ExpandEnvironmentMacros(c.text), c.expanded);
  }
  EXPECT_EQ(MapWindowsPath(u"%APPDATA%\\KPX\\FormData.dat"),
            kRoot + "/c/Users/" + Utf8(user) + "/AppData/Roaming/KPX/FormData.dat");
}

TEST_F(PathMapTest, AddedMacrosOverrideAndResetRestoresTheBuiltIns) {
  // A name may be given with or without its percent signs, and in any case.
  SetEnvironmentMacro(u"%INSTALLDIR%", u"C:\\Program Files\\Quorvane\\Kivora");
  SetEnvironmentMacro(u"appdata", u"D:\\Roaming");
  SetEnvironmentMacro(u"Nested", u"%WINDIR%");
  EXPECT_EQ(ExpandEnvironmentMacros(u"%InstallDir%\\x.dll"), u"C:\\Program Files\\Quorvane\\Kivora\\x.dll");
  EXPECT_EQ(ExpandEnvironmentMacros(u"%APPDATA%"), u"D:\\Roaming");
  EXPECT_EQ(ExpandEnvironmentMacros(u"%NESTED%"), u"%WINDIR%") << "a value is not expanded again";
  // Expansion gives three folders below the drive. Three of the four ".." remove them, the fourth
  // has no effect, and x ends up directly under /c.
  EXPECT_EQ(MapWindowsPath(u"%INSTALLDIR%\\..\\..\\..\\..\\x"), kRoot + "/c/x");

  ResetEnvironmentMacros();
  EXPECT_EQ(ExpandEnvironmentMacros(u"%INSTALLDIR%"), u"%INSTALLDIR%");
  EXPECT_NE(ExpandEnvironmentMacros(u"%APPDATA%"), u"D:\\Roaming");
}

// Sets or unsets one environment variable for a scope and puts the former state back. The name is
// kept as a pointer, so it must outlive the object, as a literal does. A null value means unset.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied into a string because the pointer from getenv may become invalid once the variable
    // changes. If there was no value, old_ stays empty and the destructor unsets the variable.
    if (const char* old = getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(PathMapTest, RootDefaultsFollowTheEnvironment) {
  // KIVORA_ROOT comes first, then XDG_DATA_HOME, then HOME with .local/share. An empty variable
  // counts as missing, and a trailing slash is dropped.
  struct Case {
    const char* kivoraRoot;
    const char* xdgDataHome;
    const char* home;
    std::string root;
  } cases[] = {
      {"/opt/kv/", "/xdg", "/home/u", "/opt/kv"},
      {nullptr, "/xdg", "/home/u", "/xdg/kivora-platform"},
      {"", "", "/home/u", "/home/u/.local/share/kivora-platform"},
      {nullptr, nullptr, "/home/u", "/home/u/.local/share/kivora-platform"},
  };
  // An empty root hands the choice back to the environment. It is set once for the whole loop, so
  // the environment must be read anew for each case.
  SetPlatformRoot("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    ScopedEnv a("KIVORA_ROOT", c.kivoraRoot), b("XDG_DATA_HOME", c.xdgDataHome), h("HOME", c.home);
    EXPECT_EQ(GetPlatformRoot(), c.root);
    EXPECT_EQ(MapWindowsPath(u"C:\\x"), c.root + "/c/x");
  }
  SetPlatformRoot("/set/by/call//");
  EXPECT_EQ(GetPlatformRoot(), "/set/by/call");
  // The slash is stripped here too, which leaves an empty prefix and gives /c/x instead of //c/x.
  SetPlatformRoot("/");
  EXPECT_EQ(MapWindowsPath(u"C:\\x"), "/c/x");
}

TEST_F(PathMapTest, LinuxPathsUnderTheRootMapBack) {
  for (std::u16string_view w : {u"C:\\Users\\me\\AppData\\Roaming\\KPX\\FormData.dat", u"D:\\", u"C:\\a b\\J\u00f6rg",
                                u"\\\\server\\share\\f.txt"}) {
    SCOPED_TRACE(Utf8(w));
    EXPECT_EQ(LinuxPathToWindows(MapWindowsPath(w)), w);
  }
  EXPECT_EQ(LinuxPathToWindows(kRoot + "/c/a/"), u"C:\\a");
  EXPECT_EQ(LinuxPathToWindows(kRoot + "/c/a/../b"), u"C:\\b");
  // An empty result means that the path has no Windows form. Dots are resolved first, so
  // /c/../../etc counts as outside, and an upper-case C is not a drive folder. The root itself and
  // relative paths are refused as well.
  for (const std::string& outside : {std::string("/etc/passwd"), kRoot + "/c/../../etc", kRoot + "/other/x",
                                     kRoot + "/C/x", kRoot, std::string("relative/c/x")}) {
    SCOPED_TRACE(outside);
    EXPECT_EQ(LinuxPathToWindows(outside), u"");
  }
}

}  // namespace
