/*
 * Keeps the state of one page element (tag, attributes, style, value, text, checked and selected
 * state) and answers the plug-in's reads and writes from it. A write that passes its checks is
 * logged with the document and then applied at once, while the events it causes are posted through
 * the document and reach their sinks later. The pointer to the document is uncounted and may be
 * null, so plain state still works without a document, but focus, clicks and events fail. Option
 * lists, the attribute list and the markup are built on first use and kept, and the code that
 * changes their source has to drop them.
 */
#include "platform/page/PageElement.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "platform/page/PageAttributeList.h"
#include "platform/page/PageDocument.h"
#include "platform/page/PageElementList.h"
#include "platform/page/PageEvent.h"
#include "platform/win32/SecureWipe.h"

namespace {

// Tag and attribute names of an HTML page are ASCII and compare without regard to case.
char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }
char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

std::u16string Upper(std::u16string_view s) {
  std::u16string out(s);
  std::transform(out.begin(), out.end(), out.begin(), AsciiUpper);
  return out;
}

std::u16string Lower(std::u16string_view s) {
  std::u16string out(s);
  std::transform(out.begin(), out.end(), out.begin(), AsciiLower);
  return out;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

// A name kept lower case against an asked one in any case: only the asked one is lowered, and
// only where the lengths agree.
bool IsKeptName(std::u16string_view kept, std::u16string_view asked) {
  return kept.size() == asked.size() && std::equal(kept.begin(), kept.end(), asked.begin(), [](char16_t k, char16_t a) {
           return k == AsciiLower(a);
         });
}

// Values typed or written into the page may be passwords: overwrite them before the memory goes.
void Wipe(std::u16string& text) { SecureWipe(text); }

HRESULT HandOutText(std::u16string_view text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = CComBSTR(text).Detach();
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Copies as much as fits and writes no terminator, while the length reported is that of the whole
// text. A text of 10 units with a capacity of 4 copies 4 and reports 10, so a length above the
// capacity tells the caller that the text was cut. A capacity of 0 with a null buffer just asks
// for the length.
HRESULT CopyOut(std::u16string_view text, char16_t* buffer, ULONG capacity, ULONG* length) {
  if (!length || (capacity && !buffer)) return E_POINTER;
  std::copy_n(text.begin(), std::min<size_t>(capacity, text.size()), buffer);
  *length = static_cast<ULONG>(text.size());
  return S_OK;
}

// The temporary pointer takes a reference and Detach passes it to the caller, who must release it.
// A null element gives a null result and S_FALSE, so "none" is not an error.
HRESULT HandOutElement(IPageElement* element, IPageElement** out) {
  if (!out) return E_POINTER;
  *out = CComPtr<IPageElement>(element).Detach();
  return element ? S_OK : S_FALSE;
}

// A quoted attribute value with "&" and the quote escaped.
size_t EscapedAttributeLength(std::u16string_view value) {
  size_t length = value.size();
  // The additions are what escaping puts on top of the unit itself: "&" grows from 1 unit to 5,
  // the quote from 1 to 6. They must match WriteEscapedAttribute, which writes into a buffer sized
  // by this count and checks no bounds.
  for (char16_t c : value) length += c == u'&' ? 4 : c == u'"' ? 5 : 0;
  return length;
}

char16_t* WriteEscapedAttribute(std::u16string_view value, char16_t* out) {
  for (char16_t c : value) {
    const std::u16string_view escaped = c == u'&' ? u"&amp;" : c == u'"' ? u"&quot;" : std::u16string_view();
    if (escaped.empty()) *out++ = c;
    else out = std::copy(escaped.begin(), escaped.end(), out);
  }
  return out;
}

std::u16string_view DefaultDisplay(const CPageElement& e) {
  static const std::u16string_view kNone[] = {u"HEAD", u"SCRIPT", u"STYLE", u"TITLE", u"META", u"LINK"};
  static const std::u16string_view kBlock[] = {u"HTML", u"BODY", u"DIV", u"FORM", u"FIELDSET", u"P", u"H1",
                                               u"H2", u"H3", u"H4", u"H5", u"H6", u"UL", u"OL", u"LI",
                                               u"SECTION", u"HEADER", u"FOOTER", u"MAIN", u"NAV", u"TABLE"};
  for (auto t : kNone)
    if (e.HasTag(t)) return u"none";
  // Has to come before the INPUT test below, which would otherwise give a hidden input
  // "inline-block".
  if (e.IsInputOfType(u"hidden")) return u"none";
  for (auto t : kBlock)
    if (e.HasTag(t)) return u"block";
  if (e.HasTag(u"INPUT") || e.HasTag(u"SELECT") || e.HasTag(u"BUTTON") || e.HasTag(u"TEXTAREA"))
    return u"inline-block";
  return u"inline";
}

}  // namespace

// Builds the element from its description. Names of attributes and styles are lowered here because
// the lookups lower just the asked name, so a kept name with a capital would not be found. The tag
// is kept in both cases: upper for GetTagName, lower for GetTag, CopyTag and the markup.
CPageElement::CPageElement(CPageDocument* document, const PageNode& node)
    : document_(document),
      tagName_(Upper(node.tag)),
      tag_(Lower(node.tag)),
      attributes_(std::make_shared<PageTextPairs>()),
      rect_(node.rect),
      text_(node.text),
      textContent_(node.textContent),
      source_(node.source),
      selectedIndex_(node.selectedIndex),
      scriptIndex_(node.scriptIndex) {
  attributes_->reserve(node.attributes.size());
  for (const auto& [name, value] : node.attributes) attributes_->emplace_back(Lower(name), value);
  for (const auto& [name, value] : node.style) style_.emplace_back(Lower(name), value);
  // A value in the description counts as typed: once marked dirty it wins over the "value"
  // attribute in CurrentValue. A text area without one starts from its text instead.
  if (node.value) {
    value_ = *node.value;
    valueDirty_ = true;
  } else if (HasTag(u"TEXTAREA")) {
    value_ = text_;
    valueDirty_ = true;
  }
  // A checked state in the description wins even when it is false. Otherwise the mere presence of
  // the "checked" attribute decides, whatever its value.
  checked_ = node.checked ? *node.checked : Attribute(u"checked").has_value();
  if (document_) document_->Register(this);
}

// Children can outlive this element when someone else holds a reference, so their parent pointers
// are cleared. The document knows its elements by bare pointers and must be told before this one
// goes.
CPageElement::~CPageElement() {
  Wipe(value_);
  Wipe(text_);  // a text area's text is its value
  if (markup_) Wipe(*markup_);
  for (auto& child : children_) child->parent_ = nullptr;
  if (document_) document_->Unregister(this);
}

HRESULT CPageElement::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The hints interface is offered just for a page in Chrome mode, so a caller can tell the mode
  // from this answer. An element without a document refuses it too.
  if (iid == IChromeFieldHints::iid && !(document_ && document_->IsChromePage())) return E_NOINTERFACE;
  return CHostObject::QueryInterface(iid, out);
}

