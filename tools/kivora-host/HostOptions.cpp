/*
 * Turns the simulator's command line into a HostOptions and prints the help. DefaultHostOptions
 * supplies the paths derived from the binary's own place and the default browser; ParseHostOptions
 * then writes the arguments over them in one pass from left to right. Only after that pass does it
 * check which options need each other, so their order on the command line does not matter. The
 * help text is a printf format that PrintHostHelp fills with the sample pages found on disk, the
 * popup names and the defaults, so it shows the paths this build would really use.
 */
#include "tools/kivora-host/HostOptions.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

#include "platform/host/BrowserHostInfo.h"

namespace {

// The names --browser accepts, and the same names BrowserName gives back. A browser added here
// must also go into the help text and the error message of --browser, which spell the list out.
const std::map<std::string, UINT> kBrowsers = {
    {"ie", BROWSER_TYPE_IE}, {"firefox", BROWSER_TYPE_FIREFOX}, {"chrome", BROWSER_TYPE_CHROME},
    {"safari", BROWSER_TYPE_SAFARI}};

// This is a printf format, not plain text: a literal percent sign is written twice, as in
// %%APPDATA%%. Its six %s are filled by position in PrintHostHelp: sample pages, popup names, data
// folder, rules file, module, root. Moving a paragraph that holds one means moving its argument
// too.
constexpr const char* kHelp =
    "usage: kivora-host [OPTIONS]\n"
    "       kivora-host analyze PAGE [--json] [--submit] [OPTIONS]\n"
    "\n"
    "Plays the browser framework: installs the simulated framework and the compiled rules file on a\n"
    "simulated machine, loads the plug-in module, starts it for a browser, opens tab 1 on a sample\n"
    "page, closes it and says what the module did.\n"
    "With analyze, runs one detection of PAGE through the module's engine instead and prints the\n"
    "forms found, with their rectangles, inputs and label texts.\n"
    "\n"
    "PAGE is a page description file (.json) or the name of a sample page of the data folder:\n"
    "  %s\n"
    "or a folder: every page description in it is analysed by the one module, one JSON line per\n"
    "page on stdout (its file name as \"page\"; a page that cannot be read gets an \"error\").\n"
    "\n"
    "options:\n"
    "  --browser ie|firefox|chrome|safari\n"
    "                  the browser the host plays (default: chrome; ie with analyze, since Chrome\n"
    "                  pages are analysed from the companion extension's reply)\n"
    "  --page PAGE     the page tab 1 opens (default: login); printed as the tab shows it\n"
    "  --page-url URL  tab 1 opens its page at URL instead of the page's own address (the sample\n"
    "                  login page as the sign-in page of another site)\n"
    "  --trace         print the module's trace records as they are written: level, message id and\n"
    "                  number, and the arguments\n"
    "  --json          with analyze: the result as JSON on stdout, the simulator's own lines on stderr\n"
    "  --submit        with analyze: every form watches for its submission; sample text is typed into\n"
    "                  its login fields and Enter pressed in its password field; the records printed\n"
    "  --sign-in USER PASSWORD\n"
    "                  tab 1 signs in on its page: types USER and PASSWORD, clicks the submit button,\n"
    "                  and says which save offer followed (the password is never printed)\n"
    "  --vault         run the vault service with the sample vault (DIR/sample-vault.json), logged in\n"
    "  --autosave      the user chose before that new logins are saved at once (implies --vault): a\n"
    "                  sign-in on a site the vault has no login for is saved and the already-saved\n"
    "                  bar shows\n"
    "  --vault-state loggedout|locked\n"
    "                  leave the sample vault logged out or locked (implies --vault)\n"
    "  --page-status CODE[:SUB]\n"
    "                  the framework's safety rating of tab 1's page (700, unrated, when not given)\n"
    "  --click-toolbar ID\n"
    "                  click that toolbar element (idKivoraButton, idKivoraAssistButton) once the page\n"
    "                  settled, and say what followed\n"
    "  --kivora-off    with --click-toolbar: the user switches Kivora off (\"KivoraOnOff\") first;\n"
    "                  kept in the settings store\n"
    "  --installed-days-ago N\n"
    "                  the machine had the product installed N days ago (default: today); from\n"
    "                  day 2 on, the set-up reminder counts its checks and shows the intro popup\n"
    "  --install-option NAME=VALUE\n"
    "                  write the DWORD NAME (ZUZLoggingLevel, ZUZMaxLoginInfo, ZUZMaxCardInfo,\n"
    "                  ZUZMaxFillInfo ...) under Dynamic\\KPX\\Settings\\InstOps before the module\n"
    "                  loads (again for the next); the statistics the plug-in keeps are printed\n"
    "  --fill-report FILE\n"
    "                  with --browser chrome: once the page completed, the companion extension sends\n"
    "                  FILE's text (a JSON fill report) as its message\n"
    "  --fill-login USER\n"
    "                  fill the page's login form through the module's fill engine with the sample\n"
    "                  vault's login of USER, and say what the fill did to the page (a password\n"
    "                  shows as a mask)\n"
    "  --menu-choose COMMAND\n"
    "                  choose that command in the next menu the plug-in tracks (again for the next)\n"
    "  --answer yes|no|ok|cancel|retry|try-again|continue\n"
    "                  press that button of the next message box (again for the next); without these\n"
    "                  a menu is dismissed and a box closed unanswered\n"
    "  --type ID TEXT  type TEXT into that box of the infobar before each --click\n"
    "  --click ID      click that element of the infobar once the bar shows (again for the next);\n"
    "                  with --popup, or when the intro popup opened on its own, that element of\n"
    "                  the popup (or the one carrying that action); ID=TEXT types TEXT into it\n"
    "                  first, ID#N is the N-th element of that id\n"
    "  --popup NAME    open that popup the way its caller opens it (%s) once the page\n"
    "                  settled, and say what it shows and offers (passwords and card numbers masked);\n"
    "                  save-login from the already-saved bar (see --autosave), login-list from the\n"
    "                  fill-form bar of a page with several logins\n"
    "  --drag FIELD    with --popup fill-assistant: drag the value of that field (city, fname ...)\n"
    "                  out of the assistant, released over the element that --drop names\n"
    "  --drop ID       the page element the dragged value is released over (Esc: the drag is\n"
    "                  cancelled); says what the drop did to it and what was counted\n"
    "  --popup-html DIR\n"
    "                  with --popup: write the page the popup shows to DIR/NAME.html\n"
    "  --data DIR      the bundled data: sample pages in DIR/pages, the resource pages and strings\n"
    "                  in DIR/resources (default: %s)\n"
    "  --rules FILE    the compiled rules file installed as %%APPDATA%%\\KPX\\FormData.dat\n"
    "                  (default: %s)\n"
    "  --module PATH   the plug-in module to load (default: %s)\n"
    "  --root DIR      the simulated machine's folder, kept between runs (default: %s)\n"
    "  -h, --help      print this help and exit\n"
    "\n"
    "Exit status: 0 when the module ran and let every object go, 1 when a step failed, 2 for a bad\n"
    "command line.\n";

// Lists the pages by file name without the extension, which is the form the help offers for PAGE:
// login.json and search.json give "login, search".
std::string SampleNames(const std::string& data) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code given, a folder that cannot be opened yields an iterator already at its
  // end, so the help still prints, with the "none found" text in place of the names.
  for (const auto& entry : std::filesystem::directory_iterator(data + "/pages", ec))
    if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
  // A directory is read in no particular order; sorting keeps the help the same from run to run.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out.empty() ? "none found in " + data + "/pages" : out;
}

}  // namespace

