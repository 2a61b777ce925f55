// kivora-host: the host simulator. It plays the browser framework on a simulated machine: installs
// the framework's components, loads the plug-in module, binds it to a host of the chosen browser,
// opens a tab, tears everything down and says in plain words what the module did.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/host/BrowserHostInfo.h"
#include "platform/host/ChromeCapabilities.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/Format.h"
#include "platform/corelib/FrameworkPathMacros.h"
#include "engine/detection/FormFillerService.h"
#include "tools/kivora-host/ModuleSession.h"
#include "tools/kivora-host/PageAnalysis.h"
#include "tools/kivora-host/PagePrinter.h"
#include "engine/rules/RulesDataStore.h"
#include "platform/win32/PathMap.h"
#include "platform/host/PluginHost.h"
#include "platform/services/SettingsStore.h"
#include "platform/corelib/SimulatedMachine.h"
#include "tools/kivora-host/TabSession.h"
#include "tools/kivora-host/UsageRecords.h"
#include "platform/win32/TextConvert.h"
#include "platform/win32/TraceLog.h"

namespace {

struct Options {
  std::string data = "data";
  std::string module;
  std::string root;  // the simulated machine's folder; the platform's default when empty
  std::string page;  // a page description to load into tab 1 and print
  std::string rules;  // the compiled rules file installed as %APPDATA%\KPX\FormData.dat
  UINT browser = BROWSER_TYPE_CHROME;
  bool browserGiven = false;
  bool traces = false;
  std::string analyze;  // a sample page to run one detection on, instead of a tab session
  bool json = false;
};

// What the simulator says of its steps; with --json it goes to stderr so that stdout is the JSON.
FILE* g_say = stdout;

[[gnu::format(printf, 1, 2)]] void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(g_say, format, args);
  va_end(args);
}

const std::map<std::string, UINT> kBrowsers = {
    {"ie", BROWSER_TYPE_IE}, {"firefox", BROWSER_TYPE_FIREFOX}, {"chrome", BROWSER_TYPE_CHROME},
    {"safari", BROWSER_TYPE_SAFARI}};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--data" && i + 1 < argc) o.data = argv[++i];
    else if (a == "--module" && i + 1 < argc) o.module = argv[++i];
    else if (a == "--root" && i + 1 < argc) o.root = argv[++i];
    else if (a == "--page" && i + 1 < argc) o.page = argv[++i];
    else if (a == "--rules" && i + 1 < argc) o.rules = argv[++i];
    else if ((a == "--trace" || a == "--traces")) o.traces = true;
    else if (a == "--json") o.json = true;
    else if (a == "analyze" && i + 1 < argc) o.analyze = argv[++i];
    else if (a == "--browser" && i + 1 < argc && kBrowsers.count(argv[i + 1])) {
      o.browser = kBrowsers.at(argv[++i]);
      o.browserGiven = true;
    } else {
      std::fprintf(stderr,
                   "usage: kivora-host [--browser ie|firefox|chrome|safari] [--data DIR] [--root DIR] [--module PATH]\n"
                   "                   [--rules FormData.dat] [--page NAME|FILE.json] [--trace]\n"
                   "       kivora-host analyze NAME|FILE.json [--json] [same options]\n");
      return false;
    }
  }
  // Chrome pages are analysed from the extension's reply; a page walk is what the other browsers do.
  if (!o.analyze.empty() && !o.browserGiven) o.browser = BROWSER_TYPE_IE;
  return true;
}

// The build tree beside the simulator: ../../plugin and ../../data.
std::string BuildPath(const char* argv0, const char* relative) {
  std::string self = argv0;
  size_t slash = self.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
  return dir + "/../../" + relative;
}

