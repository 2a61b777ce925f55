/*
 * Serves a parsed page through the library's document and element interfaces. Load reads the page
 * into a node tree that the document owns; lookups find nodes by id or selector, and ElementFor
 * wraps each found node in an element object that callers hold. State flags and rectangles are
 * kept in the document, keyed by node address. Edits that free nodes must therefore be followed by
 * DropDetached, which clears those entries and cuts the element objects off from their nodes. The
 * interface calls are refused on a thread other than the owner's.
 */
#include "platform/host/HtmlPageDocument.h"

#include <algorithm>
#include <cctype>

#include "platform/host/HtmlDocumentReader.h"
#include "platform/host/HtmlValueEngine.h"
#include "platform/win32/TextConvert.h"

namespace {

// The answer of PageSize for a side that the page does not give in a usable form.
constexpr SIZE kDefaultPageSize{320, 240};

bool IsVoidTag(std::u16string_view tag) {
  static constexpr std::u16string_view kVoid[] = {u"area", u"base", u"br", u"col", u"embed", u"hr", u"img",
                                                   u"input", u"link", u"meta", u"source", u"wbr"};
  return std::find(std::begin(kVoid), std::end(kVoid), tag) != std::end(kVoid);
}

// Attribute values also get their apostrophes escaped, so they can stand between either kind of
// quote. The source is read character by character, so the "&" of an added entity is not escaped
// again.
std::u16string EscapeMarkup(std::u16string_view text, bool attribute) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += attribute ? u"&quot;" : u"\""; break;
      case u'\'': out += attribute ? u"&#39;" : u"'"; break;
      default: out += c;
    }
  }
  return out;
}

// Appends the node with its own tag and everything below it. Whatever is not text is written as an
// element, so a "#document" node has to go through SerializeInner.
void Serialize(const CHtmlMarkupNode& node, std::u16string& out) {
  if (node.IsText()) {
    const bool raw = node.Parent() && (node.Parent()->Tag() == u"script" || node.Parent()->Tag() == u"style");
    out += raw ? node.TextValue() : EscapeMarkup(node.TextValue(), false);
    return;
  }
  out += u"<" + node.Tag();
  for (const auto& [name, value] : node.Attributes()) out += u" " + name + u"=\"" + EscapeMarkup(value, true) + u"\"";
  out += u">";
  // Void elements get no end tag, and children they might have are not written.
  if (IsVoidTag(node.Tag())) return;
  for (const auto& child : node.Children()) Serialize(*child, out);
  out += u"</" + node.Tag() + u">";
}

std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text.substr(b, e - b));
}

