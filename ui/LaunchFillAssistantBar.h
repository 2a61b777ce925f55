// The offer to open the fill assistant ("LaunchFillAssistant"); once it goes, however it goes, the
// page offers no further bars from form analysis until the next navigation.
#pragma once

#include "ui/InfoBarMode.h"

class CLaunchFillAssistantBar : public CInfoBarMode {
 public:
  HRESULT Detach(ITabContext* tab, BYTE byUser) override;
  const char16_t* GetName() const override { return u"LaunchFillAssistant"; }
  UINT Classify(const char16_t* elementId) override;
  HRESULT Act(const char16_t* elementId, ITabContext* tab) override;
};
