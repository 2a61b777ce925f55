// The set-up reminder's intro popup schedule.
#pragma once

#include "ui/RecurringPopupHelperBase.h"

class CIntroPopupHelper : public CRecurringPopupHelperBase {
 public:
  using CRecurringPopupHelperBase::CRecurringPopupHelperBase;
  // Whether the intro popup is due now. The schedule (first delay, recurrences, on-boarding)
  // arrives with the reminder-scheduler work; until then it is never due.
  virtual bool CheckAndShow() { return false; }
};
