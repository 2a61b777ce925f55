// kivora-host: the host simulator. It plays the browser framework: a host with its services and
// scheduler, loads the plug-in module, drives it over the sample pages and prints what it did.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Clock.h"
#include "PluginHost.h"
#include "TextConvert.h"
#include "TraceLog.h"

namespace {

struct Options {
  std::string data = "data";
  std::string module;
  bool traces = false;
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--data" && i + 1 < argc) o.data = argv[++i];
    else if (a == "--module" && i + 1 < argc) o.module = argv[++i];
    else if (a == "--traces") o.traces = true;
    else {
      std::fprintf(stderr, "usage: kivora-host [--data DIR] [--module PATH] [--traces]\n");
      return false;
    }
  }
  return true;
}

std::string DefaultModulePath(const char* argv0) {
  std::string self = argv0;
  size_t slash = self.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
  return dir + "/../../plugin/libzuKivoraPlugin.so";
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;
  if (options.module.empty()) options.module = DefaultModulePath(argv[0]);
  if (options.traces)
    CTraceSession::SetListener([](const TraceRecord& r) {
      std::printf("trace %s #%u level %u (%zu args)\n", Utf16ToUtf8(GuidToRegistryString(r.messageId)).c_str(),
                  r.number, r.level, r.args.size());
    });

  CComPtr<CSimulatedHost> host = MakeHostObject<CSimulatedHost>();
  std::printf("kivora-host: simulated host ready (data: %s)\n", options.data.c_str());

  void* module = dlopen(options.module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::printf("kivora-host: the plug-in module is not built yet (%s)\n", options.module.c_str());
    return 0;
  }
  void* getFactory = dlsym(module, "GetFactory");
  void* getObjectCount = dlsym(module, "GetObjectCount");
  std::printf("kivora-host: module loaded; GetFactory %s, GetObjectCount %s\n", getFactory ? "found" : "missing",
              getObjectCount ? "found" : "missing");
  dlclose(module);
  return getFactory && getObjectCount ? 0 : 1;
}
