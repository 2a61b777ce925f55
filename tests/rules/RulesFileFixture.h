// A private platform root with the rules file at "%APPDATA%\KPX\FormData.dat", written from rules
// sources through the compiler, with its last-write time under the test's control.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/Clock.h"
#include "platform/corelib/FrameworkPathMacros.h"
#include "platform/corelib/ObjectFactory.h"
#include "platform/win32/PathMap.h"
#include "platform/corelib/RulesBodyTransform.h"
#include "tools/kivora-rules/RulesCompiler.h"
#include "engine/rules/RulesFile.h"
#include "tools/kivora-rules/RulesFileWriter.h"
#include "tools/kivora-rules/SheetPayloadWriter.h"

// The platform root is process-wide, so two fixtures must not overlap: the first one destroyed
// would reset the root under the other. Build bytes with Compile or Write, then put them in place
// with Install.
class CRulesFileFixture {
 public:
  CRulesFileFixture() {
    // mkdtemp replaces the X's in place, so it needs a writable string; on failure it returns null
    // and root_ stays empty.
    std::string pattern = (std::filesystem::temp_directory_path() / "kivora-rules-XXXXXX").string();
    root_ = mkdtemp(pattern.data()) ? pattern : std::string();
    EXPECT_FALSE(root_.empty());
    // Set before the paths are worked out below, since MapWindowsPath places the file under this
    // root.
    SetPlatformRoot(root_);
    ResetEnvironmentMacros();
    SetObjectFactoryAvailable(true);
    RegisterRulesBodyTransform();
    EXPECT_EQ(GetRulesFileWindowsPath(&windowsPath_), S_OK);
    filePath_ = MapWindowsPath(windowsPath_);
  }
  ~CRulesFileFixture() {
    // Restored here as well as in the constructor, so a test that switched the factory off cannot
    // affect later ones.
    SetObjectFactoryAvailable(true);
    SetPlatformRoot("");
    std::error_code ignored;
    // The overload with an error code does not throw, as a destructor must not.
    std::filesystem::remove_all(root_, ignored);
  }
  // A copy would remove the same directory a second time, while the other fixture still uses it.
  CRulesFileFixture(const CRulesFileFixture&) = delete;
  CRulesFileFixture& operator=(const CRulesFileFixture&) = delete;

  const std::u16string& WindowsPath() const { return windowsPath_; }
  const std::string& FilePath() const { return filePath_; }

  // A compile error is reported but does not stop the test; the caller then gets whatever bytes
  // there are.
  static std::vector<uint8_t> Compile(const std::string& json) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(CRulesCompiler::Compile(json, "test.json", bytes, error)) << error;
    return bytes;
  }
  // Takes a layout directly, so tests can set fields such as the generation or withoutBody
  // themselves.
  static std::vector<uint8_t> Write(const RulesFileLayout& layout) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(CRulesFileWriter::Write(layout, bytes, error)) << error;
    return bytes;
  }

  // Writes the file and gives it the last-write time `fileTime` (0: the present).
  void Install(const std::vector<uint8_t>& bytes, uint64_t fileTime = kBaseFileTime) {
    // The root starts empty, so the first Install has to create the folders above the file.
    std::filesystem::create_directories(std::filesystem::path(filePath_).parent_path());
    {
      // The inner block closes the stream before the time is set; a later flush would overwrite
      // that time with the present.
      std::ofstream out(filePath_, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    if (fileTime) SetFileTime(fileTime);
  }
  void InstallSource(const std::string& json, uint64_t fileTime = kBaseFileTime) { Install(Compile(json), fileTime); }
  void Remove() { std::filesystem::remove(filePath_); }

  // The file time in the platform's units (100 ns since 1601).
  void SetFileTime(uint64_t fileTime) {
    using namespace std::chrono;
    // The constant is the span from 1601 to 1970 in 100 ns units. kBaseFileTime leaves
    // 17672256000000000, which is 1767225600 seconds after 1970. Signed, so that earlier times
    // come out negative.
    const int64_t sinceUnix = static_cast<int64_t>(fileTime) - 116444736000000000LL;
    // The epoch of the file clock depends on the library, so the time is converted from the system
    // clock.
    const auto stamp = std::filesystem::file_time_type::clock::from_sys(
        sys_time<nanoseconds>(nanoseconds(sinceUnix * 100)));
    std::filesystem::last_write_time(filePath_, stamp);
  }

  // 2026-01-01 00:00 UTC.
  static constexpr uint64_t kBaseFileTime = 134116992000000000ULL;
  // 60 seconds in units of 100 ns.
  static constexpr uint64_t kMinute = 600000000ULL;

 private:
  std::string root_;
  std::u16string windowsPath_;
  std::string filePath_;
};

// A rules source with the three sheets this subsystem reads; `extra` adds sheets to the list.
// With `transformData` the data sheet is stored deflated.
inline std::string ThreeSheetSource(const std::string& extra = "", int reloadMinutes = 0, bool transformData = false) {
  // A non-empty `extra` must begin with a comma. The tests depend on details here: "region;" gives
  // an empty value, row 16 has two numbers, and with no `extra` the rules sheet is the last body
  // in the file.
  return R"({"version": "1.2.3.4", "reloadMinutes": )" + std::to_string(reloadMinutes) + R"(, "sheets": [
    {"name": "global", "rows": [
      {"row": 1, "strings": ["Timeout;30", "region;", "bavaria;germany"]},
      {"row": 2, "strings": ["a.com;b.com"]},
      {"row": 16, "numbers": [7, 8]}]},
    {"name": "data", )" + std::string(transformData ? R"("transform": true, )" : "") + R"("entries": [
      {"name": "snippet", "text": "var x = 1;"},
      {"name": "other", "lines": ["line one", "line two"]}]},
    {"name": "rules", "rules": [
      {"id": 7, "data": ["snippet"], "script": ["zuzMain();"], "parts": {"4": ["before a", "before b"], "6": ["after"]}},
      {"id": 9, "script": ["x"]}]})" +
         extra + "]}";
}
