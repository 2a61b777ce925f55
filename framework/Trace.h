// Trace points of the module. Each source file has its own message identifier and numbers its
// messages; records carry only the identifier, the number and the arguments (no message texts).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/win32/TraceLog.h"

// Points to itself until the module registers as a trace provider, then to the control block.
extern void* g_wppControl;

// The module's trace control id.
constexpr GUID kModuleTraceControlId = MakeGuid("4FE3F2A4-9FC2-46FF-819D-A5EE7755247A");

void RegisterModuleTracing();
void UnregisterModuleTracing();

// A pointer comparison and two tests when off.
inline bool TraceEnabled(uint8_t level) {
  void* control = g_wppControl;
  if (control == static_cast<void*>(&g_wppControl)) return false;
  const auto* block = static_cast<const TraceControlBlock*>(control);
  return (block->flags & 1) && block->level >= level;
}

// One trace argument, as pointer and byte length; texts include their terminator, a null text goes
// as "NULL" and an empty one as "<NULL>". Lives only for the trace statement.
class TraceArg {
 public:
  TraceArg(uint32_t v) : kind_(Kind::U32), u32_(v) {}
  TraceArg(int32_t v) : kind_(Kind::U32), u32_(static_cast<uint32_t>(v)) {}
  TraceArg(uint16_t v) : kind_(Kind::U32), u32_(v) {}
  TraceArg(uint8_t v) : kind_(Kind::U32), u32_(v) {}
  TraceArg(bool v) : kind_(Kind::U32), u32_(v ? 1 : 0) {}
  TraceArg(uint64_t v) : kind_(Kind::U64), u64_(v) {}
  TraceArg(int64_t v) : kind_(Kind::U64), u64_(static_cast<uint64_t>(v)) {}
  TraceArg(const GUID& g) : kind_(Kind::Guid) { GuidToBytes(g, guid_); }
  TraceArg(const char16_t* text) { SetWide(text, text ? std::char_traits<char16_t>::length(text) : 0, !text); }
  TraceArg(const std::u16string& text) { SetWide(text.c_str(), text.size(), false); }
  TraceArg(const char* text) { SetNarrow(text, text ? std::char_traits<char>::length(text) : 0, !text); }
  TraceArg(const std::string& text) { SetNarrow(text.c_str(), text.size(), false); }

  // Computed on demand so that a copied argument never points into the original.
  TraceArgSpan Span() const {
    switch (kind_) {
      case Kind::U32: return {&u32_, 4};
      case Kind::U64: return {&u64_, 8};
      case Kind::Guid: return {guid_, 16};
      case Kind::Text: break;
    }
    return {text_, size_};
  }

 private:
  enum class Kind { U32, U64, Guid, Text };
  void SetWide(const char16_t* text, size_t len, bool isNull) {
    if (isNull) text = u"NULL", len = 4;
    else if (len == 0) text = u"<NULL>", len = 6;
    text_ = text;
    size_ = (len + 1) * sizeof(char16_t);
  }
  void SetNarrow(const char* text, size_t len, bool isNull) {
    if (isNull) text = "NULL", len = 4;
    else if (len == 0) text = "<NULL>", len = 6;
    text_ = text;
    size_ = len + 1;
  }

  Kind kind_ = Kind::Text;
  uint32_t u32_ = 0;
  uint64_t u64_ = 0;
  uint8_t guid_[16] = {};
  const void* text_ = nullptr;
  size_t size_ = 0;
};

void WriteTrace(const GUID& messageId, uint16_t number, uint8_t level, std::initializer_list<TraceArg> args);

// KV_TRACE(level, messageId, number, args...): arguments are evaluated only when the point is on.
#define KV_TRACE(level, messageId, number, ...)                           \
  do {                                                                    \
    if (::TraceEnabled(level))                                            \
      ::WriteTrace((messageId), (number), (level), {__VA_ARGS__});        \
  } while (0)

#define KV_TRACE_ERROR(id, number, ...) KV_TRACE(TRACE_LEVEL_ERROR, id, number, __VA_ARGS__)
#define KV_TRACE_WARNING(id, number, ...) KV_TRACE(TRACE_LEVEL_WARNING, id, number, __VA_ARGS__)
#define KV_TRACE_INFO(id, number, ...) KV_TRACE(TRACE_LEVEL_INFORMATION, id, number, __VA_ARGS__)
#define KV_TRACE_VERBOSE(id, number, ...) KV_TRACE(TRACE_LEVEL_VERBOSE, id, number, __VA_ARGS__)
