/*
 * Runs queued tasks in order of due time, and by rising id where times are equal. The task map is
 * sorted by both, and a second map finds a task's due time from its id for cancelling. Both change
 * together under the lock, while tasks run outside it.
 */
#include "platform/host/HostScheduler.h"

#include "platform/win32/Clock.h"

uint64_t CHostScheduler::Post(Task task) { return Schedule(0, std::move(task)); }

uint64_t CHostScheduler::Schedule(uint32_t delayMs, Task task) {
  std::lock_guard<std::mutex> guard(lock_);
  const uint64_t id = nextId_++;
  const uint64_t due = CClock::NowMs() + delayMs;
  tasks_.emplace(Key{due, id}, std::move(task));
  dueById_[id] = due;
  return id;
}

bool CHostScheduler::Cancel(uint64_t id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = dueById_.find(id);
  if (it == dueById_.end()) return false;
  tasks_.erase(Key{it->second, id});
  dueById_.erase(it);
  return true;
}

bool CHostScheduler::PopDue(uint64_t now, Task& task) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = tasks_.begin();
  if (it == tasks_.end() || it->first.due > now) return false;
  task = std::move(it->second);
  dueById_.erase(it->first.id);
  tasks_.erase(it);
  return true;
}

size_t CHostScheduler::RunDue() {
  size_t ran = 0;
  Task task;
  // The clock is read again for each task, so work posted or falling due meanwhile runs in the
  // same call.
  while (PopDue(CClock::NowMs(), task)) {
    task();  // no lock held: tasks post and cancel freely
    task = nullptr;
    ++ran;
  }
  return ran;
}

size_t CHostScheduler::AdvanceBy(uint64_t ms) {
  // The end is fixed before any task runs. Called with 100 at time 1000, a task due at 1030 runs
  // at 1030; if it schedules another 50 ms ahead, that runs at 1080, and the clock then goes to
  // 1100.
  const uint64_t end = CClock::NowMs() + ms;
  size_t ran = RunDue();
  for (;;) {
    uint64_t next;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (tasks_.empty() || tasks_.begin()->first.due > end) break;
      next = tasks_.begin()->first.due;
    }
    const uint64_t now = CClock::NowMs();
    if (next > now) CClock::Advance(next - now);
    ran += RunDue();
  }
  const uint64_t now = CClock::NowMs();
  if (end > now) CClock::Advance(end - now);
  return ran + RunDue();
}

int64_t CHostScheduler::NextDueInMs() const {
  std::lock_guard<std::mutex> guard(lock_);
  if (tasks_.empty()) return -1;
  const uint64_t due = tasks_.begin()->first.due, now = CClock::NowMs();
  return due > now ? static_cast<int64_t>(due - now) : 0;
}

size_t CHostScheduler::PendingCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return tasks_.size();
}
