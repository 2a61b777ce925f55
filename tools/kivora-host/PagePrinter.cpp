/*
 * Loads a sample page description and prints a tab's page as an indented outline. PrintTabPage
 * goes through the document's elements in their stored order and gets each input's value through
 * ShownValue, which asks IsSecretInput first, so the masking is decided before a value is added to
 * the line.
 */
#include "tools/kivora-host/PagePrinter.h"

#include <cstdio>
#include <optional>

#include "platform/page/PageDescription.h"
#include "platform/win32/TextConvert.h"

// The autocomplete hint must match as a whole, but a name or id need only contain one of the
// words, in any case: "txtCardNumber" becomes "txtcardnumber" and matches "cardnumber".
bool IsSecretInput(CPageElement* element) {
  if (!element->HasTag(u"INPUT")) return false;
  if (element->IsInputOfType(u"password")) return true;
  if (std::optional<std::u16string> hint = element->Attribute(u"autocomplete"))
    if (ToLowerWide(*hint) == u"cc-number" || ToLowerWide(*hint) == u"cc-csc") return true;
  for (const char16_t* attribute : {u"name", u"id"}) {
    const std::optional<std::u16string> value = element->Attribute(attribute);
    if (!value) continue;
    const std::u16string lower = ToLowerWide(*value);
    for (std::u16string_view word : {u"cardnumber", u"card-number", u"card_number", u"cc-number", u"ccnumber",
                                     u"cvv", u"cvc", u"csc", u"securitycode", u"security-code"})
      if (lower.find(word) != std::u16string::npos) return true;
  }
  return false;
}

std::string ShownValue(CPageElement* element) {
  const std::u16string value = element->HasTag(u"INPUT") ? element->CurrentValue() : std::u16string();
  if (value.empty()) return {};
  // Tested before the comparison with the markup, so a password given in the markup itself is
  // hidden too.
  if (IsSecretInput(element)) return "(hidden)";
  // A missing value attribute equals no string, so text in a box without one counts as set later.
  return element->Attribute(u"value") == value ? Utf16ToUtf8(value) : "(set, not shown)";
}

void PrintTabPage(CPageTab& tab) {
  CPageDocument* document = tab.Document();
  if (!document) return;
  std::printf("kivora-host: tab %u shows %s (%zu elements)\n", tab.InstanceId(), Utf16ToUtf8(document->Url()).c_str(),
              document->Elements().size());
  for (CPageElement* element : document->Elements()) {
    // Counts the ancestors: an element with two of them is indented by four spaces.
    int depth = 0;
    for (CPageElement* at = element->Parent(); at; at = at->Parent()) ++depth;
    std::string line(static_cast<size_t>(depth) * 2, ' ');
    line += Utf16ToUtf8(element->TagName());
    for (const char16_t* name : {u"type", u"id", u"name", u"for"})
      if (std::optional<std::u16string> value = element->Attribute(name))
        line += " " + Utf16ToUtf8(name) + "=" + Utf16ToUtf8(*value);
    const PageRect& r = element->Rect();
    line += " [" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
            std::to_string(r.bottom) + "]";
    // Text is shown for childless elements, cut to 40 UTF-16 units, with line feeds turned to
    // spaces so that the element keeps to one line.
    if (element->Children().empty() && !element->Text().empty()) {
      std::string text = Utf16ToUtf8(element->Text().substr(0, 40));
      for (char& c : text)
        if (c == '\n') c = ' ';
      line += " \"" + text + "\"";
    }
    // The page is printed after the plug-in had the tab: only a value the markup gave is shown, one
    // typed or filled in may come from the vault.
    if (const std::string shown = ShownValue(element); !shown.empty()) line += " value=" + shown;
    std::printf("  %s\n", line.c_str());
  }
}

bool LoadSamplePage(const std::string& dataDir, const std::string& page, PageDescription& description) {
  // "login" is looked up as pages/login.json in the data folder; anything with a slash or ".json"
  // in it is used as a path unchanged.
  const bool byName = page.find('/') == std::string::npos && page.find(".json") == std::string::npos;
  const std::string path = byName ? dataDir + "/pages/" + page + ".json" : page;
  std::string error;
  if (SUCCEEDED(LoadPageDescriptionFile(path, description, &error))) return true;
  std::fprintf(stderr, "kivora-host: cannot open the page \"%s\": %s\n", page.c_str(), error.c_str());
  if (byName)
    std::fprintf(stderr, "kivora-host: sample pages are looked for in %s/pages (--data names another folder)\n",
                 dataDir.c_str());
  return false;
}

