// The framework's HTML library as the popups reach it: a per-tab factory of popup windows, each of
// which loads a page of the resource module, is placed at an anchor and calls the popup's sink.
// The stand-in's windows read their page into a document, tell the sink on the host's scheduler
// when it is ready, record what they were asked to do, and let tests and the simulator fire the
// page's events and keys. Only the thread that made a window may call it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/corelib/FrameworkCodes.h"
#include "platform/host/HostObject.h"
#include "platform/host/HostScheduler.h"
#include "platform/host/HtmlPageDocument.h"

struct HtmlKeyInfo {
  UINT virtualKey = 0;
  BOOL keyDown = FALSE;
};

// The popup's side, implemented by the module.
struct IHtmlPopupEventSink : IUnknown {
  static constexpr IID iid = MakeGuid("1E0F6B3A-9C52-4D87-B4A1-72E8D05C3F16");
  virtual HRESULT OnDocumentComplete(IHtmlDocument* document) = 0;
  virtual HRESULT OnPosition(LONG* x, LONG* y, LONG* width, LONG* height) = 0;
  virtual HRESULT OnEvent(IUnknown* source, IUnknown* element, const char16_t* elementId, UINT type, uint64_t value,
                          BOOL* handled) = 0;
  virtual HRESULT OnKey(IUnknown* source, IUnknown* element, const HtmlKeyInfo* key, BOOL* handled) = 0;
  virtual HRESULT OnClose() = 0;
  virtual HRESULT OnNotify() = 0;
};

struct IHtmlPopupWindow : IUnknown {
  static constexpr IID iid = MakeGuid("7B24C9E0-3F16-4A58-8D07-C5E1A9364B2D");
  virtual HRESULT Show(HWND hostWindow, const RECT* anchor, IUnknown* site, UINT animation) = 0;
  virtual HRESULT LoadPage(HMODULE resourceModule, const char16_t* url, const HMODULE* modules, UINT count) = 0;
  virtual HRESULT SetPlacement(LONG x, LONG y, UINT alignment, BOOL rightToLeft) = 0;
  virtual HRESULT SetEventSink(IHtmlPopupEventSink* sink) = 0;
  virtual HRESULT PassThrough1(uint64_t a, uint64_t b) = 0;
  virtual HRESULT PassThrough2(uint64_t a, uint64_t b) = 0;
  virtual HRESULT GetAlignment(UINT* alignment) = 0;
  virtual HRESULT GetWindowHandle(HWND* window) = 0;
  virtual HRESULT GetWorkArea(POINT point, RECT* area) = 0;
  virtual HRESULT GetState(UINT* state) = 0;  // 1 or 2 while shown, 0 otherwise
  virtual HRESULT UpdateLayout() = 0;
  virtual HRESULT Refresh(UINT flags) = 0;
  virtual HRESULT Activate() = 0;
  // Closes the window; the sink hears OnClose.
  virtual HRESULT Close(BOOL flag1, BOOL flag2) = 0;
  virtual HRESULT SetInstanceId(UINT instanceId) = 0;
  virtual HRESULT GetDocument(IHtmlDocument** document) = 0;
};

struct IHtmlPopupFactory : IUnknown {
  static constexpr IID iid = MakeGuid("942B9B55-EA6F-4626-8605-1E3E461E5283");
  virtual HRESULT GetModuleHandle(UINT kind, HMODULE* module) = 0;
  virtual HRESULT CreatePopupWindow(IHtmlPopupWindow** window) = 0;
};

class CHtmlPopupWindowStandIn : public CHostObject<IHtmlPopupWindow> {
 public:
  explicit CHtmlPopupWindowStandIn(std::shared_ptr<CHostScheduler> scheduler = nullptr);
  ~CHtmlPopupWindowStandIn() override;

