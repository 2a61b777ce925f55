// The login-list drop-down of the fill-form bar: lists the stored logins that fit the page and
// fills the chosen one into every login form of the page, submitting it. While it is open the bar
// shows its login drop-down as opened.
#pragma once

#include <string>

#include "ui/PopupKivoraBase.h"
#include "vault/ListedPageLogins.h"

class CPopupLoginListMenu : public CPopupKivoraBase {
 public:
  // Marks the fill-form bar's drop-down opened.
  explicit CPopupLoginListMenu(CPopupManager* manager);

  // Builds the list; a page that cannot be built closes the drop-down.
  HRESULT OnDocumentComplete(IHtmlDocument* document) override;
  // Marks the drop-down closed.
  HRESULT OnClose() override;
  const char16_t* GetPageUrl() const override { return u"res://kvdPopupLoginListMenu.html"; }

  // The page's item template (UTF-8), read once.
  HRESULT GetItemTemplate(std::string& itemTemplate);
  HRESULT BuildList();
  // Queues the page login of the command number into every login form, then runs the fill queue.
  void FillChosenLogin(int32_t command);
  // 1 opened, 2 closed; told to the infobar only while it shows the fill-form bar.
  HRESULT NotifyMenuState(UINT state);

 protected:
  HRESULT OnAction(const char16_t* elementId, IUnknown* element, BOOL* handled) override;

 private:
  CComPtr<IHtmlElement> body_;
  std::string itemTemplate_;
  CListedPageLogins listed_;  // the items of the list as last built
};
