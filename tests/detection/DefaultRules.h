// The bundled rules, compiled and installed on the test's machine, for tests that need the store.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/corelib/RulesBodyTransform.h"
#include "platform/win32/PathMap.h"
#include "engine/rules/RulesFile.h"
#include "tests/fixtures/SourceDir.h"
#include "tools/kivora-rules/RulesCompiler.h"

// A rules source, compiled and installed where the store looks for it.
inline void InstallRulesFrom(const std::string& sourcePath) {
  std::ifstream in(sourcePath);
  ASSERT_TRUE(in) << sourcePath;
  std::stringstream source;
  source << in.rdbuf();
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(CRulesCompiler::Compile(source.str(), std::filesystem::path(sourcePath).filename().string(), bytes, error)) << error;
  RegisterRulesBodyTransform();
  std::u16string windowsPath;
  ASSERT_EQ(GetRulesFileWindowsPath(&windowsPath), S_OK);
  const std::filesystem::path path = MapWindowsPath(windowsPath);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// The bundled rules.
inline void InstallDefaultRules() { InstallRulesFrom(SourceDataPath("rules/default.json")); }
