// The short notice after a login fill ("LoggingStatus"): it never pushes another bar away.
#pragma once

#include "ui/InfoBarMode.h"

class CLoggingStatusBar : public CInfoBarMode {
 public:
  const char16_t* GetName() const override { return u"LoggingStatus"; }
  // Shows only over no bar at all.
  UINT CanReplace(const CInfoBarMode* other) const override { return other ? BAR_KEEP_OTHER : BAR_REPLACE_NOW; }
};
