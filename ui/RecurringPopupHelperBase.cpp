/*
 * Keeps a recurring popup's schedule in one settings key: how many showings are pending, when the
 * next is due and what the user last chose. The typed read and write helpers all go through
 * WithKey, which opens the key, runs one operation and saves after a write. IsDue combines the
 * pending count with the stored time, and RemindInDays and ScheduleNextRecurrence move that time
 * and revive a stopped schedule. The on-boarding flag lives apart, in the machine registry: it is
 * read directly but cleared by a request over the user command channel.
 */
#include "ui/RecurringPopupHelperBase.h"

#include <cstring>

#include "framework/CatchConvention.h"
#include "framework/FrameworkResult.h"
#include "framework/ProductInfo.h"
#include "framework/SettingsReader.h"
#include "framework/StoredTime.h"
#include "framework/Trace.h"
#include "framework/UserCommandChannel.h"
#include "platform/corelib/CoreLibrary.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Registry.h"

namespace {

constexpr GUID kTraceId = MakeGuid("9B3F6A12-4E7C-4D05-8A61-C2E94F07B3D8");
constexpr char16_t kDelayFirstLaunch[] = u"DelayFirstLaunch";
constexpr char16_t kNextRecurrence[] = u"NextRecurrence";
constexpr char16_t kRecurrenceFrame[] = u"RecurrenceFrame";
constexpr char16_t kPendingRecurrences[] = u"PendingRecurrences";
constexpr char16_t kLastAction[] = u"LastAction";
// A registry value under OnBoardingKeyPath, unlike the names above, which are values in the
// settings key.
constexpr char16_t kOnBoarding[] = u"OnBoarding";
constexpr DWORD kProxySetMachineDword = 9;

// Now plus whole days, widened so that a damaged clock near the limit cannot wrap into the past.
int64_t DaysFromNow(DWORD days) {
  const WideSeconds later = AddSeconds(Time64(), static_cast<int64_t>(days) * kSecondsPerDay);
  return later > INT64_MAX ? INT64_MAX : static_cast<int64_t>(later);
}

}  // namespace

// Shared by ReadOnBoarding and ClearOnBoarding, so both address the same key.
std::u16string OnBoardingKeyPath() { return GetProductRegistryKeyPath() + u"\\KVSS"; }

CRecurringPopupHelperBase::CRecurringPopupHelperBase(SettingsManagerSource managers) {
  // The framework signals failure by a negative code. A failed source leaves `manager_` empty, and
  // every WithKey call then returns E_FAIL.
  const HRESULT fw = managers ? managers(manager_) : FW_E_FAIL;
  if (fw < 0 || !manager_) {
    KV_TRACE_ERROR(kTraceId, 1, static_cast<uint32_t>(fw));
    manager_.Reset();
  }
}

CRecurringPopupHelperBase::~CRecurringPopupHelperBase() = default;

// Runs `op` on the key at `keyPath_` and turns its framework code into an HRESULT. The key is
// opened anew for each call, so separate reads and writes do not form one atomic step.
template <class Op>
HRESULT CRecurringPopupHelperBase::WithKey(bool save, Op op) {
  if (!manager_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 2, [&]() -> HRESULT {
    CComPtr<ISettingsKey> key;
    HRESULT fw = manager_->CreateKey(keyPath_.c_str(), key.Put());
    // Success without a key object is turned into a failure, so `op` never gets null.
    if (fw < 0 || !key) return FrameworkCodeToHResult(fw < 0 ? fw : FW_E_FAIL);
    fw = op(key.Get());
    // Saved only after `op` succeeded; a failed save becomes the result of the whole call.
    if (fw >= 0 && save) fw = manager_->SaveKey(key);
    return FrameworkCodeToHResult(fw);
  });
}

HRESULT CRecurringPopupHelperBase::ReadDword(const char16_t* name, DWORD* value) {
  if (!value) return E_POINTER;
  return WithKey(false, [&](ISettingsKey* key) { return key->GetDword(name, value); });
}

HRESULT CRecurringPopupHelperBase::WriteDword(const char16_t* name, DWORD value) {
  return WithKey(true, [&](ISettingsKey* key) { return key->SetDword(name, value); });
}

// `*time` is written only when a full eight-byte value was read, so callers may put a default
// there on failure.
HRESULT CRecurringPopupHelperBase::ReadTime(const char16_t* name, int64_t* time) {
  if (!time) return E_POINTER;
  return WithKey(false, [&](ISettingsKey* key) -> HRESULT {
    BYTE bytes[sizeof(int64_t)] = {};
    DWORD size = sizeof(bytes);
    const HRESULT fw = key->GetBinary(name, bytes, &size);
    if (fw < 0) return fw;
    if (size != sizeof(bytes)) return FW_E_BAD_FORMAT;  // a shorter value is no time
    std::memcpy(time, bytes, sizeof(bytes));
    return FW_S_OK;
  });
}

HRESULT CRecurringPopupHelperBase::WriteTime(const char16_t* name, int64_t time) {
  return WithKey(true, [&](ISettingsKey* key) {
    BYTE bytes[sizeof(int64_t)];
    std::memcpy(bytes, &time, sizeof(bytes));
    return key->SetBinary(name, bytes, sizeof(bytes));
  });
}

