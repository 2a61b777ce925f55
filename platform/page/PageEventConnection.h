// One AttachEvents registration: the watched element, the kinds it wants and the counted sink.
// The document delivers through it until Detach (or the document closes), which releases the sink.
#pragma once

#include "platform/host/HostObject.h"
#include "platform/page/PageObjects.h"

class CPageDocument;
class CPageElement;

class CPageEventConnection : public CHostObject<IPageEventConnection> {
 public:
  CPageEventConnection(CPageDocument* document, CPageElement* watched, ULONG kinds, IPageEventSink* sink);

  HRESULT GetWatchedObject(IUnknown** watched) override;
  HRESULT Detach() override;
  HRESULT GetDocumentId(ULONG* documentId) override;

  bool IsAttached() const { return sink_ != nullptr; }
  bool Wants(ULONG kind) const { return IsAttached() && (kinds_ & kind) != 0; }
  CPageElement* Watched() const { return watched_; }
  // The watched element as the object its events report.
  IUnknown* WatchedObject() const;
  CComPtr<IPageEventSink> Sink() const { return sink_; }
  // The document is closing: let go of the sink without calling back into the document.
  void DetachFromDocument();

 private:
  CPageDocument* document_;  // not counted: the document holds its connections
  CComPtr<CPageElement> watched_;
  ULONG kinds_;
  ULONG documentId_;
  CComPtr<IPageEventSink> sink_;
};
