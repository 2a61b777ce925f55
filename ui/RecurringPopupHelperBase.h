// The schedule of a recurring reminder popup, kept under a settings root. This is its place and
// the part the instance uses (the user's last answer); the schedule itself arrives with the
// reminder-scheduler work.
#pragma once

#include <string>

#include "framework/KivoraSettings.h"

class CRecurringPopupHelperBase {
 public:
  explicit CRecurringPopupHelperBase(std::u16string settingsRoot);
  CRecurringPopupHelperBase(std::u16string settingsRoot, SettingsManagerSource managers);
  virtual ~CRecurringPopupHelperBase() = default;

  // String "LastAction" under the root: the user's last answer to the popup; E_FAIL when it is
  // absent or empty.
  HRESULT GetLastAction(std::u16string& action);

 protected:
  const std::u16string& Root() const { return root_; }

 private:
  std::u16string root_;
  SettingsManagerSource managers_;
};
