/*
 * Decides from counters in the settings store whether a prompt may show, and records the showing
 * in the same call. The settings manager is opened on first need, and a kind's key is opened or
 * created once and then kept. Without a manager prompts are unlimited; with a manager but no
 * usable key ShouldShow refuses. A repeat guard shared by the whole process keeps showings close
 * together from being counted twice.
 */
#include "framework/PromptTracker.h"

#include <atomic>
#include <optional>

#include "platform/win32/Clock.h"
#include "platform/win32/Format.h"
#include "framework/SettingsReader.h"
#include "framework/StoredTime.h"
#include "framework/Trace.h"

// Rows are indexed by PromptKind, so their order must match it. "Setup" may show twice per window
// of 2 days and 8 times in total.
const PromptLimits kPromptLimits[PROMPT_KIND_COUNT] = {
    {u"Setup", 2, 8, 2},
    {u"CreateCard", 1, 4, 1},
    {u"Login", 5, kPromptUnlimited, 1},
    {u"SignInToRK", 5, kPromptUnlimited, 1},
    {u"LoginEx", 1, kPromptUnlimited, 10},
    {u"SignInToRKEx", 1, kPromptUnlimited, 10},
};

namespace {

constexpr GUID kTraceId = MakeGuid("A47C15E2-8D93-4B6F-9E02-3F5B81C6D7A4");
constexpr const char16_t* kTrackingRoot = u"KPX\\Kivora2\\TrackingPrompts";
constexpr const char16_t* kInstallOptionsKey = u"Dynamic\\KPX\\Settings\\InstOps";
constexpr int64_t kRepeatSeconds = 2;
constexpr int64_t kSecondsPerDay = 86400;

std::atomic<int64_t> g_promptRepeatGuard{0};

DWORD ReadDwordOrZero(ISettingsKey* key, const char16_t* name) {
  DWORD value = 0;
  return key->GetDword(name, &value) >= 0 ? value : 0;
}

}  // namespace

CPromptTracker::CPromptTracker() : CPromptTracker(ProductSettingsManager) {}

CPromptTracker::CPromptTracker(SettingsManagerSource managerSource) : managerSource_(std::move(managerSource)) {}

CPromptTracker::~CPromptTracker() {
  for (auto& key : keys_) key.Reset();
  manager_.Reset();
}

int64_t CPromptTracker::RepeatGuard() { return g_promptRepeatGuard.load(); }
void CPromptTracker::ResetRepeatGuard() { g_promptRepeatGuard = 0; }

bool CPromptTracker::EnsureManager() {
  if (manager_) return true;
  if (managerTried_) return false;
  // Set before the attempt, so a failed source is not asked again by this tracker.
  managerTried_ = true;
  const HRESULT fw = managerSource_ ? managerSource_(manager_) : FW_E_FAIL;
  if (fw < 0 || !manager_) {
    KV_TRACE_ERROR(kTraceId, 10, static_cast<uint32_t>(fw));
    manager_.Reset();
    return false;
  }
  return true;
}

ISettingsKey* CPromptTracker::GetPromptKey(DWORD kind) {
  if (!EnsureManager()) return nullptr;
  if (kind >= PROMPT_KIND_COUNT) {
    KV_TRACE_ERROR(kTraceId, 20, kind);
    return nullptr;
  }
  if (keys_[kind]) return keys_[kind];
  std::optional<std::u16string> path = TryFormatWide(u"%s\\%s", kTrackingRoot, kPromptLimits[kind].keyName);
  if (!path) return nullptr;
  CComPtr<ISettingsKey> key;
  HRESULT fw = manager_->OpenKey(path->c_str(), key.Put());
  if (fw < 0 || !key) {
    CComPtr<ISettingsKey> parent;
    // The parent's result is ignored because the next CreateKey decides.
    manager_->CreateKey(kTrackingRoot, parent.Put());
    fw = manager_->CreateKey(path->c_str(), key.Put());
    if (fw < 0 || !key) {
      KV_TRACE_ERROR(kTraceId, 21, *path, static_cast<uint32_t>(fw));
      return nullptr;
    }
    manager_->SaveKey(key);
  }
  keys_[kind] = key;
  return keys_[kind];
}