// The pointer returned belongs to a key of the constant map or to a literal, so the caller may
// keep it and must not free it.
const char* BrowserName(UINT type) {
  // A search by value, since the map is keyed by name; with four entries a second map would gain
  // nothing.
  for (const auto& [name, value] : kBrowsers)
    if (value == type) return name.c_str();
  return "unknown";
}

// Sets only the three paths and the browser. The root stays empty, which stands for the platform's
// default folder, and the other options keep their initial values.
HostOptions DefaultHostOptions(const char* argv0) {
  // The binary is tools/kivora-host/kivora-host of its build tree, wherever it is run from.
  std::error_code ec;
  // The link names the running binary itself, so the result does not depend on the working folder
  // or on how the program was called.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Where the link cannot be read, the path is built from argv[0] and the current folder instead,
  // and then the folder it is started from does matter.
  if (ec || self.empty()) self = std::filesystem::absolute(argv0 ? argv0 : "kivora-host", ec);
  // Two levels up from the binary's folder: /b/tools/kivora-host/kivora-host has the parent
  // /b/tools/kivora-host, and the build tree is /b, so the data folder becomes /b/data. The path
  // is shortened as text only, with no look at the disk.
  const std::filesystem::path build = (self.parent_path() / ".." / "..").lexically_normal();
  HostOptions o;
  o.data = (build / "data").lexically_normal().string();
  o.rules = (build / "data" / "FormData.dat").lexically_normal().string();
  o.module = (build / "plugin" / "libzuKivoraPlugin.so").lexically_normal().string();
  // Kept for a tab session; ParseHostOptions changes it to IE for analyze when no --browser was
  // given.
  o.browser = BROWSER_TYPE_CHROME;
  return o;
}

