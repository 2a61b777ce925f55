// The host browser framework's page objects: documents (one per frame), elements and element
// lists, attribute collections, page events with their connections and sinks, page-script
// callbacks, the tab object and the extension's message data.
//
// The engine, the form-filling side and the page flow call these objects by different names; they
// are one set of objects with one set of ids:
//   IHostDocument                  = IPageDocument (CallScript = CallFunction,
//                                    CallScriptForElements = CallElementFunction)
//   IHostElement                   = IPageElement ("associated element" = GetRelatedElement)
//   IHostKeyEvent, IHostMouseEvent = IPageKeyEvent, IPageMouseEvent
//   IToolbarSite, the tab object   = IPageTab ("page text" = GetPageUrl)
//   IFormEventSink, IFormElementEventSink (the module's sinks) = IPageEventSink
//   IRulesScriptCallback (the rules engine's "zuzEntry")      = IPageScriptCallback
// Each interface lists the engine's operations first, in its table order, then the ones only the
// form-filling side calls, then the page flow's. Ids that the host does not publish are our own.
// The in-memory host's own side (not on these interfaces) lets tests make an element's own Click
// fail (CPageElement::SetClickFailure), count its option reads, and list the scripts injected into
// a page (CPageScriptHost::Injections).
//
// Results: platform HRESULTs. A value that is absent (attribute, parent, body, option ...) comes
// back as S_FALSE with a null out; callers treat a null out as missing either way. Texts are fresh
// BSTRs the caller frees, except IPageMessage::GetText and the Copy reads into the caller's buffer.
#pragma once

#include "platform/win32/ComString.h"
#include "platform/corelib/FrameworkCodes.h"

struct IPageDocument;
struct IPageElement;
struct IPageEvent;

// Event kinds, as bits of the masks given to AttachEvents and as the kinds of CreateEvent.
enum : ULONG {
  PAGE_EVENT_MOUSE_CLICK = 0x4,  // also what a connection on the body sees of a click in the page
  PAGE_EVENT_MOUSE_DBLCLICK = 0x8,
  PAGE_EVENT_MOUSE_UP = 0x10,
  PAGE_EVENT_MOUSE_DOWN = 0x20,
  PAGE_EVENT_KEY_PRESS = 0x80,
  PAGE_EVENT_KEY_UP = 0x100,
  PAGE_EVENT_KEY_DOWN = 0x200,
  PAGE_EVENT_CHANGE = 0x400,
  PAGE_EVENT_FOCUS = 0x800,
  PAGE_EVENT_BLUR = 0x1000,
  PAGE_EVENT_SUBMIT = 0x2000,
};

// Name/value text pairs: the attributes of a host element, and the engine's own attribute bags.
struct INameValueCollection : IUnknown {
  static constexpr IID iid = MakeGuid("73A6250F-425E-4FB9-BF15-2186E14267C7");
  // E_INVALIDARG past the end; a pair without a value leaves *value as the caller set it.
  virtual HRESULT GetAt(ULONG index, BSTR* name, BSTR* value) = 0;
  virtual HRESULT GetCount(ULONG* count) = 0;
  virtual IObjectOwner* GetOwner() const = 0;
  virtual void SetOwner(IObjectOwner* owner) = 0;
  virtual HRESULT AttachOwner(IObjectOwner* owner) = 0;
};

struct IPageElementList : IUnknown {
  static constexpr IID iid = MakeGuid("B965305F-960F-41A4-87CD-0B1BE3DE588E");
  virtual HRESULT Item(ULONG index, IPageElement** element) = 0;  // E_INVALIDARG past the end
  virtual HRESULT Count(ULONG* count) = 0;
};

struct IPageEvent : IUnknown {
  static constexpr IID iid = MakeGuid("9F5C6844-E2A6-4D7F-BFCC-426F2204CB3B");
  virtual HRESULT GetKind(ULONG* kind) = 0;
  // The object of the connection that delivered the event: the same pointer as its
  // IPageEventConnection::GetWatchedObject.
  virtual HRESULT GetWatchedObject(IUnknown** watched) = 0;
  virtual HRESULT GetTargetElement(IPageElement** target) = 0;
  // Non-zero number of the document the event happened in.
  virtual HRESULT GetDocumentId(ULONG* documentId) = 0;
};

