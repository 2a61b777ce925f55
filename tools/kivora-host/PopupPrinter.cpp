#include "tools/kivora-host/PopupPrinter.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/corelib/ResourceFiles.h"
#include "platform/win32/Ole.h"
#include "platform/win32/Format.h"
#include "platform/win32/OleDragDrop.h"
#include "platform/win32/TextConvert.h"

namespace {

// How far the scheduler's clock is advanced after a click or drag before the result is read. Work
// the popup defers for longer than this does not show in the lines of that action.
constexpr uint64_t kClickSettleMs = 1000;

// Ties the short name used on the host's side to the resource address the window reports.
// NameOfPage compares the address exactly, so a renamed page must be changed here as well.
struct PopupKind {
  const char* name;
  const char16_t* page;
};
constexpr PopupKind kPopups[] = {{"main", u"res://kvdPopupKivoraMain.html"},
                                 {"intro", u"res://kvdPopupKivoraIntro.html"},
                                 {"save-login", u"res://kvdPopupSaveLogin.html"},
                                 {"login-list", u"res://kvdPopupLoginListMenu.html"},
                                 {"fill-assistant", u"res://kvdPopupAutofillAssistant.html"}};

// The attributes the plug-in and its pages keep on a popup's elements, printed when present.
constexpr const char16_t* kShownAttributes[] = {
    u"recurrence", u"onlineFunctionality", u"toolbar_uimode", u"logins_uimode", u"dispmode", u"autohide",
    u"location",   u"rtl",                 u"itemcount",      u"selection",     u"screen_mode", u"title"};

std::string Text(std::u16string_view text) { return Utf16ToUtf8(text); }

// Lowers the letters A to Z and leaves other characters as they are, which is enough for the ids,
// types and action names compared here.
std::u16string Lower(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

// What a password box or a card number holds is never printed.
bool IsSecret(const CHtmlMarkupNode& node) {
  // Three marks are tried in turn: the input type, a telling part of the id in any case, and the
  // field name in "tag". The tag has to match whole and in lower case, so a new secret field of
  // the assistant needs its name added at the end.
  const std::u16string* type = node.Attribute(u"type");
  if (type && Lower(*type) == u"password") return true;
  const std::u16string* id = node.Attribute(u"id");
  const std::u16string lower = id ? Lower(*id) : std::u16string();
  if (lower.find(u"password") != std::u16string::npos || lower.find(u"pwd") != std::u16string::npos ||
      lower.find(u"cardnumber") != std::u16string::npos || lower.find(u"card_number") != std::u16string::npos)
    return true;
  // The fill assistant's values name their field in "tag".
  const std::u16string* field = node.Attribute(u"tag");
  return field && (*field == u"ccnumber" || *field == u"bankaccountnumber" || *field == u"bankroutingnumber");
}

bool Hidden(const CHtmlMarkupNode& node) {
  // Climbs from the node to the topmost element, because a template's class stands on its outer
  // element while the nodes inside carry ids of their own. The class is searched for as a part, so
  // further classes beside it do no harm.
  for (const CHtmlMarkupNode* at = &node; at && at->IsElement(); at = at->Parent()) {
    const std::u16string* cls = at->Attribute(u"class");
    if (cls && cls->find(u"kvTemplate") != std::u16string::npos) return true;
  }
  return false;
}

// A number shown with its last four characters only, as the user may see it over a shoulder.
std::u16string MaskedNumber(std::u16string text) {
  // Works from the right and leaves blanks alone without counting them: "1234 5678" becomes "****
  // 5678". A text with four or fewer other characters comes back unchanged.
  size_t kept = 0;
  for (size_t i = text.size(); i-- > 0;) {
    if (text[i] == u' ') continue;
    if (kept < 4) ++kept;
    else text[i] = u'*';
  }
  return text;
}

// The element's own text, without that of children that have an id of their own.
std::u16string OwnText(const CHtmlMarkupNode& node) {
  // Children with an id are left out because PrintPopup gives them a line of their own and their
  // text would otherwise appear twice. A secret child without an id is kept in its parent's text,
  // but masked.
  std::u16string out;
  for (const auto& child : node.Children()) {
    if (child->IsText()) out += child->TextValue();
    else if (child->Attribute(u"id")) continue;
    else if (IsSecret(*child)) out += MaskedNumber(OwnText(*child));
    else out += OwnText(*child);
  }
  // Runs of blanks, tabs and line breaks become one space, and those at either end go, so text
  // that is spread over indented markup prints on one line.
  std::u16string squeezed;
  for (char16_t c : out) {
    const bool space = c == u' ' || c == u'\n' || c == u'\t' || c == u'\r';
    if (space && (squeezed.empty() || squeezed.back() == u' ')) continue;
    squeezed += space ? u' ' : c;
  }
  while (!squeezed.empty() && squeezed.back() == u' ') squeezed.pop_back();
  return squeezed;
}

std::string Rect(const RECT& r) {
  return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + "]";
}

// The answer also steers RunPopupClicks, which compares it with "main" and "fill-assistant" to
// choose what to print again after a click.
const char* NameOfPage(const std::u16string& page) {
  for (const PopupKind& kind : kPopups)
    if (page == kind.page) return kind.name;
  return "unknown";
}

// "(unset)" stands both for a toolbar without the button and for a button without the attribute;
// an attribute that is present but empty prints as empty.
std::string LockedOf(CPageTab& tab) {
  CComPtr<CToolbarElement> button = tab.Toolbar().Element(u"idKivoraButton");
  if (!button || !button->HasAttribute(u"Locked")) return "(unset)";
  return Text(button->Attribute(u"Locked"));
}

// The main popup's page reports its choices as the library's type 1, the search box's input as
// type 4; every other element as a click.
UINT EventTypeOf(const std::string& id) {
  // The ids are compared whole. The caller passes the id of the element that was found, not the
  // text of the click, so an element reached through its action is still sorted by its id.
  static constexpr const char* kChoices[] = {"title_za", "title_az", "mod_date", "recently_used",
                                             "footervault_autofillassistant", "a_launchmainui", "ignore_site_opt",
                                             "ignore_infobar_opt", "report_site_opt", "tagNameSort_az",
                                             "tagNameSort_za"};
  for (const char* choice : kChoices)
    if (id == choice) return 1;
  if (id == "tagsPopup") return 7;  // the tags panel's own event
  return id == "text_search_vault" ? 4 : 0;
}

// The items of a list of the main popup: position, title, user name and whether the vault password
// guards the login. Passwords are never on the page.
void PrintLoginItems(CHtmlPageDocument& document, const char16_t* listId, const char* what) {
  // A missing list prints nothing at all, whereas a list without items prints "none"; the two
  // cases stay apart in the output.
  CHtmlMarkupNode* list = document.Root().FindById(listId);
  if (!list) return;
  size_t count = 0;
  for (const auto& item : list->Children()) {
    const std::u16string* listid = item->Attribute(u"listid");
    // Children without a listid are not logins and do not count, so a list that holds nothing else
    // still reports "none".
    if (!listid) continue;
    ++count;
    std::u16string title, user;
    // Both names come from title attributes, not from the text between the tags. Should an id
    // occur twice within an item, the later one wins.
    item->ForEachElement([&](CHtmlMarkupNode& node) {
      const std::u16string* id = node.Attribute(u"id");
      const std::u16string* value = node.Attribute(u"title");
      if (!id || !value) return;
      if (*id == u"p_login_sitename") title = *value;
      if (*id == u"p_login_usrname") user = *value;
    });
    const std::u16string* secure = item->Attribute(u"secure");
    std::printf("kivora-host:   %s %s: \"%s\" user \"%s\", %s\n", what, Text(*listid).c_str(), Text(title).c_str(),
                Text(user).c_str(), secure && *secure == u"true" ? "asks the vault password" : "not secured");
  }
  if (count == 0) std::printf("kivora-host:   %s: none\n", what);
}

// "(none)" means that the element or its attribute is missing; an attribute with an empty value
// gives an empty text instead.
std::string AttributeText(CHtmlPageDocument& document, const char16_t* id, const char16_t* name) {
  CHtmlMarkupNode* node = document.Root().FindById(id);
  const std::u16string* value = node ? node->Attribute(name) : nullptr;
  return value ? Text(*value) : "(none)";
}

// The n-th element (from 1) whose id is `id`: list items repeat their ids.
CComPtr<CHtmlPageElement> NthElement(CHtmlPageDocument& document, const std::u16string& id, size_t n) {
  // Counts matches in the order ForEachElement visits them. The walk is not broken off after a
  // hit, so the test of `found` comes first in the condition and keeps a later match from
  // replacing the result.
  CHtmlMarkupNode* found = nullptr;
  size_t seen = 0;
  document.Root().ForEachElement([&](CHtmlMarkupNode& node) {
    const std::u16string* own = node.Attribute(u"id");
    if (!found && own && *own == id && ++seen == n) found = &node;
  });
  return found ? document.ElementFor(found) : nullptr;
}

// How --click names the element: its id, with "#N" when an earlier element has the same id.
std::string ClickName(CHtmlPageDocument& document, const CHtmlMarkupNode& target) {
  const std::u16string* id = target.Attribute(u"id");
  if (!id) return "(no id)";
  // The counterpart of NthElement: it counts the same ids in the same walk and notes the count at
  // the target, recognised by its address. The third element of an id prints as "ID#3", the first
  // without a suffix, and either form can be given back as a click.
  size_t seen = 0, position = 0;
  document.Root().ForEachElement([&](CHtmlMarkupNode& node) {
    const std::u16string* own = node.Attribute(u"id");
    if (own && *own == *id && ++seen && &node == &target) position = seen;
  });
  return Text(*id) + (position > 1 ? "#" + std::to_string(position) : "");
}

// An element named by its id, else by the action it carries ("save" is the save button's).
CComPtr<CHtmlPageElement> ElementOrAction(CHtmlPageDocument& document, const std::u16string& id, size_t n) {
  // An id wins over an action of the same name, and `n` counts ids only. When there are fewer than
  // `n` elements with that id, the action search follows, which takes the first match whatever `n`
  // is. It asks for an id as well, since the click event is sent with the element's id.
  if (CComPtr<CHtmlPageElement> element = NthElement(document, id, n)) return element;
  CHtmlMarkupNode* found = nullptr;
  document.Root().ForEachElement([&](CHtmlMarkupNode& node) {
    const std::u16string* action = node.Attribute(u"action");
    if (!found && action && *action == id && node.Attribute(u"id")) found = &node;
  });
  return found ? document.ElementFor(found) : nullptr;
}

// Looks inside `scope` alone. List items repeat their ids, so a search from the document's root
// could answer with another item's title.
std::u16string TitleOf(CHtmlMarkupNode& scope, const char16_t* id) {
  CHtmlMarkupNode* node = scope.FindById(id);
  const std::u16string* title = node ? node->Attribute(u"title") : nullptr;
  return title ? *title : std::u16string();
}

// The search result list: each item's title and user name as the page shows them, the part the
// search matched in brackets.
void PrintSearchResults(CHtmlPageDocument& document) {
  CHtmlMarkupNode* list = document.Root().FindById(u"ul_searchresults_list");
  if (!list) return;
  size_t count = 0;
  for (const auto& item : list->Children()) {
    const std::u16string* listid = item->IsElement() ? item->Attribute(u"listid") : nullptr;
    if (!listid) continue;
    // What follows the first six characters of the listid is the item's number, which the ids of
    // its parts end in: a listid of six characters and then "12" leads to "p_sitename_12". The
    // minimum keeps substr from throwing on a listid shorter than six and yields an empty number
    // there.
    const std::u16string n = listid->substr(std::min<size_t>(6, listid->size()));
    CHtmlMarkupNode* site = item->FindById(u"p_sitename_" + n);
    CHtmlMarkupNode* user = item->FindById(u"p_userid_" + n);
    // Rebuilds the visible text from the direct children: text "my", a bold "ba" and text "nk"
    // give "my[ba]nk". A part that is missing from the item gives an empty text.
    auto marked = [](CHtmlMarkupNode* node) {
      std::u16string out;
      if (!node) return out;
      for (const auto& child : node->Children()) {
        if (child->IsText()) out += child->TextValue();
        else if (child->Tag() == u"b") out += u"[" + child->InnerText() + u"]";
        else out += child->InnerText();
      }
      return out;
    };
    const std::u16string* secure = item->Attribute(u"secure");
    // Searched for within the item, but named by its position in the whole document, because
    // --click counts from the document's start.
    CHtmlMarkupNode* link = item->FindById(u"a_search_login_click");
    std::printf("kivora-host:   search result %s: %s %s (title \"%s\"), %s, details %s\n", Text(*listid).c_str(),
                Text(marked(site)).c_str(), Text(marked(user)).c_str(),
                Text(TitleOf(*item, (u"p_sitename_" + n).c_str())).c_str(),
                secure && *secure == u"true" ? "asks the vault password" : "not secured",
                link ? ClickName(document, *link).c_str() : "(none)");
    ++count;
  }
  if (count == 0) std::printf("kivora-host:   search results: none\n");
}

// The tag view: each tag with its count, then its logins with the ids their links carry.
void PrintTagView(CHtmlPageDocument& document) {
  CHtmlMarkupNode* view = document.Root().FindById(u"tagsviewlist");
  if (!view) return;
  std::u16string order = u"(none)";
  // The order is kept on the container as its "selection" attribute. When several containers have
  // one, the last in the walk is shown.
  document.Root().ForEachElement([&](CHtmlMarkupNode& node) {
    const std::u16string* cls = node.Attribute(u"class");
    if (cls && *cls == u"expandableContainer" && node.Attribute(u"selection")) order = *node.Attribute(u"selection");
  });
  std::printf("kivora-host: tag view: order %s\n", Text(order).c_str());
  size_t tags = 0;
  // The walk covers every depth below the view, so the nesting of the tag items does not matter,
  // but their class attribute has to be exactly this one word.
  view->ForEachElement([&](CHtmlMarkupNode& tag) {
    const std::u16string* cls = tag.Attribute(u"class");
    if (!cls || *cls != u"tagListItem") return;
    ++tags;
    std::u16string name, count;
    tag.ForEachElement([&](CHtmlMarkupNode& node) {
      const std::u16string* part = node.Attribute(u"class");
      if (part && *part == u"tagName") name = node.InnerText();
      if (part && *part == u"tagCount") count = node.InnerText();
    });
    std::printf("kivora-host:   tag %s: \"%s\", %s login(s)\n", Text(*tag.Attribute(u"id")).c_str(), Text(name).c_str(),
                Text(count).c_str());
    // Both attributes are required here; a node with a listid alone is not taken for a login of
    // the tag.
    tag.ForEachElement([&](CHtmlMarkupNode& item) {
      const std::u16string* listid = item.Attribute(u"listid");
      if (!listid || !item.Attribute(u"taggedlistitm")) return;
      std::string details = "(none)";
      item.ForEachElement([&](CHtmlMarkupNode& node) {
        const std::u16string* part = node.Attribute(u"class");
        if (part && *part == u"a_recent_login_details_click") details = ClickName(document, node);
      });
      std::printf("kivora-host:     login %s: \"%s\" user \"%s\", details %s\n", Text(*listid).c_str(),
                  Text(TitleOf(item, u"p_login_sitename")).c_str(), Text(TitleOf(item, u"p_login_usrname")).c_str(),
                  details.c_str());
    });
  });
  if (tags == 0) std::printf("kivora-host:   tags: none\n");
}

// Whether the element holds any text, read in place: a password is never copied out.
bool HoldsText(const CHtmlMarkupNode& node) {
  // Stops at the first text node that is not empty, at any depth. Blanks count as text.
  for (const auto& child : node.Children())
    if (child->IsText() ? !child->TextValue().empty() : HoldsText(*child)) return true;
  return false;
}

// The open details: the item they opened in, the address, the user name, whether a password is
// there (never what it is) and the three settings.
void PrintOpenDetails(CHtmlPageDocument& document) {
  CHtmlMarkupNode* open = document.Root().FindById(u"currentActiveDetailsDiv");
  if (!open) {
    std::printf("kivora-host: login details: none open\n");
    return;
  }
  // The listid and display mode sit two levels above the details block. Another layer of markup
  // between them would turn both into "?" in the output.
  const CHtmlMarkupNode* item = open->Parent() ? open->Parent()->Parent() : nullptr;
  const std::u16string* listid = item ? item->Attribute(u"listid") : nullptr;
  const std::u16string* mode = item ? item->Attribute(u"displaymode") : nullptr;
  CHtmlMarkupNode* password = open->FindById(u"p_password");
  std::printf("kivora-host: login details of %s (display mode %s):\n", listid ? Text(*listid).c_str() : "?",
              mode ? Text(*mode).c_str() : "?");
  std::printf("kivora-host:   address \"%s\", user name \"%s\", password %s\n",
              Text(TitleOf(*open, u"p_url_name")).c_str(), Text(TitleOf(*open, u"p_user_name")).c_str(),
              password && HoldsText(*password) ? "(filled, not shown)" : "(empty)");
  std::string settings;
  for (const auto& [id, what] : {std::pair{u"login_AutoSub_State", "log in automatically"},
                                 std::pair{u"login_Autofill_State", "fill automatically"},
                                 std::pair{u"login_KVS_Pwd_State", "ask for the vault password"}}) {
    CHtmlMarkupNode* box = open->FindById(id);
    // "?" covers a missing box as well as a box without the attribute, so it is not to be read as
    // a setting that is off.
    const std::u16string* checked = box ? box->Attribute(u"checked") : nullptr;
    settings += std::string(settings.empty() ? "" : ", ") + what + " " + (checked ? Text(*checked) : "?");
  }
  std::printf("kivora-host:   %s\n", settings.c_str());
}

// What the main popup shows after a click besides its lists: the search results in search mode,
// the tag view once built, the details once opened.
void PrintMainPopupView(CHtmlPageDocument& document, const std::string& element) {
  // The three tests are independent, so one click can print several views. Search results depend
  // on the mode the page is in now, while the tag view and the details depend on the id that was
  // clicked.
  if (AttributeText(document, u"MainContentArea", u"logins_uimode") == "search") PrintSearchResults(document);
  // rfind with position 0 tests for a beginning, so both tag sort choices match.
  if (element == "tagsPopup" || element.rfind("tagNameSort_", 0) == 0) PrintTagView(document);
  if (element.find("details_click") != std::string::npos || element == "a_search_login_click")
    PrintOpenDetails(document);
}
}  // namespace

// Returns at once when the window has already been refreshed, since the count is not reset here;
// it therefore tells of the first load, not of a later one. The wait is limited by a number of
// turns rather than by time, and false means that the turns ran out.
bool WaitForMainPopupLoad(CSimulatedHost& host, CHtmlPopupWindowStandIn& window) {
  // The popup reads the vault on its worker and refreshes its window once it rendered.
  for (int i = 0; i < 20000000 && window.RefreshCount() == 0; ++i) {
    // Each turn runs the tasks now due on this thread, then gives the processor up so that the
    // popup's worker can get on.
    host.Scheduler().RunDue();
    std::this_thread::yield();
  }
  return window.RefreshCount() > 0;
}

void PrintMainPopupLists(CHtmlPopupWindowStandIn& window) {
  CHtmlPageDocument* document = window.Document();
  if (!document) return;
  // OwnText leaves out nested elements with ids of their own, so the line shows what stands
  // directly in the count element. "?" means that the page has no such element.
  CHtmlMarkupNode* logins = document->Root().FindById(u"loginsCountDiv");
  CHtmlMarkupNode* tags = document->Root().FindById(u"tagsCountDiv");
  std::printf("kivora-host: main popup: %s logins, %s tags, order %s, mode %s\n",
              logins ? Text(OwnText(*logins)).c_str() : "?", tags ? Text(OwnText(*tags)).c_str() : "?",
              AttributeText(*document, u"div_recentlogintitle_container", u"selection").c_str(),
              AttributeText(*document, u"MainContentArea", u"logins_uimode").c_str());
  PrintLoginItems(*document, u"ul_recent_login_list", "login");
  std::printf("kivora-host:   the page's own logins: %s\n",
              AttributeText(*document, u"fill_recent_login_container", u"fill_loginmode").c_str());
  PrintLoginItems(*document, u"ul_fill_login_list", "page login");
  std::printf("kivora-host:   fill assistant offered: %s; ignore state %s, infobar ignore state %s\n",
              AttributeText(*document, u"footervault_autofillassistant", u"formitemtofill").c_str(),
              AttributeText(*document, u"p_ignore_page", u"ignorestate").c_str(),
              AttributeText(*document, u"p_ignore_page", u"ignorestate_infobar").c_str());
}

// The name has to match exactly, including case.
bool KnownPopupName(const std::string& name) {
  return std::any_of(std::begin(kPopups), std::end(kPopups), [&](const PopupKind& k) { return name == k.name; });
}

std::string PopupNames() {
  std::string out;
  for (const PopupKind& kind : kPopups) out += (out.empty() ? "" : ", ") + std::string(kind.name);
  return out;
}

// The window's own data comes first and is printed even when the page failed to load. Then one
// walk of the markup prints the elements with an id and gathers their actions, which follow as a
// block of their own at the end.
void PrintPopup(CHtmlPopupWindowStandIn& window, CPageTab& tab) {
  std::printf("kivora-host: popup %s opened (page %s)\n", NameOfPage(window.Page()), Text(window.Page()).c_str());
  std::printf("kivora-host:   anchor %s, alignment %u, animation %u, instance id %u%s\n", Rect(window.Anchor()).c_str(),
              window.Alignment(), window.Animation(), window.InstanceId(), window.RightToLeft() ? ", right to left" : "");
  std::printf("kivora-host:   placed at %s, %s; toolbar button Locked=%s\n", Rect(window.Placement()).c_str(),
              window.Shown() ? "shown" : "not shown", LockedOf(tab).c_str());
  CHtmlPageDocument* document = window.Document();
  if (!document) {
    std::printf("kivora-host:   the page did not load (%s)\n", window.LoadError().c_str());
    return;
  }
  std::vector<std::string> actions;
  document->Root().ForEachElement([&](CHtmlMarkupNode& node) {
    const std::u16string* id = node.Attribute(u"id");
    // Elements without an id cannot be named in a click, and those of a template are patterns for
    // list items, so neither gets a line or an action.
    if (!id || id->empty() || Hidden(node)) return;
    std::string line;
    for (const char16_t* name : kShownAttributes)
      if (const std::u16string* value = node.Attribute(name)) line += " " + Text(name) + "=\"" + Text(*value) + "\"";
    const std::u16string& tag = node.Tag();
    if (tag == u"input" || tag == u"textarea") {
      const std::u16string* value = node.Attribute(u"value");
      // For a secret box the line tells whether it is filled and nothing more. An ordinary box
      // without a value attribute shows as an empty text.
      const std::string shown = IsSecret(node) ? (value && !value->empty() ? "(filled, not shown)" : "(empty)")
                                               : "\"" + Text(value ? *value : u"") + "\"";
      std::printf("kivora-host:   box %s: %s%s\n", Text(*id).c_str(), shown.c_str(), line.c_str());
    } else {
      // An element the plug-in gave a value shows that value.
      const std::u16string* value = node.Attribute(u"value");
      // The element's text takes precedence over its value attribute. Whichever is used is
      // withheld below if the node is secret.
      const std::u16string text = OwnText(node).empty() && value ? *value : OwnText(node);
      if (!text.empty() || !line.empty())
        std::printf("kivora-host:   %s %s: \"%s\"%s\n", tag == u"body" ? "page" : "text", Text(*id).c_str(),
                    IsSecret(node) && !text.empty() ? "(not shown)" : Text(text).c_str(), line.c_str());
    }
    // Actions that begin with "kvstlb_close", in any case, are marked as closing the popup.
    if (const std::u16string* action = node.Attribute(u"action"))
      actions.push_back(Text(*id) + " (" + Text(*action) + (Lower(*action).rfind(u"kvstlb_close", 0) == 0 ? ", closes" : "") + ")");
  });
  for (const std::string& action : actions) std::printf("kivora-host:   action %s\n", action.c_str());
}

// Runs the clicks in order against the same window, so each one meets the page as the one before
// left it. A click that cannot be carried out prints its reason and the next one is still tried.
void RunPopupClicks(CSimulatedHost& host, CPageTab& tab, CHtmlPopupWindowStandIn& window,
                    const std::vector<std::string>& clicks) {
  for (const std::string& id : clicks) {
    // Both counts are taken before the event, as the closing and any new popup are recognised
    // afterwards by their growth.
    const size_t windows = tab.PopupFactory().Windows().size();
    const size_t closes = window.CloseCount();
    if (!window.Shown() || !window.Document() || !window.Sink()) {
      // Cut at the equals sign: the element has not been looked up yet, so it is not known whether
      // the typed text is a secret.
      std::printf("kivora-host: click %s: the popup is not shown\n", id.substr(0, id.find('=')).c_str());
      continue;
    }
    // "ID=TEXT" types the text into the element first (the search box, a box of the page);
    // "ID#N" is the n-th element of that id (the items of a list share theirs).
    std::string element = id, typed, shownId = id;
    bool typing = false;
    // The first equals sign divides, so "q=a=b" types "a=b" into q. `typing` is kept apart from
    // the text because "q=" is a request to type nothing, which empties the box.
    if (const size_t eq = element.find('='); eq != std::string::npos) {
      typed = element.substr(eq + 1);
      element.resize(eq);
      typing = true;
    }
    size_t nth = 1;
    // A suffix counts as a position when one to six digits follow the last "#"; the limit of 7
    // includes the "#" and keeps stoul within range. "item#12" is the twelfth "item", "item#0" is
    // treated as the first, and "item#x" stays an id as written. The typed text was cut off
    // before, so a "#" in it is not misread.
    if (const size_t hash = element.rfind('#'); hash != std::string::npos && hash + 1 < element.size() &&
                                                element.size() - hash <= 7 &&
                                                element.find_first_not_of("0123456789", hash + 1) == std::string::npos) {
      nth = std::max<size_t>(1, std::stoul(element.substr(hash + 1)));
      element.resize(hash);
    }
    CHtmlPageDocument& document = *window.Document();
    CComPtr<CHtmlPageElement> target = ElementOrAction(document, Utf8ToUtf16(element), nth);
    // What is typed into a password box is never printed.
    if (typing && target && IsSecret(*target->Node())) shownId = element + "=(typed, not shown)";
    if (!target) {
      std::printf("kivora-host: click %s: no such element\n", shownId.c_str());
      continue;
    }
    if (typing) {
      const std::u16string text = Utf8ToUtf16(typed);
      // What the user types into a box is its value; a choice box keeps its options.
      const std::u16string& tag = target->Node()->Tag();
      // An input or textarea gets both text and value, a select or widget the value alone, and any
      // other element the text alone.
      if (tag != u"widget" && tag != u"select") target->SetText(text.c_str());
      if (tag == u"input" || tag == u"textarea" || tag == u"widget" || tag == u"select")
        target->SetAttribute("value", text.c_str());
    }
    BOOL handled = FALSE;
    // Just the number of formats is compared, and a copy over an earlier one can leave it the
    // same. That is why the test below also goes by element names that contain "clpcopy" or
    // "clipboardcopy".
    const size_t clipboard = ClipboardFormats().size();
    // A copy of the id, as the event may change the page and the id is needed again for the views
    // printed afterwards.
    const std::u16string eventId = target->Node()->Attribute(u"id") ? *target->Node()->Attribute(u"id") : u"";
    // Holds its own reference across the call, during which the popup may close.
    CComPtr<IHtmlPopupEventSink> sink = window.Sink();
    sink->OnEvent(target.Get(), target.Get(), eventId.c_str(), EventTypeOf(Text(eventId)), 0, &handled);
    // Lets deferred work run before anything is read; without it the lines below would show the
    // page in the middle of the change.
    host.Scheduler().AdvanceBy(kClickSettleMs);
    std::printf("kivora-host: click %s: %s\n", shownId.c_str(), handled ? "handled by the popup" : "not handled");
    // What was copied is not printed: it may be a password.
    if (ClipboardFormats().size() != clipboard || element.find("clpcopy") != std::string::npos ||
        element.find("clipboardcopy") != std::string::npos)
      std::printf("kivora-host:   the clipboard holds %s\n", ClipboardFormats().empty() ? "nothing" : "the copied text");
    if (window.Shown() && NameOfPage(window.Page()) == std::string("main")) {
      PrintMainPopupLists(window);
      // The document is fetched from the window again rather than taken from the reference above,
      // because the click may have changed what the window shows.
      if (window.Document()) PrintMainPopupView(*window.Document(), Text(eventId));
    }
    // The assistant changes its page in place (docking side, a confirmed section): show it again.
    if (window.Shown() && NameOfPage(window.Page()) == std::string("fill-assistant")) PrintPopup(window, tab);
    // Goes by the number of closes and not by Shown, so a close during this click is noticed
    // whatever state the window is in now.
    if (window.CloseCount() > closes) {
      const auto flags = window.LastCloseFlags();
      std::printf("kivora-host:   the popup closed (flags %d, %d); toolbar button Locked=%s\n", flags.first,
                  flags.second, LockedOf(tab).c_str());
    } else {
      std::printf("kivora-host:   the popup stays open\n");
    }
    const auto& all = tab.PopupFactory().Windows();
    // Windows from the old count onwards are those added during this click.
    for (size_t i = windows; i < all.size(); ++i)
      std::printf("kivora-host:   another popup opened (%s)\n", Text(all[i]->Page()).c_str());
  }
}

// False when the popup has no page, the file cannot be opened or writing fails. An existing file
// of that name is overwritten.
bool WritePopupHtml(const std::string& dir, const std::string& name, CHtmlPopupWindowStandIn& window) {
  CHtmlPageDocument* document = window.Document();
  if (!document) return false;
  std::error_code ec;
  // The error code keeps this call from throwing. It is not looked at, since a folder that could
  // not be made shows up when the file is opened.
  std::filesystem::create_directories(dir, ec);
  std::ofstream out(std::filesystem::path(dir) / (name + ".html"), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  const SIZE size = document->PageSize();
  std::string page = Text(CHtmlPageDocument::SerializeInner(document->Root()));
  // The style sheets come from the resource module; a file on its own carries them inline.
  for (size_t at = page.find("<link"); at != std::string::npos; at = page.find("<link", at + 1)) {
    // Both searches start at the link, so the href found may belong to a later tag; one beyond
    // this tag's end means that the link has no resource address, and it is left as it stands.
    const size_t end = page.find('>', at);
    const size_t href = page.find("href=\"res://", at);
    if (end == std::string::npos || href == std::string::npos || href > end) continue;
    // 12 is the length of the searched text, from "href" through the two slashes, so the name
    // starts right after it and runs to the closing quote.
    const size_t nameStart = href + 12, nameEnd = page.find('"', nameStart);
    std::optional<std::vector<uint8_t>> sheet =
        LoadModuleResource(window.ResourceModule(), Utf8ToUtf16(page.substr(nameStart, nameEnd - nameStart)));
    if (!sheet) continue;
    const std::string style = "<style>" + std::string(sheet->begin(), sheet->end()) + "</style>";
    // `end` is the position of the closing bracket, which has to go too, hence the 1 added to the
    // length.
    page.replace(at, end + 1 - at, style);
    // Moves to the last character of the inserted style. The loop searches on from the next one,
    // so the text of a sheet is not scanned for links.
    at += style.size() - 1;
  }
  out << "<!DOCTYPE html>\n<!-- popup " << name << " " << size.cx << "x" << size.cy << " -->\n" << page << "\n";
  return static_cast<bool>(out);
}

// Plays one drag of an assistant value onto an element of the tab's page, or one broken off with
// Esc. The value and the target are both looked up before any input is scripted, so a wrong name
// ends the run with its reason and leaves no steps behind.
void RunPopupDrag(CSimulatedHost& host, CPageTab& tab, CHtmlPopupWindowStandIn& window, const std::string& field,
                  const std::string& drop) {
  if (!window.Shown() || !window.Sink()) {
    std::printf("kivora-host: drag %s: the popup is not shown\n", field.c_str());
    return;
  }
  // The key is placed between quotes in the selector below. Limiting it to letters, digits, "_"
  // and "-" keeps a quote or bracket from changing what the selector means.
  if (field.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") != std::string::npos) {
    std::printf("kivora-host: drag %s: not a field key\n", field.c_str());
    return;
  }
  CComPtr<IHtmlElement> value;
  window.Document()->QuerySelector(("[action=\"kvstlb_dragndrop\"][tag=\"" + field + "\"]").c_str(), value.Put());
  // The selector answers with the interface, but IsSecret needs the markup node behind it, which
  // the page's own element class gives.
  CComPtr<CHtmlPageElement> valueElement = static_cast<CHtmlPageElement*>(value.Get());
  if (!value) {
    std::printf("kivora-host: drag %s: the assistant shows no such value\n", field.c_str());
    return;
  }
  // With Esc the target stays empty, and the later steps test for that. An element of the page
  // whose id is "Esc" or "esc" cannot be named as a target for this reason.
  const bool cancel = drop == "Esc" || drop == "esc";
  CComPtr<IPageElement> target;
  if (!cancel && (!tab.Document() || FAILED(tab.Document()->GetElementById(Utf8ToUtf16(drop).c_str(), target.Put())) ||
                  !target)) {
    std::printf("kivora-host: drag %s: the page has no element \"%s\"\n", field.c_str(), drop.c_str());
    return;
  }
  // Pressed in the popup, moved across the page, released at the middle of the target.
  RECT popupRect{};
  HWND popupWindow = nullptr;
  window.GetWindowHandle(&popupWindow);
  GetWindowRect(popupWindow, &popupRect);
  LONG tabLeft = 0, tabTop = 0, tabRight = 0, tabBottom = 0;
  tab.GetRect(&tabLeft, &tabTop, &tabRight, &tabBottom);
  POINT release{};
  if (target) {
    LONG left = 0, top = 0, right = 0, bottom = 0;
    target->GetRect(&left, &top, &right, &bottom);
    // The element's rectangle is relative to the tab, so the tab's corner is added to its middle:
    // a tab at (100,50) and an element from (20,10) to (60,30) give (140,70).
    release = {tabLeft + (left + right) / 2, tabTop + (top + bottom) / 2};
  }
  // Ten pixels inside the popup's corner, so the drag begins over the popup and not on its edge.
  const POINT press{popupRect.left + 10, popupRect.top + 10};
  SetCursorPos(press.x, press.y);
  const POINT midway{(press.x + release.x) / 2, (press.y + release.y) / 2};
  // The steps have to be scripted before the event is sent, because the drag it starts takes its
  // input from them. The pointer is first held halfway, then released on the target or stopped by
  // Escape.
  std::vector<DragInput> steps{{DragInput::Hold, midway}};
  steps.push_back(cancel ? DragInput{DragInput::Escape} : DragInput{DragInput::Release, release});
  ScriptDragInput(steps);
  std::u16string text;
  CComPtr<IHtmlString> read;
  // Read for the printed line alone; if it cannot be read, the line shows an empty value and the
  // drag still goes ahead.
  if (value->GetAttribute("text", read.Put()) == S_OK && read && read->GetWideText()) text = read->GetWideText();
  const bool secret = IsSecret(*valueElement->Node());
  if (cancel)
    std::printf("kivora-host: dragging the assistant's %s value (%s), then Esc\n", field.c_str(),
                secret ? "not shown" : Text(text).c_str());
  else
    std::printf("kivora-host: dragging the assistant's %s value (%s) onto the page's \"%s\" at (%d,%d)\n",
                field.c_str(), secret ? "not shown" : Text(text).c_str(), drop.c_str(), static_cast<int>(release.x),
                static_cast<int>(release.y));
  // A log that has not grown after the event means that no drag began, for instance because the
  // popup ignored it.
  const size_t drags = DragLog().size();
  BOOL handled = FALSE;
  window.Sink()->OnEvent(value, value, u"", 1, 0, &handled);
  host.Scheduler().AdvanceBy(kClickSettleMs);  // a deferred write arrives meanwhile
  const std::vector<DragRecord> log = DragLog();
  if (log.size() == drags) {
    std::printf("kivora-host:   no drag started\n");
    return;
  }
  const DragRecord& done = log.back();
  // The result is judged before the effect, as the effect says something about the target only
  // once a drop took place. A drop with no effect means that it was released where the text was
  // not accepted.
  if (done.result == DRAGDROP_S_CANCEL) std::printf("kivora-host:   the drag was cancelled\n");
  else if (done.result != DRAGDROP_S_DROP)
    std::printf("kivora-host:   the drag failed (%s)\n", FormatNarrow("0x%08X", static_cast<uint32_t>(done.result)).c_str());
  else if (done.effect == DROPEFFECT_NONE) std::printf("kivora-host:   dropped where nothing took the text\n");
  else std::printf("kivora-host:   dropped on the tab: the browser inserted the text as a copy\n");
  if (target) {
    // Read back from the page after the settle time, so the line shows what arrived and not what
    // was sent.
    CComBSTR now, type;
    target->GetValue(&now);
    target->GetAttribute(u"type", &type);
    // Either side can make the value secret: a card number dropped into a plain box is hidden, and
    // so is an ordinary text dropped into a password box.
    const bool hidden = secret || WideEqualsIgnoreCase(type.View(), u"password");
    std::printf("kivora-host:   \"%s\" now holds %s\n", drop.c_str(),
                hidden ? "(not shown)" : ("\"" + Text(now.View()) + "\"").c_str());
  }
}

