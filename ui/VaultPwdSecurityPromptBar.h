// The vault password asked again before a fill ("VaultPwdSecurityPrompt"). In Chrome the check
// runs 500 ms after the click, through the instance's message 184, which names the bar by serial.
#pragma once

#include "ui/InfoBarMode.h"

class CVaultPwdSecurityPromptBar : public CInfoBarMode {
 public:
  explicit CVaultPwdSecurityPromptBar(BYTE loginKind) : loginKind_(loginKind) {}
  const char16_t* GetName() const override { return u"VaultPwdSecurityPrompt"; }
  BYTE LoginKind() const { return loginKind_; }
  // Checks the typed password; the check itself arrives with the vault bars.
  virtual HRESULT VerifyVaultPassword(ITabContext* tab);

 private:
  BYTE loginKind_;
};
