/*
 * Ties a watched element to a sink, with a set sink_ meaning attached. Detach ends this from the
 * holder's side and DetachFromDocument from the document's; both clear document_. The id is copied
 * at construction, so it stays readable afterwards.
 */
#include "platform/page/PageEventConnection.h"

#include "platform/page/PageDocument.h"
#include "platform/page/PageElement.h"

CPageEventConnection::CPageEventConnection(CPageDocument* document, CPageElement* watched, ULONG kinds,
                                           IPageEventSink* sink)
    : document_(document), watched_(watched), kinds_(kinds), documentId_(document->Id()), sink_(sink) {}

// Goes through IPageElement because the element has two IUnknown bases, which makes a direct cast
// ambiguous.
IUnknown* CPageEventConnection::WatchedObject() const { return static_cast<IPageElement*>(watched_.Get()); }

HRESULT CPageEventConnection::GetWatchedObject(IUnknown** watched) {
  if (!watched) return E_POINTER;
  *watched = CComPtr<IUnknown>(WatchedObject()).Detach();
  return S_OK;
}

HRESULT CPageEventConnection::Detach() {
  if (!IsAttached()) return S_FALSE;
  CComPtr<IPageEventSink> sink = std::move(sink_);  // released last, after the document forgot us
  // Forgetting may drop the last reference, and document_ is still written afterwards.
  CComPtr<CPageEventConnection> self(this);
  if (document_) document_->ForgetConnection(this);
  document_ = nullptr;
  return S_OK;
}

void CPageEventConnection::DetachFromDocument() {
  document_ = nullptr;
  CComPtr<IPageEventSink> sink = std::move(sink_);
}

HRESULT CPageEventConnection::GetDocumentId(ULONG* documentId) {
  if (!documentId) return E_POINTER;
  *documentId = documentId_;
  return S_OK;
}