struct IPageKeyEvent : IUnknown {
  static constexpr IID iid = MakeGuid("AD164F3F-5FFD-45DE-A6BA-09B852DEDF04");
  virtual HRESULT GetKeyCode(ULONG* keyCode) = 0;
  virtual HRESULT InitKeyEvent(char16_t character, ULONG reserved1, ULONG reserved2, ULONG reserved3) = 0;
};

struct IPageMouseEvent : IUnknown {
  static constexpr IID iid = MakeGuid("D9B15D66-8E91-4CF5-972F-EE7651EC8221");
  virtual HRESULT GetButton(ULONG* button) = 0;  // 1 left, 2 middle, 4 right
  virtual HRESULT InitMouseEvent(ULONG button, ULONG reserved1, ULONG reserved2, ULONG reserved3, ULONG reserved4,
                                 ULONG reserved5) = 0;
};

// The receiver of a connection's events; the host holds it counted until Detach.
struct IPageEventSink : IUnknown {
  static constexpr IID iid = MakeGuid("4F15D3CE-42BD-44B6-A770-781F313EC9DF");
  virtual HRESULT OnPageEvent(IPageEvent* event) = 0;
};

struct IPageEventConnection : IUnknown {
  static constexpr IID iid = MakeGuid("350D0DDD-69A5-4AA6-BC25-2C43B6497AFC");
  virtual HRESULT GetWatchedObject(IUnknown** watched) = 0;
  // Nothing arrives afterwards and the sink is released; a second call is S_FALSE.
  virtual HRESULT Detach() = 0;
  virtual HRESULT GetDocumentId(ULONG* documentId) = 0;
};

// A native function the page script calls by name (registered with RegisterCallback).
struct IPageScriptCallback : IUnknown {
  static constexpr IID iid = MakeGuid("ADD9AC64-3415-401D-B51A-6D6300453D5D");
  // `args` is one VARIANT holding a SAFEARRAY of VARIANT, or null with `count` 0; `context` is
  // whatever the page passes along (the element the call concerns, or null).
  virtual HRESULT Invoke(const char16_t* name, VARIANT* args, ULONG count, void* context) = 0;
};

