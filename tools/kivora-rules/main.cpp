// kivora-rules: compiles a rules source (JSON) into the rules file FormData.dat.
//   kivora-rules SOURCE.json -o FormData.dat
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/corelib/RulesBodyTransform.h"
#include "tools/kivora-rules/RulesCompiler.h"

// Returns 0 on success, 1 when compiling fails and 2 for a wrong command line.
int main(int argc, char** argv) {
  std::string source, output;
  // An unexpected argument, including a final -o without a path, clears both names and ends the
  // loop, which leads to the usage text. A repeated -o keeps the last path.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
      output = argv[++i];
    else if (source.empty() && argv[i][0] != '-')
      source = argv[i];
    else
      source.clear(), output.clear(), i = argc;
  }
  if (source.empty() || output.empty()) {
    std::fprintf(stderr, "usage: kivora-rules SOURCE.json -o FormData.dat\n");
    return 2;
  }
  // Must precede compiling, because Deflate gets the transform from the object factory.
  RegisterRulesBodyTransform();
  std::string error;
  if (!CRulesCompiler::CompileFile(source, output, error)) {
    std::fprintf(stderr, "kivora-rules: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
