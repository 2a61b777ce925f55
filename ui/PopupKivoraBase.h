// A popup of the popup manager: placed at an anchor (a toolbar or infobar element, or the tab),
// marking the anchor element "Locked" while it is open.
#pragma once

#include "ui/HtmlPopupWindow.h"
#include "platform/host/ToolbarElement.h"

class CPopupManager;

class CPopupKivoraBase : public CHtmlPopupWindow {
 public:
  explicit CPopupKivoraBase(CPopupManager* manager) : manager_(manager) {}
  ~CPopupKivoraBase() override;

  // E_INVALIDARG without module, factory or site, and for animation 8 (the fill assistant) without
  // an instance id.
  HRESULT Show(HMODULE resourceModule, IHtmlPopupFactory* factory, IPageTab* site, const RECT& anchor,
               UINT alignment, UINT animation, UINT instanceId);
  void SetLocked(IToolbarElement* anchorElement);
  HRESULT OnClose() override;
  // The popup's page resource.
  virtual const char16_t* GetPageUrl() const = 0;

 protected:
  CPopupManager* Manager() const { return manager_; }

 private:
  CPopupManager* manager_;  // outlives its popups
  RECT anchorRect_{};
  HWND hostWindow_ = nullptr;
  HMODULE resourceModule_ = nullptr;
  CComPtr<IToolbarElement> lockedAnchor_;
};
