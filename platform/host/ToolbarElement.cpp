#include "platform/host/ToolbarElement.h"

namespace {

HRESULT CopyOut(const std::u16string& text, BSTR* out) {
  if (!out) return E_POINTER;
  CComBSTR copy(text);
  if (!copy) return E_OUTOFMEMORY;
  *out = copy.Detach();
  return S_OK;
}

}  // namespace

HRESULT CToolbarElement::GetText(BSTR* text, UINT, BOOL passwordBox) {
  if (!text) return E_POINTER;
  *text = nullptr;
  if (passwordBox && text_.empty()) return TOOLBAR_E_EMPTY_PASSWORD;
  return CopyOut(text_, text);
}

HRESULT CToolbarElement::SetText(const char16_t* text) {
  if (!text) return E_INVALIDARG;
  text_ = text;
  return S_OK;
}

HRESULT CToolbarElement::GetAttribute(const char16_t* name, BSTR* value) {
  if (!name || !value) return E_POINTER;
  *value = nullptr;
  auto it = attributes_.find(name);
  if (it == attributes_.end()) return S_FALSE;
  return CopyOut(it->second, value);
}

HRESULT CToolbarElement::SetAttribute(const char16_t* name, const char16_t* value) {
  if (!name || !*name || !value) return E_INVALIDARG;
  attributes_[name] = value;
  ++writes_[name];
  return S_OK;
}

HRESULT CToolbarElement::Commit() {
  ++commits_;
  return S_OK;
}

HRESULT CToolbarElement::GetRect(RECT* rect) {
  if (!rect) return E_POINTER;
  if (!hasRect_) return E_FAIL;
  *rect = rect_;
  return S_OK;
}

HRESULT CToolbarElement::GetHtml(BSTR* html, UINT) { return CopyOut(html_, html); }

HRESULT CToolbarElement::SetHtml(const char16_t* html) {
  if (!html) return E_INVALIDARG;
  html_ = html;
  return S_OK;
}

HRESULT CToolbarElement::SetInputState(UINT, UINT, BOOL) { return S_OK; }

std::u16string CToolbarElement::Attribute(const std::u16string& name) const {
  auto it = attributes_.find(name);
  return it == attributes_.end() ? std::u16string() : it->second;
}

size_t CToolbarElement::AttributeWrites(const std::u16string& name) const {
  auto it = writes_.find(name);
  return it == writes_.end() ? 0 : it->second;
}

void CToolbarElement::ClearCounts() {
  writes_.clear();
  commits_ = 0;
}
