/*
 * Turns a module resource into a parsed page and keeps a map from element ids to the objects the
 * plug-in works with. The map is filled once by PageElements and then grows through
 * FindPageElement.
 */
#include "platform/host/ResourcePage.h"

#include "platform/corelib/ResourceFiles.h"
#include "platform/win32/TextConvert.h"

std::shared_ptr<CHtmlMarkupNode> LoadResourcePage(HMODULE module, std::u16string_view name, std::string* error) {
  std::string ignored;
  std::string& why = error ? *error : ignored;
  std::optional<std::vector<uint8_t>> bytes = module ? LoadModuleResource(module, name) : std::nullopt;
  if (!bytes) {
    why = "no resource " + Utf16ToUtf8(name);
    return nullptr;
  }
  // The length test keeps size() - 4 from wrapping on short names; "page.XUL" matches too, as case
  // is ignored.
  const bool xml = name.size() >= 4 && WideEqualsIgnoreCase(name.substr(name.size() - 4), u".xul");
  HtmlMarkupParse parsed =
      ParseHtmlMarkup(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), xml);
  if (!parsed.root) {
    why = Utf16ToUtf8(name) + ": " + parsed.error;
    return nullptr;
  }
  return std::shared_ptr<CHtmlMarkupNode>(std::move(parsed.root));
}

ToolbarElementMap PageElements(const std::shared_ptr<CHtmlMarkupNode>& document) {
  ToolbarElementMap elements;
  // The document must not be null here. Each element shares ownership of it, so the page lives as
  // long as one of them does.
  document->ForEachElement([&](CHtmlMarkupNode& element) {
    const std::u16string* id = element.Attribute(u"id");
    if (id && !id->empty() && !elements.count(*id)) elements[*id] = MakeHostObject<CToolbarElement>(*id, document);
  });
  return elements;
}

CComPtr<CToolbarElement> FindPageElement(ToolbarElementMap& elements, const std::shared_ptr<CHtmlMarkupNode>& document,
                                         std::u16string_view id) {
  const std::u16string key(id);
  auto it = elements.find(key);
  // An element whose node has left the page stays in the map but is reported as null; it is
  // returned again if later markup brings the id back.
  if (it != elements.end()) return it->second->OnPage() || !document ? it->second : nullptr;
  if (!document || !document->FindById(id)) return nullptr;
  return elements[key] = MakeHostObject<CToolbarElement>(key, document);
}
