// Times one call into a framework service and leaves a warning when it was slow.
#pragma once

#include "platform/win32/Clock.h"
#include "platform/win32/WinTypes.h"

constexpr DWORD SLOW_COMMAND_THRESHOLD_MS = 100;
constexpr DWORD SLOW_FORCE_LOAD_THRESHOLD_MS = 500;

class CSlowCallTimer {
 public:
  // `name` (may be null) names the call; without it `commandId` (may be null) identifies it.
  CSlowCallTimer(const char16_t* name, const GUID* commandId, DWORD thresholdMs)
      : start_(GetTickCount()), threshold_(thresholdMs), name_(name), commandId_(commandId) {}
  CSlowCallTimer(const char16_t* name, DWORD thresholdMs) : CSlowCallTimer(name, nullptr, thresholdMs) {}
  CSlowCallTimer(const GUID& commandId, DWORD thresholdMs) : CSlowCallTimer(nullptr, &commandId, thresholdMs) {}
  ~CSlowCallTimer();

  CSlowCallTimer(const CSlowCallTimer&) = delete;
  CSlowCallTimer& operator=(const CSlowCallTimer&) = delete;

 private:
  DWORD start_;
  DWORD threshold_;
  const char16_t* name_;
  const GUID* commandId_;
};
