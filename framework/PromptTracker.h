// How often each of the plug-in's prompts may show: per kind, showings in the current window and in
// all, and the time of the last one, kept under "KPX\Kivora2\TrackingPrompts\<kind>". Two showings
// within two seconds (on any tab) count once. Also reads the install option "KivoraRedirectUrl".
#pragma once

#include <cstdint>

#include "framework/KivoraSettings.h"
#include "platform/services/SettingsStore.h"

enum PromptKind : DWORD {
  PROMPT_SETUP = 0,
  PROMPT_CREATE_CARD = 1,
  PROMPT_LOGIN = 2,
  PROMPT_SIGN_IN_TO_RK = 3,
  PROMPT_LOGIN_EX = 4,
  PROMPT_SIGN_IN_TO_RK_EX = 5,
  PROMPT_KIND_COUNT = 6,
};

constexpr DWORD kPromptUnlimited = 0x7FFFFFFF;  // also "TotalViews" of a prompt switched off for good

struct PromptLimits {
  const char16_t* keyName;
  DWORD perWindow;
  DWORD total;
  DWORD windowDays;
};
extern const PromptLimits kPromptLimits[PROMPT_KIND_COUNT];

constexpr DWORD kRedirectUrlChars = 2084;

class CPromptTracker {
 public:
  // The product's settings manager, made on first need.
  CPromptTracker();
  explicit CPromptTracker(SettingsManagerSource managerSource);
  ~CPromptTracker();
  CPromptTracker(const CPromptTracker&) = delete;
  CPromptTracker& operator=(const CPromptTracker&) = delete;

  // May the prompt show now? Counts the showing when it may. True without a store.
  bool ShouldShow(DWORD kind);
  // "TotalViews" = 0x7FFFFFFF: never again.
  void Disable(DWORD kind);
  // "TotalViews" and "PerDay" back to 0.
  void Reset(DWORD kind);
  // The kind's key, created when missing; null for a kind outside the table or without a store.
  ISettingsKey* GetPromptKey(DWORD kind);
  // "KivoraRedirectUrl" of "Dynamic\KPX\Settings\InstOps" into the caller's buffer.
  bool GetRedirectUrl(char16_t (&buffer)[kRedirectUrlChars]);

  // The process-wide time of the last counted showing (seconds since 1970; 0 at start).
  static int64_t RepeatGuard();
  static void ResetRepeatGuard();

 private:
  bool EnsureManager();

  SettingsManagerSource managerSource_;
  bool managerTried_ = false;
  CComPtr<ISettingsManager> manager_;
  CComPtr<ISettingsKey> keys_[PROMPT_KIND_COUNT];
};