// Compares whole words, case included: class="big red" has "red" but not "re". Words are split at
// spaces.
bool HasClass(const CHtmlMarkupNode& node, std::u16string_view name) {
  const std::u16string* classes = node.Attribute(u"class");
  if (!classes) return false;
  size_t i = 0;
  while (i < classes->size()) {
    while (i < classes->size() && (*classes)[i] == u' ') ++i;
    size_t j = i;
    while (j < classes->size() && (*classes)[j] != u' ') ++j;
    if (j > i && std::u16string_view(*classes).substr(i, j - i) == name) return true;
    i = j;
  }
  return false;
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

// One compound selector: tag, #id, .class, [attr], [attr="v"], :hover in any order after the tag.
bool MatchesCompound(CHtmlMarkupNode& node, std::string_view s, UINT state) {
  // An empty selector matches nothing, so the empty members of a list such as "a,,b" do no harm.
  if (!node.IsElement() || s.empty()) return false;
  size_t i = 0;
  // Reads a name at the current position and moves past it; the result is empty when no name
  // character stands there.
  auto name = [&] {
    size_t b = i;
    while (i < s.size() && IsNameChar(s[i])) ++i;
    return std::string(s.substr(b, i - b));
  };
  if (s[0] == '*') {
    ++i;
  } else if (IsNameChar(s[0])) {
    std::string tag = name();
    for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Tags are kept in lower case in the tree, so "DIV" in a selector is lower-cased to find
    // "div". Ids, classes and attribute names are compared as written.
    if (node.Tag() != Utf8ToUtf16(tag)) return false;
  }
  while (i < s.size()) {
    const char c = s[i++];
    if (c == '#') {
      const std::string id = name();
      const std::u16string* own = node.Attribute(u"id");
      if (id.empty() || !own || *own != Utf8ToUtf16(id)) return false;
    } else if (c == '.') {
      const std::string cls = name();
      if (cls.empty() || !HasClass(node, Utf8ToUtf16(cls))) return false;
    } else if (c == ':') {
      // Tests the flags of this node alone; an element is not hovered here because one of its
      // children is.
      if (name() != "hover" || !(state & HTML_STATE_HOVER)) return false;
    } else if (c == '[') {
      const size_t close = s.find(']', i);
      if (close == std::string_view::npos) return false;
      const std::string_view inside = s.substr(i, close - i);
      i = close + 1;
      const size_t eq = inside.find('=');
      const std::string attr = Trim(inside.substr(0, eq));
      if (attr.empty()) return false;
      const std::u16string* own = node.Attribute(Utf8ToUtf16(attr));
      if (!own) return false;
      if (eq == std::string_view::npos) continue;
      // For [type="text"] the part after "=" is "text" with its quotes, 6 characters; cutting one
      // at each end leaves 4. Quotes are removed if the same kind stands at both ends, and an
      // unquoted value is used as it is.
      std::string value = Trim(inside.substr(eq + 1));
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      if (*own != Utf8ToUtf16(value)) return false;
    } else {
      return false;  // combinators and the rest are not read
    }
  }
  return true;
}

// Gathers matches in document order. With self false the starting node is left out. With firstOnly
// the walk still runs to its end, but nothing is tested or added after the first match.
void Collect(CHtmlMarkupNode& from, std::string_view selector, CHtmlPageDocument& document, bool self,
             std::vector<CHtmlMarkupNode*>& out, bool firstOnly) {
  from.ForEachElement([&](CHtmlMarkupNode& node) {
    if (firstOnly && !out.empty()) return;
    if (!self && &node == &from) return;
    if (MatchesHtmlSelector(node, selector, document.StateFlags(&node))) out.push_back(&node);
  });
}

// The common ending of the lookups: S_OK with a reference that now belongs to the caller, or
// S_FALSE and null when nothing was found.
template <class T>
HRESULT Hand(CComPtr<T> found, IHtmlElement** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!found) return S_FALSE;
  *out = found.Detach();
  return S_OK;
}

// Makes a string object whose reference passes to the caller. Empty text still gives an object and
// S_OK.
HRESULT HandText(std::u16string text, IHtmlString** out) {
  if (!out) return E_POINTER;
  *out = MakeHostObject<CHtmlText>(std::move(text)).Detach();
  return *out ? S_OK : E_OUTOFMEMORY;
}

// "#save" and "save" both give "save"; one leading "#" is removed at most. The id must not be
// null, which the callers check first.
std::u16string WithoutHash(const char16_t* id) {
  std::u16string text(id);
  if (!text.empty() && text[0] == u'#') text.erase(0, 1);
  return text;
}

// A fixed picture of one query: later changes to the page do not alter the list. It holds
// references, so its elements stay alive even when their nodes are gone, and then answer E_FAIL.
class CHtmlElementList : public CHostObject<IHtmlElementList> {
 public:
  explicit CHtmlElementList(std::vector<CComPtr<CHtmlPageElement>> items) : items_(std::move(items)) {}
  UINT GetCount() override { return static_cast<UINT>(items_.size()); }
  HRESULT GetItem(UINT index, IHtmlElement** element) override {
    if (!element) return E_POINTER;
    *element = nullptr;
    if (index >= items_.size()) return E_INVALIDARG;
    *element = CComPtr<IHtmlElement>(items_[index].Get()).Detach();
    return S_OK;
  }

