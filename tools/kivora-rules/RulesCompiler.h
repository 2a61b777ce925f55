// Compiles a rules source (JSON, see data/rules/README.md) into FormData.dat. Every error names
// the source line and the entry that is wrong: "default.json:12: sheets[2] \"rules\": rules[0]
// (id 7): part 10 outside 1..9".
#pragma once

#include <string>
#include <vector>

#include "tools/kivora-rules/RulesFileWriter.h"

class CRulesCompiler {
 public:
  // `sourceName` is how errors name the source.
  static bool CompileToLayout(const std::string& json, const std::string& sourceName, RulesFileLayout& layout,
                              std::string& error);
  static bool Compile(const std::string& json, const std::string& sourceName, std::vector<uint8_t>& bytes,
                      std::string& error);
  // Reads the source file and writes the rules file (replacing it only once the whole file is made).
  static bool CompileFile(const std::string& sourcePath, const std::string& outputPath, std::string& error);
};
