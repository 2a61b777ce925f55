/*
 * Collects error reports in a process-wide queue under a lock. Set only fills the object; its
 * destructor moves the record into the queue, so a report becomes visible when its scope ends.
 */
#include "platform/corelib/FrameworkErrorReport.h"

#include <deque>
#include <mutex>
#include <new>

#include "platform/win32/ProcessWide.h"

namespace {

constexpr size_t kKept = 256;

struct ReportState {
  std::mutex lock;
  std::deque<FrameworkErrorRecord> records;
};

ReportState& State() { return ProcessWide<ReportState>(); }

}  // namespace

CFrameworkErrorReport::~CFrameworkErrorReport() {
  if (!set_) return;
  try {
    ReportState& s = State();
    std::lock_guard guard(s.lock);
    // The oldest record makes room first, so the queue never holds more than 256.
    if (s.records.size() == kKept) s.records.pop_front();
    s.records.push_back(std::move(record_));
  } catch (const std::bad_alloc&) {
    // A report that cannot be kept is dropped; reporting never fails its caller.
  }
}

void CFrameworkErrorReport::Set(std::u16string_view textOrId, std::string_view location, DWORD step, HRESULT code,
                                DWORD flags, std::u16string_view componentId) {
  try {
    // A second Set replaces the first, as one object submits at most one record.
    record_ = FrameworkErrorRecord{std::u16string(textOrId), std::string(location), step, code, flags,
                                   std::u16string(componentId)};
    set_ = true;
  } catch (const std::bad_alloc&) {
    // Also cancels an earlier successful Set, so nothing is submitted.
    set_ = false;
  }
}

std::vector<FrameworkErrorRecord> CFrameworkErrorReport::Submitted() {
  ReportState& s = State();
  std::lock_guard guard(s.lock);
  return {s.records.begin(), s.records.end()};
}

void CFrameworkErrorReport::ClearSubmitted() {
  ReportState& s = State();
  std::lock_guard guard(s.lock);
  s.records.clear();
}

void ReportFrameworkError(HRESULT code, std::string_view location, std::u16string_view text) {
  CFrameworkErrorReport report;
  // The record is queued when `report` is destroyed on return.
  report.Set(text, location, 0, code);
}
