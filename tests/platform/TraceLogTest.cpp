/*
 * Checks how raw argument bytes are turned into readable text, how levels are named, and how
 * provider registration governs what a session can enable. The argument test builds byte vectors
 * with the small helpers, wraps each in a record and compares what ArgText makes of it. The
 * provider test works on registrations reached through static calls, so it leaves unrelated
 * providers alone and unregisters its own two at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/TraceLog.h"

namespace {

std::vector<uint8_t> Bytes(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  return {p, p + size};
}
// The terminating null is counted, at two bytes a unit: u"abc" gives (3 + 1) * 2 = 8 bytes, as
// long as a 64-bit number.
std::vector<uint8_t> Wide(const std::u16string& text) { return Bytes(text.c_str(), (text.size() + 1) * 2); }
std::vector<uint8_t> Narrow(const std::string& text) { return Bytes(text.c_str(), text.size() + 1); }
template <class T>
std::vector<uint8_t> Value(T v) {
  return Bytes(&v, sizeof v);
}

struct ArgCase {
  const char* what;
  std::vector<uint8_t> bytes;
  std::string shown;
};

// A viewer without the message texts has only the byte length and the bytes to go by.
TEST(TraceLogTest, ArgumentsReadAsTextIdOrNumber) {
  uint8_t id[16];
  GuidToBytes(MakeGuid("4FE3F2A4-9FC2-46FF-819D-A5EE7755247A"), id);
  // Five units with the null make ten bytes; the unpaired 0xD800 keeps them from reading as text,
  // so only the size is shown.
  const char16_t loneSurrogate[] = {u'a', 0xD800, u'b', u'c', 0};
  // Length alone does not decide. Four bytes read as text for "Yes" and its null, but as 65 for
  // 0x41, although 41 00 00 00 would also be a wide "A" with its null.
  const std::vector<ArgCase> cases = {
      {"wide text", Wide(u"C:\\Program Files\\Kivora\\MUI"), "\"C:\\Program Files\\Kivora\\MUI\""},
      {"wide text of a number's length", Wide(u"abc"), "\"abc\""},
      {"wide text beyond ASCII", Wide(u"Zürich Straße"), "\"Zürich Straße\""},
      {"narrow text", Narrow("module name:"), "\"module name:\""},
      {"three-letter narrow text", Narrow("Yes"), "\"Yes\""},
      {"null marker", Wide(u"NULL"), "\"NULL\""},
      {"small number", Value<uint32_t>(7), "7"},
      {"number that looks like one wide letter", Value<uint32_t>(0x41), "65"},
      {"zero", Value<uint32_t>(0), "0"},
      {"result code", Value<uint32_t>(0x80004005), "0x80004005"},
      {"64-bit time", Value<uint64_t>(1767225600000ULL), "1767225600000"},
      {"identifier", Bytes(id, sizeof id), "{4FE3F2A4-9FC2-46FF-819D-A5EE7755247A}"},
      {"wide text with a lone surrogate", Bytes(loneSurrogate, sizeof loneSurrogate), "[10 bytes]"},
      {"bytes with no terminator", Bytes("\x01\x02\x03", 3), "[3 bytes]"},
      {"text with a control character", Narrow("a\x07z and more"), "[13 bytes]"},
      {"empty argument", {}, "[0 bytes]"},
  };
  for (const ArgCase& c : cases) {
    TraceRecord record;
    record.args.push_back(c.bytes);
    EXPECT_EQ(record.ArgText(0), c.shown) << c.what;
  }
  // An index past the arguments gives an empty string, unlike an argument that is present but
  // empty, which shows as "[0 bytes]".
  EXPECT_EQ(TraceRecord{}.ArgText(0), "");  // no such argument
}

TEST(TraceLogTest, LevelsHaveTheirNames) {
  EXPECT_EQ(TraceLevelName(TRACE_LEVEL_ERROR), "error");
  EXPECT_EQ(TraceLevelName(TRACE_LEVEL_WARNING), "warning");
  EXPECT_EQ(TraceLevelName(TRACE_LEVEL_INFORMATION), "information");
  EXPECT_EQ(TraceLevelName(TRACE_LEVEL_VERBOSE), "verbose");
  EXPECT_EQ(TraceLevelName(9), "level 9");
}

// A session that names no provider enables what is registered, and only that.
TEST(TraceLogTest, RegisteredProvidersAreListedUntilTheyUnregister) {
  const GUID first = MakeGuid("0C4F7E21-1A2B-4C3D-8E9F-A0B1C2D3E4F5");
  const GUID second = MakeGuid("0C4F7E22-1A2B-4C3D-8E9F-A0B1C2D3E4F5");
  // Registration takes the address of each block, so both must outlive it; they are unregistered
  // before this scope ends.
  TraceControlBlock a, b;
  auto listed = [](const GUID& id) {
    const std::vector<GUID> ids = CTraceSession::RegisteredProviders();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  ASSERT_EQ(RegisterTraceProvider(first, &a), 0u);
  ASSERT_EQ(RegisterTraceProvider(second, &b), 0u);
  EXPECT_TRUE(listed(first));
  EXPECT_TRUE(listed(second));
  // Other providers may be registered in the same process, so only the two made here are enabled.
  for (const GUID& id : CTraceSession::RegisteredProviders()) {
    if (id == first || id == second) {
      EXPECT_TRUE(CTraceSession::Enable(id, TRACE_LEVEL_WARNING));
    }
  }
  EXPECT_EQ(a.level, TRACE_LEVEL_WARNING);
  // Enabling fills in the block given at registration, with a nonzero logger that differs between
  // the two.
  EXPECT_NE(a.logger, 0u);
  EXPECT_NE(a.logger, b.logger);

  EXPECT_EQ(UnregisterTraceProvider(first), 0u);
  EXPECT_FALSE(listed(first));
  EXPECT_FALSE(CTraceSession::Enable(first, TRACE_LEVEL_VERBOSE));
  EXPECT_EQ(UnregisterTraceProvider(first), ERROR_NOT_FOUND);
  EXPECT_EQ(UnregisterTraceProvider(second), 0u);
  EXPECT_FALSE(listed(second));
}

}  // namespace
