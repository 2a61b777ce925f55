/*
 * Decides whether the set-up reminder may appear, as a chain of gates that CheckAndShow runs in a
 * fixed order: days since the install, launches still to be skipped, an on-boarding request, the
 * recurrence schedule and last the search for a vault. The gates change stored state as they go:
 * the delay is counted down, the on-boarding flag is used up and a found vault ends the
 * recurrences. A call is therefore not a pure query, and reordering the gates changes what gets
 * written.
 */
#include "ui/IntroPopupHelper.h"

#include <cstdio>

#include "framework/CatchConvention.h"
#include "framework/ProductInfo.h"
#include "framework/Trace.h"
#include "platform/corelib/CoreLibrary.h"
#include "platform/win32/Clock.h"
#include "platform/win32/TextConvert.h"
#include "vault/VaultState.h"

namespace {

constexpr GUID kTraceId = MakeGuid("D41C7E08-6B2A-4F93-9E57-0A8C3B61F2E4");
constexpr char16_t kUninstallKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// KEY_READ in the 32-bit view, where the installer registers the product.
constexpr REGSAM kUninstallAccess = 0x20219;
constexpr DWORD kProfileKindOnline = 4;

// mktime of a local midnight; before 1900 the run time's time is 0.
bool MidnightOf(int year, int month, int day, int64_t* time) {
  // Such a date passes with a loose day check and time 0, so GetDaysSinceInstall counts its days
  // from the 1970 epoch and the product looks long installed.
  if (year < 1900) {
    *time = 0;
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
  }
  return LocalMidnightToTime64(year, month, day, time);
}

}  // namespace

CIntroPopupHelper::CIntroPopupHelper(AccountPartsQuery accountPartsShown, SettingsManagerSource managers)
    : CRecurringPopupHelperBase(std::move(managers)), accountPartsShown_(std::move(accountPartsShown)) {
  SetKeyPath(kIntroPopupKey);
}

HRESULT CIntroPopupHelper::OnSetupVault() { return WriteString(u"LastAction", u"SetupVault"); }

HRESULT CIntroPopupHelper::GetDaysSinceInstall(DWORD* days) {
  if (!days) return E_POINTER;
  *days = 0;
  LSTATUS error = ERROR_SUCCESS;
  std::optional<std::u16string> productId =
      ReadMachineRegistryString(GetProductRegistryKeyPath(), u"PRODUCTID", KEY_READ | GetFrameworkRegistryView(), &error);
  if (!productId) {
    KV_TRACE_ERROR(kTraceId, 1, static_cast<uint32_t>(error));
    return HResultFromWin32(static_cast<uint32_t>(error));
  }
  const std::u16string entry = std::u16string(kUninstallKey) + u"\\" + *productId;
  std::optional<std::u16string> installDate = ReadMachineRegistryString(entry, u"InstallDate", kUninstallAccess, &error);
  if (!installDate) {
    KV_TRACE_ERROR(kTraceId, 2, static_cast<uint32_t>(error));
    return HResultFromWin32(static_cast<uint32_t>(error));
  }
  int year = 0, month = 0, day = 0;
  // "20240315" is read as 2024, 3, 15. A value with fewer than three numbers succeeds with 0 days,
  // which CheckAndShow takes as installed too recently.
  if (std::sscanf(Utf16ToUtf8(*installDate).c_str(), "%04d%02d%02d", &year, &month, &day) < 3) return S_OK;
  SYSTEMTIME today{};
  GetLocalTime(&today);
  int64_t installed = 0, now = 0;
  if (!MidnightOf(year, month, day, &installed) || !MidnightOf(today.wYear, today.wMonth, today.wDay, &now)) {
    KV_TRACE_ERROR(kTraceId, 3, year, month, day);
    return E_UNEXPECTED;
  }
  if (installed > now) {
    KV_TRACE_ERROR(kTraceId, 4, year, month, day);
    return E_FAIL;
  }
  // Both ends are midnights, so the hour does not matter: from the 1st to the 3rd is 172800
  // seconds, which gives 2.
  const int64_t elapsed = (now - installed) / kSecondsPerDay;
  *days = elapsed > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<DWORD>(elapsed);
  return S_OK;
}

// An online profile counts only while the account parts are shown; otherwise, or when none is
// found, the local profile decides.
bool CIntroPopupHelper::UserHasVault() {
  if (accountPartsShown_ && accountPartsShown_()) {
    CComPtr<IPropertyCollection> online;
    if (SUCCEEDED(FindProfileByKind(online.Put(), kProfileKindOnline)) && online) return true;
  }
  return HasLocalVaultProfile();
}

bool CIntroPopupHelper::CheckAndShow() {
  return RunGuarded(false, kTraceId, 10, [&] {
    DWORD days = 0;
    const HRESULT hr = GetDaysSinceInstall(&days);
    if (FAILED(hr)) {
      KV_TRACE_ERROR(kTraceId, 11, static_cast<uint32_t>(hr));
      return false;
    }
    if (days < kIntroMinimumDaysInstalled) return false;
    DWORD delay = 0;
    // A stored 3 makes three calls return false, leaving 2, 1 and 0, and the fourth goes on. A
    // failed read counts as no delay.
    if (SUCCEEDED(GetDelayFirstLaunch(&delay)) && delay != 0) {
      SetDelayFirstLaunch(delay - 1);
      return false;
    }
    DWORD onBoarding = 0;
    // Unless the user's last action was "DontShowAgain", the request makes sure one recurrence is
    // pending and drops the next date. The flag is cleared either way, so a request acts once.
    if (SUCCEEDED(ReadOnBoarding(&onBoarding)) && onBoarding != 0) {
      bool declined = false;
      if (SUCCEEDED(IsLastAction(u"DontShowAgain", &declined)) && !declined) {
        DWORD pending = 0;
        HRESULT reset = GetPendingRecurrences(&pending);
        if (SUCCEEDED(reset) && pending == 0) reset = SetPendingRecurrences(1);
        if (SUCCEEDED(reset)) DeleteValue(u"NextRecurrence");  // due again at once
      }
      ClearOnBoarding(u"OnBoarding");
    }
    // The vault search comes last, so it runs only for a reminder that would otherwise be shown.
    if (!IsDue()) return false;
    if (UserHasVault()) {
      StopRecurrences();
      return false;
    }
    return true;
  }, CatchList::All);
}
