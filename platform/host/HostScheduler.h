// The host's scheduler: posted tasks and timers of every tab's message queue run here, on the
// thread that pumps it. Tests drive it by hand on the manual clock; the simulator drives it too.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

class CHostScheduler {
 public:
  using Task = std::function<void()>;

  // Runs `task` at the next pump, after what was posted before it.
  uint64_t Post(Task task);
  // Runs `task` once when the clock has advanced by `delayMs`.
  uint64_t Schedule(uint32_t delayMs, Task task);
  // Drops a task that has not run; false when it ran already or is unknown.
  bool Cancel(uint64_t id);

  // Runs every task that is due now, including those that due tasks post; returns how many ran.
  size_t RunDue();
  // Manual clock only: advances the clock step by step to each due time within `ms`, running what
  // falls due on the way, and finally to the end of the span.
  size_t AdvanceBy(uint64_t ms);
  // Milliseconds until the next task is due (0 when one is due now), or -1 when nothing waits.
  int64_t NextDueInMs() const;
  size_t PendingCount() const;

 private:
  struct Key {
    uint64_t due;
    uint64_t id;
    bool operator<(const Key& o) const { return due != o.due ? due < o.due : id < o.id; }
  };
  bool PopDue(uint64_t now, Task& task);

  mutable std::mutex lock_;
  std::map<Key, Task> tasks_;
  std::map<uint64_t, uint64_t> dueById_;
  uint64_t nextId_ = 1;
};
