/*
 * Checks when a trace point writes a record, how its arguments are stored, and when a slow call
 * timer reports. CTraceCapture turns tracing on for its own lifetime at a given level, and the
 * tests read back what arrived. The timer tests add a manual clock, so elapsed time is exact, and
 * let the timer go out of scope before they look at the records.
 */
#include <gtest/gtest.h>

#include "framework/SlowCallTimer.h"
#include "tests/fixtures/TraceCapture.h"

namespace {

constexpr GUID kFileId = MakeGuid("12345678-9ABC-DEF0-1234-56789ABCDEF0");

TEST(TraceTest, PointIsOffUntilRegisteredAndEnabled) {
  EXPECT_FALSE(TraceEnabled(TRACE_LEVEL_ERROR));
  int evaluated = 0;
  // Counts its calls, which shows whether a trace macro evaluated its argument at all.
  auto arg = [&] {
    ++evaluated;
    return 1u;
  };
  KV_TRACE_ERROR(kFileId, 10, arg());
  EXPECT_EQ(evaluated, 0);  // arguments are evaluated only inside the enabled branch
  {
    CTraceCapture trace(TRACE_LEVEL_WARNING);
    KV_TRACE_ERROR(kFileId, 10, arg());
    KV_TRACE_WARNING(kFileId, 11);
    KV_TRACE_INFO(kFileId, 12, arg());  // above the enabled level
    // Of three uses only the one for the error inside the capture ran: the first came before any
    // capture, and the info point is less severe than the warning level.
    EXPECT_EQ(evaluated, 1);
    auto records = trace.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].messageId, kFileId);
    EXPECT_EQ(records[0].number, 10);
    EXPECT_EQ(records[0].messageFlags, 0x2Bu);
    EXPECT_EQ(records[0].U32(0), 1u);
  }
  EXPECT_FALSE(TraceEnabled(TRACE_LEVEL_ERROR));
}

TEST(TraceTest, FlagsBitZeroIsRequired) {
  // The level would let everything through; flags of 2 leave bit 0 clear, and that alone keeps the
  // record out.
  CTraceCapture trace(TRACE_LEVEL_VERBOSE, 2);
  KV_TRACE_ERROR(kFileId, 10);
  EXPECT_TRUE(trace.Records().empty());
}

TEST(TraceTest, TextArgumentsCarryTerminatorAndNullMarkers) {
  CTraceCapture trace;
  const char16_t* none = nullptr;
  // A null pointer and an empty string are stored as different texts, "NULL" and "<NULL>", so a
  // reader can tell them apart. Narrow text takes one byte a character: "xy" and its terminator
  // make 3.
  KV_TRACE_INFO(kFileId, 13, u"abc", none, u"", "xy", GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}});
  auto records = trace.Records();
  ASSERT_EQ(records.size(), 1u);
  const TraceRecord& r = records[0];
  ASSERT_EQ(r.args.size(), 5u);
  EXPECT_EQ(r.args[0].size(), 8u);  // three characters and the terminator, two bytes each
  EXPECT_EQ(r.WideText(1), u"NULL");
  EXPECT_EQ(r.WideText(2), u"<NULL>");
  EXPECT_EQ(r.args[3].size(), 3u);
  EXPECT_EQ(r.NarrowText(3), "xy");
  EXPECT_EQ(r.args[4].size(), 16u);
  EXPECT_EQ(r.Guid(4), (GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}));
}

// The threshold itself already counts as slow: 100 of 100 is traced, 99 is not.
struct SlowCase {
  DWORD startTick;
  DWORD elapsed;
  DWORD threshold;
  bool traced;
};

TEST(SlowCallTimerTest, TracesAtTheThresholdAndAcrossTheTickWrap) {
  // A start of 0xFFFFFFF0 is 16 ticks before the 32-bit counter wraps, so 100 ticks later it reads
  // 84. Subtracting without sign still gives 100.
  const SlowCase cases[] = {
      {1000, 100, 100, true},     {1000, 99, 100, false},      {0xFFFFFFF0u, 100, 100, true},
      {0xFFFFFFF0u, 99, 100, false}, {5, 500, 500, true},      {5, 499, 500, false},
  };
  for (const SlowCase& c : cases) {
    CManualClockScope clock(1767225600000, c.startTick);
    CTraceCapture trace;
    { CSlowCallTimer timer(u"CMDID_STATSSERVER_WRITEREQUEST", c.threshold); CClock::Advance(c.elapsed); }
    auto records = trace.Find(10, TRACE_LEVEL_WARNING);
    ASSERT_EQ(records.size(), c.traced ? 1u : 0u) << c.startTick << " " << c.elapsed;
    if (c.traced) {
      EXPECT_EQ(records[0].WideText(0), u"CMDID_STATSSERVER_WRITEREQUEST");
      EXPECT_EQ(records[0].U32(1), c.elapsed);
    }
  }
}

TEST(SlowCallTimerTest, UsesTheCommandIdWhenThereIsNoNameAndNothingWithNeither) {
  CManualClockScope clock;
  CTraceCapture trace;
  const GUID command = MakeGuid("7558CD7E-0000-1111-2222-333344445555");
  { CSlowCallTimer timer(command, 100); CClock::Advance(150); }
  { CSlowCallTimer timer(nullptr, nullptr, 100); CClock::Advance(150); }
  auto records = trace.Records();
  // Only the timer with a command id reported, as number 11; a named one uses 10.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].number, 11);
  EXPECT_EQ(records[0].Guid(0), command);
  EXPECT_EQ(records[0].U32(1), 150u);
}

}  // namespace
