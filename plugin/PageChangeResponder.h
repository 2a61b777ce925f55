// The decision after a page change: which prompt or bar to show, whether to fill or submit by
// itself. Made for one request of the toolbar controller. This is its place and its interface;
// the decision itself arrives with the page-change work.
#pragma once

#include <memory>

#include "framework/KivoraSettings.h"
#include "plugin/PageResultsHandler.h"

class CInfoBarMode;
class CKivoraPluginInstance;

class CPageChangeResponder {
 public:
  // The bar to show, or none.
  HRESULT OnPageChange(DWORD combinedFlags, CPageResultsHandler& results, CKivoraPluginInstance* instance,
                       BYTE kind, BYTE hideBar, BYTE responderFlag, std::shared_ptr<CInfoBarMode>& bar);

 private:
  CKivoraSettings settings_;
};
