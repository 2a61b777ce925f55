// One in-memory page document (a frame): the element tree built from a page description, the
// event connections, the page-script host, and a log of what the plug-in wrote to the page.
// Events (injected user input and the events the plug-in's own actions cause) are delivered on
// the host scheduler, never inside the call that caused them. In Chrome mode the document also
// answers IChromePageObject.
//
// The document owns its tree; elements keep an uncounted pointer back, cleared when it goes.
// Close() unloads the page: connections are detached (their sinks released), callbacks and
// injected scripts dropped. The tab closes its document when it navigates away or goes.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/host/HostObject.h"
#include "platform/host/HostScheduler.h"
#include "platform/page/PageDescription.h"
#include "platform/page/PageElement.h"
#include "platform/page/PageElementList.h"
#include "platform/page/PageEventConnection.h"
#include "platform/page/PageObjects.h"
#include "platform/page/PageScriptHost.h"

enum class PageActionKind {
  SetValue,
  SetInnerText,
  SetAttribute,
  SetStyleProperty,
  SetChecked,
  SetSelectedIndex,
  Focus,
  Blur,
  Click,
  Submit,
  DispatchEvent,
};
const char* PageActionKindName(PageActionKind kind);

// One write of the plug-in to the page, in the order they happened.
struct PageAction {
  PageActionKind kind{};
  CComPtr<CPageElement> element{};
  std::u16string name{};  // the attribute or style property written
  std::u16string text{};  // the value or text written; a dispatched key event's character
  LONG number = 0;      // checked state, selected index, a dispatched event's kind
};

class CPageDocument : public CHostObject<IChromePageObject> {
 public:
  static CComPtr<CPageDocument> Create(std::shared_ptr<CHostScheduler> scheduler, const PageDescription& page);
  explicit CPageDocument(std::shared_ptr<CHostScheduler> scheduler);
  ~CPageDocument() override;

  // IPageDocument always; IChromePageObject only in Chrome mode.
  HRESULT QueryInterface(REFIID iid, void** out) override;

  HRESULT GetAllElements(IPageElementList** list) override;
  HRESULT GetForms(IPageElementList** list) override;
  HRESULT GetUrl(BSTR* url) override;
  HRESULT FindScriptObject(const char16_t* name, IUnknown** object) override;
  HRESULT GetElementsByTagName(const char16_t* tag, IPageElementList** list) override;
  HRESULT GetBody(IPageElement** body) override;
  HRESULT CallFunction(const char16_t* name, VARIANT* args, ULONG count, VARIANT* result) override;
  HRESULT RegisterCallback(const char16_t* name, ULONG flags, IPageScriptCallback* callback) override;
  HRESULT InjectScript(const char16_t* text, const char16_t* name) override;
  HRESULT CallElementFunction(const char16_t* name, VARIANT* args, ULONG count, IPageElementList** list) override;
  HRESULT GetActiveElement(IPageElement** element) override;
  HRESULT GetElementById(const char16_t* id, IPageElement** element) override;
  HRESULT CreateEvent(ULONG kind, IPageEvent** event) override;
  HRESULT ElementFromPoint(LONG x, LONG y, IPageElement** element) override;
  HRESULT GetReferrer(BSTR* url) override;
  HRESULT GetTitle(BSTR* title) override;
  HRESULT GetDocumentElement(IPageElement** root) override;
  HRESULT GetFrameId(ULONG* frameId) override;
  HRESULT GetWindowId(ULONG* windowId) override;
  HRESULT GetTabId(ULONG* tabId) override;
  HRESULT SendExtensionMessage(const char* utf8Text, ULONG waitMs, IPageMessage** reply) override;
  HRESULT WatchFrame(uint64_t frameKey) override;
  HRESULT NotifyPage(uint64_t value) override;

  // Building and reading the page.
  ULONG Id() const { return id_; }
  CHostScheduler& Scheduler() { return *scheduler_; }
  CPageElement* Root() const { return root_.Get(); }
  CPageElement* Body() const;
  const std::vector<CPageElement*>& Elements();  // document order, the root first
  const std::vector<CPageElement*>& ElementsByTag(std::u16string_view tag);  // any case; "*" for all
  CPageElement* ElementById(std::u16string_view id);
  CPageElement* ElementAtPageIndex(LONG index);
  LONG PageIndexOf(const CPageElement* element);  // -1 when it is not in the tree
  // Adds `node` and its subtree as the last child of `parent`.
  CPageElement* AppendElement(CPageElement* parent, const PageNode& node);
  const std::u16string& Url() const { return url_; }
  void SetUrl(std::u16string url) { url_ = std::move(url); }
  void SetReferrer(std::u16string url) { referrer_ = std::move(url); }
  void SetTitle(std::u16string title) { title_ = std::move(title); }
  CPageScriptHost& Scripts() { return scripts_; }

