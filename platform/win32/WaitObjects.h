// The platform's waitable kernel objects as the stand-ins need them (events, the processes they
// start) and the one wait on them, which runs on the platform clock: in real time it blocks until a
// signal or the time-out; on the manual clock it never blocks, but moves the clock on from one due
// alarm to the next within the time-out, so that what a stand-in does later (a started process
// getting ready) happens in order and the wait returns at the time it would have.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "platform/win32/WinTypes.h"

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

class CWaitableObject {
 public:
  explicit CWaitableObject(bool manualReset = true, bool signalled = false)
      : manualReset_(manualReset), signalled_(signalled) {}
  CWaitableObject(const CWaitableObject&) = delete;
  CWaitableObject& operator=(const CWaitableObject&) = delete;

  void Set();
  void Reset();
  bool IsSignalled() const;

 private:
  friend DWORD WaitForObjects(std::initializer_list<CWaitableObject*> objects, DWORD timeoutMs);
  bool manualReset_;
  bool signalled_;
};
using WaitablePtr = std::shared_ptr<CWaitableObject>;

// WAIT_OBJECT_0 + the index of the first signalled object (an auto-reset one is reset by it),
// WAIT_TIMEOUT, or WAIT_FAILED for no objects or a null one. An infinite wait on the manual clock
// with nothing left to happen fails rather than hang.
DWORD WaitForObjects(std::initializer_list<CWaitableObject*> objects, DWORD timeoutMs);

// Runs `alarm` once the clock has moved on by `delayMs`: inside a wait that spans that time, or at
// the next RunDueClockAlarms. Alarms run outside every lock and may schedule more.
uint64_t ScheduleClockAlarm(uint64_t delayMs, std::function<void()> alarm);
bool CancelClockAlarm(uint64_t id);
size_t RunDueClockAlarms();
size_t PendingClockAlarms();
// Drops every alarm without running it.
void ResetClockAlarms();

// Events of the session by name (CreateEvent/OpenEvent): an event exists while some holder keeps a
// reference. Creating an existing name opens it.
WaitablePtr CreateNamedWaitEvent(const std::u16string& name, bool manualReset, bool signalled);
// Null with last error ERROR_FILE_NOT_FOUND when no event has the name.
WaitablePtr OpenNamedWaitEvent(const std::u16string& name);