const std::u16string* CPageElement::FindAttribute(std::u16string_view name) const {
  for (const auto& [n, v] : *attributes_)
    if (IsKeptName(n, name)) return &v;
  return nullptr;
}

namespace {

// A kept (lower-case) name against an asked one in any case, compared as far as they agree: most
// names differ in their first unit, and the asked one is never measured.
bool IsNamed(const std::u16string& kept, const char16_t* name) {
  size_t at = 0;
  while (at < kept.size() && name[at] != u'\0' && kept[at] == AsciiLower(name[at])) ++at;
  // Both ends must be reached. Kept "id" against asked "idx" stops at 2 with the kept name used up
  // but an "x" still to come, so it is no match.
  return at == kept.size() && name[at] == u'\0';
}

}  // namespace

const std::u16string* CPageElement::FindAttributeNamed(const char16_t* name) const {
  for (const auto& [n, v] : *attributes_)
    if (IsNamed(n, name)) return &v;
  return nullptr;
}

std::optional<std::u16string> CPageElement::Attribute(std::u16string_view name) const {
  if (const std::u16string* value = FindAttribute(name)) return *value;
  return std::nullopt;
}

// The asked type must already be lower case, since only the attribute is lowered here. An INPUT
// without a type attribute counts as "text".
bool CPageElement::IsInputOfType(std::u16string_view lowerType) const {
  if (!HasTag(u"INPUT")) return false;
  std::optional<std::u16string> type = Attribute(u"type");
  std::u16string t = type ? Lower(*type) : u"text";
  return t == lowerType;
}

bool CPageElement::HasValue() const {
  return HasTag(u"INPUT") || HasTag(u"TEXTAREA") || HasTag(u"SELECT") || HasTag(u"OPTION") || HasTag(u"BUTTON");
}

