// The simulated host's data object of one browser event: it answers the data interface of the event
// it was made for, and nothing else, and keeps the replies the module hands back.
#pragma once

#include <string>
#include <vector>

#include "platform/host/HostEvents.h"
#include "platform/host/HostObject.h"

struct HostEventFields {
  bool topLevel = true;
  std::u16string url;         // target URL (navigation), URL (URL change, document complete)
  std::u16string pageUrl;     // navigation: the page URL that follows
  std::u16string secondText;  // document complete; empty: none
  std::u16string pageText;    // form submit (Chrome); empty: none
  uint64_t frameKey = 0;
  CComPtr<IPageDocument> document;
  CComPtr<IUnknown> submitObject;
  std::u16string payloadName;        // document created
  CComPtr<IFrameworkString> payload;  // document created
  UINT tabState = 0;
  UINT changeType = 0;
  CComPtr<IPageElement> element;
};

class CHostEventData : public CHostObject<INavigationEventData, IUrlChangedEventData, IDocumentCompleteEventData,
                                          IFormSubmitEventData, IDocumentCreatedEventData, ITabStateEventData,
                                          IDocumentChangedEventData> {
 public:
  CHostEventData(const GUID& eventId, HostEventFields fields) : eventId_(eventId), fields_(std::move(fields)) {}
  ~CHostEventData() override;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  // The object as the host hands it to the handlers.
  IUnknown* GetUnknown() { return static_cast<INavigationEventData*>(this); }

  HRESULT IsTopLevel(BOOL* topLevel) override;
  HRESULT GetTargetUrl(BSTR* url) override;
  HRESULT GetPageUrl(BSTR* url) override;
  HRESULT GetUrl(BSTR* url) override;
  HRESULT GetDocument(IPageDocument** document) override;
  HRESULT GetFrameKey(uint64_t* frameKey) override;
  HRESULT GetSecondText(BSTR* text) override;
  HRESULT SetReply(const char16_t* name, const VARIANT* value) override;
  HRESULT GetSubmitObject(IUnknown** object) override;
  HRESULT GetPageText(BSTR* text) override;
  HRESULT GetPayload(BSTR* name, IFrameworkString** payload) override;
  HRESULT SetAnswer(const VARIANT* answer) override;
  HRESULT GetTabState(UINT* state) override;
  HRESULT GetChangeType(UINT* changeType) override;
  HRESULT GetElement(IPageElement** element) override;

  struct Reply {
    std::u16string name;
    CComVariant value;
  };
  const std::vector<Reply>& Replies() const { return replies_; }
  const CComVariant& Answer() const { return answer_; }
  bool Answered() const { return answered_; }

 private:
  GUID eventId_;
  HostEventFields fields_;
  std::vector<Reply> replies_;
  CComVariant answer_;
  bool answered_ = false;
};

inline CComPtr<CHostEventData> MakeHostEventData(const GUID& eventId, HostEventFields fields = {}) {
  return MakeHostObject<CHostEventData>(eventId, std::move(fields));
}
