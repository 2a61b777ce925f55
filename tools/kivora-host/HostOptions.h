// The simulator's command line: what to run, and where the module, the rules file and the sample
// pages are. By default all three come from the build tree the simulator belongs to, found from
// the simulator's own file, so that it runs the same from any folder.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/WinTypes.h"
#include "tools/kivora-host/StatisticsPrinter.h"
#include "tools/kivora-host/PopupPrinter.h"
#include "tools/kivora-host/UiPrinter.h"

struct HostOptions {
  std::string data;    // the bundled data: sample pages under data/pages
  std::string module;  // the plug-in module
  std::string root;    // the simulated machine's folder; the platform's default when empty
  std::string page;    // a page to open in tab 1 and print as the tab shows it
  std::string pageUrl;  // the address tab 1 opens its page at, instead of the page's own
  std::string rules;   // the compiled rules file installed as %APPDATA%\KPX\FormData.dat
  UINT browser = 0;    // BROWSER_TYPE_*
  bool traces = false;
  std::string analyze;  // a sample page to run one detection on, instead of a tab session
  bool json = false;
  bool submit = false;  // with analyze: watch the forms, then type and press Enter
  UiAnswers ui;  // what the user does with the menus and message boxes
  std::vector<std::string> clicks;  // the infobar's elements the user clicks, in order
  std::vector<std::pair<std::string, std::string>> typed;  // band boxes and what the user types into them
  bool vault = false;       // run the vault service with the sample vault
  std::optional<std::pair<UINT, UINT>> pageStatus;  // the page's rating (code, sub-status code)
  std::string vaultState;   // "" logged in, "loggedout" or "locked": how the seeded vault is left
  std::string clickToolbar;  // a toolbar element tab 1 clicks once the page settled
  bool kivoraOff = false;    // the user switched the plug-in off ("KivoraOnOff" false)
  bool autosave = false;     // the vault saves new logins at once (the user said so before)
  InstallOptions installOptions;  // DWORDs written under the install options before the module loads
  std::string fillReport;         // Chrome: a file whose text the extension sends as its fill report
  std::string fillLogin;          // a user of the sample vault whose login fills the page's login form
  std::string popup;         // a popup to open through its caller's way of opening it
  std::string popupHtml;     // where the popup's page is written
  std::string drag;          // the fill assistant's value (by field key) dragged into the page
  std::string drop;          // the page element it is released over
  std::string signInUser;    // --sign-in: what the user types on the page (empty: no sign-in)
  std::string signInPassword;
  std::optional<int> installedDaysAgo;  // when the simulated machine had the product installed
};

enum class HostCommand { Run, Help, Error };

// The defaults: module, rules file and data of the build tree the simulator's binary lies in.
HostOptions DefaultHostOptions(const char* argv0);
// Sets what the arguments give over `options`. On Error `error` names the argument at fault.
HostCommand ParseHostOptions(int argc, char** argv, HostOptions& options, std::string* error);
void PrintHostHelp(FILE* out, const HostOptions& defaults);
const char* BrowserName(UINT type);
