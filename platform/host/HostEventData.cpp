/*
 * Serves the fields of one browser event to its handlers and collects what they hand back. The
 * event id given at construction decides which data interface QueryInterface grants, although the
 * class implements all of them. The getters copy text or add a reference, so a caller owns what it
 * receives and the stored fields stay as they were. Replies and the answer remain in the object
 * for whoever fired the event to read.
 */
#include "platform/host/HostEventData.h"

namespace {

// With emptyIsAbsent set, empty text gives S_FALSE and a null string. S_FALSE passes SUCCEEDED, so
// callers have to look at the pointer or at the exact code.
HRESULT CopyText(const std::u16string& text, BSTR* out, bool emptyIsAbsent) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (emptyIsAbsent && text.empty()) return S_FALSE;
  CComBSTR copy(text);
  if (!copy) return E_OUTOFMEMORY;
  *out = copy.Detach();
  return S_OK;
}

// The temporary smart pointer adds a reference and Detach passes it to the caller, while the field
// keeps its own. A null field gives S_FALSE.
template <class T>
HRESULT CopyObject(const CComPtr<T>& object, T** out) {
  if (!out) return E_POINTER;
  *out = CComPtr<T>(object).Detach();
  return *out ? S_OK : S_FALSE;
}

}  // namespace

CHostEventData::~CHostEventData() = default;

HRESULT CHostEventData::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The result leaves as void*, so each branch must cast to exactly the interface asked for,
  // because the bases lie at different addresses. IUnknown goes through INavigationEventData, as
  // in GetUnknown, which keeps the object's identity the same.
  void* found = nullptr;
  // One data interface per event: a handler that asks for another event's data gets none.
  if (iid.IsNull() || iid == IID_IUnknown) found = static_cast<INavigationEventData*>(this);
  else if (eventId_ == EVENTID_NAVIGATION && iid == INavigationEventData::iid)
    found = static_cast<INavigationEventData*>(this);
  else if (eventId_ == EVENTID_URL_CHANGED && iid == IUrlChangedEventData::iid)
    found = static_cast<IUrlChangedEventData*>(this);
  else if (eventId_ == EVENTID_DOCUMENT_COMPLETE && iid == IDocumentCompleteEventData::iid)
    found = static_cast<IDocumentCompleteEventData*>(this);
  else if (eventId_ == EVENTID_FORM_SUBMIT && iid == IFormSubmitEventData::iid)
    found = static_cast<IFormSubmitEventData*>(this);
  else if (eventId_ == EVENTID_DOCUMENT_CREATED && iid == IDocumentCreatedEventData::iid)
    found = static_cast<IDocumentCreatedEventData*>(this);
  else if (eventId_ == EVENTID_TAB_STATE && iid == ITabStateEventData::iid)
    found = static_cast<ITabStateEventData*>(this);
  else if (eventId_ == EVENTID_DOCUMENT_CHANGED && iid == IDocumentChangedEventData::iid)
    found = static_cast<IDocumentChangedEventData*>(this);
  if (!found) return E_NOINTERFACE;
  AddRef();
  *out = found;
  return S_OK;
}

// One body serves the navigation, URL change and document complete interfaces, which each declare
// this method.
HRESULT CHostEventData::IsTopLevel(BOOL* topLevel) {
  if (!topLevel) return E_POINTER;
  *topLevel = fields_.topLevel ? TRUE : FALSE;
  return S_OK;
}

HRESULT CHostEventData::GetTargetUrl(BSTR* url) { return CopyText(fields_.url, url, true); }
HRESULT CHostEventData::GetPageUrl(BSTR* url) { return CopyText(fields_.pageUrl, url, true); }
HRESULT CHostEventData::GetUrl(BSTR* url) { return CopyText(fields_.url, url, true); }
HRESULT CHostEventData::GetSecondText(BSTR* text) { return CopyText(fields_.secondText, text, true); }
HRESULT CHostEventData::GetPageText(BSTR* text) { return CopyText(fields_.pageText, text, true); }
HRESULT CHostEventData::GetDocument(IPageDocument** document) { return CopyObject(fields_.document, document); }
HRESULT CHostEventData::GetSubmitObject(IUnknown** object) { return CopyObject(fields_.submitObject, object); }
HRESULT CHostEventData::GetElement(IPageElement** element) { return CopyObject(fields_.element, element); }

HRESULT CHostEventData::GetFrameKey(uint64_t* frameKey) {
  if (!frameKey) return E_POINTER;
  *frameKey = fields_.frameKey;
  return S_OK;
}

HRESULT CHostEventData::SetReply(const char16_t* name, const VARIANT* value) {
  if (!name || !value) return E_INVALIDARG;
  // Replies are appended, so the same name sent twice leaves two entries in order of arrival.
  replies_.push_back({name, CComVariant(*value)});
  return S_OK;
}

HRESULT CHostEventData::GetPayload(BSTR* name, IFrameworkString** payload) {
  if (!name || !payload) return E_POINTER;
  *payload = nullptr;
  HRESULT hr = CopyText(fields_.payloadName, name, true);
  if (FAILED(hr)) return hr;
  *payload = CComPtr<IFrameworkString>(fields_.payload).Detach();
  // S_OK needs both parts. With a name but no payload the result is S_FALSE, yet *name is set and
  // the caller still has to free it.
  return *name && *payload ? S_OK : S_FALSE;
}

HRESULT CHostEventData::SetAnswer(const VARIANT* answer) {
  if (!answer) return E_INVALIDARG;
  answer_ = *answer;
  // Tells an answer that is an empty variant from no answer at all. A second call replaces the
  // first answer.
  answered_ = true;
  return S_OK;
}

HRESULT CHostEventData::GetTabState(UINT* state) {
  if (!state) return E_POINTER;
  *state = fields_.tabState;
  return S_OK;
}

HRESULT CHostEventData::GetChangeType(UINT* changeType) {
  if (!changeType) return E_POINTER;
  *changeType = fields_.changeType;
  return S_OK;
}
