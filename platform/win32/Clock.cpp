/*
 * Serves all time queries from one of two sources, the real clocks or a manual clock held in
 * shared atomics. In manual mode the system time and the tick count each have their own base but
 * add the same elapsed counter, so one Advance moves both together. Calendar conversion goes
 * through day numbers relative to 1970-01-01, and file times are the same instants shifted to 1601
 * and scaled to 100 ns. SetManual zeroes the elapsed counter, so Advance has to come after it.
 */
#include "platform/win32/Clock.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ULL;

struct ClockState {
  std::atomic<bool> manual{false};
  std::atomic<int64_t> manualUnixMs{0};
  std::atomic<uint64_t> manualElapsedMs{0};
  std::atomic<uint32_t> manualTickBase{0};
  std::atomic<int> localOffsetMinutes{0};
};

// Built on first use, so code that runs during static initialisation can call it too.
ClockState& State() {
  static ClockState state;
  return state;
}

using Steady = std::chrono::steady_clock;
// Real tick counts and performance counts are measured from here, so they start near zero.
const Steady::time_point kProcessStart = Steady::now();

uint64_t RealElapsedMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - kProcessStart).count());
}

int64_t UnixMsNow() {
  ClockState& s = State();
  if (s.manual) return s.manualUnixMs + static_cast<int64_t>(s.manualElapsedMs.load());
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end of the year. For 1970-01-01
  // this gives y 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is day
  // 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // Rounds towards minus infinity, so that doe stays within 0 to 146096 for days before the era's
  // start as well.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days gone by, so that dividing by 365 cannot run into the
  // next year early.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March as 0, so 10 and 11 are January and February, which belong to the next
  // calendar year.
  m = mp + (mp < 10 ? 3 : -9);
  y += m <= 2;
}

void UnixMsToSystemTime(int64_t ms, SYSTEMTIME* st) {
  // Rounds down for times before 1970: -1 ms gives day -1 with 86399999 ms left, which is
  // 23:59:59.999 on 31 December 1969.
  int64_t days = ms >= 0 ? ms / 86400000 : (ms - 86399999) / 86400000;
  int64_t rest = ms - days * 86400000;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  // Adding 11 keeps the sum positive for negative days: day -1 gives 10 % 7 = 3, a Wednesday.
  st->wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday (4)
  st->wHour = static_cast<WORD>(rest / 3600000);
  st->wMinute = static_cast<WORD>(rest / 60000 % 60);
  st->wSecond = static_cast<WORD>(rest / 1000 % 60);
  st->wMilliseconds = static_cast<WORD>(rest % 1000);
}

}  // namespace

void CClock::SetManual(int64_t unixMs, DWORD tick, int localOffsetMinutes) {
  ClockState& s = State();
  s.manualUnixMs = unixMs;
  s.manualElapsedMs = 0;
  s.manualTickBase = tick;
  s.localOffsetMinutes = localOffsetMinutes;
  // Set last, so a thread that sees the switch from real to manual also sees the new values.
  s.manual = true;
}

void CClock::Advance(uint64_t ms) { State().manualElapsedMs += ms; }

void CClock::SetReal() { State().manual = false; }

bool CClock::IsManual() { return State().manual; }

uint64_t CClock::NowMs() {
  ClockState& s = State();
  return s.manual ? s.manualElapsedMs.load() : RealElapsedMs();
}

// Keeps the low 32 bits, so the count returns to 0 after 4294967295.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

ULONGLONG GetTickCount64() {
  ClockState& s = State();
  // The sum is 64 bits wide: a base of 0xFFFFFFFF advanced by 1 ms gives 0x100000000 here and 0
  // from GetTickCount.
  if (s.manual) return s.manualTickBase + s.manualElapsedMs;
  return RealElapsedMs();
}

BOOL QueryPerformanceCounter(LONGLONG* count) {
  if (!count) return FALSE;
  ClockState& s = State();
  if (s.manual) {
    *count = static_cast<LONGLONG>(s.manualElapsedMs.load()) * 1000000;  // nanoseconds
  } else {
    *count = std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - kProcessStart).count();
  }
  return TRUE;
}

