#include "platform/win32/WaitObjects.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "platform/win32/Clock.h"
#include "platform/win32/LastError.h"
#include "platform/win32/ProcessWide.h"

namespace {

struct Alarm {
  uint64_t due;
  std::function<void()> run;
};

// One lock for every object's state, so that a wait on several sees them all at one moment.
struct WaitState {
  std::mutex lock;
  std::condition_variable changed;
  std::map<uint64_t, Alarm> alarms;  // by id, which is also the order among alarms due together
  uint64_t nextAlarm = 1;
  std::map<std::u16string, std::weak_ptr<CWaitableObject>> names;
};

WaitState& State() {
  return ProcessWide<WaitState>();  // outlives every static holder of an event
}

// The earliest alarm (due time, then id); false when none waits.
bool NextAlarm(WaitState& s, uint64_t& due, uint64_t& id) {
  bool found = false;
  for (const auto& [key, alarm] : s.alarms)
    if (!found || alarm.due < due) {
      found = true;
      due = alarm.due;
      id = key;
    }
  return found;
}

// Takes the earliest alarm due by `limit` out of the table.
bool TakeAlarmDueBy(WaitState& s, uint64_t limit, Alarm& out) {
  uint64_t due = 0, id = 0;
  if (!NextAlarm(s, due, id) || due > limit) return false;
  out = std::move(s.alarms.at(id));
  s.alarms.erase(id);
  return true;
}

}  // namespace

void CWaitableObject::Set() {
  WaitState& s = State();
  {
    std::lock_guard guard(s.lock);
    signalled_ = true;
  }
  s.changed.notify_all();
}

void CWaitableObject::Reset() {
  std::lock_guard guard(State().lock);
  signalled_ = false;
}

bool CWaitableObject::IsSignalled() const {
  std::lock_guard guard(State().lock);
  return signalled_;
}

DWORD WaitForObjects(std::initializer_list<CWaitableObject*> objects, DWORD timeoutMs) {
  if (objects.size() == 0) return WAIT_FAILED;
  for (CWaitableObject* object : objects)
    if (!object) return WAIT_FAILED;
  WaitState& s = State();
  const bool infinite = timeoutMs == INFINITE;
  const uint64_t deadline = CClock::NowMs() + (infinite ? 0 : timeoutMs);
  std::unique_lock guard(s.lock);
  for (;;) {
    DWORD index = 0;
    for (CWaitableObject* object : objects) {
      if (object->signalled_) {
        if (!object->manualReset_) object->signalled_ = false;
        return WAIT_OBJECT_0 + index;
      }
      ++index;
    }
    const uint64_t now = CClock::NowMs();
    Alarm alarm;
    // In real time only what is due now runs; on the manual clock the wait moves time on itself.
    const uint64_t limit = !CClock::IsManual() ? now : infinite ? UINT64_MAX : deadline;
    if (TakeAlarmDueBy(s, limit, alarm)) {
      guard.unlock();
      if (CClock::IsManual() && alarm.due > now) CClock::Advance(alarm.due - now);
      alarm.run();
      guard.lock();
      continue;
    }
    if (!infinite && now >= deadline) return WAIT_TIMEOUT;
    if (CClock::IsManual()) {
      if (infinite) return WAIT_FAILED;  // nothing will ever signal it
      guard.unlock();
      CClock::Advance(deadline - now);
      guard.lock();
      continue;
    }
    uint64_t wake = infinite ? UINT64_MAX : deadline, due = 0, id = 0;
    if (NextAlarm(s, due, id) && due < wake) wake = due;
    if (wake == UINT64_MAX)
      s.changed.wait(guard);
    else
      s.changed.wait_for(guard, std::chrono::milliseconds(wake - now));
  }
}

uint64_t ScheduleClockAlarm(uint64_t delayMs, std::function<void()> alarm) {
  WaitState& s = State();
  uint64_t id = 0;
  {
    std::lock_guard guard(s.lock);
    id = s.nextAlarm++;
    s.alarms[id] = Alarm{CClock::NowMs() + delayMs, std::move(alarm)};
  }
  s.changed.notify_all();
  return id;
}

bool CancelClockAlarm(uint64_t id) {
  std::lock_guard guard(State().lock);
  return State().alarms.erase(id) != 0;
}

size_t RunDueClockAlarms() {
  WaitState& s = State();
  size_t ran = 0;
  for (;;) {
    Alarm alarm;
    {
      std::lock_guard guard(s.lock);
      if (!TakeAlarmDueBy(s, CClock::NowMs(), alarm)) return ran;
    }
    alarm.run();
    ++ran;
  }
}

size_t PendingClockAlarms() {
  std::lock_guard guard(State().lock);
  return State().alarms.size();
}

void ResetClockAlarms() {
  std::map<uint64_t, Alarm> dropped;
  {
    std::lock_guard guard(State().lock);
    dropped.swap(State().alarms);
  }
  // destroyed here, outside the lock: an alarm may hold the last reference to an event
}

WaitablePtr CreateNamedWaitEvent(const std::u16string& name, bool manualReset, bool signalled) {
  WaitState& s = State();
  std::lock_guard guard(s.lock);
  if (!name.empty())
    if (WaitablePtr existing = s.names[name].lock()) return existing;
  auto event = std::make_shared<CWaitableObject>(manualReset, signalled);
  if (!name.empty()) s.names[name] = event;
  return event;
}

WaitablePtr OpenNamedWaitEvent(const std::u16string& name) {
  WaitState& s = State();
  std::lock_guard guard(s.lock);
  auto it = s.names.find(name);
  WaitablePtr event = it == s.names.end() ? nullptr : it->second.lock();
  if (!event) {
    if (it != s.names.end()) s.names.erase(it);
    SetLastError(ERROR_FILE_NOT_FOUND);
  }
  return event;
}
