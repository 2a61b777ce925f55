// The set-up reminder's rules: whether the intro popup, which invites a user without a vault to
// set one up, is to be shown now, on the schedule kept under "Dynamic\KPX\Settings\InstOps".
#pragma once

#include <functional>

#include "ui/RecurringPopupHelperBase.h"

constexpr char16_t kIntroPopupKey[] = u"Dynamic\\KPX\\Settings\\InstOps";
// Days after the install before the first reminder.
constexpr DWORD kIntroMinimumDaysInstalled = 2;

// Whether the online-account parts of the toolbar are shown (the instance's answer).
using AccountPartsQuery = std::function<bool()>;

class CIntroPopupHelper : public CRecurringPopupHelperBase {
 public:
  explicit CIntroPopupHelper(AccountPartsQuery accountPartsShown,
                             SettingsManagerSource managers = ProductSettingsManager);

  // Installed at least two days ago, the first-launch delay counted down, an on-boarding request
  // honoured, due, and no vault found (a vault found stops the reminders).
  bool CheckAndShow() override;
  // "LastAction" = "SetupVault".
  HRESULT OnSetupVault();
  // Whole local days since "InstallDate" of the product's uninstall entry: E_FAIL for a date in the
  // future, E_UNEXPECTED for a month or day out of range, the registry's error as an HRESULT.
  HRESULT GetDaysSinceInstall(DWORD* days);

 private:
  bool UserHasVault();

  AccountPartsQuery accountPartsShown_;
};
