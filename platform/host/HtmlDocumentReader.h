// Reads a whole HTML page with the packaged HTML parser into the HTML library's element tree.
#pragma once

#include <memory>
#include <string_view>

#include "platform/host/HtmlMarkup.h"

// A "#document" root holding the page's "html" element; null for empty input.
std::unique_ptr<CHtmlMarkupNode> ReadHtmlDocument(std::string_view utf8);
