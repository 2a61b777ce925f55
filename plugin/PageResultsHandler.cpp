#include "plugin/PageResultsHandler.h"

#include <algorithm>

void CPageResultsHandler::Reset(bool notify, bool) {
  combinedFlags_ = 0;
  if (!notify) return;
  const std::vector<IPageResultsListener*> listeners = listeners_;
  for (IPageResultsListener* listener : listeners) listener->OnResultsChanged(combinedFlags_);
}

HRESULT CPageResultsHandler::GetCombinedFlags(DWORD* flags) const {
  if (!flags) return E_POINTER;
  *flags = combinedFlags_;
  return S_OK;
}

HRESULT CPageResultsHandler::SetListener(IPageResultsListener* listener, bool remove) {
  if (!listener) return E_INVALIDARG;
  auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (remove) {
    if (it == listeners_.end()) return E_INVALIDARG;
    listeners_.erase(it);
  } else if (it == listeners_.end()) {
    listeners_.push_back(listener);
  }
  return S_OK;
}
