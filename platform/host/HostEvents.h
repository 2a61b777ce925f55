// The host's browser events and the data objects it hands to their handlers. A handler asks the
// data object for the event's data interface: for most events the interface id is the event id.
#pragma once

#include "platform/corelib/FrameworkString.h"
#include "platform/page/PageObjects.h"

constexpr GUID EVENTID_NAVIGATION = MakeGuid("1A779B9C-A949-4327-B2F7-342B996290CF");
constexpr GUID EVENTID_URL_CHANGED = MakeGuid("C7BF71B4-808F-4E83-ADB1-44A7309DD08E");
constexpr GUID EVENTID_DOCUMENT_COMPLETE = MakeGuid("0ABACA2E-5074-40C8-9227-505045EF6B82");
constexpr GUID EVENTID_DEFERRED_FILL = MakeGuid("8F834AFB-9238-492F-B180-13BE4939DEDB");
constexpr GUID EVENTID_FORM_SUBMIT = MakeGuid("4774DE6F-4648-4C48-963D-BC610D3F3B28");
constexpr GUID EVENTID_DOCUMENT_CREATED = MakeGuid("EC381A7C-E62E-47B3-8C07-EE0DA2DBA4DB");
constexpr GUID EVENTID_TAB_STATE = MakeGuid("B434923D-C84C-4222-8EDD-850DD4DC01B2");
constexpr GUID EVENTID_DOCUMENT_CHANGED = MakeGuid("B1278DD8-5E0A-4A1C-9828-E07EF2BE51B4");
constexpr GUID EVENTID_EXTENSION_MESSAGE = MakeGuid("9CBD6A1A-393F-4913-865F-2B3963E903C7");

// A navigation of the tab's top-level document or of a frame.
struct INavigationEventData : IUnknown {
  static constexpr IID iid = EVENTID_NAVIGATION;
  virtual HRESULT IsTopLevel(BOOL* topLevel) = 0;
  virtual HRESULT GetTargetUrl(BSTR* url) = 0;
  virtual HRESULT GetPageUrl(BSTR* url) = 0;  // the URL the page will have
};

// The address bar changed without a new document (history and in-page navigation).
struct IUrlChangedEventData : IUnknown {
  static constexpr IID iid = EVENTID_URL_CHANGED;
  virtual HRESULT IsTopLevel(BOOL* topLevel) = 0;
  virtual HRESULT GetUrl(BSTR* url) = 0;
};

struct IDocumentCompleteEventData : IUnknown {
  static constexpr IID iid = EVENTID_DOCUMENT_COMPLETE;
  virtual HRESULT IsTopLevel(BOOL* topLevel) = 0;
  virtual HRESULT GetDocument(IPageDocument** document) = 0;
  virtual HRESULT GetFrameKey(uint64_t* frameKey) = 0;
  virtual HRESULT GetUrl(BSTR* url) = 0;
  // The host's second text of the document (its title in the simulator); S_FALSE and null without.
  virtual HRESULT GetSecondText(BSTR* text) = 0;
  // Hands a named reply back to the host (the web-analysis request "zuz" in Chrome).
  virtual HRESULT SetReply(const char16_t* name, const VARIANT* value) = 0;
};

struct IFormSubmitEventData : IUnknown {
  static constexpr IID iid = EVENTID_FORM_SUBMIT;
  // The submitted form's object (in Chrome the extension's results data).
  virtual HRESULT GetSubmitObject(IUnknown** object) = 0;
  virtual HRESULT GetDocument(IPageDocument** document) = 0;
  // Chrome: the extension's text of the page; S_FALSE and null elsewhere.
  virtual HRESULT GetPageText(BSTR* text) = 0;
};

// Chrome: a document was created and the extension sent its analysis ("zuz..." payload).
struct IDocumentCreatedEventData : IUnknown {
  static constexpr IID iid = EVENTID_DOCUMENT_CREATED;
  virtual HRESULT GetFrameKey(uint64_t* frameKey) = 0;
  virtual HRESULT GetDocument(IPageDocument** document) = 0;
  virtual HRESULT GetPayload(BSTR* name, IFrameworkString** payload) = 0;
  // The module's answer to the extension (VT_BOOL: true asks for the analysis again).
  virtual HRESULT SetAnswer(const VARIANT* answer) = 0;
};

struct ITabStateEventData : IUnknown {
  static constexpr IID iid = EVENTID_TAB_STATE;
  virtual HRESULT GetTabState(UINT* state) = 0;  // 1: the tab became the active one
};

struct IDocumentChangedEventData : IUnknown {
  static constexpr IID iid = MakeGuid("89881EED-70AC-4499-BAA6-8805E50942D9");
  virtual HRESULT GetFrameKey(uint64_t* frameKey) = 0;
  virtual HRESULT GetChangeType(UINT* changeType) = 0;
  virtual HRESULT GetElement(IPageElement** element) = 0;
};
