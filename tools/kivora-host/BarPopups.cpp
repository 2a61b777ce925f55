/*
 * Opens a popup by pressing the bar element that leads to it, then replays clicks inside the popup
 * and prints their effects. A table ties each popup name to the bar section and element it needs;
 * opening stops with a hint when the band shows something else. Time moves on the host's
 * scheduler, so it has to be advanced after a press before the results are read. The click runner
 * expects the popup window to have been opened already and compares the page's action list before
 * and after each click.
 */
#include "tools/kivora-host/BarPopups.h"

#include <cstdio>

#include "platform/page/PageDocument.h"
#include "platform/win32/TextConvert.h"
#include "tools/kivora-host/FillPrinter.h"
#include "tools/kivora-host/PopupPrinter.h"
#include "tools/kivora-host/UiPrinter.h"
#include "tools/kivora-host/VaultLogins.h"

namespace {

constexpr uint64_t kOpenSettleMs = 1000;
// The command of the already-saved bar's options menu that opens the popup.
constexpr UINT kSaveOptionsPopupCommand = 105;

// One row per popup; "how" is the hint printed when the needed bar is not showing.
struct BarOpener {
  const char* popup;
  const char16_t* section;  // the bar that offers the popup
  const char16_t* element;  // what the user presses on it
  const char* how;
};
constexpr BarOpener kOpeners[] = {
    {"save-login", u"AlreadySavedLogin", u"KivoraSaveOptions",
     "a login the vault saved at once (--autosave, --page-status 100 and --sign-in USER PASSWORD on a "
     "site the vault has no login for: --page login --page-url https://www.bank.example/signin)"},
    {"login-list", u"FillForm", u"KivoraLoginListMenuBtn",
     "a rated page of a site the vault has several logins for (--page login --page-url "
     "https://mail.example.com/login --page-status 100)"},
};

// Returns a pointer into the constant table, or null for a name it does not list.
const BarOpener* OpenerOf(const std::string& name) {
  for (const BarOpener& opener : kOpeners)
    if (name == opener.popup) return &opener;
  return nullptr;
}

std::string Text(const std::u16string& text) { return Utf16ToUtf8(text); }

// An element the band does not have counts as hidden; one that is there counts as shown unless its
// "hide" is exactly "yes".
bool ElementShown(CInfobarHost& band, const char16_t* id) {
  CComPtr<CToolbarElement> element = band.Element(id);
  return element && element->Attribute(u"hide") != u"yes";
}

// The fill-form bar marks its login drop-down opened while the list is open.
void PrintLoginMenuState(CInfobarHost& band) {
  CComPtr<CToolbarElement> container = band.Element(u"InfobarContainer");
  const std::u16string state = container ? container->Attribute(u"multiloginmenu") : u"";
  std::printf("kivora-host:   the bar's login menu is %s\n", state.empty() ? "(unset)" : Text(state).c_str());
}

}  // namespace

bool OpenPopupFromBar(CSimulatedHost& host, CPageTab& tab, const std::string& name) {
  const BarOpener* opener = OpenerOf(name);
  if (!opener) return false;
  CInfobarHost& band = tab.Infobar();
  const std::u16string shown =
      band.Visible() && band.Element(u"InfobarContainer") ? band.Element(u"InfobarContainer")->Attribute(u"type") : u"";
  // Both must hold: the right section is up, and the element in it is not hidden. An invisible
  // band gives an empty section, which matches no row and prints as "no bar".
  if (shown != opener->section || !ElementShown(band, opener->element)) {
    std::printf("kivora-host: the %s popup opens from the %s bar, which needs %s; the band shows %s\n", name.c_str(),
                Text(opener->section).c_str(), opener->how, shown.empty() ? "no bar" : Text(shown).c_str());
    return false;
  }
  if (name == "save-login") {
    std::printf("kivora-host: opening the save-login popup from the %s bar's %s menu (command %u)\n",
                Text(opener->section).c_str(), Text(opener->element).c_str(), kSaveOptionsPopupCommand);
    // The choice is handed over before the click, because it applies to the next menu and the
    // click is what brings that menu up.
    ChooseInNextMenu(kSaveOptionsPopupCommand);
  } else {
    std::printf("kivora-host: opening the login list from the %s bar's %s\n", Text(opener->section).c_str(),
                Text(opener->element).c_str());
  }
  const HRESULT hr = band.Click(opener->element);
  // The clock is advanced even when the click failed, so the state printed below is a settled one
  // in both cases.
  host.Scheduler().AdvanceBy(kOpenSettleMs);
  if (FAILED(hr)) std::printf("kivora-host: the bar refused the click on %s\n", Text(opener->element).c_str());
  if (name == "login-list") PrintLoginMenuState(band);
  return SUCCEEDED(hr);
}

void RunBarPopupClicks(CSimulatedHost& host, CPageTab& tab, CHtmlPopupWindowStandIn& window, const std::string& name,
                       CVaultService* vault, const std::vector<std::string>& clicks) {
  for (const std::string& click : clicks) {
    CPageDocument* page = tab.Document();
    // Marks where this click's actions begin: with 4 before and 7 after, only those at index 4 to
    // 6 are printed.
    const size_t actions = page ? page->Actions().size() : 0;
    // Read before the click, which may itself close the popup; a click made when the popup was
    // already closed gets no follow-up.
    const bool wasShown = window.Shown();
    // Passes one click at a time so that its effects can be told apart from those of the next.
    RunPopupClicks(host, tab, window, {click});
    // Typing into a box of the popup decides nothing yet.
    if (!wasShown || click.find('=') != std::string::npos) continue;
    if (name == "save-login") {
      CInfobarHost& band = tab.Infobar();
      std::printf("kivora-host:   the band %s\n",
                  band.Visible() && band.Element(u"InfobarContainer")
                      ? ("shows " + Text(band.Element(u"InfobarContainer")->Attribute(u"type"))).c_str()
                      : "shows no bar");
      if (vault && page) PrintSiteLogins(*vault, page->Url());
    } else if (name == "login-list" && page) {
      PrintLoginMenuState(tab.Infobar());
      if (page->Actions().size() == actions) {
        std::printf("kivora-host:   the page's login form was not filled\n");
      } else {
        std::printf("kivora-host: what the fill did to the page:\n");
        PrintPageActions(*page, actions);
      }
    }
  }
}