 private:
  std::vector<CComPtr<CHtmlPageElement>> items_;
};

}  // namespace

bool MatchesHtmlSelector(CHtmlMarkupNode& node, std::string_view selector, UINT stateFlags) {
  // A list matches when one of its members does.
  size_t start = 0;
  // For "a, .b" the first round takes "a" and goes on at 2, the second takes " .b", trimmed to
  // ".b", and sets the start to 6, past the size of 5, which ends the loop.
  while (start <= selector.size()) {
    size_t comma = selector.find(',', start);
    if (comma == std::string_view::npos) comma = selector.size();
    if (MatchesCompound(node, Trim(selector.substr(start, comma - start)), stateFlags)) return true;
    start = comma + 1;
  }
  return false;
}

// The second member is made from the first, so wide_ has to be declared before utf8_ in the class.
CHtmlText::CHtmlText(std::u16string text) : wide_(std::move(text)), utf8_(Utf16ToUtf8(wide_)) {}

// --- element ---

CHtmlPageElement::CHtmlPageElement(CHtmlPageDocument* document, CHtmlMarkupNode* node)
    : document_(document), node_(node) {}

// The document is told that the object goes, so that ElementFor does not find it again. A null
// node_ means that the link was already cut.
CHtmlPageElement::~CHtmlPageElement() {
  if (node_) document_->Forget(node_);
}

// Run at the start of the element's calls. The thread is tested before node_, because the owner's
// thread may be changing node_. E_FAIL means that the element's node has left the page.
HRESULT CHtmlPageElement::Check() const {
  if (!document_->OnOwnerThread()) return RPC_E_WRONG_THREAD;
  return node_ ? S_OK : E_FAIL;
}

// Fragments go through ParseHtmlMarkup, not through the parser that read the page. Nothing leaves
// the tree here, so DropDetached is not needed.
HRESULT CHtmlPageElement::AppendHtml(const char* utf8, UINT length) {
  if (HRESULT hr = Check(); hr != S_OK) return hr;
  if (!utf8 && length) return E_POINTER;
  HtmlMarkupParse parsed = ParseHtmlMarkup(std::string_view(utf8 ? utf8 : "", length), false);
  if (!parsed.root) return E_INVALIDARG;
  for (auto& child : parsed.root->TakeChildren()) node_->AppendChild(std::move(child));
  return S_OK;
}

HRESULT CHtmlPageElement::GetAttribute(const char* name, IHtmlString** value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  if (HRESULT hr = Check(); hr != S_OK) return hr;
  if (!name) return E_INVALIDARG;
  const std::u16string* own = node_->Attribute(Utf8ToUtf16(name));
  // A missing attribute is told apart from an empty one, which gives S_OK and an empty string.
  if (!own) return S_FALSE;
  return HandText(*own, value);
}

HRESULT CHtmlPageElement::GetElementById(const char16_t* id, IHtmlElement** element) {
  if (element) *element = nullptr;
  if (HRESULT hr = Check(); hr != S_OK) return hr;
  if (!id) return E_INVALIDARG;
  CHtmlMarkupNode* found = node_->FindById(WithoutHash(id));
  // FindById also looks at the starting node, so that node is filtered out here.
  return Hand(found && found != node_ ? document_->ElementFor(found) : nullptr, element);
}

HRESULT CHtmlPageElement::QuerySelector(const char* selector, IHtmlElement** element) {
  if (element) *element = nullptr;
  if (HRESULT hr = Check(); hr != S_OK) return hr;
  if (!selector) return E_INVALIDARG;
  std::vector<CHtmlMarkupNode*> found;
  Collect(*node_, selector, *document_, false, found, true);
  return Hand(found.empty() ? nullptr : document_->ElementFor(found[0]), element);
}

