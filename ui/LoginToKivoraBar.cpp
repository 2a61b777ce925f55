#include "ui/LoginToKivoraBar.h"

HRESULT CLoginToKivoraBar::SubmitVaultPassword() { return S_OK; }
