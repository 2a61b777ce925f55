#include "engine/model/GroupPatternCategorization.h"

HRESULT CGroupPatternCategorization::Init(IRulesDataStore* store, IForm* form, IElementCollection* elements) {
  if (!store || !form || !elements) return E_INVALIDARG;
  return E_NOTIMPL;  // no pattern lists are read yet
}

HRESULT CGroupPatternCategorization::ApplyWholeFormPatterns(bool& applied) {
  applied = false;
  return E_FAIL;
}

HRESULT CGroupPatternCategorization::ApplyLoginPatterns(bool& isLogin) {
  isLogin = false;
  return E_FAIL;
}

HRESULT CGroupPatternCategorization::ApplyOtherPatterns(bool& isOther) {
  isOther = false;
  return E_FAIL;
}