// The order of the cases is the rule. A SELECT has the value of its selected option, or an empty
// one when nothing is selected; an OPTION has its "value" attribute or else its text. For the
// others a written or typed value beats the attribute, and a checkbox or radio with neither
// answers "on".
std::u16string CPageElement::CurrentValue() const {
  if (HasTag(u"SELECT")) {
    const std::vector<CPageElement*>& options = OptionElements();
    LONG index = SelectedIndex();
    return index >= 0 && static_cast<size_t>(index) < options.size() ? options[static_cast<size_t>(index)]->CurrentValue()
                                                                      : std::u16string();
  }
  if (HasTag(u"OPTION")) return Attribute(u"value").value_or(text_);
  if (valueDirty_) return value_;
  if (std::optional<std::u16string> attribute = Attribute(u"value")) return *attribute;
  if (IsInputOfType(u"checkbox") || IsInputOfType(u"radio")) return u"on";
  return {};
}

void CPageElement::ReplaceValue(std::u16string value) {
  // The old text is overwritten first, because the assignment below may free its memory with the
  // characters still in it.
  Wipe(value_);
  value_ = std::move(value);
  valueDirty_ = true;
}

// Finds the OPTION elements at any depth, so those inside a group count too, and keeps the result
// until DropOptionLists. The reference returned is good only until the tree below this element
// changes.
const std::vector<CPageElement*>& CPageElement::OptionElements() const {
  if (options_) return *options_;
  std::vector<CPageElement*> out;
  std::vector<const CPageElement*> stack{this};
  while (!stack.empty()) {
    const CPageElement* at = stack.back();
    stack.pop_back();
    // Pushed in reverse so that they are popped in document order: children A, B, C go on as C, B,
    // A and A comes off first. Selected indexes rely on this order.
    for (auto it = at->children_.rbegin(); it != at->children_.rend(); ++it) stack.push_back(it->Get());
    if (at != this && at->HasTag(u"OPTION")) out.push_back(const_cast<CPageElement*>(at));
  }
  return options_.emplace(std::move(out));
}

LONG CPageElement::SelectedIndex() const {
  if (!HasTag(u"SELECT")) return -1;
  const std::vector<CPageElement*>& options = OptionElements();
  // A stored index is tested against the options there are now, as the tree may have changed since
  // it was set. With index 3 stored and 2 options left the answer is -1; a stored -1 passes
  // through as "nothing selected".
  if (selectedIndex_) return *selectedIndex_ < static_cast<LONG>(options.size()) ? *selectedIndex_ : -1;
  for (size_t i = 0; i < options.size(); ++i)
    if (options[i]->Attribute(u"selected")) return static_cast<LONG>(i);
  // With no index set and no option marked "selected", a single-choice list shows its first
  // option, while an empty or "multiple" one has none selected.
  return options.empty() || Attribute(u"multiple") ? -1 : 0;
}

// A "form" attribute that names the id of a FORM wins over the tree, so a control can belong to a
// form it is not inside. If the id finds nothing, or something other than a FORM, the nearest FORM
// ancestor is taken.
CPageElement* CPageElement::EnclosingForm() const {
  if (std::optional<std::u16string> owner = Attribute(u"form"); owner && document_) {
    CPageElement* form = document_->ElementById(*owner);
    if (form && form->HasTag(u"FORM")) return form;
  }
  for (CPageElement* at = parent_; at; at = at->parent_)
    if (at->HasTag(u"FORM")) return at;
  return nullptr;
}

// The element's own style comes first. Without one, direction and visibility are inherited up to
// the root's defaults, display follows from the tag, and other names give an empty view, which
// GetStyleProperty turns into S_FALSE. The view may point into this element's or an ancestor's
// stored style, so use it before any style is written.
std::u16string_view CPageElement::ComputedStyle(std::u16string_view name) const {
  // Style names are kept lower case: the asked one is compared in any case, never copied.
  auto named = [name](std::u16string_view kept) { return IsKeptName(kept, name); };
  for (const auto& [n, v] : style_)
    if (named(n)) return v;
  if (named(u"direction")) {
    if (const std::u16string* dir = FindAttribute(u"dir")) {
      if (SameName(*dir, u"rtl")) return u"rtl";
      if (SameName(*dir, u"ltr")) return u"ltr";
    }
    // Reached also when "dir" holds something other than rtl or ltr; such a value is ignored and
    // the parent decides.
    return parent_ ? parent_->ComputedStyle(name) : u"ltr";
  }
  if (named(u"visibility")) return parent_ ? parent_->ComputedStyle(name) : u"visible";
  if (named(u"display")) return DefaultDisplay(*this);
  return {};
}

