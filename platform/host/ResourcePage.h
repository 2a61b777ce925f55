// How the framework loads a page the plug-in names from the resource module it hands out: the
// module's resource of that name, read by the HTML library (strictly for the XUL pages). The page's
// elements with an id become the page elements the plug-in reaches.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/corelib/FrameworkCodes.h"
#include "platform/host/HtmlMarkup.h"
#include "platform/host/ToolbarElement.h"

using ToolbarElementMap = std::map<std::u16string, CComPtr<CToolbarElement>>;

// Null when the module holds no such page or it does not read; `error` then says why.
std::shared_ptr<CHtmlMarkupNode> LoadResourcePage(HMODULE module, std::u16string_view name, std::string* error);
// One element per id of the page (the first of a repeated id).
ToolbarElementMap PageElements(const std::shared_ptr<CHtmlMarkupNode>& document);
// The page's element of the id, joining `elements` when markup written since the load made it.
CComPtr<CToolbarElement> FindPageElement(ToolbarElementMap& elements, const std::shared_ptr<CHtmlMarkupNode>& document,
                                         std::u16string_view id);