bool CPromptTracker::ShouldShow(DWORD kind) {
  if (!EnsureManager()) return true;  // no store: nothing limits the prompt
  ISettingsKey* key = GetPromptKey(kind);
  if (!key) return false;
  const PromptLimits& limits = kPromptLimits[kind];
  const bool totalLimited = limits.total < kPromptUnlimited;

  const DWORD totalViews = ReadDwordOrZero(key, u"TotalViews");
  // A prompt switched off is refused here even when its kind has no total limit.
  if (totalViews == kPromptUnlimited || (totalLimited && totalViews >= limits.total)) return false;

  const int64_t now = Time64();
  DWORD perWindow = ReadDwordOrZero(key, u"PerDay");
  // The window runs from the last showing: "Setup" with 2 on record and a "Date" of 1000 is
  // refused until 1000 + 172800 = 173800, when the count starts at 0 again.
  if (perWindow >= limits.perWindow) {
    ULONGLONG last = 0;
    if (key->GetQword(u"Date", &last) >= 0 &&
        AddSeconds(static_cast<int64_t>(last), static_cast<int64_t>(limits.windowDays) * kSecondsPerDay) > now)
      return false;
    perWindow = 0;  // the window is over, or no showing is on record
  }

  DWORD newTotal = totalViews;
  const int64_t guard = g_promptRepeatGuard.load();
  // With the guard at 100, a showing at 102 is not counted; one at 103 is, and moves the guard.
  // The guard ignores the kind, so another prompt inside that time goes uncounted too.
  if (now <= guard + kRepeatSeconds) {
    KV_TRACE_INFO(kTraceId, 30, kind);  // shown again within the repeat guard: counted once
  } else {
    g_promptRepeatGuard = now;
    ++perWindow;
    ++newTotal;
  }

  // A failed write or save does not change the answer.
  key->SetDword(u"PerDay", perWindow);
  // Kinds without a total limit keep what is stored, so "TotalViews" changes for them through
  // Disable and Reset.
  if (totalLimited) key->SetDword(u"TotalViews", newTotal);
  key->SetQword(u"Date", static_cast<ULONGLONG>(now));
  const HRESULT fw = manager_->SaveKey(key);
  if (fw < 0) KV_TRACE_ERROR(kTraceId, 31, kind, static_cast<uint32_t>(fw));
  return true;
}

void CPromptTracker::Disable(DWORD kind) {
  ISettingsKey* key = GetPromptKey(kind);
  if (!key) return;
  key->SetDword(u"TotalViews", kPromptUnlimited);
  manager_->SaveKey(key);
}

// Also undoes Disable. "Date" may stay, because ShouldShow looks at it only once "PerDay" has
// reached the limit.
void CPromptTracker::Reset(DWORD kind) {
  ISettingsKey* key = GetPromptKey(kind);
  if (!key) return;
  key->SetDword(u"TotalViews", 0);
  key->SetDword(u"PerDay", 0);
  manager_->SaveKey(key);
}

bool CPromptTracker::GetRedirectUrl(char16_t (&buffer)[kRedirectUrlChars]) {
  if (!EnsureManager()) {
    KV_TRACE_ERROR(kTraceId, 40);
    return false;
  }
  // This key is opened anew on each call, unlike the prompt keys.
  CComPtr<ISettingsKey> key;
  HRESULT fw = manager_->OpenKey(kInstallOptionsKey, key.Put());
  if (fw < 0 || !key) {
    KV_TRACE_ERROR(kTraceId, 41, static_cast<uint32_t>(fw));
    return false;
  }
  DWORD size = kRedirectUrlChars;
  fw = key->GetString(u"KivoraRedirectUrl", buffer, &size);
  if (fw < 0) {
    KV_TRACE_ERROR(kTraceId, 42, static_cast<uint32_t>(fw));
    return false;
  }
  return true;
}
