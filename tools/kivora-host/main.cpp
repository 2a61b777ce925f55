// kivora-host: the host simulator. It plays the browser framework on a simulated machine: installs
// the framework's components, loads the plug-in module, binds it to a host of the chosen browser,
// opens a tab, tears everything down and says in plain words what the module did.
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/host/BrowserHostInfo.h"
#include "platform/host/ChromeCapabilities.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/Format.h"
#include "platform/corelib/FrameworkPathMacros.h"
#include "engine/detection/FormFillerService.h"
#include "tools/kivora-host/BarPrinter.h"
#include "tools/kivora-host/HostOptions.h"
#include "tools/kivora-host/ModuleSession.h"
#include "tools/kivora-host/FillPrinter.h"
#include "tools/kivora-host/PageAnalysis.h"
#include "tools/kivora-host/PageFlowPrinter.h"
#include "tools/kivora-host/PagePrinter.h"
#include "tools/kivora-host/ReminderPrinter.h"
#include "tools/kivora-host/StatisticsPrinter.h"
#include "engine/rules/RulesDataStore.h"
#include "platform/win32/PathMap.h"
#include "platform/host/PluginHost.h"
#include "platform/services/SettingsStore.h"
#include "platform/corelib/SimulatedMachine.h"
#include "tools/kivora-host/TabSession.h"
#include "tools/kivora-host/UiPrinter.h"
#include "tools/kivora-host/UsageRecords.h"
#include "tools/kivora-host/VaultLogins.h"
#include "tools/kivora-host/VaultSession.h"
#include "platform/win32/TextConvert.h"
#include "platform/win32/TraceLog.h"

namespace {

// The profile setting the save prompt's "save automatically" answer writes.
constexpr DWORD kProfileSaveAutomatically = 2007;

// What the simulator says of its steps; with --json it goes to stderr so that stdout is the JSON.
FILE* g_say = stdout;

[[gnu::format(printf, 1, 2)]] void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(g_say, format, args);
  va_end(args);
}

// Copies the compiled rules file to where the module looks for it.
bool InstallRulesFile(const std::string& rules) {
  std::ifstream in(rules, std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string target;
  return ExpandFrameworkPathMacros(u"%APPDATA%\\KPX\\FormData.dat", &target) && WriteWindowsFile(target, bytes);
}

std::string Hex(HRESULT hr) { return FormatNarrow("0x%08X", static_cast<uint32_t>(hr)); }

// A trace record as a reader wants it: no message texts travel with it (they stay with the module's
// build), so the message is its source file's identifier and its number.
void PrintTrace(const TraceRecord& r) {
  std::string line = "kivora-host: trace " + TraceLevelName(r.level) + " " +
                     Utf16ToUtf8(GuidToRegistryString(r.messageId)) + " #" + std::to_string(r.number);
  for (size_t i = 0; i < r.args.size(); ++i) line += (i ? ", " : ": ") + r.ArgText(i);
  Say("%s\n", line.c_str());
}

// A trace session on every provider registered by then (the module registers at load).
void EnableTraces(uint8_t level) {
  for (const GUID& provider : CTraceSession::RegisteredProviders()) CTraceSession::Enable(provider, level);
}

// One session of the browser: the feature module bound to the host, one tab opened and closed.
int RunBrowserSession(CModuleSession& session, CSimulatedHost& host, const HostOptions& options,
                      const PageDescription& page, CVaultService* vault, const std::u16string& fillReport) {
  CComPtr<IFeatureModule> module;
  HRESULT hr = session.CreateFeatureModule(module);
  if (hr < 0 || !module) {
    Say("kivora-host: the class factory made no feature module (%s)\n", Hex(hr).c_str());
    return 1;
  }
  Say("kivora-host: feature module created; live objects: %d\n", session.ObjectCount());
  hr = module->Initialize(&host);
  const bool started = SUCCEEDED(hr);
  bool tabFailed = false;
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
      const bool folder = std::filesystem::is_directory(options.analyze);
      const int rc = !service ? 1
                     : folder ? AnalyzeFolder(host, *service, options.browser, options.analyze)
                              : AnalyzePage(host, *service, options.browser, page, options.json, options.submit);
      service.Reset();
      module->Uninitialize();
      return rc;
    }
    if (!options.fillLogin.empty()) {
      const int rc = !service ? 1 : FillLoginPage(host, *service, options.browser, page, options.data, options.fillLogin);
      service.Reset();
      module->Uninitialize();
      return rc;
    }
    service.Reset();
    tabFailed = RunTab(host, *module, options.browser, page, !options.page.empty(),
                       {options.clickToolbar, vault, options.kivoraOff, fillReport,
                        {options.popup, options.clicks, options.popupHtml, options.drag, options.drop},
                        {Utf8ToUtf16(options.signInUser), Utf8ToUtf16(options.signInPassword)},
                        options.pageStatus}) != 0;
    Say("kivora-host: live objects with no tab open: %d\n", session.ObjectCount());
  }
  module->Uninitialize();
  if (started)
    Say("kivora-host: module shut down; form-filler service %s\n",
        host.HasService(IFormFillerService::iid) ? "still registered" : "revoked");
  module.Reset();
  return options.analyze.empty() && !tabFailed ? 0 : 1;  // an analysis ends above when the module ran
}

}  // namespace

