/*
 * Backs a page element in one of two ways: with a document, calls go through Node() to the page's
 * markup; without one, they use the object's own text, markup and attribute fields. What was typed
 * or set as text is also kept in typed_, which alone answers password reads. Attribute writes and
 * commits are counted on the side.
 */
#include "platform/host/ToolbarElement.h"

#include "platform/win32/SecureWipe.h"

#include "platform/host/HtmlMarkup.h"

namespace {

// Hands the caller a new string to free; on failure the output is left as it was.
HRESULT CopyOut(const std::u16string& text, BSTR* out) {
  if (!out) return E_POINTER;
  CComBSTR copy(text);
  if (!copy) return E_OUTOFMEMORY;
  *out = copy.Detach();
  return S_OK;
}

}  // namespace

// Looked up by id on each call and not cached, because SetHtml on another element can destroy the
// node and leave a stored pointer dangling.
CHtmlMarkupNode* CToolbarElement::Node() const { return document_ ? document_->FindById(id_) : nullptr; }

std::u16string CToolbarElement::Text() const {
  if (!document_) return text_;
  CHtmlMarkupNode* node = Node();
  if (!node) return {};
  // A box's text is its value.
  const std::u16string* value = node->Attribute(u"value");
  return value && (node->Tag() == u"input" || node->Tag() == u"textbox") ? *value : node->InnerText();
}

// With a "value" of "Password" as placeholder and nothing typed, a plain read returns "Password"
// while a password read returns TOOLBAR_E_EMPTY_PASSWORD.
HRESULT CToolbarElement::GetText(BSTR* text, UINT, BOOL passwordBox) {
  if (!text) return E_POINTER;
  *text = nullptr;
  if (document_ && !Node()) return E_FAIL;
  // A password box's text is what the user typed: the value it shows may be its placeholder.
  if (passwordBox) return typed_.empty() ? TOOLBAR_E_EMPTY_PASSWORD : CopyOut(typed_, text);
  return CopyOut(Text(), text);
}

// typed_ may hold a password, so it is wiped before its memory is released; SetText does the same
// before replacing it.
CToolbarElement::~CToolbarElement() { SecureWipe(typed_); }

void CToolbarElement::Type(const std::u16string& text) {
  SetText(text.c_str());
}

HRESULT CToolbarElement::SetText(const char16_t* text) {
  if (!text) return E_INVALIDARG;
  SecureWipe(typed_);
  typed_ = text;  // the box's content as written; its "value" attribute alone is not content
  if (!document_) {
    text_ = text;
    return S_OK;
  }
  CHtmlMarkupNode* node = Node();
  if (!node) return E_FAIL;
  if (node->Tag() == u"input" || node->Tag() == u"textbox") {
    node->SetAttribute(u"value", text);
    return S_OK;
  }
  // The old children go first, so the text replaces the whole content. It is added as a text node,
  // not parsed as markup.
  node->ClearChildren();
  auto child = std::make_unique<CHtmlMarkupNode>(u"#text");
  child->SetTextValue(text);
  node->AppendChild(std::move(child));
  return S_OK;
}

HRESULT CToolbarElement::GetAttribute(const char16_t* name, BSTR* value) {
  if (!name || !value) return E_POINTER;
  *value = nullptr;
  if (document_) {
    CHtmlMarkupNode* node = Node();
    if (!node) return E_FAIL;
    const std::u16string* found = node->Attribute(name);
    return found ? CopyOut(*found, value) : S_FALSE;
  }
  auto it = attributes_.find(name);
  if (it == attributes_.end()) return S_FALSE;
  return CopyOut(it->second, value);
}

HRESULT CToolbarElement::SetAttribute(const char16_t* name, const char16_t* value) {
  if (!name || !*name || !value) return E_INVALIDARG;
  if (document_) {
    CHtmlMarkupNode* node = Node();
    if (!node) return E_FAIL;
    // Writing "value" here changes what a box shows but not typed_, so a placeholder set this way
    // is not taken for a password.
    node->SetAttribute(name, value);
  } else {
    attributes_[name] = value;
  }
  // Reached only after a successful write, and counts a write of an unchanged value too. The
  // "value" that SetText writes goes straight to the node and is not counted.
  ++writes_[name];
  return S_OK;
}

HRESULT CToolbarElement::Commit() {
  ++commits_;
  return S_OK;
}

HRESULT CToolbarElement::GetRect(RECT* rect) {
  if (!rect) return E_POINTER;
  // There is no layout to measure: the call fails until SetRectForTest has supplied a rectangle.
  if (!hasRect_) return E_FAIL;
  *rect = rect_;
  return S_OK;
}

HRESULT CToolbarElement::GetHtml(BSTR* html, UINT) {
  if (!document_) return CopyOut(html_, html);
  CHtmlMarkupNode* node = Node();
  if (!node) return E_FAIL;
  return CopyOut(node->InnerMarkup(), html);
}

HRESULT CToolbarElement::SetHtml(const char16_t* html) {
  if (!html) return E_INVALIDARG;
  if (!document_) {
    html_ = html;
    return S_OK;
  }
  CHtmlMarkupNode* node = Node();
  if (!node) return E_FAIL;
  return node->SetInnerMarkup(html) ? S_OK : E_INVALIDARG;
}

HRESULT CToolbarElement::SetInputState(UINT, UINT, BOOL) { return S_OK; }

std::u16string CToolbarElement::Attribute(const std::u16string& name) const {
  if (document_) {
    // An element that has left the page reads as empty here, where GetAttribute returns E_FAIL.
    CHtmlMarkupNode* node = Node();
    const std::u16string* value = node ? node->Attribute(name) : nullptr;
    return value ? *value : std::u16string();
  }
  auto it = attributes_.find(name);
  return it == attributes_.end() ? std::u16string() : it->second;
}

bool CToolbarElement::HasAttribute(const std::u16string& name) const {
  if (!document_) return attributes_.count(name) != 0;
  CHtmlMarkupNode* node = Node();
  return node && node->Attribute(name);
}

size_t CToolbarElement::AttributeWrites(const std::u16string& name) const {
  auto it = writes_.find(name);
  return it == writes_.end() ? 0 : it->second;
}

void CToolbarElement::ClearCounts() {
  writes_.clear();
  commits_ = 0;
}