HRESULT CHtmlPageElement::GetMarkup(IHtmlString** markup, UINT flags) {
  if (markup) *markup = nullptr;
  if (HRESULT hr = Check(); hr != S_OK) return hr;
  std::u16string text;
  // Zero gives the content alone; any other value includes the element's own tag and attributes.
  if (flags == 0) {
    text = CHtmlPageDocument::SerializeInner(*node_);
  } else {
    Serialize(*node_, text);
  }
  return HandText(std::move(text), markup);
}

HRESULT CHtmlPageElement::GetText(IHtmlString** text) {
  if (text) *text = nullptr;
  if (HRESULT hr = Check(); hr != S_OK) return hr;
  return HandText(node_->InnerText(), text);
}

HRESULT CHtmlPageElement::GetRect(RECT* rect, UINT) {
  if (!rect) return E_POINTER;
  if (HRESULT hr = Check(); hr != S_OK) return hr;
  *rect = document_->RectOf(node_);
  return S_OK;
}

HRESULT CHtmlPageElement::GetStateFlags(UINT* flags) {
  if (!flags) return E_POINTER;
  if (HRESULT hr = Check(); hr != S_OK) return hr;
  *flags = document_->StateFlags(node_);
  return S_OK;
}

HRESULT CHtmlPageElement::GetTagName(IHtmlString** tag) {
  if (tag) *tag = nullptr;
  if (HRESULT hr = Check(); hr != S_OK) return hr;
  return HandText(node_->Tag(), tag);
}

HRESULT CHtmlPageElement::GetParent(IHtmlElement** parent) {
  if (parent) *parent = nullptr;
  if (HRESULT hr = Check(); hr != S_OK) return hr;
  CHtmlMarkupNode* up = node_->Parent();
  // The page's "html" element has the "#document" root as its parent, which is not an element, so
  // the answer there is S_FALSE and null.
  return Hand(up && up->IsElement() ? document_->ElementFor(up) : nullptr, parent);
}

HRESULT CHtmlPageElement::SetInnerHtml(const char* utf8, UINT length) {
  if (HRESULT hr = Check(); hr != S_OK) return hr;
  if (!utf8 && length) return E_POINTER;
  if (!node_->SetInnerMarkup(Utf8ToUtf16(std::string_view(utf8 ? utf8 : "", length)))) return E_INVALIDARG;
  // The old children have been freed, so their entries must go before the next lookup. The new
  // nodes were made while the old ones still existed, so no new node shares an address with a
  // stale entry.
  document_->DropDetached();
  return S_OK;
}

HRESULT CHtmlPageElement::Closest(const char* selector, UINT, IHtmlElement** element) {
  if (element) *element = nullptr;
  if (HRESULT hr = Check(); hr != S_OK) return hr;
  if (!selector) return E_INVALIDARG;
  for (CHtmlMarkupNode* up = node_; up && up->IsElement(); up = up->Parent())
    if (MatchesHtmlSelector(*up, selector, document_->StateFlags(up))) return Hand(document_->ElementFor(up), element);
  return Hand<CHtmlPageElement>(nullptr, element);
}

HRESULT CHtmlPageElement::SetAttribute(const char* name, const char16_t* value) {
  if (HRESULT hr = Check(); hr != S_OK) return hr;
  // An empty value is allowed, an empty name is not. The name is stored as given, without
  // lower-casing, so "ID" does not replace an "id" read from the markup.
  if (!name || !*name || !value) return E_INVALIDARG;
  node_->SetAttribute(Utf8ToUtf16(name), value);
  return S_OK;
}

HRESULT CHtmlPageElement::SetAttribute2(const char* name, const char16_t* value) { return SetAttribute(name, value); }

HRESULT CHtmlPageElement::SetAttributeInt(const char* name, int32_t value) {
  return SetAttribute(name, Utf8ToUtf16(std::to_string(value)).c_str());
}

