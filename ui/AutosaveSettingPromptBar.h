// The question whether logins are saved automatically from now on ("AutosaveSettingPrompt").
#pragma once

#include "ui/InfoBarMode.h"

class CAutosaveSettingPromptBar : public CInfoBarMode {
 public:
  const char16_t* GetName() const override { return u"AutosaveSettingPrompt"; }
  UINT Classify(const char16_t* elementId) override;
  // Either answer stores the choice (2007) and that the question was answered (9000); the bar stays.
  HRESULT Act(const char16_t* elementId, ITabContext* tab) override;
};
