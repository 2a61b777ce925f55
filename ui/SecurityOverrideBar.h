// The question whether to fill a page whose safety rating is doubtful ("SecurityOverride").
#pragma once

#include "ui/InfoBarMode.h"

class CSecurityOverrideBar : public CInfoBarMode {
 public:
  CSecurityOverrideBar() = default;
  const char16_t* GetName() const override { return u"SecurityOverride"; }
  UINT Classify(const char16_t* elementId) override;
  HRESULT Act(const char16_t* elementId, ITabContext* tab) override;
  // "KivoraNeverBtn": always fill such pages (102) or never (103).
  bool ShowMenu(const char16_t* elementId, ITabContext* tab, COwnerDrawMenu* menu) override;
  HRESULT OnMenuCommand(UINT cookie, UINT command, ITabContext* tab) override;
};