HRESULT CHtmlPageElement::SetText(const char16_t* text) {
  if (HRESULT hr = Check(); hr != S_OK) return hr;
  if (!text) return E_INVALIDARG;
  node_->ClearChildren();
  // Done before the new node is made, while no new node can have taken the address of a freed one.
  document_->DropDetached();
  auto child = std::make_unique<CHtmlMarkupNode>(u"#text");
  // Stored as plain text: "<b>" does not become an element and is written back as "&lt;b&gt;".
  child->SetTextValue(text);
  node_->AppendChild(std::move(child));
  return S_OK;
}

HRESULT CHtmlPageElement::SetStateFlags(UINT set, UINT clear, BOOL) {
  if (HRESULT hr = Check(); hr != S_OK) return hr;
  UINT& flags = document_->StateFlags(node_);
  // With flags 2, set 64 and clear 2 the result is 64: the clear mask removes the hover bit, then
  // the checked bit is added.
  flags = (flags & ~clear) | set;
  return S_OK;
}

HRESULT CHtmlPageElement::SetValue(const HtmlEngineValue* value) {
  if (!value) return E_POINTER;
  if (HRESULT hr = Check(); hr != S_OK) return hr;
  if (value->kind != HTML_VALUE_STRING) return E_INVALIDARG;
  node_->SetAttribute(u"value", HtmlValueString(*value));
  return S_OK;
}

HRESULT CHtmlPageElement::GetValue(HtmlEngineValue* value) {
  if (!value) return E_POINTER;
  if (HRESULT hr = Check(); hr != S_OK) return hr;
  const std::u16string* own = node_->Attribute(u"value");
  // An empty "value" attribute is answered as an empty string; the fallback to the text is for a
  // missing attribute.
  SetHtmlValueString(*value, own ? *own : node_->InnerText());
  return S_OK;
}

// --- document ---

CComPtr<CHtmlPageDocument> CHtmlPageDocument::Load(std::string_view utf8) {
  // Null for empty input. The document is made after the page has been read, so no document exists
  // without a root.
  std::unique_ptr<CHtmlMarkupNode> root = ReadHtmlDocument(utf8);
  if (!root) return nullptr;
  CComPtr<CHtmlPageDocument> document = CComPtr<CHtmlPageDocument>::Adopt(new (std::nothrow) CHtmlPageDocument());
  if (!document) return nullptr;
  document->root_ = std::move(root);
  return document;
}

CHtmlPageDocument::~CHtmlPageDocument() = default;

