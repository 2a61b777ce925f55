// The offer to save what the user just submitted: a new login ("SaveLogin"), another login for a
// site with stored ones ("SaveAdditionalLogin", which may also replace the one stored login), or a
// changed password ("SaveNewPassword"). The user may edit the site name it is stored under.
#pragma once

#include <cstdint>

#include "ui/InfoBarMode.h"
#include "vault/VaultRecordRef.h"

enum SaveLoginBarState : DWORD {
  SAVE_BAR_OFFERED = 0,
  SAVE_BAR_SAVED = 1,
};

class CSaveLoginBar : public CInfoBarMode {
 public:
  // Created now; `storedLoginCount` is what the vault held for the page's URL.
  CSaveLoginBar(const CVaultRecordRef& record, bool isNewLogin, uint64_t storedLoginCount);

  HRESULT Render(ITabContext* tab) override;
  const char16_t* GetName() const override;
  UINT Classify(const char16_t* elementId) override;
  HRESULT Act(const char16_t* elementId, ITabContext* tab) override;
  bool ShowMenu(const char16_t* elementId, ITabContext* tab, COwnerDrawMenu* menu) override;
  HRESULT OnMenuCommand(UINT cookie, UINT command, ITabContext* tab) override;
  // The page load and re-analysis after the submit (4, 5) keep it within its first 15 s.
  HRESULT OnEvent(UINT code) override;

  // The name, or "<base> <n>", that no stored login's site name equals (case counts): "Bank" with
  // "Bank" stored gives "Bank 1", with "Bank 1" too "Bank 2". E_INVALIDARG for an empty name.
  static HRESULT MakeUniqueSiteName(const std::u16string& name, std::u16string& unique);
  // The record's site name (2003) before its first "--", trimmed.
  std::u16string SiteNameShown() const;

  const CVaultRecordRef& Record() const { return record_; }
  bool IsNewLogin() const { return isNewLogin_ != 0; }
  DWORD State() const { return state_; }

 private:
  void SaveNewLogin(const std::u16string& id, ITabContext* tab);
  void SaveChangedPassword(ITabContext* tab);
  void ReplaceStoredLogin(ITabContext* tab);
  void NeverForSite(ITabContext* tab);
  // The typed site name with "--" made "-", made unique, into the record; an empty text changes nothing.
  void TakeSiteName(const CWipingString& typed);

  CVaultRecordRef record_;
  BYTE isNewLogin_;
  int64_t created_;
  uint64_t storedLoginCount_;
  mutable BYTE isSaveLogin_ = 0;
  mutable BYTE isSaveNewPassword_ = 0;
  mutable BYTE isSaveAdditionalLogin_ = 0;
  DWORD state_ = SAVE_BAR_OFFERED;
};