BOOL QueryPerformanceFrequency(LONGLONG* frequency) {
  // Fixed at nanoseconds, the unit QueryPerformanceCounter counts in for both modes.
  if (!frequency) return FALSE;
  *frequency = 1000000000;
  return TRUE;
}

void GetSystemTime(SYSTEMTIME* st) {
  if (st) UnixMsToSystemTime(UnixMsNow(), st);
}

void GetLocalTime(SYSTEMTIME* st) {
  if (!st) return;
  int64_t ms = UnixMsNow();
  if (State().manual) {
    ms += static_cast<int64_t>(State().localOffsetMinutes) * 60000;
  } else {
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&secs, &local);
    ms += static_cast<int64_t>(local.tm_gmtoff) * 1000;
  }
  UnixMsToSystemTime(ms, st);
}

void GetSystemTimeAsFileTime(FILETIME* ft) {
  if (ft) *ft = U64ToFileTime(kUnixEpochAsFileTime + static_cast<ULONGLONG>(UnixMsNow()) * 10000);
}

bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME* ft) {
  // Checks ranges only; wDayOfWeek is ignored. The day's fit to its month is tested by the round
  // trip below.
  if (!ft || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wDay > 31 || st.wHour > 23 ||
      st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999 || st.wYear < 1601 || st.wYear > 30827)
    return false;
  int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay);
  int64_t y;
  unsigned m, d;
  // A day past the month's end comes back as a date in the next month: 31 April returns as 1 May,
  // so the month differs.
  CivilFromDays(days, y, m, d);
  if (m != st.wMonth || d != st.wDay) return false;  // e.g. 31 April
  int64_t ms = days * 86400000 + st.wHour * 3600000LL + st.wMinute * 60000LL + st.wSecond * 1000LL +
               st.wMilliseconds;
  *ft = U64ToFileTime(static_cast<ULONGLONG>(static_cast<int64_t>(kUnixEpochAsFileTime) + ms * 10000));
  return true;
}

bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME* st) {
  ULONGLONG v = FileTimeToU64(ft);
  // Larger values would turn negative in the signed subtraction below, which has to be signed to
  // reach dates before 1970.
  if (!st || v > 0x7FFFFFFFFFFFFFFFULL) return false;
  int64_t ms = (static_cast<int64_t>(v) - static_cast<int64_t>(kUnixEpochAsFileTime)) / 10000;
  UnixMsToSystemTime(ms, st);
  return true;
}

ULONGLONG FileTimeToU64(const FILETIME& ft) {
  // Widened before the shift, since a 32-bit value cannot be shifted by 32.
  return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME U64ToFileTime(ULONGLONG v) {
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

FILETIME FileTimeFromUnixTime(int64_t seconds, uint32_t nanoseconds) {
  const int64_t intervals = seconds * 10000000 + static_cast<int64_t>(nanoseconds / 100);
  if (intervals < -static_cast<int64_t>(kUnixEpochAsFileTime)) return U64ToFileTime(0);  // before 1601
  // A negative count converted to unsigned wraps, and the addition wraps it back to the right
  // value below the 1970 mark.
  return U64ToFileTime(kUnixEpochAsFileTime + static_cast<ULONGLONG>(intervals));
}

int64_t Time64() {
  const int64_t ms = UnixMsNow();
  // Division alone would round towards zero: -1 ms must give -1 s, and -(1000 / 1000) does.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

int LocalOffsetMinutes() {
  if (State().manual) return State().localOffsetMinutes;
  std::time_t secs = static_cast<std::time_t>(UnixMsNow() / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  return static_cast<int>(local.tm_gmtoff / 60);
}

bool LocalMidnightToTime64(int year, int month, int day, int64_t* time) {
  if (!time || month < 1 || month > 12 || day < 1 || day > 31) return false;
  // Counts on from the first of the month, so 31 April becomes 1 May without a special case.
  const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), 1) + (day - 1);
  if (State().manual) {
    *time = days * 86400 - static_cast<int64_t>(State().localOffsetMinutes) * 60;
    return true;
  }
  // Daylight saving as the C run time decides it for that day.
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_isdst = -1;
  *time = static_cast<int64_t>(std::mktime(&local));
  return true;
}