void CPageElement::AppendChild(CComPtr<CPageElement> child) {
  // Neither this nor RemoveChildren touches the document's element order; SetInnerText invalidates
  // that itself.
  DropOptionLists();
  child->parent_ = this;
  children_.push_back(std::move(child));
}

void CPageElement::RemoveChildren() {
  if (!children_.empty()) DropOptionLists();
  // A child held elsewhere lives on after the clear and must not keep pointing at a parent it has
  // left.
  for (auto& child : children_) child->parent_ = nullptr;
  children_.clear();
}

// ---------------------------------------------------------------------------------------------
// IPageElement

HRESULT CPageElement::Blur() {
  if (!document_) return E_FAIL;
  document_->Record({PageActionKind::Blur, this});
  // The blur is logged in any case, but focus is taken away only if this element has it, so
  // blurring one field does not unfocus another.
  if (document_->active_ == this) document_->SetActive(nullptr);
  return S_OK;
}

HRESULT CPageElement::Focus() {
  if (!document_) return E_FAIL;
  document_->Record({PageActionKind::Focus, this});
  document_->SetActive(this);
  return S_OK;
}

HRESULT CPageElement::GetAttribute(const char16_t* name, BSTR* value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  if (!name) return E_INVALIDARG;
  const std::u16string* found = FindAttributeNamed(name);
  // S_FALSE with a null string means that the attribute is absent; one that is present but empty
  // takes the path below.
  if (!found) return S_FALSE;
  return HandOutText(*found, value);
}

HRESULT CPageElement::GetElementsByTagName(const char16_t* tag, IPageElementList** list) {
  if (!list) return E_POINTER;
  *list = nullptr;
  if (!tag) return E_INVALIDARG;
  std::u16string_view wanted(tag);
  std::vector<CComPtr<IPageElement>> found;
  std::vector<CPageElement*> stack;
  // The walk starts from the children, so the element itself is not in the result even when its
  // tag matches. They are pushed in reverse to come out in document order.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) stack.push_back(it->Get());
  while (!stack.empty()) {
    CPageElement* at = stack.back();
    stack.pop_back();
    if (wanted == u"*" || SameName(at->tagName_, wanted)) found.emplace_back(at);
    for (auto it = at->children_.rbegin(); it != at->children_.rend(); ++it) stack.push_back(it->Get());
  }
  return HandOutElementList(std::move(found), list);
}

HRESULT CPageElement::GetTextVariant(BSTR* text) { return HandOutText(textContent_ ? *textContent_ : text_, text); }

HRESULT CPageElement::GetInnerText(BSTR* text) { return HandOutText(text_, text); }

HRESULT CPageElement::GetSourceText(BSTR* text) {
  // Source text from the description is returned as given. Otherwise the markup is built once and
  // kept until WritableAttributes drops it.
  if (source_) return HandOutText(*source_, text);
  if (!text) return E_POINTER;
  if (!markup_) markup_ = BuildMarkup();
  return HandOutText(*markup_, text);
}

// Writes the opening tag alone, without children or text. The length is 2 for the brackets plus
// the tag, and for each attribute 4 (space, equals sign, two quotes) plus name and escaped value.
// Tag "input" with type set to a&b gives 2 + 5 + 4 + 4 + 7 = 22 units. The writing below must
// produce exactly that many, as it does not check for the end.
std::u16string CPageElement::BuildMarkup() const {
  // Measured first, then written once.
  size_t length = 2 + tagName_.size();
  for (const auto& [name, value] : *attributes_) length += 4 + name.size() + EscapedAttributeLength(value);
  std::u16string markup(length, u'\0');
  char16_t* at = markup.data();
  *at++ = u'<';
  at = std::copy(tag_.begin(), tag_.end(), at);
  for (const auto& [name, value] : *attributes_) {
    *at++ = u' ';
    at = std::copy(name.begin(), name.end(), at);
    *at++ = u'=';
    *at++ = u'"';
    at = WriteEscapedAttribute(value, at);
    *at++ = u'"';
  }
  *at = u'>';
  return markup;
}

HRESULT CPageElement::CopyAttribute(const char16_t* name, char16_t* buffer, ULONG capacity, ULONG* length) {
  if (!length) return E_POINTER;
  *length = 0;
  if (!name) return E_INVALIDARG;
  const std::u16string* found = FindAttributeNamed(name);
  if (!found) return S_FALSE;
  return CopyOut(*found, buffer, capacity, length);
}

