/*
 * Delivers posted messages and one-shot timers to sinks through the shared scheduler, grouped by
 * connection. Connect gives out the cookie that the other calls need, and each connection records
 * the scheduler ids still waiting, so that Unregister can cancel them. A task that runs goes
 * through Deliver, which calls the sink only if its id is still recorded. Sinks are held as plain
 * pointers, so a sink must outlive its messages or have them cancelled first.
 */
#include "platform/host/HostTimerService.h"

CHostTimerService::CHostTimerService(std::shared_ptr<CHostScheduler> scheduler)
    : scheduler_(std::move(scheduler)) {}

// Queued tasks capture a plain pointer to this service, so those still waiting are cancelled with
// it.
CHostTimerService::~CHostTimerService() {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& [cookie, connection] : connections_)
    for (uint64_t id : connection.pending) scheduler_->Cancel(id);
}

HRESULT CHostTimerService::Connect(UINT instanceId, UINT* cookie) {
  if (!cookie) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  *cookie = nextCookie_++;
  connections_[*cookie] = Connection{instanceId, {}, {}};
  return S_OK;
}

HRESULT CHostTimerService::Unregister(UINT cookie) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = connections_.find(cookie);
  if (it == connections_.end()) return E_INVALIDARG;
  for (uint64_t id : it->second.pending) scheduler_->Cancel(id);
  connections_.erase(it);
  return S_OK;
}

void CHostTimerService::Deliver(UINT cookie, const std::shared_ptr<uint64_t>& taskId, UINT timerId,
                                IHostTimerSink* sink, UINT message, uint64_t param) {
  {
    // The id is read under the lock: the poster writes it under the lock, and a pump on another
    // thread may run the task before the poster has.
    std::lock_guard<std::mutex> guard(lock_);
    auto it = connections_.find(cookie);
    // Erasing the id claims the delivery. If Unregister or KillTimer removed it first, the message
    // is dropped.
    if (it == connections_.end() || !it->second.pending.erase(*taskId)) return;
    if (timerId) it->second.timers.erase(timerId);
  }
  // Called without the lock, so the sink may post, set timers or unregister from here.
  sink->OnHostMessage(message, param);
}

HRESULT CHostTimerService::Post(UINT cookie, IHostTimerSink* sink, UINT message, uint64_t param, BYTE flag) {
  if (!sink) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  auto it = connections_.find(cookie);
  if (it == connections_.end()) return E_INVALIDARG;
  (void)flag;  // this host queues every message in post order
  // The task needs its own id, which is known only once the scheduler returns it, so both sides
  // share this holder.
  auto holder = std::make_shared<uint64_t>(0);
  *holder = scheduler_->Post([this, cookie, holder, sink, message, param] {
    Deliver(cookie, holder, 0, sink, message, param);
  });
  it->second.pending.insert(*holder);
  return S_OK;
}

HRESULT CHostTimerService::SetTimer(UINT cookie, IHostTimerSink* sink, UINT message, uint64_t param,
                                    UINT periodMs, UINT* timerId) {
  if (!sink || !timerId) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  auto it = connections_.find(cookie);
  if (it == connections_.end()) return E_INVALIDARG;
  const UINT id = nextTimerId_++;
  auto holder = std::make_shared<uint64_t>(0);
  *holder = scheduler_->Schedule(periodMs, [this, cookie, holder, id, sink, message, param] {
    Deliver(cookie, holder, id, sink, message, param);
  });
  // The pending set lets Unregister cancel the timer with its connection; the timers map lets
  // KillTimer find it by the id the caller knows.
  it->second.pending.insert(*holder);
  it->second.timers[id] = *holder;
  *timerId = id;
  return S_OK;
}

HRESULT CHostTimerService::KillTimer(UINT cookie, UINT timerId) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = connections_.find(cookie);
  if (it == connections_.end()) return E_INVALIDARG;
  auto timer = it->second.timers.find(timerId);
  // S_FALSE covers a timer that has already fired, since Deliver removes it, as well as an id this
  // connection never had.
  if (timer == it->second.timers.end()) return S_FALSE;
  scheduler_->Cancel(timer->second);
  it->second.pending.erase(timer->second);
  it->second.timers.erase(timer);
  return S_OK;
}

size_t CHostTimerService::ConnectionCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return connections_.size();
}
