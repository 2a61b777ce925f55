// The offer to fill the page from the vault ("FillForm"). In login mode (several stored logins fit
// the page) it offers a drop-down of those logins and the login-list popup; in form mode it offers
// combo boxes of the vault's identities and wallet items and fills every fill form with the choice.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/WipingString.h"
#include "ui/InfoBarMode.h"
#include "vault/VaultRecordRef.h"

class CKivoraMenu;

class CFillFormBar : public CInfoBarMode {
 public:
  struct IdentityEntry {
    CVaultRecordRef record;
    CWipingString name;
    UINT command = 0;
  };
  struct WalletEntry {
    CWipingString name;
    std::u16string id;
    UINT kind = 0;  // 0 a card (data class 4), 1 an item of data class 13
  };

  CFillFormBar(int32_t loginCount, int32_t formDataCount, BYTE formModeFlag);
  ~CFillFormBar() override;

  HRESULT Render(ITabContext* tab) override;
  HRESULT Detach(ITabContext* tab, BYTE byUser) override;
  const char16_t* GetName() const override { return u"FillForm"; }
  UINT Classify(const char16_t* elementId) override;
  HRESULT Act(const char16_t* elementId, ITabContext* tab) override;
  bool ShowMenu(const char16_t* elementId, ITabContext* tab, COwnerDrawMenu* menu) override;
  HRESULT OnMenuCommand(UINT cookie, UINT command, ITabContext* tab) override;
  // A right-click in the login or identity drop-down belongs to that drop-down's model.
  HRESULT GetItemSubmenu(UINT command, COwnerDrawMenu** menu) override;
  HRESULT OnSubmenuCommand(UINT parentCommand, UINT command) override;
  UINT CanReplace(const CInfoBarMode* other) const override;
  HRESULT SetLoginMenuState(UINT state) override;

  // Whether the tab's fill forms hold identity fields and card fields (both 1 when it cannot tell).
  HRESULT FindFillableFormData(ITabContext* tab, BYTE* identityFillable, BYTE* cardFillable);
  HRESULT RenderIdentities(ITabContext* tab);
  HRESULT RenderWallets(ITabContext* tab);
  // Queues a wallet fill of the chosen identity and wallet item for every fill form and runs it.
  HRESULT FillSelected(ITabContext* tab);

  bool IsFormMode() const;
  // 1 after a render in form mode, 0 after one in login mode (the form analysis reads it).
  bool FormModeShown() const { return formModeShown_ != 0; }
  int32_t LoginCount() const { return loginCount_; }
  int32_t FormDataCount() const { return formDataCount_; }
  const std::vector<IdentityEntry>& Identities() const { return identities_; }
  const std::vector<WalletEntry>& Wallets() const { return wallets_; }

 private:
  HRESULT ChosenName(ITabContext* tab, const char16_t* comboId, const char16_t* selectionId, CWipingString& name);

  BYTE severalLogins_;
  BYTE hasFormData_;
  int32_t loginCount_;
  int32_t formDataCount_;
  BYTE formModeFlag_;
  BYTE formModeShown_ = 0;
  std::vector<IdentityEntry> identities_;
  std::vector<WalletEntry> wallets_;
  std::unique_ptr<CKivoraMenu> menuModel_;  // the login or identity drop-down's model
};
