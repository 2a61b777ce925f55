// The schedule of a recurring reminder popup: when it may show again and what the user last
// answered, kept as values of one settings-store key, and the machine-wide "OnBoarding" request
// (registry, HKEY_LOCAL_MACHINE, the product key's sub-key "KVSS") that starts the reminders afresh.
// Times are seconds since 1970-01-01 on the platform clock. Unreadable values read as their
// defaults; without a settings manager every write fails.
//
// Threads: no lock; the schedulers of different tabs and the popup's own write the same values
// and the last write wins. Each object is used on one thread.
#pragma once

#include <string>

#include "framework/KivoraSettings.h"
#include "framework/SettingsReader.h"
#include "framework/StatsSubmitter.h"

constexpr char16_t kRecurringPopupDefaultKey[] = u"Dynamic\\KPX\\Settings\\Toolbar\\ConvertVaultPopup";
constexpr DWORD kDefaultDelayFirstLaunch = 2;
constexpr DWORD kDefaultPendingRecurrences = 1;
constexpr DWORD kDefaultRecurrenceFrameDays = 7;
constexpr int64_t kNoNextRecurrence = -1;
constexpr int64_t kSecondsPerDay = 86400;
// The statistics event of the reminder popups' answers.
constexpr DWORD kReminderActionEvent = 11012;

class CRecurringPopupHelperBase {
 public:
  // Makes its settings manager from `managers`; a failure is traced and leaves none.
  explicit CRecurringPopupHelperBase(SettingsManagerSource managers = ProductSettingsManager);
  virtual ~CRecurringPopupHelperBase();
  CRecurringPopupHelperBase(const CRecurringPopupHelperBase&) = delete;
  CRecurringPopupHelperBase& operator=(const CRecurringPopupHelperBase&) = delete;

  // Whether the popup is to be shown now; the base never shows.
  virtual bool CheckAndShow() { return false; }
  // A "NextRecurrence" is stored and readable.
  virtual bool HasNextRecurrence();
  // "PendingRecurrences" minus 1; E_FAIL when it cannot be read or is 0.
  virtual HRESULT ConsumePendingRecurrence();
  // "PendingRecurrences" = 0: no reminder until an on-boarding reset.
  virtual HRESULT StopRecurrences();
  // The next showing in 1, 3 or 7 days (any other number: 7), and reminders active again.
  virtual HRESULT RemindInDays(DWORD days);
  // The next showing after "RecurrenceFrame" days, and reminders active again.
  virtual HRESULT ScheduleNextRecurrence();
  // "LastAction" = "CloseX", "RemindMeLater", "DontShowAgain".
  virtual HRESULT OnCloseX();
  virtual HRESULT OnRemindMeLater();
  virtual HRESULT OnDontShowAgain();
  // The user's last answer; E_FAIL when it cannot be read or is empty.
  virtual HRESULT GetLastAction(std::u16string& action);
  // The getters answer S_OK with the stored value or the default (1, 2, 7, -1).
  virtual HRESULT GetPendingRecurrences(DWORD* count);
  virtual HRESULT SetPendingRecurrences(DWORD count);
  virtual HRESULT GetDelayFirstLaunch(DWORD* count);
  virtual HRESULT SetDelayFirstLaunch(DWORD count);
  virtual HRESULT GetRecurrenceFrame(DWORD* days);
  virtual HRESULT GetNextRecurrence(int64_t* time);
  virtual HRESULT SetNextRecurrenceByFrame();
  virtual HRESULT SetNextRecurrence(int64_t time);
  virtual HRESULT SetNextRecurrenceInDays(DWORD days);
  // Statistics event 11012 with (name, value) and, when the product has a layout code, ("h", code).
  virtual HRESULT ReportAction(const char16_t* name, const char16_t* value);
  // E_FAIL when the statistics object cannot be made or refuses the event.
  virtual HRESULT SubmitActionStats(const StatsTextList& names, const StatsTextList& values);

  // Reminders active and either no next showing stored or its time passed.
  bool IsDue();
  // *equal: a non-empty stored answer equals `text` exactly.
  HRESULT IsLastAction(const char16_t* text, bool* equal);
  // The DWORD "OnBoarding"; the registry's error as an HRESULT.
  HRESULT ReadOnBoarding(DWORD* value);
  // Asks the elevated proxy to set the machine-wide value to 0; the send's result.
  HRESULT ClearOnBoarding(const char16_t* valueName);

  // One value of the key, by name; framework codes turned into HRESULTs. Writes and deletions
  // save the key. E_FAIL without a manager; E_OUTOFMEMORY when something throws.
  HRESULT ReadDword(const char16_t* name, DWORD* value);
  HRESULT WriteDword(const char16_t* name, DWORD value);
  // Exactly 8 bytes, a signed 64-bit time.
  HRESULT ReadTime(const char16_t* name, int64_t* time);
  HRESULT WriteTime(const char16_t* name, int64_t time);
  // A missing value reads as an empty text with success.
  HRESULT ReadString(const char16_t* name, std::u16string& text);
  HRESULT WriteString(const char16_t* name, const char16_t* text);
  HRESULT DeleteValue(const char16_t* name);

  const std::u16string& KeyPath() const { return keyPath_; }
  bool HasSettingsManager() const { return manager_ != nullptr; }
  // Lets the settings manager go (an owner's teardown); every storage operation fails afterwards.
  void ReleaseSettings() { manager_.Reset(); }

 protected:
  void SetKeyPath(std::u16string path) { keyPath_ = std::move(path); }

 private:
  template <class Op>
  HRESULT WithKey(bool save, Op op);
  // "PendingRecurrences" back to 1 when it reads 0.
  void ResumeIfStopped();

  std::u16string keyPath_ = kRecurringPopupDefaultKey;
  CComPtr<ISettingsManager> manager_;
};

// The product key's sub-key that holds "OnBoarding".
std::u16string OnBoardingKeyPath();