namespace {
// Accepts plain decimal digits that fit 32 bits, with no sign, space or hex prefix. `value` is
// written on success only.
bool ParseNumber(const std::string& text, UINT& value) {
  // Ten digits are enough for 4294967295, the largest value. With the length and the characters
  // checked first, std::stoull has no reason to throw on the next line.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long parsed = std::stoull(text);
  // Ten digits can still be too many: 4294967296 passes the check above and is refused here
  // instead of wrapping to 0 in the cast.
  if (parsed > 0xFFFFFFFFull) return false;
  value = static_cast<UINT>(parsed);
  return true;
}
// Reads CODE or CODE:SUB. "700" gives (700, 0) and "700:3" gives (700, 3), while "700:" and
// "700:1:2" are refused because what follows the first colon is not a number. The options are left
// as they were on failure.
bool ParsePageStatus(const std::string& text, HostOptions& o) {
  const size_t colon = text.find(':');
  UINT code = 0, sub = 0;
  // Without a colon the position is npos, and substr(0, npos) is the whole text.
  if (!ParseNumber(text.substr(0, colon), code)) return false;
  if (colon != std::string::npos && !ParseNumber(text.substr(colon + 1), sub)) return false;
  o.pageStatus = {code, sub};
  return true;
}
}  // namespace

