// A compiled rules file installed where the store looks for it, on a simulated machine of its own
// that is removed again afterwards.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/PathMap.h"
#include "platform/corelib/RulesBodyTransform.h"
#include "tools/kivora-rules/RulesCompiler.h"
#include "engine/rules/RulesFile.h"

class CInstalledRulesFile {
 public:
  // `source` is the compiler's JSON; `name` names it in compile errors, which abort the benchmark.
  CInstalledRulesFile(const std::string& source, const char* name) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivora-bench-XXXXXX").string();
    root_ = mkdtemp(pattern.data()) ? pattern : std::string(".");
    SetPlatformRoot(root_);
    RegisterRulesBodyTransform();
    std::u16string windowsPath;
    GetRulesFileWindowsPath(&windowsPath);
    const std::string path = MapWindowsPath(windowsPath);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::vector<uint8_t> bytes;
    std::string error;
    if (!CRulesCompiler::Compile(source, name, bytes, error)) std::abort();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    size_ = bytes.size();
    bytes_ = std::move(bytes);
  }
  ~CInstalledRulesFile() {
    SetPlatformRoot("");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  CInstalledRulesFile(const CInstalledRulesFile&) = delete;
  CInstalledRulesFile& operator=(const CInstalledRulesFile&) = delete;

  size_t Size() const { return size_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }  // the file as written

 private:
  std::string root_;
  size_t size_ = 0;
  std::vector<uint8_t> bytes_;
};