// A value that cannot be read still gives success with empty text; only failing to reach the key,
// or a caught exception, is an error. Callers must therefore test for empty text as well.
HRESULT CRecurringPopupHelperBase::ReadString(const char16_t* name, std::u16string& text) {
  text.clear();
  return WithKey(false, [&](ISettingsKey* key) -> HRESULT {
    std::u16string read;
    if (ReadSettingsString(key, name, read) >= 0) text = std::move(read);
    return FW_S_OK;
  });
}

HRESULT CRecurringPopupHelperBase::WriteString(const char16_t* name, const char16_t* text) {
  if (!text) return E_INVALIDARG;
  return WithKey(true, [&](ISettingsKey* key) { return key->SetString(name, text); });
}

HRESULT CRecurringPopupHelperBase::DeleteValue(const char16_t* name) {
  return WithKey(true, [&](ISettingsKey* key) { return key->DeleteValue(name); });
}

bool CRecurringPopupHelperBase::HasNextRecurrence() {
  int64_t time = 0;
  return SUCCEEDED(ReadTime(kNextRecurrence, &time));
}

// Takes one showing off the stored count: 2 becomes 1, then 0, and the next call fails. The test
// for 0 also keeps the unsigned count from wrapping. A count that was never stored fails too, as
// the default is not applied here.
HRESULT CRecurringPopupHelperBase::ConsumePendingRecurrence() {
  DWORD count = 0;
  if (FAILED(ReadDword(kPendingRecurrences, &count)) || count == 0) return E_FAIL;
  return WriteDword(kPendingRecurrences, count - 1);
}

HRESULT CRecurringPopupHelperBase::StopRecurrences() { return SetPendingRecurrences(0); }

// Only a stored 0 is raised to 1. A higher count is kept, and a missing one stays missing, so the
// default still applies to it.
void CRecurringPopupHelperBase::ResumeIfStopped() {
  DWORD count = 0;
  if (SUCCEEDED(ReadDword(kPendingRecurrences, &count)) && count == 0) SetPendingRecurrences(1);
}

// Moves the time first and revives the schedule only if that worked. With a count of 0,
// RemindInDays(3) stores now plus 259200 seconds and raises the count to 1, so IsDue turns true
// once that time has passed.
HRESULT CRecurringPopupHelperBase::RemindInDays(DWORD days) {
  const HRESULT hr = SetNextRecurrenceInDays(days);
  if (SUCCEEDED(hr)) ResumeIfStopped();
  return hr;
}

HRESULT CRecurringPopupHelperBase::ScheduleNextRecurrence() {
  const HRESULT hr = SetNextRecurrenceByFrame();
  if (SUCCEEDED(hr)) ResumeIfStopped();
  return hr;
}

HRESULT CRecurringPopupHelperBase::OnCloseX() { return WriteString(kLastAction, u"CloseX"); }
HRESULT CRecurringPopupHelperBase::OnRemindMeLater() { return WriteString(kLastAction, u"RemindMeLater"); }
HRESULT CRecurringPopupHelperBase::OnDontShowAgain() { return WriteString(kLastAction, u"DontShowAgain"); }

// No recorded action counts as a failure, and `action` then keeps its old content.
HRESULT CRecurringPopupHelperBase::GetLastAction(std::u16string& action) {
  std::u16string text;
  if (FAILED(ReadString(kLastAction, text)) || text.empty()) return E_FAIL;
  action = std::move(text);
  return S_OK;
}

// Any read failure gives the default with S_OK, so a caller cannot tell a stored count from an
// assumed one. The other getters with defaults work the same way.
HRESULT CRecurringPopupHelperBase::GetPendingRecurrences(DWORD* count) {
  if (!count) return E_POINTER;
  if (FAILED(ReadDword(kPendingRecurrences, count))) *count = kDefaultPendingRecurrences;
  return S_OK;
}

HRESULT CRecurringPopupHelperBase::SetPendingRecurrences(DWORD count) { return WriteDword(kPendingRecurrences, count); }

HRESULT CRecurringPopupHelperBase::GetDelayFirstLaunch(DWORD* count) {
  if (!count) return E_POINTER;
  if (FAILED(ReadDword(kDelayFirstLaunch, count))) *count = kDefaultDelayFirstLaunch;
  return S_OK;
}

HRESULT CRecurringPopupHelperBase::SetDelayFirstLaunch(DWORD count) { return WriteDword(kDelayFirstLaunch, count); }

HRESULT CRecurringPopupHelperBase::GetRecurrenceFrame(DWORD* days) {
  if (!days) return E_POINTER;
  if (FAILED(ReadDword(kRecurrenceFrame, days))) *days = kDefaultRecurrenceFrameDays;
  return S_OK;
}

HRESULT CRecurringPopupHelperBase::GetNextRecurrence(int64_t* time) {
  if (!time) return E_POINTER;
  if (FAILED(ReadTime(kNextRecurrence, time))) *time = kNoNextRecurrence;
  return S_OK;
}

