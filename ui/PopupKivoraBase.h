// A popup of the popup manager: placed at an anchor (a toolbar or infobar element, or the tab),
// kept on the anchor's monitor, marking the anchor element "Locked" while it is open, and reading
// and writing its page's elements.
#pragma once

#include <string>

#include "ui/HtmlPopupWindow.h"
#include "platform/host/ToolbarElement.h"

class CPopupManager;

class CPopupKivoraBase : public CHtmlPopupWindow {
 public:
  explicit CPopupKivoraBase(CPopupManager* manager) : manager_(manager) {}
  ~CPopupKivoraBase() override;

  // E_INVALIDARG without module, factory or site, and for animation 8 (the fill assistant) without
  // an instance id. Each show restarts placement.
  HRESULT Show(HMODULE resourceModule, IHtmlPopupFactory* factory, IPageTab* site, const RECT& anchor,
               UINT alignment, UINT animation, UINT instanceId);
  void SetLocked(IToolbarElement* anchorElement);
  HRESULT OnDocumentComplete(IHtmlDocument* document) override;
  // Keeps the popup in the anchor monitor's work area, above the anchor when it would leave the
  // bottom, following the host window's moves since the show.
  HRESULT OnPosition(LONG* x, LONG* y, LONG* width, LONG* height) override;
  HRESULT OnClose() override;
  // The popup's page resource.
  virtual const char16_t* GetPageUrl() const = 0;

  // The page's elements by id; failures are traced and change nothing.
  void GetElementText(const char16_t* elementId, std::u16string& text);
  bool GetElementValue(const char16_t* elementId, std::u16string& text, bool trim);
  void SetElementValue(const char16_t* elementId, const char16_t* text);
  void SetElementAttributeW(const char16_t* elementId, const char* name, const char16_t* value);
  void SetElementAttribute(const char* idOrSelector, const char* name, const char16_t* value);
  HRESULT SetElementAttribute2(const char16_t* elementId, const char* name, const char16_t* value);

  // The page's "body", found on first use; null before the page is there.
  IHtmlElement* Body() const { return body_.Get(); }
  const RECT& AnchorRect() const { return anchorRect_; }
  IToolbarElement* LockedAnchor() const { return lockedAnchor_.Get(); }

 protected:
  CPopupManager* Manager() const { return manager_; }
  HMODULE ResourceModule() const { return resourceModule_; }
  // The element of the wide id ("#" allowed) on the page; null with a trace when there is none.
  CComPtr<IHtmlElement> FindElement(const char16_t* elementId);

 private:
  CPopupManager* manager_;  // outlives its popups
  CComPtr<IHtmlElement> body_;
  RECT anchorRect_{};
  HWND positionWindow_ = nullptr;
  LONG correctionX_ = -1;
  LONG correctionY_ = -1;
  HWND hostWindow_ = nullptr;
  HMODULE resourceModule_ = nullptr;
  CComPtr<IToolbarElement> lockedAnchor_;
};
