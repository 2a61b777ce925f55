// A page as data: the tree of elements with their attributes, texts, values, layout rectangles and
// computed style, from which the host builds a document. Tests write one directly; the sample pages
// come as JSON page descriptions that the snapshot tool renders in a real browser.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32/WinTypes.h"

// Four page coordinates; all zero for an element that is not rendered.
struct PageRect {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
  friend bool operator==(const PageRect&, const PageRect&) = default;
};

using PageTextPairs = std::vector<std::pair<std::u16string, std::u16string>>;

struct PageNode {
  std::u16string tag{};        // any case; the host reports it upper case
  PageTextPairs attributes{};  // in source order
  PageRect rect{};
  std::u16string text{};                        // rendered text (innerText)
  std::optional<std::u16string> textContent{};  // all text, when it differs from `text`
  std::optional<std::u16string> value{};        // a control's current value, when it is not its attribute's
  std::optional<std::u16string> source{};       // markup; the host builds the start tag when absent
  std::optional<bool> checked{};                // else the "checked" attribute
  std::optional<LONG> selectedIndex{};          // of a SELECT; else the first "selected" option
  PageTextPairs style{};                        // computed properties that differ from the parent's
  std::optional<LONG> scriptIndex{};            // the page script's number; else the document order
  std::vector<PageNode> children{};
};

struct PageDescription {
  std::u16string url{};
  std::u16string referrer{};
  std::u16string title{};
  PageNode root{};  // HTML; a BODY or any other root is wrapped by the host
};

// Limits that keep a damaged or hostile description from exhausting the stack or memory.
constexpr size_t kMaxPageDepth = 256;
constexpr size_t kMaxPageElements = 200000;

// Parses the JSON form. On failure `out` is untouched, the result is
// HResultFromWin32(ERROR_INVALID_DATA) and `error` (when given) says what and where.
HRESULT ParsePageDescription(std::string_view json, PageDescription& out, std::string* error = nullptr);
// The same from a file (a file-system path); a missing or unreadable file gives its Win32 error.
HRESULT LoadPageDescriptionFile(const std::string& path, PageDescription& out, std::string* error = nullptr);