  void EnableChromePage(ULONG frameId, ULONG windowId, ULONG tabId);
  bool IsChromePage() const { return chrome_; }
  using ExtensionPeer = std::function<HRESULT(std::string_view utf8Text, ULONG waitMs, std::u16string& reply)>;
  // Without a peer a message is kept and answered with an empty text.
  void SetExtensionPeer(ExtensionPeer peer) { extensionPeer_ = std::move(peer); }
  const std::vector<std::string>& ExtensionMessages() const { return extensionMessages_; }
  const std::vector<uint64_t>& WatchedFrames() const { return watchedFrames_; }
  const std::vector<uint64_t>& PageNotices() const { return pageNotices_; }

  // Runs at every layout read (an element's rectangle): a slow page in tests, for example.
  using LayoutReadHook = std::function<void(CPageElement& element)>;
  void SetLayoutReadHook(LayoutReadHook hook) { layoutReadHook_ = std::move(hook); }

  // The user's input, delivered at the next pump of the scheduler.
  void InjectKey(CPageElement* target, ULONG keyCode);          // key down, press, up
  void InjectClick(CPageElement* target, ULONG button = 1);     // mouse down, up, click, then the default action
  void InjectText(CPageElement* target, std::u16string_view text);  // typed into the value, with key events
  void InjectEvent(CPageElement* target, ULONG kind, ULONG detail = 0);

  // The log copies every value written, passwords too: its texts are wiped when it is cleared
  // and when the document goes.
  const std::vector<PageAction>& Actions() const { return actions_; }
  void ClearActions();
  size_t ConnectionCount() const { return connections_.size(); }
  CPageElement* ActiveElement() const { return active_; }

  void Close();
  bool IsClosed() const { return closed_; }

 private:
  friend class CPageElement;
  friend class CPageEventConnection;
  struct PendingEvent {
    ULONG kind;
    ULONG detail;
  };

  CComPtr<CPageElement> BuildTree(CPageElement* parent, const PageNode& node, size_t depth);
  void RegisterBuiltInFunctions();
  void Register(CPageElement* element) { elements_.insert(element); }
  void OnLayoutRead(CPageElement& element) {
    if (layoutReadHook_) layoutReadHook_(element);
  }
  void Unregister(CPageElement* element);
  void InvalidateOrder();
  // The list a query of `tag` hands out (any case; "*" for all), made once per tree and handed
  // to every query of the tag until the tree changes: a list is a snapshot nobody can change.
  CPageElementList* TagList(std::u16string_view tag);
  HRESULT HandOutTagList(std::u16string_view tag, IPageElementList** list);
  void Record(PageAction action) { actions_.push_back(std::move(action)); }
  HRESULT Attach(CPageElement* element, ULONG kinds, IPageEventSink* sink, IPageEventConnection** out);
  void ForgetConnection(CPageEventConnection* connection);
  void SetActive(CPageElement* element);
  // Queues delivery of `events` at `target`, then `after` (a default action), on the scheduler.
  void PostEvents(CPageElement* target, std::vector<PendingEvent> events, std::function<void()> after = {});
  void Deliver(CPageElement* target, const PendingEvent& event);

  static ULONG NextId();

  std::shared_ptr<CHostScheduler> scheduler_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // queued deliveries hold it weakly
  ULONG id_;
  std::u16string url_, referrer_, title_;
  CComPtr<CPageElement> root_;
  std::unordered_set<CPageElement*> elements_;  // every element made for this document
  std::vector<CPageElement*> order_;
  std::unordered_map<const CPageElement*, LONG> orderIndex_;
  // Found by a view of the lowered tag: a query makes no string of its own.
  struct TagHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view tag) const noexcept { return std::hash<std::u16string_view>{}(tag); }
  };
  std::unordered_map<std::u16string, std::vector<CPageElement*>, TagHash, std::equal_to<>>
      byTag_;  // lower-case tag, document order
  // The lists handed out since the tree last changed, by lower-case tag.
  struct KeptList {
    std::u16string tag;
    CComPtr<CPageElementList> list;
  };
  std::vector<KeptList> tagLists_;
  // 1 + the index of the list last kept under a name's slot (its length and end letters), 0 for
  // none: a repeated query goes straight to its list.
  std::array<uint8_t, 64> tagSlots_{};
  bool orderValid_ = false;
  std::vector<CComPtr<CPageEventConnection>> connections_;
  CPageScriptHost scripts_;
  std::vector<CComPtr<CPageElement>> scriptElements_;
  CPageElement* active_ = nullptr;
  std::vector<PageAction> actions_;
  bool closed_ = false;
  bool chrome_ = false;
  ULONG frameId_ = 0, windowId_ = 0, tabId_ = 0;
  ExtensionPeer extensionPeer_;
  LayoutReadHook layoutReadHook_;
  std::vector<std::string> extensionMessages_;
  std::vector<uint64_t> watchedFrames_, pageNotices_;
};
