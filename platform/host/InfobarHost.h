// The framework's per-tab infobar: a band of the browser window that shows a page of the plug-in's
// resource module. The plug-in's client names the page and is told when it has loaded, when the
// user clicks in it and when the band closes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/corelib/FrameworkCodes.h"
#include "platform/host/HostScheduler.h"
#include "platform/host/ResourcePage.h"
#include "platform/host/ToolbarElement.h"

// What the framework calls; the plug-in's infobar host implements it. Framework object results.
struct IInfobarClient : IFrameworkObject {
  static constexpr IID iid = MakeGuid("04D9CAB8-4F01-48E0-9B06-F8808EFF1A86");
  virtual HRESULT GetInfobarPage(UINT pageKind, HMODULE* resourceModule, HMODULE* pluginModule, BSTR* page) = 0;
  virtual HRESULT OnInfobarClosed(BYTE byUser) = 0;
  virtual HRESULT OnDocumentReady() = 0;
  virtual HRESULT OnInfobarEvent(const char16_t* elementId, UINT eventType, IToolbarElement* source,
                                 IUnknown* eventObject) = 0;
  virtual HRESULT GetLastBarName(BSTR* name) = 0;
  virtual IObjectOwner* GetOwner() const = 0;
  virtual void PutOwner(IObjectOwner* owner) = 0;
  virtual HRESULT AttachOwner(IObjectOwner* owner) = 0;
};

// The event object of a key press in the band.
struct IInfobarKeyEvent : IUnknown {
  static constexpr IID iid = MakeGuid("C89515FA-BFF1-4B4A-8706-12B42D6F2F71");
  virtual HRESULT GetFlags(UINT* flags) = 0;  // 0 for a plain key press
  virtual HRESULT GetKeyCode(UINT* keyCode) = 0;
};

struct IInfobarHost : IUnknown {
  static constexpr IID iid = MakeGuid("14CAB344-D7F5-4D14-A781-1BA4DB0900E3");
  virtual HRESULT Show() = 0;  // shows the band; the page loads, then OnDocumentReady
  virtual HRESULT Hide() = 0;  // hides the band, telling the client (OnInfobarClosed(0)) before it returns
  virtual HRESULT GetElementById(const char16_t* id, IToolbarElement** element) = 0;
  virtual HRESULT IsVisible(BYTE* visible) = 0;
  virtual HRESULT Advise(DWORD* cookie, IInfobarClient* client) = 0;
  virtual HRESULT Unadvise(IInfobarClient* client) = 0;
};

// The simulator's band. The page load is posted to the host scheduler, as the framework loads on
// its own schedule.
class CInfobarHost : public CHostObject<IInfobarHost> {
 public:
  CInfobarHost(UINT pageKind, std::shared_ptr<CHostScheduler> scheduler);
  ~CInfobarHost() override;

  HRESULT Show() override;
  HRESULT Hide() override;
  HRESULT GetElementById(const char16_t* id, IToolbarElement** element) override;
  HRESULT IsVisible(BYTE* visible) override;
  HRESULT Advise(DWORD* cookie, IInfobarClient* client) override;
  HRESULT Unadvise(IInfobarClient* client) override;

  // The page's elements; "InfobarContainer" is always there.
  CComPtr<CToolbarElement> AddElement(const std::u16string& id);
  CComPtr<CToolbarElement> Element(const std::u16string& id) const;
  void RemoveElement(const std::u16string& id);
  bool Visible() const { return visible_; }
  bool HasClient() const { return client_ != nullptr; }
  // The user closes the band.
  void CloseByUser();
  // A click in the page, and a key press on an element, as the framework reports them.
  HRESULT Click(const std::u16string& id);
  HRESULT PressKey(const std::u16string& id, UINT keyCode);
  const std::vector<std::u16string>& LoadedPages() const { return loadedPages_; }
  // The page read from the client's resource module at the last load; null while the band shows
  // only the elements added by hand. The error says why the last page did not read.
  std::shared_ptr<CHtmlMarkupNode> Document() const { return document_; }
  const std::string& PageError() const { return pageError_; }
  size_t ShowCount() const { return shows_; }
  size_t HideCount() const { return hides_; }

 private:
  void Close(BYTE byUser);

  UINT pageKind_;
  std::shared_ptr<CHostScheduler> scheduler_;
  CComPtr<IInfobarClient> client_;
  mutable ToolbarElementMap elements_;
  std::shared_ptr<CHtmlMarkupNode> document_;
  std::string pageError_;
  std::vector<uint64_t> pending_;  // posted page loads
  std::vector<std::u16string> loadedPages_;
  bool visible_ = false;
  size_t shows_ = 0, hides_ = 0;
  DWORD nextCookie_ = 1;
};
