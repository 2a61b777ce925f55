// A form-submission record, made by the form that learns it is being submitted and handed to the
// form's submission sink.
#pragma once

#include "platform/win32/ComString.h"
#include "engine/model/Form.h"
#include "framework/FrameworkObject.h"
#include "engine/model/PageDocumentEvent.h"
#include "platform/page/PageObjects.h"

class CPageDocumentImpl : public CFrameworkObject<IPageDocumentEvent> {
 public:
  // Kind 0 or a null form: E_INVALIDARG. The document is the form element's, else the form's own
  // (E_FAIL when there is none). A form without an action URL still gets its record, with a null
  // action URL.
  static HRESULT Create(uint32_t kind, IForm* form, CComPtr<CPageDocumentImpl>& out);

  HRESULT GetForm(IForm** form) override;
  HRESULT GetActionUrl(BSTR* url) override;
  HRESULT GetDocument(IPageDocument** document) override;
  HRESULT GetElementByRole(uint32_t role, IInputElement** input) override;
  uint32_t GetKind(uint32_t* kind) override;

  explicit CPageDocumentImpl(uint32_t kind) : kind_(kind) {}

 private:
  HRESULT Init(IForm* form);

  uint32_t kind_;
  CComPtr<IForm> form_;
  CComPtr<IPageDocument> document_;
  CComBSTR actionUrl_;
};
