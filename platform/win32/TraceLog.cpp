/*
 * Keeps trace records in memory, in one process-wide session that also maps control ids to the
 * providers' control blocks. TraceMessage copies the arguments' bytes into a record, stores it
 * under the session's lock and then hands it to the listener. Enabling goes the other way: it
 * writes through the registered pointer, so a provider finds its logger, level and flags in its
 * own block. A record keeps no argument types, so the decoders go by size and content alone.
 */
#include "platform/win32/TraceLog.h"

#include <cstring>
#include <map>
#include <utility>

#include "platform/win32/Format.h"
#include "platform/win32/ProcessWide.h"
#include "platform/win32/TextConvert.h"

namespace {

// The lock guards all the other fields. The blocks are not owned: each must outlive its
// registration, because Enable writes through the pointer. Handles start at 1, which leaves 0 for
// a disabled provider.
struct Session {
  std::mutex lock;
  std::map<GUID, TraceControlBlock*> providers;
  std::vector<TraceRecord> records;
  std::function<void(const TraceRecord&)> listener;
  TRACEHANDLE nextLogger = 1;
};

Session& GetSession() { return ProcessWide<Session>(); }

// A text argument ends with its one terminator and holds no other zero and no control character.
// Where the byte length also fits a number or an id, only printable ASCII counts as text.
bool IsWideText(const std::vector<uint8_t>& a, bool asciiOnly) {
  // One unit and the terminator at least, so an empty wide text (two zero bytes) does not count as
  // text.
  if (a.size() < 4 || a.size() % 2) return false;
  const size_t units = a.size() / 2;
  auto unit = [&](size_t i) { return static_cast<char16_t>(a[2 * i] | (a[2 * i + 1] << 8)); };
  if (unit(units - 1) != 0) return false;
  for (size_t i = 0; i + 1 < units; ++i) {
    const char16_t c = unit(i);
    if (c < 0x20 || c == 0x7F || (asciiOnly && c > 0x7E)) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      // The low half must lie before the terminator, which is unit units - 1.
      if (i + 2 >= units || unit(i + 1) < 0xDC00 || unit(i + 1) > 0xDFFF) return false;
      // Steps over the low half, which the next turn would otherwise reject as a lone one.
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

bool IsNarrowText(const std::vector<uint8_t>& a, bool asciiOnly) {
  if (a.size() < 2 || a.back() != 0) return false;
  for (size_t i = 0; i + 1 < a.size(); ++i)
    if (a[i] < 0x20 || a[i] == 0x7F || (asciiOnly && a[i] > 0x7E)) return false;
  return true;
}

}  // namespace

std::string TraceLevelName(uint8_t level) {
  switch (level) {
    case TRACE_LEVEL_ERROR: return "error";
    case TRACE_LEVEL_WARNING: return "warning";
    case TRACE_LEVEL_INFORMATION: return "information";
    case TRACE_LEVEL_VERBOSE: return "verbose";
    default: return "level " + std::to_string(level);
  }
}

std::string TraceRecord::ArgText(size_t i) const {
  if (i >= args.size()) return {};
  const std::vector<uint8_t>& a = args[i];
  // At these sizes text wins over a number or id if it is printable ASCII: the eight bytes 41 00
  // 42 00 43 00 00 00 give "ABC" in quotes, not a decimal number.
  const bool numberSized = a.size() == 4 || a.size() == 8 || a.size() == 16;
  // Four bytes are a number unless they read as a three-letter narrow text.
  if (a.size() != 4 && IsWideText(a, numberSized)) return "\"" + Utf16ToUtf8(WideText(i)) + "\"";
  if (IsNarrowText(a, numberSized)) return "\"" + NarrowText(i) + "\"";
  if (a.size() == 4) {
    const uint32_t v = U32(i);
    // 65535 prints as 65535, 65536 as 0x00010000.
    return v < 0x10000 ? std::to_string(v) : FormatNarrow("0x%08X", v);
  }
  if (a.size() == 8) {
    uint64_t v = 0;
    std::memcpy(&v, a.data(), 8);
    return std::to_string(v);
  }
  if (a.size() == 16) return Utf16ToUtf8(GuidToRegistryString(Guid(i)));
  return "[" + std::to_string(a.size()) + " bytes]";
}

std::u16string TraceRecord::WideText(size_t i) const {
  if (i >= args.size()) return {};
  const auto& a = args[i];
  // An odd last byte is dropped: five bytes give two units. No terminator is required, and all
  // trailing zeros go.
  size_t units = a.size() / 2;
  std::u16string s(units, u'\0');
  if (units) std::memcpy(s.data(), a.data(), units * 2);
  while (!s.empty() && s.back() == u'\0') s.pop_back();
  return s;
}

std::string TraceRecord::NarrowText(size_t i) const {
  if (i >= args.size()) return {};
  std::string s(args[i].begin(), args[i].end());
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

// A missing argument and one of another size both read as 0, just like a stored zero.
uint32_t TraceRecord::U32(size_t i) const {
  uint32_t v = 0;
  if (i < args.size() && args[i].size() == 4) std::memcpy(&v, args[i].data(), 4);
  return v;
}

GUID TraceRecord::Guid(size_t i) const {
  if (i < args.size() && args[i].size() == 16) return GuidFromBytes(args[i].data());
  return GUID{};
}

ULONG TraceMessage(TRACEHANDLE logger, ULONG messageFlags, const GUID& messageId, uint16_t number,
                   uint8_t level, std::span<const TraceArgSpan> args) {
  TraceRecord record;
  record.logger = logger;
  record.messageFlags = messageFlags;
  record.messageId = messageId;
  record.number = number;
  record.level = level;
  for (const TraceArgSpan& a : args) {
    const auto* p = static_cast<const uint8_t*>(a.data);
    // Null data becomes an empty argument whatever its size, so later arguments keep their index.
    record.args.emplace_back(p, p + (p ? a.size : 0));
  }
  Session& s = GetSession();
  std::function<void(const TraceRecord&)> listener;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.records.push_back(record);
    // Copied here and called after the lock is released: the mutex is not recursive, so a listener
    // that traces or reads the records would otherwise deadlock. A listener replaced meanwhile may
    // still get this record.
    listener = s.listener;
  }
  if (listener) listener(record);
  return 0;
}

ULONG RegisterTraceProvider(const GUID& controlId, TraceControlBlock* block) {
  if (!block) return ERROR_INVALID_DATA;
  Session& s = GetSession();
  std::lock_guard<std::mutex> guard(s.lock);
  // A second registration of an id replaces the block; the new one is not filled in until the next
  // Enable.
  s.providers[controlId] = block;
  return 0;
}

ULONG UnregisterTraceProvider(const GUID& controlId) {
  Session& s = GetSession();
  std::lock_guard<std::mutex> guard(s.lock);
  // Only the entry goes; the block keeps its last logger, level and flags.
  return s.providers.erase(controlId) ? 0 : ERROR_NOT_FOUND;
}

bool CTraceSession::Enable(const GUID& controlId, uint8_t level, uint32_t flags) {
  Session& s = GetSession();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.providers.find(controlId);
  if (it == s.providers.end()) return false;
  it->second->level = level;
  // Level 0 clears the flags and logger too, whatever the caller passed. Any other level draws a
  // new handle, even for a provider already enabled.
  it->second->flags = level ? flags : 0;
  it->second->logger = level ? s.nextLogger++ : 0;
  return true;
}

std::vector<GUID> CTraceSession::RegisteredProviders() {
  Session& s = GetSession();
  std::lock_guard<std::mutex> guard(s.lock);
  std::vector<GUID> ids;
  for (const auto& [id, block] : s.providers) ids.push_back(id);
  return ids;
}

std::vector<TraceRecord> CTraceSession::Records() {
  Session& s = GetSession();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.records;
}

std::vector<TraceRecord> CTraceSession::Take() {
  Session& s = GetSession();
  std::lock_guard<std::mutex> guard(s.lock);
  // Reads and empties under one lock, so a record written by another thread lands either in this
  // result or in the next.
  return std::exchange(s.records, {});
}

void CTraceSession::Clear() { Take(); }

void CTraceSession::SetListener(std::function<void(const TraceRecord&)> listener) {
  Session& s = GetSession();
  std::lock_guard<std::mutex> guard(s.lock);
  s.listener = std::move(listener);
}
