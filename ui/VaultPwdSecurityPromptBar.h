// The vault password asked again before a fill ("VaultPwdSecurityPrompt"). In Chrome the check
// runs 500 ms after the click, through the instance's message 184, which names the bar by serial.
#pragma once

#include "ui/InfoBarMode.h"

class CVaultPwdSecurityPromptBar : public CInfoBarMode {
 public:
  explicit CVaultPwdSecurityPromptBar(BYTE forLoginFill) : forLoginFill_(forLoginFill) {}
  ~CVaultPwdSecurityPromptBar() override = default;
  HRESULT Render(ITabContext* tab) override;
  const char16_t* GetName() const override { return u"VaultPwdSecurityPrompt"; }
  UINT PreFilter(const char16_t* elementId, UINT eventType) override;
  UINT Classify(const char16_t* elementId) override;
  HRESULT Act(const char16_t* elementId, ITabContext* tab) override;
  BYTE ForLoginFill() const { return forLoginFill_; }
  // Checks the typed password; a right one lets the queued fills run and hides the bar.
  virtual HRESULT VerifyVaultPassword(ITabContext* tab);

 private:
  BYTE forLoginFill_;
};
