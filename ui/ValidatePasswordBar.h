// The request to validate the vault password in the main user interface ("ValidatePassword"),
// shown while the vault is locked; otherwise the log-in bar without its caption.
#pragma once

#include "ui/LoginToKivoraBar.h"

class CValidatePasswordBar : public CLoginToKivoraBar {
 public:
  CValidatePasswordBar() : CLoginToKivoraBar(false) {}
  const char16_t* GetName() const override { return u"ValidatePassword"; }
  UINT Classify(const char16_t* elementId) override;
  HRESULT Act(const char16_t* elementId, ITabContext* tab) override;
};