struct IPageElement : IUnknown {
  static constexpr IID iid = MakeGuid("9CC20997-3CE2-4117-8DE0-CB75D1B58CF1");
  virtual HRESULT Blur() = 0;
  virtual HRESULT Focus() = 0;
  virtual HRESULT GetAttribute(const char16_t* name, BSTR* value) = 0;  // name in any case
  virtual HRESULT GetElementsByTagName(const char16_t* tag, IPageElementList** list) = 0;  // descendants
  virtual HRESULT GetTextVariant(BSTR* text) = 0;  // all text of the subtree, hidden parts included
  virtual HRESULT GetInnerText(BSTR* text) = 0;    // the rendered text
  virtual HRESULT GetSourceText(BSTR* text) = 0;   // markup identifying the element (its start tag)
  virtual HRESULT GetTagName(BSTR* tag) = 0;       // upper case, "INPUT"
  virtual HRESULT GetValue(BSTR* value) = 0;       // the live value of a control
  virtual HRESULT SetValue(const char16_t* value) = 0;
  virtual HRESULT GetStyleProperty(const char16_t* name, BSTR* value) = 0;  // computed, "direction"
  virtual HRESULT GetDocument(IPageDocument** document) = 0;
  virtual HRESULT GetParent(IPageElement** parent) = 0;
  virtual HRESULT GetRelatedElement(IPageElement** related) = 0;  // the LABEL that captions it
  virtual HRESULT GetTag(BSTR* tag) = 0;                          // lower case, "input"
  virtual HRESULT GetAttributes(INameValueCollection** attributes) = 0;  // lower-case names
  virtual HRESULT GetRect(LONG* left, LONG* top, LONG* right, LONG* bottom) = 0;  // page coordinates
  virtual HRESULT AttachEvents(ULONG kinds, IPageEventSink* sink, IPageEventConnection** connection) = 0;
  virtual HRESULT GetOptions(IPageElementList** options) = 0;
  // Form filling.
  virtual HRESULT Click() = 0;
  virtual HRESULT SetAttribute(const char16_t* name, const char16_t* value) = 0;
  virtual HRESULT SetStyleProperty(const char16_t* name, const char16_t* value) = 0;
  virtual HRESULT SetInnerText(const char16_t* text) = 0;
  virtual HRESULT GetChecked(BOOL* checked) = 0;
  virtual HRESULT SetChecked(BOOL checked) = 0;
  virtual HRESULT GetSelectedIndex(LONG* index) = 0;  // -1 when nothing is selected
  virtual HRESULT SetSelectedIndex(LONG index) = 0;   // fires no event
  virtual HRESULT GetForm(IPageElement** form) = 0;   // the enclosing FORM
  virtual HRESULT Submit() = 0;                       // on a FORM
  virtual HRESULT GetPageIndex(LONG* index) = 0;      // the page script's number of the element
  virtual HRESULT DispatchEvent(IPageEvent* event) = 0;  // an event made by CreateEvent
  virtual HRESULT SetEmulationOption(BYTE* userEmulation) = 0;
  // Page flow.
  virtual HRESULT GetContainerRect(LONG* left, LONG* top, LONG* right, LONG* bottom) = 0;  // the parent's
  // Reads into the caller's buffer, for tests of presence and of a prefix and for texts the caller
  // keeps none of: up to `capacity` characters, not terminated, and the full length in *length.
  // An absent attribute is S_FALSE with *length 0; the tag is lower case, as GetTag gives it.
  virtual HRESULT CopyAttribute(const char16_t* name, char16_t* buffer, ULONG capacity, ULONG* length) = 0;
  virtual HRESULT CopyTag(char16_t* buffer, ULONG capacity, ULONG* length) = 0;
  virtual HRESULT CopyInnerText(char16_t* buffer, ULONG capacity, ULONG* length) = 0;  // as GetInnerText
  // CopyAttribute of `count` names in one pass over the element's attributes: name i's head goes
  // to buffers + i * capacity, its full length to lengths[i] (0 when absent or empty). At most 64
  // names. A host without the read answers E_NOTIMPL; the caller then reads them one by one.
  virtual HRESULT CopyAttributes(const char16_t* const* names, ULONG count, char16_t* buffers, ULONG capacity,
                                 ULONG* lengths) = 0;
};

// Field hints a Chrome page element takes from the form-filling side.
struct IChromeFieldHints : IUnknown {
  static constexpr IID iid = MakeGuid("B5185058-3DF1-4393-97E7-427A517348A0");
  virtual HRESULT SetFieldHints(ULONG* inputType, ULONG* fieldType, ULONG* role, ULONG* category, BOOL rightToLeft) = 0;
};