HRESULT CPageElement::CopyAttributes(const char16_t* const* names, ULONG count, char16_t* buffers, ULONG capacity,
                                     ULONG* lengths) {
  if (!lengths) return E_POINTER;
  // Zeroed before the other checks, so the lengths are defined even when the call fails. A name
  // that is not found keeps 0, which looks the same as an empty value, and the call still returns
  // S_OK.
  std::fill_n(lengths, count, 0u);
  if (capacity && !buffers) return E_POINTER;
  // At most 64 names, because each has one bit in the 64-bit mask of names still to be found.
  if (!names || count > 64 || std::any_of(names, names + count, [](const char16_t* name) { return !name; }))
    return E_INVALIDARG;
  // The attributes are walked once; of two equal names the first is taken, as FindAttributeNamed does.
  uint64_t unread = count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
  for (const auto& [n, v] : *attributes_) {
    // Visits the set bits from the lowest up: a mask of binary 101 gives i = 0, then 2, as "left &
    // (left - 1)" clears the lowest set bit. The loop runs on a copy, so clearing a bit in
    // "unread" does not disturb it.
    for (uint64_t left = unread; left; left &= left - 1) {
      const int i = std::countr_zero(left);
      // Most names differ in their first unit (an empty name's is its terminator).
      if (AsciiLower(names[i][0]) != n[0] || !IsNamed(n, names[i])) continue;
      // Each name has its own stretch of "capacity" units: with a capacity of 32, name 2 starts at
      // unit 64. The result can be ignored, as the pointers CopyOut would reject were checked
      // above.
      CopyOut(v, buffers + static_cast<size_t>(i) * capacity, capacity, &lengths[i]);
      unread &= ~(uint64_t{1} << i);  // a name asked twice gets the same value twice
    }
    if (!unread) break;
  }
  return S_OK;
}

HRESULT CPageElement::CopyTag(char16_t* buffer, ULONG capacity, ULONG* length) {
  return CopyOut(tag_, buffer, capacity, length);
}

HRESULT CPageElement::CopyInnerText(char16_t* buffer, ULONG capacity, ULONG* length) {
  return CopyOut(text_, buffer, capacity, length);
}

HRESULT CPageElement::GetTagName(BSTR* tag) { return HandOutText(tagName_, tag); }

HRESULT CPageElement::GetTag(BSTR* tag) { return HandOutText(tag_, tag); }

HRESULT CPageElement::GetValue(BSTR* value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  if (!HasValue()) return S_FALSE;
  std::u16string current = CurrentValue();
  HRESULT hr = HandOutText(current, value);
  // This copy may be a password, so it is overwritten before its memory is freed.
  Wipe(current);
  return hr;
}

// Logs the write, then applies it; no change event is posted. An OPTION is refused because its
// value comes from its attribute or text. The "value" attribute is left alone, so afterwards
// GetAttribute and GetValue can differ.
HRESULT CPageElement::SetValue(const char16_t* value) {
  if (!value) return E_INVALIDARG;
  if (!HasValue() || HasTag(u"OPTION")) return E_FAIL;
  if (document_) document_->Record({PageActionKind::SetValue, this, {}, value});
  if (HasTag(u"SELECT")) {
    const std::vector<CPageElement*>& options = OptionElements();
    selectedIndex_ = -1;  // no option with that value selects nothing, as a browser does
    // The first option with an equal value wins when several share it, and the comparison heeds
    // case.
    for (size_t i = 0; i < options.size(); ++i)
      if (options[i]->CurrentValue() == value) {
        selectedIndex_ = static_cast<LONG>(i);
        break;
      }
    return S_OK;
  }
  ReplaceValue(value);
  return S_OK;
}

HRESULT CPageElement::GetStyleProperty(const char16_t* name, BSTR* value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  if (!name) return E_INVALIDARG;
  const std::u16string_view computed = ComputedStyle(name);
  if (computed.empty()) return S_FALSE;
  return HandOutText(computed, value);
}

HRESULT CPageElement::GetDocument(IPageDocument** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  if (!document_) return E_FAIL;
  *document = CComPtr<IPageDocument>(document_).Detach();
  return S_OK;
}

HRESULT CPageElement::GetParent(IPageElement** parent) { return HandOutElement(parent_, parent); }

