/*
 * Gathers one rule's script items and numbered parts while it is read, then hands the lists out.
 * The getters give each caller a reference of its own, so a list handed out outlives Uninitialize.
 */
#include "engine/rules/RuleData.h"

#include "platform/win32/WinTypes.h"

HRESULT CRuleData::SetPart(uint32_t part, IObjectList* list) {
  if (part == 0 || part > kMaxPart || !list) return E_INVALIDARG;
  // emplace leaves an existing entry alone, so a second list for part 3 is ignored and the call
  // still answers S_OK.
  parts_.emplace(part, CComPtr<IObjectList>(list));
  return S_OK;
}

HRESULT CRuleData::GetPart(uint32_t part, IObjectList** list) {
  if (!list) return E_POINTER;
  *list = nullptr;
  if (part == 0 || part > kMaxPart) return E_INVALIDARG;
  auto it = parts_.find(part);
  if (it == parts_.end()) return E_INVALIDARG;
  if (!it->second) return E_FAIL;
  *list = CComPtr<IObjectList>(it->second).Detach();
  return S_OK;
}

HRESULT CRuleData::GetScriptItems(IObjectList** list) {
  if (!list) return E_POINTER;
  *list = nullptr;
  if (!scriptItems_) return E_FAIL;
  *list = CComPtr<IObjectList>(scriptItems_).Detach();
  return S_OK;
}

// The list is made on the first append; until then it stays null, which GetScriptItems answers
// with E_FAIL.
HRESULT CRuleData::EnsureScriptItems() {
  if (!scriptItems_) scriptItems_ = CreateObjectList();
  return scriptItems_ ? S_OK : E_OUTOFMEMORY;
}

HRESULT CRuleData::AppendDataReference(uint32_t hash) {
  HRESULT hr = EnsureScriptItems();
  if (FAILED(hr)) return hr;
  return scriptItems_->AppendDword(hash) ? S_OK : E_FAIL;
}

HRESULT CRuleData::AppendScriptText(const char16_t* text) {
  if (!text) return E_INVALIDARG;
  HRESULT hr = EnsureScriptItems();
  if (FAILED(hr)) return hr;
  return scriptItems_->AppendString(text) ? S_OK : E_FAIL;
}

HRESULT CRuleData::Uninitialize() {
  scriptItems_.Reset();
  parts_.clear();
  return S_OK;
}
