#include "platform/win32/TraceLog.h"

#include <cstring>
#include <map>
#include <utility>

namespace {

struct Session {
  std::mutex lock;
  std::map<GUID, TraceControlBlock*> providers;
  std::vector<TraceRecord> records;
  std::function<void(const TraceRecord&)> listener;
  TRACEHANDLE nextLogger = 1;
};

Session& GetSession() {
  static Session session;
  return session;
}

}  // namespace

std::u16string TraceRecord::WideText(size_t i) const {
  if (i >= args.size()) return {};
  const auto& a = args[i];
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
    record.args.emplace_back(p, p + (p ? a.size : 0));
  }
  Session& s = GetSession();
  std::function<void(const TraceRecord&)> listener;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.records.push_back(record);
    listener = s.listener;
  }
  if (listener) listener(record);
  return 0;
}

ULONG RegisterTraceProvider(const GUID& controlId, TraceControlBlock* block) {
  if (!block) return ERROR_INVALID_DATA;
  Session& s = GetSession();
  std::lock_guard<std::mutex> guard(s.lock);
  s.providers[controlId] = block;
  return 0;
}

ULONG UnregisterTraceProvider(const GUID& controlId) {
  Session& s = GetSession();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.providers.erase(controlId) ? 0 : ERROR_NOT_FOUND;
}

bool CTraceSession::Enable(const GUID& controlId, uint8_t level, uint32_t flags) {
  Session& s = GetSession();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.providers.find(controlId);
  if (it == s.providers.end()) return false;
  it->second->level = level;
  it->second->flags = level ? flags : 0;
  it->second->logger = level ? s.nextLogger++ : 0;
  return true;
}

std::vector<TraceRecord> CTraceSession::Records() {
  Session& s = GetSession();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.records;
}

std::vector<TraceRecord> CTraceSession::Take() {
  Session& s = GetSession();
  std::lock_guard<std::mutex> guard(s.lock);
  return std::exchange(s.records, {});
}

void CTraceSession::Clear() { Take(); }

void CTraceSession::SetListener(std::function<void(const TraceRecord&)> listener) {
  Session& s = GetSession();
  std::lock_guard<std::mutex> guard(s.lock);
  s.listener = std::move(listener);
}