// `o` is written while the arguments are read, so after Help or Error it may hold part of the
// command line and is not meant to be run. `error` is written without a null check and must point
// to a string.
HostCommand ParseHostOptions(int argc, char** argv, HostOptions& o, std::string* error) {
  // The default browser is already Chrome, so the value alone cannot tell an explicit "--browser
  // chrome" from no option at all; analyze needs that difference at the end.
  bool browserGiven = false;
  // The options whose value is stored as it stands, each with the field it goes to. The pointers
  // lead into the caller's `o`, which is why the table is built anew for each call. A new option
  // of this kind needs only a line here and one in the help.
  const std::map<std::string, std::string*> withValue = {{"--data", &o.data},     {"--module", &o.module},
                                                          {"--root", &o.root},     {"--page", &o.page}, {"--page-url", &o.pageUrl},
                                                          {"--rules", &o.rules},   {"--click-toolbar", &o.clickToolbar},
                                                          {"--fill-report", &o.fillReport},
                                                          {"--fill-login", &o.fillLogin},
                                                          {"--popup-html", &o.popupHtml}};
  // argv[0] is the program's name. A branch that takes a value moves `i` onto the last argument it
  // used, and the loop's own step then goes on to the next option.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Help ends the parsing at once: a mistake further right goes unreported, one further left has
    // already returned Error.
    if (a == "-h" || a == "--help") return HostCommand::Help;
    if (auto it = withValue.find(a); it != withValue.end()) {
      // An empty value counts as a missing one. A value that starts with a dash is taken, so
      // "--page --json" asks for a page called "--json".
      if (i + 1 >= argc || std::string(argv[i + 1]).empty()) {
        *error = a + " needs a value";
        return HostCommand::Error;
      }
      *it->second = argv[++i];
    } else if (a == "--browser") {
      // The bound is tested first, here and in the branches below, because argv[argc] is a null
      // pointer that must not become a string.
      if (i + 1 >= argc || !kBrowsers.count(argv[i + 1])) {
        *error = "--browser needs one of ie, firefox, chrome, safari" +
                 (i + 1 < argc ? std::string(" (not \"") + argv[i + 1] + "\")" : std::string());
        return HostCommand::Error;
      }
      o.browser = kBrowsers.at(argv[++i]);
      browserGiven = true;
    } else if (a == "--trace" || a == "--traces") {
      o.traces = true;
    } else if (a == "--install-option") {
      // ParseInstallOption gets the whole list, so that the option can be given several times.
      if (i + 1 >= argc || !ParseInstallOption(argv[i + 1], o.installOptions)) {
        *error = "--install-option needs NAME=VALUE with a 32-bit unsigned number";
        return HostCommand::Error;
      }
      ++i;
    } else if (a == "--installed-days-ago") {
      // A missing argument is treated as an empty one, and one test below reports both.
      const std::string value = i + 1 < argc ? argv[i + 1] : "";
      char* end = nullptr;
      // strtol leaves `end` at the first character it did not use. For an empty value it is not
      // called and `end` stays null, so the test below must look at value.empty() before it reads
      // *end.
      const long days = value.empty() ? 0 : std::strtol(value.c_str(), &end, 10);
      // "12x" stops at the x and is refused, and so is "abc", which stops at its first letter. A
      // number too large for a long comes back as the largest long and falls outside the range,
      // which also keeps the cast to int exact. Negative days down to -36500 are accepted.
      if (value.empty() || *end != '\0' || days < -36500 || days > 36500) {
        *error = "--installed-days-ago needs a number of days";
        return HostCommand::Error;
      }
      o.installedDaysAgo = static_cast<int>(days);
      ++i;
    } else if (a == "--kivora-off") {
      o.kivoraOff = true;
    } else if (a == "--vault") {
      o.vault = true;
    } else if (a == "--autosave") {
      // Saving at once needs a vault to save into, so the option switches the vault service on as
      // well.
      o.autosave = o.vault = true;
    } else if (a == "--vault-state") {
      // Only the two states other than logged in can be named; logged in is the empty string, the
      // field's initial value.
      const std::string value = i + 1 < argc ? argv[i + 1] : "";
      if (value != "loggedout" && value != "locked") {
        *error = "--vault-state needs one of loggedout, locked" +
                 (i + 1 < argc ? " (not \"" + value + "\")" : std::string());
        return HostCommand::Error;
      }
      o.vaultState = argv[++i];
      o.vault = true;
    } else if (a == "--page-status") {
      if (i + 1 >= argc || !ParsePageStatus(argv[i + 1], o)) {
        *error = "--page-status needs CODE or CODE:SUB with 32-bit unsigned numbers";
        return HostCommand::Error;
      }
      ++i;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--sign-in") {
      // Both values are taken as they stand, so a password may start with a dash.
      if (i + 2 >= argc) {
        *error = "--sign-in needs a user name and a password";
        return HostCommand::Error;
      }
      o.signInUser = argv[++i];
      o.signInPassword = argv[++i];
    } else if (a == "--submit") {
      o.submit = true;
    } else if (a == "--menu-choose" || a == "--answer") {
      // The option's name is still at argv[i] when ParseUiOption gets the index, and one call
      // serves both options; this branch does not move `i` itself.
      if (!ParseUiOption(argc, argv, i, o.ui)) {
        *error = a == "--menu-choose" ? "--menu-choose needs a command number"
                                      : "--answer needs one of yes, no, ok, cancel, retry, try-again, continue";
        return HostCommand::Error;
      }
    } else if (a == "--type") {
      // The id must be there and must not look like an option, which catches a forgotten id as in
      // "--type --click x". The text may be anything, even empty or starting with a dash.
      if (i + 2 >= argc || argv[i + 1][0] == '-' || argv[i + 1][0] == '\0') {
        *error = "--type needs an element id and a text";
        return HostCommand::Error;
      }
      // Kept as a list in the order given, so several boxes can be filled.
      o.typed.emplace_back(argv[i + 1], argv[i + 2]);
      i += 2;
    } else if (a == "--click") {
      // An empty argument is a string whose first character is the terminator, so reading
      // character 0 is fine once the bound is checked.
      if (i + 1 >= argc || argv[i + 1][0] == '-' || argv[i + 1][0] == '\0') {
        *error = "--click needs an element id";
        return HostCommand::Error;
      }
      o.clicks.push_back(argv[++i]);
    } else if (a == "--drag" || a == "--drop") {
      // One branch for both options; the name picks the message and the field. A repeated --drag
      // replaces the earlier value, where --click would add to its list.
      if (i + 1 >= argc || argv[i + 1][0] == '-' || argv[i + 1][0] == '\0') {
        *error = a == "--drag" ? "--drag needs a field key" : "--drop needs an element id or Esc";
        return HostCommand::Error;
      }
      (a == "--drag" ? o.drag : o.drop) = argv[++i];
    } else if (a == "--popup") {
      // The name is checked here, so a typing error is a command-line error before anything is
      // loaded or started.
      if (i + 1 >= argc || !KnownPopupName(argv[i + 1])) {
        *error = "--popup needs one of " + PopupNames() +
                 (i + 1 < argc ? std::string(" (not \"") + argv[i + 1] + "\")" : std::string());
        return HostCommand::Error;
      }
      o.popup = argv[++i];
    } else if (a == "analyze") {
      if (i + 1 >= argc || argv[i + 1][0] == '-' || argv[i + 1][0] == '\0') {
        *error = "analyze needs a page";
        return HostCommand::Error;
      }
      o.analyze = argv[++i];
    } else {
      *error = "unknown argument \"" + a + "\"";
      return HostCommand::Error;
    }
  }
  // Checked after the loop, so --browser may come before or after it. With DefaultHostOptions the
  // browser is Chrome already, and --fill-report works without --browser.
  if (!o.fillReport.empty() && o.browser != BROWSER_TYPE_CHROME) {
    *error = "--fill-report goes with --browser chrome";
    return HostCommand::Error;
  }
  if (!o.popupHtml.empty() && o.popup.empty()) {
    *error = "--popup-html goes with --popup";
    return HostCommand::Error;
  }
  // Either neither option is given, or both are and the popup is fill-assistant: --drag alone,
  // --drop alone and both with another popup are all refused.
  if ((!o.drag.empty() || !o.drop.empty()) && (o.popup != "fill-assistant" || o.drag.empty() || o.drop.empty())) {
    *error = "--drag and --drop go together, with --popup fill-assistant";
    return HostCommand::Error;
  }
  // The main popup opens from the toolbar over a vault that is logged in.
  if (o.popup == "main") o.vault = true;
  // JSON output exists only for a detection; a tab session prints plain text.
  if (o.json && o.analyze.empty()) {
    *error = "--json goes with analyze";
    return HostCommand::Error;
  }
  // Chrome pages are analysed from the extension's reply; a page walk is what the other browsers do.
  if (!o.analyze.empty() && !browserGiven) o.browser = BROWSER_TYPE_IE;
  return HostCommand::Run;
}

// Takes the defaults, not the parsed options, so the paths shown are those used when an option is
// left out.
void PrintHostHelp(FILE* out, const HostOptions& defaults) {
  // An empty root is explained in words, because the folder is then chosen by the platform from
  // the environment.
  const std::string root = defaults.root.empty() ? "$KIVORA_ROOT, else\n                  $XDG_DATA_HOME/kivora-platform "
                                                     "or ~/.local/share/kivora-platform"
                                                   : defaults.root;
  // The arguments must follow the order of the %s in kHelp. The temporary strings live until the
  // call has returned, so their c_str() pointers stay valid for it.
  std::fprintf(out, kHelp, SampleNames(defaults.data).c_str(), PopupNames().c_str(), defaults.data.c_str(), defaults.rules.c_str(),
               defaults.module.c_str(), root.c_str());
}
