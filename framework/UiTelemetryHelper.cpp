/*
 * Collects hits per event name in memory and adds them to the settings store when flushed.
 * RecordHit fills the table, Flush takes the whole table away and hands each entry to WriteEntry
 * twice, once for the totals and once for the single times. One lock guards the table and another
 * the settings manager, and neither is held during the store writes. The manager is made by the
 * first flush and kept for later ones.
 */
#include "framework/UiTelemetryHelper.h"

#include <optional>

#include "framework/CatchConvention.h"
#include "framework/FrameworkResult.h"
#include "framework/Trace.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Format.h"
#include "platform/win32/Ole.h"

namespace {

constexpr GUID kTraceId = MakeGuid("CABC84CB-B1DE-4BE9-9CDE-D1B77764472D");
constexpr size_t kMaxKeyPathChars = 1023;
constexpr ULONGLONG kUnixEpochMs = 11644473600000ULL;  // 1601-01-01 to 1970-01-01

// Answers nothing both when formatting fails and when the path is too long. With the 28-character
// root and "\timestamps" behind it, an event name may have at most 983 characters.
std::optional<std::u16string> KeyPath(const std::u16string& parent, const std::u16string& name) {
  std::optional<std::u16string> path = TryFormatWide(u"%s\\%s", parent, name);
  if (path && path->size() > kMaxKeyPathChars) return std::nullopt;
  return path;
}

}  // namespace

CUiTelemetryHelper::~CUiTelemetryHelper() {
  manager_.Reset();  // before the component is unloaded with the module holder
}

ULONGLONG CUiTelemetryHelper::CurrentTimeMs() {
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  // FILETIME counts 100 ns steps from 1601, so 10000 of them make a millisecond:
  // 116444736010000000 becomes 11644473601000, and less the epoch offset 1000, one second into
  // 1970.
  return FileTimeToU64(ft) / 10000 - kUnixEpochMs;
}

void CUiTelemetryHelper::RecordHit(const char16_t* name) {
  if (!name) return;
  RunGuardedVoid(kTraceId, 1, [&] {
    const ULONGLONG now = CurrentTimeMs();
    CFrameworkScopedLock lock(tableLock_);
    Entry& entry = table_[name];
    ++entry.hits;
    entry.lastTime = now;
    entry.times.push_back(now);
  });
}

HRESULT CUiTelemetryHelper::Flush() {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 2, [&]() -> HRESULT {
    std::map<std::u16string, Entry> swapped;
    {
      CFrameworkScopedLock lock(tableLock_);
      swapped.swap(table_);  // hits recorded from now on go with the next flush
    }
    HRESULT result = S_OK;
    // An empty table does not end the flush: the manager is still made below, and its failure
    // takes the place of S_FALSE.
    if (swapped.empty()) {
      KV_TRACE_INFO(kTraceId, 3);
      result = S_FALSE;
    }
    {
      CFrameworkScopedLock lock(storeLock_);
      if (!manager_) {
        const HRESULT hr = module_.CreateSettingsManager(manager_.Put());
        if (hr < 0 || !manager_) {
          KV_TRACE_ERROR(kTraceId, 4, static_cast<uint32_t>(hr));
          // Left empty, so that the next flush tries again.
          manager_.Reset();
          return FrameworkCodeToHResult(hr < 0 ? hr : FW_E_FAIL);
        }
      }
    }
    for (const auto& [name, entry] : swapped) {
      std::optional<std::u16string> key = KeyPath(kTelemetryRootKey, name);
      std::optional<std::u16string> times = key ? KeyPath(*key, u"timestamps") : std::nullopt;
      // Both paths are needed before anything is written, so an event has its totals and its times
      // or neither.
      if (!key || !times) {
        KV_TRACE_ERROR(kTraceId, 5, name);
        continue;
      }
      WriteEntry(*key, entry, 0);
      WriteEntry(*times, entry, 1);
    }
    return result;
  });
}

void CUiTelemetryHelper::WriteEntry(const std::u16string& path, const Entry& entry, int mode) {
  RunGuardedVoid(kTraceId, 10, [&] {
    CComPtr<ISettingsManager> manager;
    {
      CFrameworkScopedLock lock(storeLock_);
      // The own reference keeps the manager alive once the lock is released.
      manager = manager_;
    }
    CComPtr<ISettingsKey> key;
    HRESULT hr = manager ? manager->CreateKey(path.c_str(), key.Put()) : FW_E_FAIL;
    if (hr < 0 || !key) {
      KV_TRACE_ERROR(kTraceId, 11, path, static_cast<uint32_t>(hr));
      return;
    }
    CComPtr<ISettingsTypedValues> typed = QueryAs<ISettingsTypedValues>(key.Get());
    if (mode == 0) {
      // the event's name is what follows the root (it may hold backslashes of its own)
      const std::u16string_view root = kTelemetryRootKey;
      const std::u16string name = path.size() > root.size() + 1 && std::u16string_view(path).substr(0, root.size()) == root
                                      ? path.substr(root.size() + 1)
                                      : path;
      if ((hr = key->SetString(u"id", name.c_str())) < 0) KV_TRACE_ERROR(kTraceId, 12, static_cast<uint32_t>(hr));
      DWORD stored = 0;
      // A value that cannot be read counts as 0; otherwise the totals add up over flushes: 5
      // stored and 3 new hits give 8.
      if (key->GetDword(u"hits", &stored) < 0) stored = 0;
      if ((hr = key->SetDword(u"hits", stored + entry.hits)) < 0) KV_TRACE_ERROR(kTraceId, 13, static_cast<uint32_t>(hr));
      hr = typed ? typed->SetQwordValue(u"zzz", entry.lastTime) : FW_E_NOINTERFACE;
      if (hr < 0) KV_TRACE_ERROR(kTraceId, 14, static_cast<uint32_t>(hr));
    } else {
      // A fresh GUID names each time, so hits in the same millisecond and those of earlier flushes
      // stay side by side.
      for (ULONGLONG time : entry.times) {
        GUID id{};
        if (!typed || FAILED(CoCreateGuid(&id))) {
          KV_TRACE_ERROR(kTraceId, 15);
          continue;
        }
        const std::u16string name = GuidToRegistryString(id);
        if ((hr = typed->SetQwordValue(name.c_str(), time)) < 0) KV_TRACE_ERROR(kTraceId, 16, static_cast<uint32_t>(hr));
      }
    }
    // The manager cannot be null here, as that case returned above. The key is saved even if
    // single values failed.
    if ((hr = manager->SaveKey(key)) < 0) KV_TRACE_ERROR(kTraceId, 17, path, static_cast<uint32_t>(hr));
  });
}
