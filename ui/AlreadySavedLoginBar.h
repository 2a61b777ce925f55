// The notice that a login was saved without asking ("AlreadySavedLogin"): a new login is saved when
// the bar is built, a changed password when the notice goes away unless the user dismissed it. Its
// options undo the save, open the save-login popup or the main user interface; after eight quiet
// one-second polls it hides itself.
#pragma once

#include "ui/InfoBarMode.h"
#include "vault/VaultRecordRef.h"

enum AlreadySavedState : DWORD {
  ALREADY_SAVED_SHOWN = 0,
  ALREADY_SAVED_OPTIONS_CLICKED = 1,
  ALREADY_SAVED_POPUP_OPENED = 2,
  ALREADY_SAVED_POPUP_OPEN = 3,
  ALREADY_SAVED_SAVED = 4,
  ALREADY_SAVED_DROPPED = 5,  // the save failed or the notice was dismissed
};

class CAlreadySavedLoginBar : public CInfoBarMode {
 public:
  // A new login with a tab is saved at once.
  CAlreadySavedLoginBar(const CVaultRecordRef& record, bool isNewLogin, ITabContext* tab);

  HRESULT Render(ITabContext* tab) override;
  HRESULT Detach(ITabContext* tab, BYTE byUser) override;
  const char16_t* GetName() const override { return u"AlreadySavedLogin"; }
  UINT Classify(const char16_t* elementId) override;
  HRESULT Act(const char16_t* elementId, ITabContext* tab) override;
  bool ShowMenu(const char16_t* elementId, ITabContext* tab, COwnerDrawMenu* menu) override;
  HRESULT OnMenuCommand(UINT cookie, UINT command, ITabContext* tab) override;
  bool NeedsPoll(UINT& periodMs) override;
  HRESULT Poll(UINT& result, ITabContext* tab) override;
  UINT CanReplace(const CInfoBarMode*) const override { return BAR_REPLACE_NOW; }
  // Navigation (2, 3) drops the notice without saving; other events leave it.
  HRESULT OnEvent(UINT code) override;

  void SaveNow(ITabContext* tab);

  const CVaultRecordRef& Record() const { return record_; }
  DWORD State() const { return state_; }
  bool SaveFailed() const { return saveFailed_ != 0; }

 private:
  CVaultRecordRef record_;
  BYTE isNewLogin_;
  DWORD pollCount_ = 0;
  DWORD state_ = ALREADY_SAVED_SHOWN;
  BYTE optionsShown_ = 0;
  BYTE saveFailed_ = 0;
  BYTE saveFailedStored_ = 0;  // the failure was the profile server's 0x80047E0C
};
