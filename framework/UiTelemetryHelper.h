// Counts how often named user-interface events happen (a bar shown, a button clicked) and when, and
// writes the counts to the settings store under "HVD\Support\Telemetry\Kivora", where the product's
// support component collects them. Each bar and popup owns one and flushes it at the end of its life.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "framework/SettingsStoreModule.h"
#include "platform/corelib/CriticalSection.h"

constexpr char16_t kTelemetryRootKey[] = u"HVD\\Support\\Telemetry\\Kivora";

class CUiTelemetryHelper {
 public:
  struct Entry {
    DWORD hits = 0;
    ULONGLONG lastTime = 0;  // ms since 1970-01-01 UTC
    std::vector<ULONGLONG> times;
  };

  CUiTelemetryHelper() = default;
  // Counts not flushed are lost.
  virtual ~CUiTelemetryHelper();
  CUiTelemetryHelper(const CUiTelemetryHelper&) = delete;
  CUiTelemetryHelper& operator=(const CUiTelemetryHelper&) = delete;

  // A null name is ignored.
  void RecordHit(const char16_t* name);
  // Writes what was counted and starts afresh: 0, 1 when nothing was counted, or the converted
  // failure to make the settings manager (the counts are then lost). Write failures are only traced.
  HRESULT Flush();
  // Mode 0: "id", "hits" (added to the stored value) and "zzz" at `path`; mode 1: every hit time
  // under a name of its own at `path`. Then saves the key.
  virtual void WriteEntry(const std::u16string& path, const Entry& entry, int mode);

  // Milliseconds since 1970-01-01 UTC from the system time.
  static ULONGLONG CurrentTimeMs();

 private:
  CFrameworkCriticalSection tableLock_;
  CFrameworkCriticalSection storeLock_;
  std::map<std::u16string, Entry> table_;
  CSettingsStoreModule module_;  // before the manager, so that it goes after it
  CComPtr<ISettingsManager> manager_;
};
