// The tab's handler of submitted forms: it reads what was submitted and decides which save bar to
// offer. This is its place and the part the instance drives (start and reset); the capture and the
// save decision arrive with the form-submit work.
#pragma once

#include "platform/win32/Unknown.h"

class CKivoraPluginInstance;

class CFormSubmitHandler {
 public:
  CFormSubmitHandler() = default;
  ~CFormSubmitHandler();
  CFormSubmitHandler(const CFormSubmitHandler&) = delete;
  CFormSubmitHandler& operator=(const CFormSubmitHandler&) = delete;

  // E_INVALIDARG without an id or an instance. The instance is not held: it owns the handler.
  HRESULT Init(UINT instanceId, CKivoraPluginInstance* instance);
  // Forgets the page's submission state and releases the two objects it holds.
  void Reset();
  bool IsInitialized() const { return instanceId_ != 0; }

 private:
  UINT instanceId_ = 0;
  CKivoraPluginInstance* instance_ = nullptr;
  CComPtr<IUnknown> submitSide_;  // the host's submit-side object of the tab
  CComPtr<IUnknown> lastSubmit_;
};