  // Places the window: the proposal at the anchor by alignment (1 left edges, 2 centred, 3 right
  // edges), below it, at the page's size; the sink may change it in OnPosition.
  HRESULT Show(HWND hostWindow, const RECT* anchor, IUnknown* site, UINT animation) override;
  // Reads "res://NAME" from the module; the sink hears OnDocumentComplete from the scheduler.
  HRESULT LoadPage(HMODULE resourceModule, const char16_t* url, const HMODULE* modules, UINT count) override;
  HRESULT SetPlacement(LONG x, LONG y, UINT alignment, BOOL rightToLeft) override;
  HRESULT SetEventSink(IHtmlPopupEventSink* sink) override;
  HRESULT PassThrough1(uint64_t a, uint64_t b) override;
  HRESULT PassThrough2(uint64_t a, uint64_t b) override;
  HRESULT GetAlignment(UINT* alignment) override;
  HRESULT GetWindowHandle(HWND* window) override;
  // The work area of the monitor at the point (the nearest one).
  HRESULT GetWorkArea(POINT point, RECT* area) override;
  HRESULT GetState(UINT* state) override;
  HRESULT UpdateLayout() override;
  HRESULT Refresh(UINT flags) override;
  HRESULT Activate() override;
  HRESULT Close(BOOL flag1, BOOL flag2) override;
  HRESULT SetInstanceId(UINT instanceId) override;
  HRESULT GetDocument(IHtmlDocument** document) override;

  // The page's events as the library reports them: the element of the id is source and carrier.
  // E_FAIL without a sink or such an element; else the sink's answer, `handled` its out value.
  HRESULT FireEvent(std::u16string_view elementId, UINT type, uint64_t value = 0, BOOL* handled = nullptr);
  HRESULT Click(std::u16string_view elementId, BOOL* handled = nullptr) { return FireEvent(elementId, 0, 0, handled); }
  HRESULT FireKey(std::u16string_view elementId, UINT virtualKey, bool keyDown, BOOL* handled = nullptr);
  // Tells the sink at once that the page is ready (without a scheduler).
  HRESULT CompleteDocument();

  const std::u16string& Page() const { return page_; }
  HMODULE ResourceModule() const { return resourceModule_; }
  const std::vector<HMODULE>& Modules() const { return modules_; }
  UINT Animation() const { return animation_; }
  UINT Alignment() const { return alignment_; }
  BOOL RightToLeft() const { return rightToLeft_; }
  UINT InstanceId() const { return instanceId_; }
  const RECT& Anchor() const { return anchor_; }
  // Where the window went after the sink's correction.
  const RECT& Placement() const { return placement_; }
  bool Shown() const { return state_ != 0; }
  size_t CloseCount() const { return closes_; }
  std::pair<BOOL, BOOL> LastCloseFlags() const { return lastClose_; }
  size_t ActivateCount() const { return activations_; }
  size_t RefreshCount() const { return refreshes_; }
  const std::vector<std::pair<uint64_t, uint64_t>>& PassThroughCalls() const { return passThrough_; }
  CHtmlPageDocument* Document() const { return document_.Get(); }
  IHtmlPopupEventSink* Sink() const { return sink_.Get(); }
  const std::string& LoadError() const { return loadError_; }

 private:
  bool OnOwnerThread() const;

  std::weak_ptr<CHostScheduler> scheduler_;  // its queued ready-notice holds the window
  std::thread::id owner_;
  CComPtr<IHtmlPopupEventSink> sink_;
  CComPtr<CHtmlPageDocument> document_;
  std::u16string page_;
  std::string loadError_;
  HMODULE resourceModule_ = nullptr;
  std::vector<HMODULE> modules_;
  HWND window_ = nullptr;
  RECT anchor_{}, placement_{};
  UINT animation_ = 0, alignment_ = 0, instanceId_ = 0, state_ = 0;
  BOOL rightToLeft_ = FALSE;
  bool documentTold_ = false;
  std::pair<BOOL, BOOL> lastClose_{};
  size_t closes_ = 0, activations_ = 0, refreshes_ = 0;
  std::vector<std::pair<uint64_t, uint64_t>> passThrough_;
};

class CHtmlPopupFactory : public CHostObject<IHtmlPopupFactory> {
 public:
  explicit CHtmlPopupFactory(std::shared_ptr<CHostScheduler> scheduler = nullptr) : scheduler_(std::move(scheduler)) {}
  HRESULT GetModuleHandle(UINT kind, HMODULE* module) override;
  HRESULT CreatePopupWindow(IHtmlPopupWindow** window) override;

  const std::vector<CComPtr<CHtmlPopupWindowStandIn>>& Windows() const { return windows_; }
  // The next window creations fail (tests).
  void SetCreationFails(bool fails) { creationFails_ = fails; }

 private:
  std::shared_ptr<CHostScheduler> scheduler_;
  std::vector<CComPtr<CHtmlPopupWindowStandIn>> windows_;
  bool creationFails_ = false;
};

// The window class of the library's popup windows.
constexpr char16_t kHtmlPopupWindowClass[] = u"KvHtmlPopupWindow";
