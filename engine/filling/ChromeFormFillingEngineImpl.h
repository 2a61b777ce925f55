// The form-filling engine of Chrome: writes every field at once through the same helper, then asks
// the companion extension to check the fill (and to submit, when asked) and reports to the fill
// callback at once. No host queue, no retries, no result object and no event at the release.
#pragma once

#include <string>

#include "engine/filling/FormFillingEngineImpl.h"

class CChromeFormFillingEngineImpl : public CFormFillingEngineImpl {
 public:
  // As the page-object engine's.
  static HRESULT CreateInstance(CFormFillerServiceImpl* service, IRulesDataStore* store, IFormFillingEngine** out);

  using CFormFillingEngineImpl::CFormFillingEngineImpl;

  // The request's UTF-8 JSON text, closed by one line feed. E_FAIL without the page's Chrome
  // interface or when a window, tab or frame id cannot be had (no text then).
  HRESULT BuildVerifyRequest(uint8_t submit, std::string& text);

 protected:
  HRESULT FillLoginFields(IPropertyCollection* data, IElementCollection* elements, IVaultCrypto* crypto) override;
  void OnDataFormFilled() override;
  void Complete() override;

 private:
  // "verifyandsubmit" with a wait of 1000 ms when the submit flag is set, else "verifyFilling".
  void SendRequest();
};