HRESULT CRecurringPopupHelperBase::SetNextRecurrenceByFrame() {
  DWORD frame = kDefaultRecurrenceFrameDays;
  if (FAILED(GetRecurrenceFrame(&frame))) frame = kDefaultRecurrenceFrameDays;
  return SetNextRecurrence(DaysFromNow(frame));
}

HRESULT CRecurringPopupHelperBase::SetNextRecurrence(int64_t time) { return WriteTime(kNextRecurrence, time); }

HRESULT CRecurringPopupHelperBase::SetNextRecurrenceInDays(DWORD days) {
  // Only 1, 3 and 7 days are accepted; any other number, such as 5 or 0, becomes 7.
  if (days != 1 && days != 3 && days != 7) days = 7;
  return SetNextRecurrence(DaysFromNow(days));
}

HRESULT CRecurringPopupHelperBase::ReportAction(const char16_t* name, const char16_t* value) {
  StatsTextList names, values;
  if (!CStatsSubmitter::AddNameValue(names, values, name, value)) return E_INVALIDARG;
  std::u16string layout;
  // The layout code is optional: without one the action is still reported, just without the "h"
  // pair.
  if (SUCCEEDED(CProductInfo::Instance().GetLayoutCode(&layout)) && !layout.empty())
    CStatsSubmitter::AddNameValue(names, values, u"h", layout.c_str());
  return SubmitActionStats(names, values);
}

HRESULT CRecurringPopupHelperBase::SubmitActionStats(const StatsTextList& names, const StatsTextList& values) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 3, [&]() -> HRESULT {
    CStatsSubmitter submitter;
    const HRESULT hr = submitter.SubmitLists(kReminderActionEvent, 0, names, values, 1, 1);
    if (FAILED(hr)) {
      KV_TRACE_ERROR(kTraceId, 4, static_cast<uint32_t>(hr));
      // Every submit failure becomes E_FAIL; the actual code is found only in the trace.
      return E_FAIL;
    }
    return S_OK;
  });
}

// A pending count of 0 rules the popup out whatever the time says. Otherwise a missing or
// unreadable time means due at once, and a stored one must lie strictly in the past: a time equal
// to now is not yet due.
bool CRecurringPopupHelperBase::IsDue() {
  DWORD pending = kDefaultPendingRecurrences;
  GetPendingRecurrences(&pending);
  if (pending == 0) return false;
  int64_t next = 0;
  if (FAILED(ReadTime(kNextRecurrence, &next))) return true;
  return next < Time64();
}

// With no action recorded this succeeds and sets `*equal` to false. The comparison is exact,
// including case.
HRESULT CRecurringPopupHelperBase::IsLastAction(const char16_t* text, bool* equal) {
  if (!equal || !text) return E_POINTER;
  *equal = false;
  std::u16string stored;
  const HRESULT hr = ReadString(kLastAction, stored);
  if (SUCCEEDED(hr) && !stored.empty()) *equal = stored == text;
  return hr;
}

HRESULT CRecurringPopupHelperBase::ReadOnBoarding(DWORD* value) {
  if (!value) return E_POINTER;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 5, [&]() -> HRESULT {
    HKEY key = nullptr;
    // The framework's registry view is added to the access flags, so the lookup does not depend on
    // the bitness of the calling process.
    LSTATUS status =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, OnBoardingKeyPath().c_str(), 0, KEY_READ | GetFrameworkRegistryView(), &key);
    if (status != ERROR_SUCCESS) return HResultFromWin32(static_cast<uint32_t>(status));
    DWORD type = 0, read = 0, size = sizeof(read);
    status = RegQueryValueExW(key, kOnBoarding, nullptr, &type, reinterpret_cast<BYTE*>(&read), &size);
    // Closed before the status is examined, so no return path leaks the handle.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return HResultFromWin32(static_cast<uint32_t>(status));
    // A value of another type can also be four bytes long, so type and size are both checked
    // before `*value` is written.
    if (type != REG_DWORD || size != sizeof(read)) return HResultFromWin32(ERROR_INVALID_DATA);
    *value = read;
    return S_OK;
  });
}

// Sets the value to 0 rather than deleting it. This process does not write the key itself: it
// sends path, name and new value as a request to the proxy channel and returns the result of that
// call.
HRESULT CRecurringPopupHelperBase::ClearOnBoarding(const char16_t* valueName) {
  if (!valueName) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 6, [&]() -> HRESULT {
    CComPtr<IPropertyCollection> request = CreatePropertyCollection();
    const std::u16string path = OnBoardingKeyPath();
    // A field that cannot be stored stops the request before it is sent and is reported as
    // E_OUTOFMEMORY.
    if (!request || !request->SetString(4, path.c_str()) || !request->SetString(5, valueName) ||
        !request->SetDword(6, 0) || !request->SetDword(0, kProxySetMachineDword))
      return E_OUTOFMEMORY;
    CComPtr<IPropertyCollection> reply;  // released unread
    const HRESULT hr = SendUserCommand(kVistaProxyChannelName, CMDID_VISTA_PROXY, request, reply.Put());
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 7, static_cast<uint32_t>(hr));
    return hr;
  });
}