void CHtmlPageDocument::DropDetached() {
  // Nodes that left the tree were freed with it: forget what was kept for them.
  std::vector<const CHtmlMarkupNode*> live;
  // Freed nodes cannot be examined, so the addresses still in the tree are collected and sorted,
  // and the kept keys are looked up among them by address without being dereferenced.
  root_->ForEachElement([&](CHtmlMarkupNode& node) { live.push_back(&node); });
  std::sort(live.begin(), live.end());
  auto gone = [&](const CHtmlMarkupNode* node) { return !std::binary_search(live.begin(), live.end(), node); };
  for (auto it = elements_.begin(); it != elements_.end();) {
    if (gone(it->first)) {
      // Callers may still hold the object; from here on its calls answer E_FAIL instead of
      // reaching the freed node.
      it->second->MarkDetached();
      it = elements_.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(states_, [&](const auto& entry) { return gone(entry.first); });
  std::erase_if(rects_, [&](const auto& entry) { return gone(entry.first); });
}

// Gives the same object for the same node as long as that object lives, so callers can compare
// element pointers.
CComPtr<CHtmlPageElement> CHtmlPageDocument::ElementFor(CHtmlMarkupNode* node) {
  if (!node) return nullptr;
  auto it = elements_.find(node);
  if (it != elements_.end()) return CComPtr<CHtmlPageElement>(it->second);
  CComPtr<CHtmlPageElement> made = MakeHostObject<CHtmlPageElement>(this, node);
  elements_[node] = made.Get();
  return made;
}

// Does not check the thread; the interface methods do so before they call it. Null when no element
// has the id.
CComPtr<CHtmlPageElement> CHtmlPageDocument::FindElement(std::u16string_view id) {
  return ElementFor(root_->FindById(id));
}

HRESULT CHtmlPageDocument::QuerySelectorAll(const char* selector, IHtmlElementList** elements) {
  if (!elements) return E_POINTER;
  *elements = nullptr;
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  if (!selector) return E_INVALIDARG;
  std::vector<CHtmlMarkupNode*> found;
  Collect(*root_, selector, *this, true, found, false);
  std::vector<CComPtr<CHtmlPageElement>> items;
  // The references taken here keep the element objects alive until the list has them.
  for (CHtmlMarkupNode* node : found) items.push_back(ElementFor(node));
  *elements = MakeHostObject<CHtmlElementList>(std::move(items)).Detach();
  return *elements ? S_OK : E_OUTOFMEMORY;
}

HRESULT CHtmlPageDocument::GetElementById(const char16_t* id, IHtmlElement** element) {
  if (element) *element = nullptr;
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  if (!id) return E_INVALIDARG;
  return Hand(FindElement(WithoutHash(id)), element);
}

HRESULT CHtmlPageDocument::QuerySelector(const char* selector, IHtmlElement** element) {
  if (element) *element = nullptr;
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  if (!selector) return E_INVALIDARG;
  // A bare name is an id, as the library reads it ("body" is the body's id).
  const std::string_view text(selector);
  if (!text.empty() && std::all_of(text.begin(), text.end(), IsNameChar))
    if (CComPtr<CHtmlPageElement> byId = FindElement(Utf8ToUtf16(text))) return Hand(byId, element);
  // Reached when the text is not a bare name or no element has it as id. Then "body" is read as a
  // tag, and the first match in document order is the answer.
  std::vector<CHtmlMarkupNode*> found;
  Collect(*root_, selector, *this, true, found, true);
  return Hand(found.empty() ? nullptr : ElementFor(found[0]), element);
}

HRESULT CHtmlPageDocument::CallPageFunction(const char* name) {
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  if (!name || !*name) return E_INVALIDARG;
  // The name is recorded in order of the calls; no script is run.
  calls_.emplace_back(name);
  return S_OK;
}

// An unknown id is ignored. The rectangle belongs to the node, not to the id: when SetInnerHtml
// replaces the element, a new one with the same id starts with an empty rectangle.
void CHtmlPageDocument::SetRect(std::u16string_view id, const RECT& rect) {
  if (CHtmlMarkupNode* node = root_->FindById(id)) rects_[node] = rect;
}

RECT CHtmlPageDocument::RectOf(const CHtmlMarkupNode* node) const {
  auto it = rects_.find(node);
  return it == rects_.end() ? RECT{} : it->second;
}

SIZE CHtmlPageDocument::PageSize() const {
  SIZE size = kDefaultPageSize;
  // Looks for the id "body", not the tag; a body element without that id leaves the default size.
  CHtmlMarkupNode* body = root_->FindById(u"body");
  if (!body) return size;
  // Reads one side and leaves the default in place if the text is missing, empty, zero or not all
  // digits, so "300px" is ignored as a whole. Each side is read by itself, and one may come from
  // the page while the other stays at its default.
  auto read = [&](const char16_t* name, LONG& into) {
    const std::u16string* text = body->Attribute(name);
    if (!text || text->empty()) return;
    LONG n = 0;
    for (char16_t c : *text) {
      // The limit is tested before the multiplication, so n is at most 100000 there and the result
      // at most 1000009, which cannot overflow a LONG.
      if (c < u'0' || c > u'9' || n > 100000) return;
      n = n * 10 + (c - u'0');
    }
    if (n > 0) into = n;
  };
  read(u"width", size.cx);
  read(u"height", size.cy);
  return size;
}

// Starts with the children, so it serves both an element's inner markup and a "#document" root.
std::u16string CHtmlPageDocument::SerializeInner(const CHtmlMarkupNode& node) {
  std::u16string out;
  for (const auto& child : node.Children()) Serialize(*child, out);
  return out;
}
