#include "tools/kivora-host/PagePrinter.h"

#include <cstdio>
#include <optional>

#include "platform/page/PageDescription.h"
#include "platform/win32/TextConvert.h"

namespace {

// One line per element of the tab's page, indented by depth. Password values are never shown.
void PrintPage(CPageTab& tab) {
  CPageDocument* document = tab.Document();
  std::printf("kivora-host: tab %u shows %s (%zu elements)\n", tab.InstanceId(), Utf16ToUtf8(document->Url()).c_str(),
              document->Elements().size());
  for (CPageElement* element : document->Elements()) {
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
    if (element->Children().empty() && !element->Text().empty()) {
      std::string text = Utf16ToUtf8(element->Text().substr(0, 40));
      for (char& c : text)
        if (c == '\n') c = ' ';
      line += " \"" + text + "\"";
    }
    if (element->HasTag(u"INPUT") && !element->CurrentValue().empty())
      line += element->IsInputOfType(u"password") ? " value=(hidden)" : " value=" + Utf16ToUtf8(element->CurrentValue());
    std::printf("  %s\n", line.c_str());
  }
}

}  // namespace

bool LoadSamplePage(const std::string& dataDir, const std::string& page, PageDescription& description) {
  std::string path = page;
  if (path.find('/') == std::string::npos && path.find(".json") == std::string::npos)
    path = dataDir + "/pages/" + path + ".json";
  std::string error;
  if (FAILED(LoadPageDescriptionFile(path, description, &error))) {
    std::fprintf(stderr, "kivora-host: %s\n", error.c_str());
    return false;
  }
  return true;
}

int LoadAndPrintPage(CSimulatedHost& host, const std::string& dataDir, const std::string& page) {
  PageDescription description;
  if (!LoadSamplePage(dataDir, page, description)) return 1;
  CComPtr<CPageTab> tab = host.OpenTab(1);
  if (!tab->LoadPage(description)) {
    std::fprintf(stderr, "kivora-host: %s is too large or too deep to load\n", page.c_str());
    return 1;
  }
  PrintPage(*tab);
  return 0;
}

