// The tab's store of analysed forms and their page types, with the listeners it tells when they
// change. This is the store's place and its interface; the results themselves arrive with the
// page-results work.
#pragma once

#include <vector>

#include "ui/PageResultsListener.h"

class CPageResultsHandler {
 public:
  // Clears the stored results; with `notify` the listeners hear of it.
  void Reset(bool notify, bool force);
  // Reset(false, false): at every top-level navigation and at shut-down.
  void ResetPageResults() { Reset(false, false); }
  // The OR of the page-type flags of all stored results (0 when empty).
  HRESULT GetCombinedFlags(DWORD* flags) const;
  // Adds the listener, or removes it with `remove`; E_INVALIDARG for null.
  HRESULT SetListener(IPageResultsListener* listener, bool remove);
  size_t ListenerCount() const { return listeners_.size(); }

 private:
  std::vector<IPageResultsListener*> listeners_;
  DWORD combinedFlags_ = 0;
};