struct IPageDocument : IUnknown {
  static constexpr IID iid = MakeGuid("1405EB0C-FB2F-4C46-813B-A24C0A2E2956");
  virtual HRESULT GetAllElements(IPageElementList** list) = 0;  // document order
  virtual HRESULT GetForms(IPageElementList** list) = 0;
  virtual HRESULT GetUrl(BSTR* url) = 0;
  // S_OK with the object when the page has a script object of that name, S_FALSE and null if not.
  virtual HRESULT FindScriptObject(const char16_t* name, IUnknown** object) = 0;
  virtual HRESULT GetElementsByTagName(const char16_t* tag, IPageElementList** list) = 0;  // any case; "*"
  virtual HRESULT GetBody(IPageElement** body) = 0;
  // `args`: one VARIANT holding a SAFEARRAY of VARIANT with `count` elements, a single VARIANT
  // with `count` 1, or null / empty with `count` 0.
  virtual HRESULT CallFunction(const char16_t* name, VARIANT* args, ULONG count, VARIANT* result) = 0;
  virtual HRESULT RegisterCallback(const char16_t* name, ULONG flags, IPageScriptCallback* callback) = 0;
  virtual HRESULT InjectScript(const char16_t* text, const char16_t* name) = 0;
  virtual HRESULT CallElementFunction(const char16_t* name, VARIANT* args, ULONG count, IPageElementList** list) = 0;
  // Form filling.
  virtual HRESULT GetActiveElement(IPageElement** element) = 0;
  virtual HRESULT GetElementById(const char16_t* id, IPageElement** element) = 0;
  virtual HRESULT CreateEvent(ULONG kind, IPageEvent** event) = 0;
  virtual HRESULT ElementFromPoint(LONG x, LONG y, IPageElement** element) = 0;  // page coordinates
  // Page flow.
  virtual HRESULT GetReferrer(BSTR* url) = 0;
  virtual HRESULT GetTitle(BSTR* title) = 0;
  virtual HRESULT GetDocumentElement(IPageElement** root) = 0;
};

// Data of the extension-message event, and the extension's reply to a message.
struct IPageMessage : IUnknown {
  static constexpr IID iid = MakeGuid("AB4031D0-6B02-4E6A-89A9-EEA63A773613");
  // Points into the object: the caller copies the text and does not free it.
  virtual HRESULT GetText(const char16_t** text) = 0;
};

// The page of a Chrome tab: answers the document's operations and these.
struct IChromePageObject : IPageDocument {
  static constexpr IID iid = MakeGuid("B3D7FACD-E0BB-470C-8990-6B559BE5FEB2");
  virtual HRESULT GetFrameId(ULONG* frameId) = 0;
  virtual HRESULT GetWindowId(ULONG* windowId) = 0;
  virtual HRESULT GetTabId(ULONG* tabId) = 0;
  virtual HRESULT SendExtensionMessage(const char* utf8Text, ULONG waitMs, IPageMessage** reply) = 0;
  // Page flow: the extension watches a frame's element events; a 64-bit notice for the page.
  virtual HRESULT WatchFrame(uint64_t frameKey) = 0;
  virtual HRESULT NotifyPage(uint64_t value) = 0;
};

// The tab of a plug-in instance.
struct IPageTab : IUnknown {
  static constexpr IID iid = MakeGuid("35FAC42B-5A12-4DAE-800F-91E574A6012B");
  virtual HRESULT GetPageUrl(BSTR* url) = 0;
  // Toolbar, menus and popups.
  virtual HRESULT GetSiteKind(ULONG* kind) = 0;
  virtual HRESULT GetWindow(HWND* window) = 0;
  virtual HRESULT GetPositionWindow(HWND* window) = 0;  // the window whose moves a popup follows
  virtual HRESULT GetLayoutFlag(BOOL* rightToLeft) = 0;
  virtual HRESULT Navigate(const char16_t* url, ULONG mode, ULONG reserved1, ULONG reserved2, ULONG reserved3) = 0;
  virtual HRESULT GetRect(LONG* left, LONG* top, LONG* right, LONG* bottom) = 0;  // screen coordinates
  virtual HRESULT GetDocument(IPageDocument** document) = 0;
  virtual HRESULT IsFeatureEnabled(ULONG feature, BOOL* enabled) = 0;  // 13: the browser's password manager
  virtual HRESULT SetFeature(ULONG feature, BOOL enabled) = 0;
  // Page flow.
  virtual HRESULT GetBrowserVersion(LONG* major, LONG* minor) = 0;
  virtual HRESULT PrepareRedirect() = 0;
  virtual HRESULT Redirect(const char16_t* url, ULONG reserved1, ULONG reserved2) = 0;
  // Replaces "qvrres:" in *url by the location of the plug-in's resources.
  virtual HRESULT ResolveResourceUrl(BSTR* url) = 0;
};