// Looks for the element's label: first a LABEL whose "for" equals this id exactly, the earliest in
// the document if several do, then the nearest LABEL around it. An empty id is skipped, so it
// cannot match a label with an empty "for".
HRESULT CPageElement::GetRelatedElement(IPageElement** related) {
  if (!related) return E_POINTER;
  *related = nullptr;
  std::optional<std::u16string> id = Attribute(u"id");
  if (document_ && id && !id->empty())
    for (CPageElement* label : document_->ElementsByTag(u"LABEL"))
      if (label->Attribute(u"for") == id) return HandOutElement(label, related);
  for (CPageElement* at = parent_; at; at = at->parent_)
    if (at->HasTag(u"LABEL")) return HandOutElement(at, related);
  return S_FALSE;
}

HRESULT CPageElement::GetAttributes(INameValueCollection** attributes) {
  if (!attributes) return E_POINTER;
  // The list shares the attribute pairs instead of copying them, and repeated calls get the same
  // list. WritableAttributes relies on the share count to see whether a reader still holds the
  // pairs.
  if (!attributeList_) attributeList_.Attach(MakeHostObject<CPageAttributeList>(attributes_).Detach());
  *attributes = CComPtr<INameValueCollection>(attributeList_).Detach();
  return S_OK;
}

HRESULT CPageElement::GetRect(LONG* left, LONG* top, LONG* right, LONG* bottom) {
  if (!left || !top || !right || !bottom) return E_POINTER;
  // The hook runs before the rectangle is read, so a change it makes to the element's rectangle
  // shows in the answer.
  if (document_) document_->OnLayoutRead(*this);
  *left = rect_.left;
  *top = rect_.top;
  *right = rect_.right;
  *bottom = rect_.bottom;
  return S_OK;
}

HRESULT CPageElement::AttachEvents(ULONG kinds, IPageEventSink* sink, IPageEventConnection** connection) {
  if (!connection) return E_POINTER;
  *connection = nullptr;
  if (!sink || kinds == 0) return E_INVALIDARG;
  if (!document_ || document_->IsClosed()) return E_FAIL;
  return document_->Attach(this, kinds, sink, connection);
}

// Goes up through all ancestors, since an option added inside a group also changes the list kept
// by the SELECT above it. Code that changes children must call this while the parent chain is
// still intact.
void CPageElement::DropOptionLists() {
  // Only the lists go here: the tree still holds every option they name.
  for (CPageElement* at = this; at; at = at->parent_) {
    at->options_.reset();
    at->optionList_.reset();
  }
}

HRESULT CPageElement::GetOptions(IPageElementList** options) {
  if (!options) return E_POINTER;
  *options = nullptr;
  if (!HasTag(u"SELECT") && !HasTag(u"DATALIST")) return E_FAIL;
  // Counts the calls that pass the tag check, including those answered from the kept list.
  ++optionsReads_;
  if (!optionList_) {
    const std::vector<CPageElement*>& found = OptionElements();
    optionList_ = std::make_shared<const PageElementSnapshot>(found.begin(), found.end());
  }
  return HandOutElementList(optionList_, options);
}

HRESULT CPageElement::Click() {
  if (!document_ || document_->IsClosed()) return E_FAIL;
  // A failure set for this element ends the call before anything is logged, posted or changed.
  if (FAILED(clickFailure_)) return clickFailure_;
  document_->Record({PageActionKind::Click, this});
  // The click is posted ahead of the change or submit event that the default action may post. The
  // default action itself runs right here, so by the time a sink hears of the click the checked
  // state has already changed.
  document_->PostEvents(this, {{PAGE_EVENT_MOUSE_CLICK, 1}});
  RunClickDefault();
  return S_OK;
}

// Does what a click causes by itself: toggles a checkbox, selects a radio button, or submits the
// enclosing form.
void CPageElement::RunClickDefault() {
  if (IsInputOfType(u"checkbox") || IsInputOfType(u"radio")) {
    bool wasChecked = checked_;
    if (IsInputOfType(u"checkbox")) checked_ = !checked_;
    else SetCheckedState(true);
    // A click on a radio button that is already checked changes nothing and posts no change event;
    // a checkbox flips on each click and so does post one.
    if (document_ && checked_ != wasChecked) document_->PostEvents(this, {{PAGE_EVENT_CHANGE, 0}});
    return;
  }
  bool submits = IsInputOfType(u"submit") || IsInputOfType(u"image");
  if (HasTag(u"BUTTON")) {
    std::optional<std::u16string> type = Attribute(u"type");
    // A BUTTON with no type submits, while one of type "button" does not. Without an enclosing
    // form nothing happens.
    submits = !type || Lower(*type) == u"submit";
  }
  if (submits)
    if (CPageElement* form = EnclosingForm()) form->SubmitForm(false);
}

