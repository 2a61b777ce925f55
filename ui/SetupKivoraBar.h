// The invitation to set a vault up ("SetupKivora"): its button opens the main user interface.
#pragma once

#include "ui/InfoBarMode.h"

class CSetupKivoraBar : public CInfoBarMode {
 public:
  CSetupKivoraBar() = default;
  const char16_t* GetName() const override { return u"SetupKivora"; }
  UINT Classify(const char16_t* elementId) override;
  HRESULT Act(const char16_t* elementId, ITabContext* tab) override;
};
