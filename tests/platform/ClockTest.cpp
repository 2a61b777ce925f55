/*
 * Pins the clock with a scoped manual setting, moves it by known amounts and checks what the
 * Win32-style time functions report. Expected values sit at the edges: counter wraparound, a leap
 * day, moments before 1970 and the 1601 origin of file times.
 */
#include <gtest/gtest.h>

#include "platform/win32/Clock.h"

namespace {

TEST(ClockTest, ManualTickCountWrapsAtThirtyTwoBits) {
  // The tick count starts two below 2^32. Five more give 0x100000003, whose low 32 bits are 3.
  CManualClockScope clock(0, 0xFFFFFFFEu);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFFEu);
  CClock::Advance(5);
  EXPECT_EQ(GetTickCount(), 3u);
  EXPECT_EQ(GetTickCount64(), 0x100000003ULL);
  LONGLONG a = 0, b = 0, f = 0;
  QueryPerformanceCounter(&a);
  CClock::Advance(2);
  QueryPerformanceCounter(&b);
  QueryPerformanceFrequency(&f);
  // Dividing by the reported frequency turns counts into milliseconds, whatever that frequency is.
  EXPECT_EQ((b - a) * 1000 / f, 2);
}

// The weekday counts from Sunday as 0, so 4 is Thursday.
struct CalendarCase {
  int64_t unixMs;
  WORD year, month, day, dayOfWeek, hour, minute, second, ms;
};

TEST(ClockTest, SystemTimeFollowsTheCalendar) {
  // 3723004 ms is 1 h 2 min 3 s 4 ms. The -1 case must round down into 1969, not toward zero.
  const CalendarCase cases[] = {
      {0, 1970, 1, 1, 4, 0, 0, 0, 0},
      {951782400000 + 3723004, 2000, 2, 29, 2, 1, 2, 3, 4},  // leap day
      {1798761599999, 2026, 12, 31, 4, 23, 59, 59, 999},
      {-1, 1969, 12, 31, 3, 23, 59, 59, 999},
  };
  for (const CalendarCase& c : cases) {
    CManualClockScope clock(c.unixMs);
    SYSTEMTIME st;
    GetSystemTime(&st);
    EXPECT_EQ(st.wYear, c.year) << c.unixMs;
    EXPECT_EQ(st.wMonth, c.month) << c.unixMs;
    EXPECT_EQ(st.wDay, c.day) << c.unixMs;
    EXPECT_EQ(st.wDayOfWeek, c.dayOfWeek) << c.unixMs;
    EXPECT_EQ(st.wHour, c.hour) << c.unixMs;
    EXPECT_EQ(st.wMinute, c.minute) << c.unixMs;
    EXPECT_EQ(st.wSecond, c.second) << c.unixMs;
    EXPECT_EQ(st.wMilliseconds, c.ms) << c.unixMs;
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(st, &ft));
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(ft, &back));
    EXPECT_EQ(back.wDay, st.wDay);
    EXPECT_EQ(back.wMilliseconds, st.wMilliseconds);
  }
}

TEST(ClockTest, LocalTimeAppliesTheOffsetAndFileTimeCountsFrom1601) {
  // The third argument is the local offset in minutes, so 90 turns midnight into 01:30.
  CManualClockScope clock(0, 0, 90);
  SYSTEMTIME local;
  GetLocalTime(&local);
  EXPECT_EQ(local.wHour, 1);
  EXPECT_EQ(local.wMinute, 30);
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  EXPECT_EQ(FileTimeToU64(ft), 116444736000000000ULL);
  // The weekday field precedes the day, so this is 31 April, which does not exist.
  SYSTEMTIME bad{2026, 4, 0, 31, 0, 0, 0, 0};
  EXPECT_FALSE(SystemTimeToFileTime(bad, &ft));
}

TEST(ClockTest, FileSystemTimeStampsBecomeFileTimes) {
  EXPECT_EQ(FileTimeToU64(FileTimeFromUnixTime(0, 0)), 116444736000000000ULL);
  // The second argument is nanoseconds: 999 becomes 9 whole 100 ns units.
  EXPECT_EQ(FileTimeToU64(FileTimeFromUnixTime(1, 999)), 116444736000000000ULL + 10000000 + 9);
  EXPECT_EQ(FileTimeToU64(FileTimeFromUnixTime(-11644473601LL, 0)), 0u);  // before 1601 clamps
}

}  // namespace

TEST(ClockTest, Time64CountsWholeSecondsSince1970) {
  CManualClockScope clock(1767225600999);  // 2026-01-01 00:00:00.999 UTC
  EXPECT_EQ(Time64(), 1767225600);
  CClock::Advance(1);
  EXPECT_EQ(Time64(), 1767225601);
  CClock::SetManual(-1);  // one millisecond before the epoch
  // Truncating toward zero would give 0 here.
  EXPECT_EQ(Time64(), -1);
}