// Copies the compiled rules file to where the module looks for it.
bool InstallRulesFile(const std::string& rules) {
  std::ifstream in(rules, std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string target;
  return ExpandFrameworkPathMacros(u"%APPDATA%\\KPX\\FormData.dat", &target) && WriteWindowsFile(target, bytes);
}

const char* BrowserName(UINT type) {
  for (const auto& [name, value] : kBrowsers)
    if (value == type) return name.c_str();
  return "unknown";
}

std::string Hex(HRESULT hr) { return FormatNarrow("0x%08X", static_cast<uint32_t>(hr)); }

void PrintTrace(const TraceRecord& r) {
  std::string line = "  trace " + Utf16ToUtf8(GuidToRegistryString(r.messageId)) + " #" + std::to_string(r.number) +
                     " level " + std::to_string(r.level);
  for (size_t i = 0; i < r.args.size(); ++i)
    line += r.args[i].size() == 4 ? " " + Hex(static_cast<HRESULT>(r.U32(i))) : " [" + std::to_string(r.args[i].size()) + " bytes]";
  Say("%s\n", line.c_str());
}

// One session of the browser: the feature module bound to the host, one tab opened and closed.
int RunBrowserSession(CModuleSession& session, CSimulatedHost& host, const Options& options) {
  CComPtr<IFeatureModule> module;
  HRESULT hr = session.CreateFeatureModule(module);
  if (hr < 0 || !module) {
    Say("kivora-host: the class factory made no feature module (%s)\n", Hex(hr).c_str());
    return 1;
  }
  Say("kivora-host: feature module created; live objects: %d\n", session.ObjectCount());
  hr = module->Initialize(&host);
  const bool started = SUCCEEDED(hr);
  if (hr == E_NOTIMPL) {
    Say("kivora-host: the module declined the %s session (not supported)\n", BrowserName(options.browser));
  } else if (FAILED(hr)) {
    Say("kivora-host: the module failed to start (%s)\n", Hex(hr).c_str());
  } else {
    Say("kivora-host: the module started for %s; form-filler service %s\n", BrowserName(options.browser),
                host.HasService(IFormFillerService::iid) ? "registered" : "not registered");
    CComPtr<IFormFillerService> service;
    host.GetService(IFormFillerService::iid, service.Out());
    CComPtr<IRulesDataStore> store;
    hr = service ? service->GetRulesDataStore(store.Put()) : E_FAIL;
    if (SUCCEEDED(hr))
      Say("kivora-host: rules-data store loaded from %%APPDATA%%\\KPX\\FormData.dat\n");
    else
      Say("kivora-host: rules-data store not available (%s)\n", Hex(hr).c_str());
    store.Reset();
    if (!options.analyze.empty()) {
      PageDescription page;
      const int rc = !service || !LoadSamplePage(options.data, options.analyze, page)
               ? 1
               : AnalyzePage(host, *service, page, options.json);
      service.Reset();
      module->Uninitialize();
      return rc;
    }
    service.Reset();
    // Tab 1 goes to the sample page (the login page unless --page names another).
    PageDescription page;
    if (LoadSamplePage(options.data, options.page.empty() ? "login" : options.page, page))
      RunTab(host, *module, options.browser, page);
    Say("kivora-host: live objects with no tab open: %d\n", session.ObjectCount());
  }
  module->Uninitialize();
  if (started)
    Say("kivora-host: module shut down; form-filler service %s\n",
        host.HasService(IFormFillerService::iid) ? "still registered" : "revoked");
  module.Reset();
  return options.analyze.empty() ? 0 : 1;  // a page to analyse and no module to analyse it
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;
  if (options.json) g_say = stderr;
  if (options.module.empty()) options.module = BuildPath(argv[0], "plugin/libzuKivoraPlugin.so");
  if (options.rules.empty()) options.rules = BuildPath(argv[0], "data/FormData.dat");
  if (!options.root.empty()) SetPlatformRoot(options.root);
  if (options.traces) CTraceSession::SetListener(PrintTrace);

  if (!InstallSimulatedFramework()) {
    std::fprintf(stderr, "kivora-host: cannot install the framework under %s\n", GetPlatformRoot().c_str());
    return 1;
  }
  if (!InstallRulesFile(options.rules))
    Say("kivora-host: no rules file installed (%s not readable)\n", options.rules.c_str());
  std::string error;
  if (!CSettingsStore::Open(CSettingsStore::DefaultFilePath(), &error))
    Say("kivora-host: settings store not kept between runs (%s)\n", error.c_str());

  CComPtr<CSimulatedHost> host = MakeHostObject<CSimulatedHost>();
  CComPtr<CBrowserHostInfo> info = MakeHostObject<CBrowserHostInfo>(options.browser);
  host->RegisterService(IBrowserHostInfo::iid, static_cast<IBrowserHostInfo*>(info.Get()));
  // The framework's Chrome support offers the companion extension (capability 3).
  CComPtr<CChromeCapabilities> capabilities = MakeHostObject<CChromeCapabilities>();
  capabilities->Add(3);
  if (options.browser == BROWSER_TYPE_CHROME)
    host->RegisterService(IChromeCapabilities::iid, static_cast<IChromeCapabilities*>(capabilities.Get()));
  Say("kivora-host: simulated %s host ready (machine: %s)\n", BrowserName(options.browser),
              GetPlatformRoot().c_str());
  if (!options.page.empty() && LoadAndPrintPage(*host, options.data, options.page) != 0) return 1;

  CModuleSession session;
  if (!session.Load(options.module, &error)) {
    std::fprintf(stderr, "kivora-host: cannot load the plug-in module: %s\n", error.c_str());
    return 1;
  }
  Say("kivora-host: module loaded (%s)\n", options.module.c_str());
  CUsageRecords usage;
  usage.Begin();
  int rc = RunBrowserSession(session, *host, options);
  usage.Print(g_say);
  const int32_t left = session.ObjectCount();
  Say("kivora-host: live objects after teardown: %d\n", left);
  CTraceSession::SetListener(nullptr);
  session.Unload();
  UninstallSimulatedFramework();
  return rc != 0 ? rc : left == 0 ? 0 : 1;
}
