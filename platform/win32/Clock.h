// One clock for the whole process: tick count, performance counter, system and local time.
// Tests (and the simulator's scripted runs) switch it to manual mode, set it and advance it.
#pragma once

#include "platform/win32/WinTypes.h"

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// 100-nanosecond intervals since 1601-01-01 UTC.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

DWORD GetTickCount();  // milliseconds, wraps every 49.7 days
ULONGLONG GetTickCount64();
BOOL QueryPerformanceCounter(LONGLONG* count);
BOOL QueryPerformanceFrequency(LONGLONG* frequency);
void GetSystemTime(SYSTEMTIME* st);
void GetLocalTime(SYSTEMTIME* st);
void GetSystemTimeAsFileTime(FILETIME* ft);
// _time64: whole seconds since 1970-01-01 UTC, rounded down.
int64_t Time64();
// mktime of a local date at midnight, in seconds since 1970-01-01 UTC: a day past the month's end
// runs on into the next month, as the C run time normalises it. False for a month outside 1 to 12
// or a day outside 1 to 31.
bool LocalMidnightToTime64(int year, int month, int day, int64_t* time);
// Local time minus UTC now, in minutes (the manual clock's own offset in manual mode).
int LocalOffsetMinutes();

// Calendar conversions of the platform (Gregorian, UTC).
bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME* ft);
bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME* st);
ULONGLONG FileTimeToU64(const FILETIME& ft);
FILETIME U64ToFileTime(ULONGLONG v);
// A file system time stamp (seconds and nanoseconds since 1970 UTC) as the platform's file time.
FILETIME FileTimeFromUnixTime(int64_t seconds, uint32_t nanoseconds);

class CClock {
 public:
  // Manual mode: time stands still until Advance. `unixMs` is the system time (ms since 1970 UTC),
  // `tick` the tick count at that moment, `localOffsetMinutes` local time minus UTC.
  static void SetManual(int64_t unixMs, DWORD tick = 0, int localOffsetMinutes = 0);
  static void Advance(uint64_t ms);
  static void SetReal();
  static bool IsManual();
  // Milliseconds since the clock started (manual or real): the time base of the host scheduler.
  static uint64_t NowMs();
};

// Puts the clock in manual mode for a scope and restores real time afterwards.
class CManualClockScope {
 public:
  explicit CManualClockScope(int64_t unixMs = 1767225600000 /* 2026-01-01 00:00 UTC */, DWORD tick = 0,
                             int localOffsetMinutes = 0) {
    CClock::SetManual(unixMs, tick, localOffsetMinutes);
  }
  ~CManualClockScope() { CClock::SetReal(); }
  CManualClockScope(const CManualClockScope&) = delete;
  CManualClockScope& operator=(const CManualClockScope&) = delete;
};
