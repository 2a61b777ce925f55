#include "ui/VaultPwdSecurityPromptBar.h"

HRESULT CVaultPwdSecurityPromptBar::VerifyVaultPassword(CKivoraPluginInstance* instance) {
  return instance ? S_OK : E_INVALIDARG;
}
