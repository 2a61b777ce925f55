/*
 * Captures a form submission at the moment it is made: creation settles the document, keeps
 * references to it and to the form, and copies the action URL. The getters then answer from those
 * stored values, handing out an added reference or a fresh string that the caller must release.
 * Inputs are the exception: they are looked up in the form on each call and so reflect the form as
 * it is then.
 */
#include "engine/model/PageDocumentImpl.h"

#include "engine/model/ElementCollection.h"
#include "engine/model/InputElement.h"
#include "framework/Trace.h"

namespace {

constexpr GUID kTraceId = MakeGuid("E4B18D27-3C9F-4A56-B02D-8F6A3C1E5D94");

}  // namespace

HRESULT CPageDocumentImpl::Create(uint32_t kind, IForm* form, CComPtr<CPageDocumentImpl>& out) {
  out.Reset();
  if (kind == 0 || !form) {
    KV_TRACE_ERROR(kTraceId, 1, kind);
    return E_INVALIDARG;
  }
  CComPtr<CPageDocumentImpl> record = CreateFrameworkObject<CPageDocumentImpl>(kind);
  if (!record) return E_OUTOFMEMORY;
  HRESULT hr = record->Init(form);
  if (FAILED(hr)) return hr;
  // Handed out only after Init succeeded, so a failure leaves `out` empty.
  out = std::move(record);
  return hr;
}

HRESULT CPageDocumentImpl::Init(IForm* form) {
  CComPtr<IPageDocument> document;
  CComPtr<IPageElement> element;
  if (SUCCEEDED(form->GetPageElement(element.Put())) && element) {
    // The element's own document, even when the form could name another.
    if (FAILED(element->GetDocument(document.Put())) || !document) {
      KV_TRACE_ERROR(kTraceId, 2, kind_);
      return E_FAIL;
    }
  } else if (FAILED(form->GetPageDocument(document.Put())) || !document) {
    KV_TRACE_ERROR(kTraceId, 3, kind_);
    return E_FAIL;
  }
  document_ = document;
  form_ = form;
  // A page whose address names no http(s) place (about:, data:) gives the form no action URL;
  // the submission still counts, so the record is kept without one.
  if (FAILED(form->GetActionUrl(&actionUrl_))) {
    // Whatever the failed call may have written is dropped, so GetActionUrl reports a null string.
    actionUrl_.Empty();
    KV_TRACE_WARNING(kTraceId, 4, kind_);
  }
  return S_OK;
}

HRESULT CPageDocumentImpl::GetForm(IForm** form) {
  if (!form) return E_POINTER;
  *form = form_;
  if (!form_) return E_FAIL;
  (*form)->AddRef();
  return S_OK;
}

HRESULT CPageDocumentImpl::GetActionUrl(BSTR* url) {
  if (!url) return E_POINTER;
  *url = nullptr;
  // No action URL is a success with a null string; E_OUTOFMEMORY below means a URL exists but
  // could not be copied.
  if (!actionUrl_) return S_OK;
  BSTR copy = actionUrl_.Copy();
  if (!copy) return E_OUTOFMEMORY;
  *url = copy;
  return S_OK;
}

HRESULT CPageDocumentImpl::GetDocument(IPageDocument** document) {
  if (!document) return E_POINTER;
  *document = document_;
  if (!document_) return E_FAIL;
  (*document)->AddRef();
  return S_OK;
}

HRESULT CPageDocumentImpl::GetElementByRole(uint32_t role, IInputElement** input) {
  if (!input) return E_POINTER;
  *input = nullptr;
  if (role == 0) return E_INVALIDARG;
  if (!form_) return E_FAIL;
  CComPtr<IElementCollection> elements;
  if (FAILED(form_->GetElements(elements.Put())) || !elements) return E_FAIL;
  uint32_t count = 0;
  // An unreadable count is taken as zero and ends in E_INVALIDARG, like a role no input has.
  if (FAILED(elements->Count(&count))) count = 0;
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(elements->Item(i, item.Put())) || !item) continue;
    CComPtr<IInputElement> candidate = QueryAs<IInputElement>(item.Get());
    // Form elements that are not inputs are passed over.
    if (!candidate || candidate->GetRole(nullptr) != role) continue;
    *input = candidate.Detach();
    return S_OK;
  }
  return E_INVALIDARG;
}

uint32_t CPageDocumentImpl::GetKind(uint32_t* kind) {
  if (kind) *kind = kind_;
  return kind_;
}
