// The offer to switch the browser's own password manager off ("DisablePasswordManagerPrompt").
#pragma once

#include "ui/InfoBarMode.h"

class CDisablePasswordManagerPromptBar : public CInfoBarMode {
 public:
  const char16_t* GetName() const override { return u"DisablePasswordManagerPrompt"; }
  UINT Classify(const char16_t* elementId) override;
  // Yes: the browser's feature 13 off and "BrowserPasswordManager" = 0; No: the value 1.
  HRESULT Act(const char16_t* elementId, ITabContext* tab) override;
  // Outside events do not close this bar.
  HRESULT OnEvent(UINT) override { return S_OK; }
};
