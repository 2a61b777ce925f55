/*
 * Prints the infobar as a user would see it and replays typing and clicks on it. The clicks and
 * texts are stored in process-wide lists by the setters, which therefore have to run before
 * RunBandClicks. For each click the texts are typed, the element is pressed, the scheduler is
 * advanced and the bar is printed again. What gets printed is decided by walking the markup and
 * testing "hide", "class" and "section" on an element and the elements around it.
 */
#include "tools/kivora-host/BarPrinter.h"

#include <cstdio>

#include "platform/corelib/FrameworkPathMacros.h"
#include "platform/corelib/ResourceFiles.h"
#include "platform/win32/TextConvert.h"
#include "tools/kivora-host/VaultLogins.h"

namespace {

// Long enough for a hide (250 ms) and a replacement bar (100 ms) to happen.
constexpr uint64_t kClickSettleMs = 1000;

// Built on first use and kept for the whole run; SetBandClicks replaces the content and
// RunBandClicks reads it.
std::vector<std::string>& Clicks() {
  static std::vector<std::string> clicks;
  return clicks;
}

std::vector<std::pair<std::string, std::string>>& Typing() {
  static std::vector<std::pair<std::string, std::string>> typed;
  return typed;
}

std::string Text(const std::u16string& text) { return Utf16ToUtf8(text); }

// A missing attribute and an empty one look the same here; callers that must tell them apart ask
// the node directly.
std::u16string AttributeOf(const CHtmlMarkupNode& node, std::u16string_view name) {
  const std::u16string* value = node.Attribute(name);
  return value ? *value : std::u16string();
}

// Tells whether the space-separated "section" list names the type as a whole word. An element
// without the attribute belongs to every section.
bool SectionShows(const CHtmlMarkupNode& node, const std::u16string& type) {
  const std::u16string* list = node.Attribute(u"section");
  if (!list) return true;
  for (size_t start = 0; start <= list->size();) {
    // The last word has no space after it, so the end is clamped to the list's size. For "FillForm
    // AlreadySavedLogin" the words span 0 to 8 and 9 to 26; start then becomes 27 and the loop
    // ends.
    const size_t end = std::min(list->find(u' ', start), list->size());
    if (list->compare(start, end - start, type) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Shown: not hidden by its own "hide" or by an enclosing element's, and in the shown section.
bool Shown(const CHtmlMarkupNode& node, const std::u16string& type) {
  // Climbs from the element to the root, so one hidden, template or wrong-section ancestor is
  // enough to hide everything below it.
  for (const CHtmlMarkupNode* at = &node; at && at->IsElement(); at = at->Parent())
    if (AttributeOf(*at, u"hide") == u"yes" || AttributeOf(*at, u"class") == u"template" || !SectionShows(*at, type))
      return false;
  return true;
}

const CHtmlMarkupNode* SectionOf(CHtmlMarkupNode& document, const std::u16string& type) {
  const CHtmlMarkupNode* found = nullptr;
  document.ForEachElement([&](CHtmlMarkupNode& element) {
    // The attribute must be present, because SectionShows also says yes to elements without one.
    // The walk goes on after a hit, so the test on found keeps the first.
    if (!found && element.Attribute(u"section") && SectionShows(element, type)) found = &element;
  });
  return found;
}

void PrintControl(CHtmlMarkupNode& element) {
  const std::u16string& tag = element.Tag();
  const std::string id = Text(AttributeOf(element, u"id"));
  if (tag == u"input" || tag == u"textbox") {
    // What a password box holds is never printed.
    if (AttributeOf(element, u"type") == u"password") {
      std::printf("kivora-host:   password box %s%s\n", id.c_str(),
                  AttributeOf(element, u"value").empty() ? " (empty)" : " (filled)");
      return;
    }
    std::printf("kivora-host:   box %s: \"%s\"\n", id.c_str(), Text(AttributeOf(element, u"value")).c_str());
  } else if (tag == u"button") {
    // A "label" attribute wins even when it is empty; the inner text is used only if the attribute
    // is absent.
    const std::u16string label = element.Attribute(u"label") ? AttributeOf(element, u"label") : element.InnerText();
    std::printf("kivora-host:   button %s: \"%s\"\n", id.c_str(), Text(label).c_str());
  } else if (!element.InnerText().empty()) {
    std::printf("kivora-host:   text %s: \"%s\"\n", id.c_str(), Text(element.InnerText()).c_str());
  }
}

}  // namespace

bool InstallResourceModule(const std::string& dataDir) {
  std::u16string target;
  // The files are installed only if the macro path expands; otherwise target is not used and the
  // result is false.
  return ExpandFrameworkPathMacros(u"%MUIDIR%\\en-US\\zuKivora.LOC", &target) &&
         InstallResourceModuleFiles(dataDir + "/resources", target);
}

void SetBandClicks(std::vector<std::string> ids) { Clicks() = std::move(ids); }
void SetBandTyping(std::vector<std::pair<std::string, std::string>> typed) { Typing() = std::move(typed); }

void PrintShownBar(CInfobarHost& band) {
  if (!band.Visible()) {
    std::printf("kivora-host: no infobar shown\n");
    return;
  }
  const std::u16string type = band.Element(u"InfobarContainer")->Attribute(u"type");
  // The most recently loaded page is the last in the list.
  const std::string page = band.LoadedPages().empty() ? "none" : Text(band.LoadedPages().back());
  std::printf("kivora-host: infobar shown: %s (page %s)\n", Text(type).c_str(), page.c_str());
  std::shared_ptr<CHtmlMarkupNode> document = band.Document();
  // The band can be visible without a document; the reason is printed in place of the controls.
  if (!document) {
    std::printf("kivora-host:   the page did not load (%s)\n",
                band.PageError().empty() ? "no resource module" : band.PageError().c_str());
    return;
  }
  const CHtmlMarkupNode* section = SectionOf(*document, type);
  std::printf("kivora-host:   section %s\n", section ? Text(AttributeOf(*section, u"section")).c_str() : "none");
  document->ForEachElement([&](CHtmlMarkupNode& element) {
    // Only elements that carry both "id" and "hide" are listed, so "hide" has to be present with a
    // value other than "yes"; plain layout markup is left out this way.
    if (element.Attribute(u"id") && element.Attribute(u"hide") && Shown(element, type)) PrintControl(element);
  });
}

void RunBandClicks(CSimulatedHost& host, CPageTab& tab, CVaultService* vault, const std::u16string& pageUrl) {
  for (const std::string& id : Clicks()) {
    CInfobarHost& band = tab.Infobar();
    // The whole list is typed again before each click, since the previous click may have brought
    // up another bar; a box the current bar lacks is reported and passed over.
    for (const auto& [box, text] : Typing()) {
      CComPtr<CToolbarElement> element = band.Visible() ? band.Element(Utf8ToUtf16(box)) : nullptr;
      if (element) element->Type(Utf8ToUtf16(text));
      std::printf("kivora-host: type into %s: %s\n", box.c_str(), element ? "done" : "no such element");
    }
    // E_FAIL stands in for the click when no bar is up, so the line below has a result to judge.
    const HRESULT hr = band.Visible() ? band.Click(Utf8ToUtf16(id)) : E_FAIL;
    std::printf("kivora-host: click %s: %s\n", id.c_str(),
                SUCCEEDED(hr) ? "done" : band.Visible() ? "no such element" : "no infobar shown");
    host.Scheduler().AdvanceBy(kClickSettleMs);
    PrintShownBar(band);
    if (vault) PrintSiteLogins(*vault, pageUrl);
  }
}