// Counts the submission even when there is no document to post to. Only a direct Submit call is
// logged as a submit; one that follows from a click goes uncounted in the log but still posts the
// event.
void CPageElement::SubmitForm(bool byPlugin) {
  ++submitCount_;
  if (!document_) return;
  if (byPlugin) document_->Record({PageActionKind::Submit, this});
  document_->PostEvents(this, {{PAGE_EVENT_SUBMIT, 0}});
}

void CPageElement::AppendTypedText(std::u16string_view text) {
  if (!HasValue() || HasTag(u"SELECT") || HasTag(u"OPTION")) return;
  // Typing continues from the value now shown, whichever source it has. With a "value" attribute
  // of "ab" and "c" typed, the value becomes "abc" and the attribute stays "ab".
  std::u16string value = CurrentValue();
  value += text;
  ReplaceValue(std::move(value));
}

// Gives the pairs for writing, after dropping what was derived from them. Ask again for each
// change: a list handed out in between would share the pairs, and a write through an old reference
// would alter it.
PageTextPairs& CPageElement::WritableAttributes() {
  if (markup_) Wipe(*markup_);  // it may hold a written value
  markup_.reset();
  // Lists handed out keep the pairs as they were; the next GetAttributes makes a new one. The
  // kept list goes first, so that pairs no reader holds are written in place.
  attributeList_.Reset();
  if (attributes_.use_count() > 1) attributes_ = std::make_shared<PageTextPairs>(*attributes_);
  return *attributes_;
}

// A null value removes the attribute, an empty one sets it to empty; the log holds an empty text
// for both. Only the attribute changes: a written value, the checked state and a stored selected
// index stay as they are.
HRESULT CPageElement::SetAttribute(const char16_t* name, const char16_t* value) {
  if (!name || !*name) return E_INVALIDARG;
  std::u16string lower = Lower(name);
  if (document_) document_->Record({PageActionKind::SetAttribute, this, lower, value ? value : u""});
  PageTextPairs& attributes = WritableAttributes();
  auto it = std::find_if(attributes.begin(), attributes.end(),
                         [&](const auto& pair) { return SameName(pair.first, lower); });
  if (!value) {
    if (it != attributes.end()) attributes.erase(it);
  } else if (it != attributes.end()) {
    it->second = value;
  } else {
    attributes.emplace_back(lower, value);
  }
  return S_OK;
}

HRESULT CPageElement::SetStyleProperty(const char16_t* name, const char16_t* value) {
  if (!name || !*name) return E_INVALIDARG;
  std::u16string lower = Lower(name);
  if (document_) document_->Record({PageActionKind::SetStyleProperty, this, lower, value ? value : u""});
  auto it = std::find_if(style_.begin(), style_.end(), [&](const auto& pair) { return pair.first == lower; });
  // Removed first and added back only when there is a value, so here an empty value deletes the
  // property, unlike in SetAttribute.
  if (it != style_.end()) style_.erase(it);
  if (value && *value) style_.emplace_back(lower, value);
  return S_OK;
}

HRESULT CPageElement::SetInnerText(const char16_t* text) {
  if (!text) return E_INVALIDARG;
  if (document_) {
    document_->Record({PageActionKind::SetInnerText, this, {}, text});
    // Must come before RemoveChildren: that empties the list tested here, and it may destroy
    // children to which the document's order holds bare pointers.
    if (!children_.empty()) document_->InvalidateOrder();
  }
  RemoveChildren();
  Wipe(text_);
  text_ = text;
  // Dropped so that GetTextVariant falls back to the new text.
  textContent_.reset();
  if (HasTag(u"TEXTAREA")) ReplaceValue(text);
  return S_OK;
}

HRESULT CPageElement::GetChecked(BOOL* checked) {
  if (!checked) return E_POINTER;
  *checked = checked_ ? TRUE : FALSE;
  return S_OK;
}

// Accepts an INPUT of any type and posts no change event, unlike a click.
HRESULT CPageElement::SetChecked(BOOL checked) {
  if (!HasTag(u"INPUT")) return E_FAIL;
  if (document_) document_->Record({PageActionKind::SetChecked, this, {}, {}, checked ? 1 : 0});
  SetCheckedState(checked != FALSE);
  return S_OK;
}

