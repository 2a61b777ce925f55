// The save-login popup opened from a save bar: shows the submitted login's site name, user name and
// site with a folder choice, lets the user edit the site name and pick or type a folder, and saves
// or drops the login; its decision tells the infobar whether to hide or re-render the bar.
#pragma once

#include <string>

#include "ui/PopupKivoraBase.h"
#include "vault/VaultRecordRef.h"

class CPopupSaveLogin : public CPopupKivoraBase {
 public:
  // Loads the no-folder label (string 143).
  explicit CPopupSaveLogin(CPopupManager* manager);

  HRESULT OnDocumentComplete(IHtmlDocument* document) override;
  // Without a reported decision the infobar re-renders its bar.
  HRESULT OnClose() override;
  const char16_t* GetPageUrl() const override { return u"res://kvdPopupSaveLogin.html"; }

  // The submitted login: a copy shares the record's fields and crypto object.
  void SetLoginRecord(const CVaultRecordRef& record) { login_ = record; }
  const CVaultRecordRef& LoginRecord() const { return login_; }

  // The vault folder named exactly `name`; with `create` a missing one is made (data class 5).
  // False for an empty name and for the no-folder choice.
  bool ResolveFolder(const std::u16string& name, std::u16string& identifier, bool create);
  // 0: the bar goes (hidden without re-arming); 1: the bar is shown again.
  void ReportOutcome(UINT outcome);
  // The folder choice's markup (wide) over the vault's folders.
  std::u16string BuildFolderWidget();

  const std::u16string& NoFolderLabel() const { return noFolderLabel_; }
  bool Decided() const { return decided_; }

 protected:
  HRESULT OnAction(const char16_t* elementId, IUnknown* element, BOOL* handled) override;

 private:
  HRESULT FillPage(IHtmlDocument* document);
  HRESULT SaveChosen();

  CVaultRecordRef login_;
  std::u16string noFolderLabel_;
  bool decided_ = false;
};
