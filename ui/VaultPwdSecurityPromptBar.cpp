#include "ui/VaultPwdSecurityPromptBar.h"

HRESULT CVaultPwdSecurityPromptBar::VerifyVaultPassword(ITabContext* tab) {
  return tab ? S_OK : E_INVALIDARG;
}