// Checking a radio button unchecks the others of its group: same "name", heeding case, and same
// enclosing form, where two buttons outside any form also count as together. If A and B are both
// named "r" and A is checked, checking B clears A. A button without a name clears no other, and
// unchecking touches just this one.
void CPageElement::SetCheckedState(bool checked) {
  checked_ = checked;
  std::optional<std::u16string> group = Attribute(u"name");
  if (checked_ && IsInputOfType(u"radio") && group && document_) {
    CPageElement* form = EnclosingForm();
    for (CPageElement* other : document_->ElementsByTag(u"INPUT"))
      if (other != this && other->IsInputOfType(u"radio") && other->Attribute(u"name") == group &&
          other->EnclosingForm() == form)
        other->checked_ = false;
  }
}

HRESULT CPageElement::GetSelectedIndex(LONG* index) {
  if (!index) return E_POINTER;
  *index = -1;
  if (!HasTag(u"SELECT")) return E_FAIL;
  *index = SelectedIndex();
  return S_OK;
}

HRESULT CPageElement::SetSelectedIndex(LONG index) {
  if (!HasTag(u"SELECT")) return E_FAIL;
  // -1 is allowed and clears the selection; with 3 options the valid range is -1 to 2.
  if (index < -1 || index >= static_cast<LONG>(OptionElements().size())) return E_INVALIDARG;
  if (document_) document_->Record({PageActionKind::SetSelectedIndex, this, {}, {}, index});
  selectedIndex_ = index;
  return S_OK;
}

HRESULT CPageElement::GetForm(IPageElement** form) { return HandOutElement(EnclosingForm(), form); }

HRESULT CPageElement::Submit() {
  if (!HasTag(u"FORM")) return E_FAIL;
  if (!document_ || document_->IsClosed()) return E_FAIL;
  SubmitForm(true);
  return S_OK;
}

HRESULT CPageElement::GetPageIndex(LONG* index) {
  if (!index) return E_POINTER;
  *index = -1;
  // An index given in the description wins and needs no document. Otherwise the position in
  // document order is used, and an element outside the tree gets -1 and E_FAIL.
  if (scriptIndex_) {
    *index = *scriptIndex_;
    return S_OK;
  }
  if (!document_) return E_FAIL;
  *index = document_->PageIndexOf(this);
  return *index >= 0 ? S_OK : E_FAIL;
}

HRESULT CPageElement::DispatchEvent(IPageEvent* event) {
  CPageEvent* pageEvent = dynamic_cast<CPageEvent*>(event);
  if (!pageEvent || pageEvent->Kind() == 0) return E_INVALIDARG;  // only events of CreateEvent
  if (!document_ || document_->IsClosed()) return E_FAIL;
  std::u16string character;
  // For a key event the log keeps the character: a detail of 65 is logged as "A". A detail of 0
  // leaves the text empty.
  if (CPageEvent::IsKeyKind(pageEvent->Kind()) && pageEvent->Detail() != 0)
    character.push_back(static_cast<char16_t>(pageEvent->Detail()));
  document_->Record({PageActionKind::DispatchEvent, this, {}, character, static_cast<LONG>(pageEvent->Kind())});
  document_->PostEvents(this, {{pageEvent->Kind(), pageEvent->Detail()}});
  return S_OK;
}

HRESULT CPageElement::SetEmulationOption(BYTE* userEmulation) {
  if (!userEmulation) return E_POINTER;
  emulationOption_ = *userEmulation;  // read, left as it is
  return S_OK;
}

HRESULT CPageElement::GetContainerRect(LONG* left, LONG* top, LONG* right, LONG* bottom) {
  if (!left || !top || !right || !bottom) return E_POINTER;
  if (!parent_) return E_FAIL;
  // Asking the parent through GetRect also runs the layout hook, with the parent as its element.
  // The root has no container and fails, leaving the outputs unwritten.
  return parent_->GetRect(left, top, right, bottom);
}

HRESULT CPageElement::SetFieldHints(ULONG* inputType, ULONG* fieldType, ULONG* role, ULONG* category,
                                    BOOL rightToLeft) {
  if (!inputType || !fieldType || !role || !category) return E_POINTER;
  // The four pointers are only read, and the new hints replace the earlier set as a whole.
  fieldHints_ = FieldHints{*inputType, *fieldType, *role, *category, rightToLeft != FALSE};
  return S_OK;
}