int main(int argc, char** argv) {
  const HostOptions defaults = DefaultHostOptions(argc > 0 ? argv[0] : nullptr);
  HostOptions options = defaults;
  std::string error;
  switch (ParseHostOptions(argc, argv, options, &error)) {
    case HostCommand::Help:
      PrintHostHelp(stdout, defaults);
      return 0;
    case HostCommand::Error:
      std::fprintf(stderr, "kivora-host: %s\nTry 'kivora-host --help'.\n", error.c_str());
      return 2;
    case HostCommand::Run: break;
  }
  // A folder is analysed page by page, one JSON line each.
  const bool analyzeFolder = !options.analyze.empty() && std::filesystem::is_directory(options.analyze);
  if (options.json || analyzeFolder) g_say = stderr;
  if (!options.root.empty()) SetPlatformRoot(options.root);
  // The page flow's records are read whether or not every trace is printed.
  const bool printTraces = options.traces;
  CTraceSession::SetListener([printTraces](const TraceRecord& r) {
    if (printTraces) PrintTrace(r);
    ObservePageFlowTrace(r);
  });

  // The page to analyse, else the one tab 1 opens (the login page unless --page names another).
  PageDescription page;
  if (!analyzeFolder && !LoadSamplePage(options.data, !options.analyze.empty() ? options.analyze
                                    : options.page.empty()    ? "login"
                                                              : options.page,
                      page))
    return 1;
  if (!options.pageUrl.empty()) page.url = Utf8ToUtf16(options.pageUrl);

  if (!InstallSimulatedFramework()) {
    std::fprintf(stderr, "kivora-host: cannot install the framework under %s\n", GetPlatformRoot().c_str());
    return 1;
  }
  // The product as its installer left it; the set-up reminder counts from this date.
  if (!RegisterSimulatedInstallation(options.installedDaysAgo.value_or(0)))
    Say("kivora-host: the product's installation could not be registered\n");
  else if (options.installedDaysAgo)
    Say("kivora-host: the product was installed %d days ago\n", *options.installedDaysAgo);
  InstallUiPrinter(g_say, options.ui);
  if (!InstallResourceModule(options.data)) Say("kivora-host: no resource module installed (%s/resources)\n", options.data.c_str());
  if (options.popup.empty()) SetBandClicks(options.clicks);  // with --popup they are the popup's
  SetBandTyping(options.typed);
  if (!InstallRulesFile(options.rules))
    Say("kivora-host: no rules file installed (%s not readable)\n", options.rules.c_str());
  if (!CSettingsStore::Open(CSettingsStore::DefaultFilePath(), &error))
    Say("kivora-host: settings store not kept between runs (%s)\n", error.c_str());
  if (!WriteInstallOptions(options.installOptions)) {
    std::fprintf(stderr, "kivora-host: the install options could not be written\n");
    return 1;
  }
  for (const auto& [name, value] : options.installOptions)
    Say("kivora-host: install option %s = %u\n", name.c_str(), static_cast<unsigned>(value));
  std::u16string fillReport;
  if (!options.fillReport.empty()) {
    std::ifstream in(options.fillReport, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "kivora-host: cannot read the fill report \"%s\"\n", options.fillReport.c_str());
      return 1;
    }
    fillReport = Utf8ToUtf16(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }

  CVaultSession vault;
  if (options.vault) {
    if (!vault.Start(options.data, options.vaultState, &error)) {
      std::fprintf(stderr, "kivora-host: the vault service did not start: %s\n", error.c_str());
      return 1;
    }
    Say("kivora-host: vault service running with the sample vault (%s)\n",
        options.vaultState.empty() ? "logged in" : options.vaultState.c_str());
    if (options.autosave) {
      if (options.vaultState.empty() && SetVaultProfileBool(*vault.Service(), kProfileSaveAutomatically, true))
        Say("kivora-host: the vault saves new logins at once (profile setting %u)\n", kProfileSaveAutomatically);
      else
        Say("kivora-host: the vault's profile setting %u could not be written\n", kProfileSaveAutomatically);
    }
  }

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

  CModuleSession session;
  if (!session.Load(options.module, &error)) {
    std::fprintf(stderr, "kivora-host: cannot load the plug-in module: %s\n", error.c_str());
    return 1;
  }
  Say("kivora-host: module loaded (%s)\n", options.module.c_str());
  EnableTraces(options.traces ? TRACE_LEVEL_VERBOSE : TRACE_LEVEL_INFORMATION);
  CUsageRecords usage;
  usage.Begin();
  int rc = RunBrowserSession(session, *host, options, page, vault.Service(), fillReport);
  usage.Print(g_say);
  PrintStatistics(g_say);
  PrintReminderSchedule(g_say);
  const int32_t left = session.ObjectCount();
  Say("kivora-host: live objects after teardown: %d\n", left);
  CTraceSession::SetListener(nullptr);
  RemoveUiPrinter();
  session.Unload();
  vault.Stop();
  UninstallSimulatedFramework();
  return rc != 0 ? rc : left == 0 ? 0 : 1;
}
