// Event tracing stand-in: provider registration, TraceMessage and a sink that keeps the records.
// Tests read the records; the simulator can print them as they arrive.
#pragma once

#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/win32/WinTypes.h"

using TRACEHANDLE = uint64_t;

constexpr uint8_t TRACE_LEVEL_ERROR = 2;
constexpr uint8_t TRACE_LEVEL_WARNING = 3;
constexpr uint8_t TRACE_LEVEL_INFORMATION = 4;
constexpr uint8_t TRACE_LEVEL_VERBOSE = 5;

// Message flags: sequence number, message identifier, time stamp, system information.
constexpr ULONG TRACE_MESSAGE_FLAGS_STANDARD = 0x2B;

// The block a provider registers; the trace session fills in the logger, level and flags.
struct TraceControlBlock {
  TRACEHANDLE logger = 0;
  uint8_t level = 0;
  uint32_t flags = 0;
};

// One argument as TraceMessage receives it: a pointer and a byte length.
struct TraceArgSpan {
  const void* data;
  size_t size;
};

struct TraceRecord {
  TRACEHANDLE logger = 0;
  ULONG messageFlags = 0;
  GUID messageId;
  uint16_t number = 0;
  uint8_t level = 0;
  std::vector<std::vector<uint8_t>> args;

  // Decoders for tests: a wide text (bytes include the terminator), a narrow text, a u32, a GUID.
  std::u16string WideText(size_t i) const;
  std::string NarrowText(size_t i) const;
  uint32_t U32(size_t i) const;
  GUID Guid(size_t i) const;
  // An argument as a reader wants it, guessed from its bytes as a trace viewer without the message
  // texts does: a text in quotes (UTF-8), a 16-byte id in braces, a number; else its byte count.
  std::string ArgText(size_t i) const;
};

// "error", "warning", "information", "verbose", or the level's number.
std::string TraceLevelName(uint8_t level);

ULONG TraceMessage(TRACEHANDLE logger, ULONG messageFlags, const GUID& messageId, uint16_t number,
                   uint8_t level, std::span<const TraceArgSpan> args);

ULONG RegisterTraceProvider(const GUID& controlId, TraceControlBlock* block);
ULONG UnregisterTraceProvider(const GUID& controlId);

// The trace session: enables registered providers and collects what they write.
class CTraceSession {
 public:
  // Enables (or, with level 0, disables) the provider registered under controlId.
  static bool Enable(const GUID& controlId, uint8_t level, uint32_t flags = 1);
  // The control ids registered now, as EnumerateTraceGuids lists them.
  static std::vector<GUID> RegisteredProviders();
  static std::vector<TraceRecord> Records();
  static std::vector<TraceRecord> Take();
  static void Clear();
  // Called for every record as it is written (the simulator prints them).
  static void SetListener(std::function<void(const TraceRecord&)> listener);
};
