// What the simulator shows of the plug-in's popups (--popup NAME): the popup opened through the
// way its caller opens it, then its page in plain words (texts, the attributes the plug-in keeps,
// the actions it offers; passwords and card numbers masked), the clicks the user makes in it
// (--click) and what followed, and the page written out (--popup-html DIR).
#pragma once

#include <string>
#include <vector>

#include "platform/host/PageTab.h"
#include "platform/host/PluginHost.h"

struct PopupRequest {
  std::string name;                 // main, intro, save-login, login-list, fill-assistant
  std::vector<std::string> clicks;  // elements of the popup to click, in order
  std::string htmlDir;              // where the shown page is written, or none
  std::string drag;                 // the fill assistant's field whose value is dragged, or none
  std::string drop;                 // the page element it is released over ("Esc": cancelled)
};

// The popup names and the page each one shows; false for a name not among them.
bool KnownPopupName(const std::string& name);
std::string PopupNames();

// Prints a popup window the plug-in made: its page, anchor, placement and what the page shows.
void PrintPopup(CHtmlPopupWindowStandIn& window, CPageTab& tab);
// Clicks each element in the popup, lets the plug-in act and says what followed.
void RunPopupClicks(CSimulatedHost& host, CPageTab& tab, CHtmlPopupWindowStandIn& window,
                    const std::vector<std::string>& clicks);
// Drags the fill assistant's value of the field out of the popup and releases it over the page
// element (or presses Esc), then says what the drop did to the element.
void RunPopupDrag(CSimulatedHost& host, CPageTab& tab, CHtmlPopupWindowStandIn& window, const std::string& field,
                  const std::string& drop);
// The main popup's load has rendered (bounded wait); false when it did not.
bool WaitForMainPopupLoad(CSimulatedHost& host, CHtmlPopupWindowStandIn& window);
// Its counts, its logins in the shown order, the page's own logins, footer and ignore states.
void PrintMainPopupLists(CHtmlPopupWindowStandIn& window);
// DIR/NAME.html with the page as the popup shows it; false when it cannot be written.
bool WritePopupHtml(const std::string& dir, const std::string& name, CHtmlPopupWindowStandIn& window);
