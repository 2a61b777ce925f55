// The notice that the page was put on (ignore 1) or taken off (0) the ignore list ("IgnorePage"),
// for one 4 s poll period; then the form analyses hear of the change and the infobar goes.
#pragma once

#include "ui/InfoBarMode.h"

class CIgnorePageBar : public CInfoBarMode {
 public:
  explicit CIgnorePageBar(bool ignore) : ignore_(ignore ? 1 : 0) {}
  HRESULT Render(ITabContext* tab) override;
  HRESULT Detach(ITabContext* tab, BYTE byUser) override;
  const char16_t* GetName() const override { return u"IgnorePage"; }
  bool NeedsPoll(UINT& periodMs) override;
  HRESULT Poll(UINT& result, ITabContext* tab) override;
  bool Ignore() const { return ignore_ != 0; }

 private:
  BYTE ignore_;
};
