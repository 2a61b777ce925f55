// The framework's HTML library as the popups reach it: a per-tab factory of popup windows, each of
// which loads a page of the resource module, is placed at an anchor and calls the popup's sink.
// The simulator's windows record what they were asked to do; their pages have no content yet.
#pragma once

#include <string>
#include <vector>

#include "platform/corelib/FrameworkCodes.h"
#include "platform/host/HostObject.h"

struct IHtmlDocument;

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
  HRESULT Show(HWND hostWindow, const RECT* anchor, IUnknown* site, UINT animation) override;
  HRESULT LoadPage(HMODULE resourceModule, const char16_t* url, const HMODULE* modules, UINT count) override;
  HRESULT SetPlacement(LONG x, LONG y, UINT alignment, BOOL rightToLeft) override;
  HRESULT SetEventSink(IHtmlPopupEventSink* sink) override;
  HRESULT PassThrough1(uint64_t, uint64_t) override { return S_OK; }
  HRESULT PassThrough2(uint64_t, uint64_t) override { return S_OK; }
  HRESULT GetAlignment(UINT* alignment) override;
  HRESULT GetWindowHandle(HWND* window) override;
  HRESULT GetWorkArea(POINT point, RECT* area) override;
  HRESULT GetState(UINT* state) override;
  HRESULT UpdateLayout() override { return S_OK; }
  HRESULT Refresh(UINT) override { return S_OK; }
  HRESULT Activate() override;
  HRESULT Close(BOOL flag1, BOOL flag2) override;
  HRESULT SetInstanceId(UINT instanceId) override;
  HRESULT GetDocument(IHtmlDocument** document) override;

  const std::u16string& Page() const { return page_; }
  UINT Animation() const { return animation_; }
  UINT Alignment() const { return alignment_; }
  UINT InstanceId() const { return instanceId_; }
  const RECT& Anchor() const { return anchor_; }
  bool Shown() const { return state_ != 0; }
  size_t CloseCount() const { return closes_; }
  size_t ActivateCount() const { return activations_; }

 private:
  CComPtr<IHtmlPopupEventSink> sink_;
  std::u16string page_;
  RECT anchor_{};
  UINT animation_ = 0, alignment_ = 0, instanceId_ = 0, state_ = 0;
  size_t closes_ = 0, activations_ = 0;
};

class CHtmlPopupFactory : public CHostObject<IHtmlPopupFactory> {
 public:
  HRESULT GetModuleHandle(UINT kind, HMODULE* module) override;
  HRESULT CreatePopupWindow(IHtmlPopupWindow** window) override;

  const std::vector<CComPtr<CHtmlPopupWindowStandIn>>& Windows() const { return windows_; }
  // The next window creations fail (tests).
  void SetCreationFails(bool fails) { creationFails_ = fails; }

 private:
  std::vector<CComPtr<CHtmlPopupWindowStandIn>> windows_;
  bool creationFails_ = false;
};
