/*
 * Queues raised events and hands them, one at a time, to the matching sinks on a thread that the
 * first raise starts. One mutex and one condition variable in the process-wide CDeliveryState
 * coordinate raisers, the delivery thread, unsubscribers and waiting tests. The mutex is given up
 * while a sink is called or released, so a sink may subscribe, unsubscribe or raise again.
 * Managers keep no list of their own: a subscription carries its manager's address, and the
 * manager's destructor ends those that match.
 */
#include "platform/services/GlobalEvents.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/corelib/ComponentModule.h"
#include "platform/corelib/LibraryObject.h"
#include "platform/corelib/StandInComponentFactory.h"
#include "platform/win32/ProcessWide.h"

namespace {

std::atomic<int32_t> g_componentObjects{0};

// Held as a member by the library, manager and event classes, so their construction and
// destruction keep the count that GetObjectCount reports.
struct ComponentObjectCounter {
  ComponentObjectCounter() { g_componentObjects.fetch_add(1); }
  ~ComponentObjectCounter() { g_componentObjects.fetch_sub(1); }
};

// Shared by the map and the delivery thread's target list, so that one ended in the middle of a
// delivery stays valid memory until the thread has passed it.
struct Subscription {
  GUID eventId;
  CComPtr<IGlobalEventSink> sink;
  // Only compared, never dereferenced.
  const void* manager = nullptr;
  bool active = true;
  DWORD inFlight = 0;
};

struct Raised {
  GUID eventId;
  CComPtr<IGlobalEvent> event;
};

class CDeliveryState {
 public:
  HRESULT Subscribe(const GUID& eventId, IGlobalEventSink* sink, const void* manager, DWORD* cookie) {
    std::lock_guard guard(lock_);
    auto sub = std::make_shared<Subscription>();
    sub->eventId = eventId;
    sub->sink = sink;
    sub->manager = manager;
    DWORD id = nextCookie_++;
    // After 0xFFFFFFFF the counter wraps to 0, which callers take for no subscription; it is
    // skipped and the next cookie is 1.
    if (id == 0) id = nextCookie_++;
    subscriptions_[id] = std::move(sub);
    *cookie = id;
    return FW_S_OK;
  }

  HRESULT Unsubscribe(DWORD cookie) {
    std::unique_lock guard(lock_);
    auto it = subscriptions_.find(cookie);
    if (it == subscriptions_.end()) return FW_E_NOT_FOUND;
    // The entry leaves the map before End gives up the lock, so a second Unsubscribe with this
    // cookie finds nothing and the iterator is not used after others could change the map.
    std::shared_ptr<Subscription> sub = std::move(it->second);
    subscriptions_.erase(it);
    End(guard, *sub);
    return FW_S_OK;
  }

  void EndSubscriptionsOf(const void* manager) {
    std::unique_lock guard(lock_);
    // Matches are collected first because End unlocks, and the map may change before it locks
    // again.
    std::vector<std::shared_ptr<Subscription>> ended;
    for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
      if (it->second->manager == manager) {
        ended.push_back(std::move(it->second));
        it = subscriptions_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& sub : ended) End(guard, *sub);
  }

  HRESULT Raise(const GUID& eventId, CComPtr<IGlobalEvent> event) {
    std::lock_guard guard(lock_);
    if (closed_) return FW_E_FAIL;
    // True before the first event and again after StopThread has taken the thread out, so raising
    // after a reset starts a new thread.
    if (!thread_.joinable()) {
      stopping_ = false;
      thread_ = std::thread([this] { Main(); });
    }
    queue_.push_back({eventId, std::move(event)});
    changed_.notify_all();
    return FW_S_OK;
  }

  void WaitDelivered() {
    std::unique_lock guard(lock_);
    // An empty queue is not enough: the last event is popped before its sinks run. A sink must not
    // call this, since delivering_ stays true until that sink returns.
    changed_.wait(guard, [this] { return queue_.empty() && !delivering_; });
  }

  void WaitForUnsubscribeWaiters(DWORD count) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return unsubscribeWaiters_ >= count; });
  }

  DWORD Count() {
    std::lock_guard guard(lock_);
    return static_cast<DWORD>(subscriptions_.size());
  }

  // At process exit: the thread stops and no event is delivered any more.
  void Close() {
    {
      std::lock_guard guard(lock_);
      // Set before the thread stops, so that no later Raise can start another. The lock is given
      // back first because StopThread takes it itself.
      closed_ = true;
    }
    StopThread();
  }

  void Reset() {
    std::map<DWORD, std::shared_ptr<Subscription>> ended;
    {
      std::lock_guard guard(lock_);
      ended.swap(subscriptions_);
      queue_.clear();
      // The delivery thread may already hold these as targets; the flag makes it skip those it has
      // not reached.
      for (auto& [cookie, sub] : ended) sub->active = false;
    }
    StopThread();
    // The sinks go outside the lock: their last release may run anything.
    ended.clear();
  }

 private:
  // Caller holds the lock through `guard`; gives it back around the sink's release.
  void End(std::unique_lock<std::mutex>& guard, Subscription& sub) {
    // Cleared before the wait below gives up the lock, so no new delivery can begin while this one
    // is awaited.
    sub.active = false;
    // On the delivery thread the awaited call would be the one that is running now, and the wait
    // would never end.
    if (std::this_thread::get_id() != threadId_) {
      ++unsubscribeWaiters_;
      // Wakes WaitForUnsubscribeWaiters, which looks at the count just raised.
      changed_.notify_all();
      changed_.wait(guard, [&] { return sub.inFlight == 0; });
      --unsubscribeWaiters_;
    }
    // The last release may run the subscriber's destructor and come back into this class, so it
    // happens unlocked. The lock is then taken again because EndSubscriptionsOf goes on with its
    // next subscription.
    CComPtr<IGlobalEventSink> sink = std::move(sub.sink);
    guard.unlock();
    sink.Reset();
    guard.lock();
  }

  void StopThread() {
    std::thread thread;
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
      changed_.notify_all();
      // Taken out under the lock but joined outside it, as Main needs the lock to finish. A thread
      // cannot join itself, so a stop from inside a sink detaches it instead.
      thread.swap(thread_);
    }
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
      thread.join();
    else if (thread.joinable())
      thread.detach();
  }

  void Main() {
    std::unique_lock guard(lock_);
    threadId_ = std::this_thread::get_id();
    for (;;) {
      changed_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      // Stopping wins over events that are still queued.
      if (stopping_) break;
      Raised next = std::move(queue_.front());
      queue_.pop_front();
      delivering_ = true;
      // A snapshot, because the map may change while the lock is free during the calls. A
      // subscription made by a sink during this delivery does not get this event.
      std::vector<std::shared_ptr<Subscription>> targets;
      for (auto& [cookie, sub] : subscriptions_)
        if (sub->eventId == next.eventId) targets.push_back(sub);
      for (auto& sub : targets) {
        // Checked again for each target: when the first sink unsubscribes the second, the second
        // is skipped although it was in the snapshot.
        if (!sub->active || stopping_) continue;
        CComPtr<IGlobalEventSink> sink = sub->sink;
        // Counted before the lock is given up, so that End sees the delivery and waits for it.
        ++sub->inFlight;
        guard.unlock();
        try {
          sink->OnGlobalEvent(next.event);
        } catch (...) {
          // A subscriber's failure never stops the library's thread.
        }
        // Released before inFlight falls, so that this thread holds no reference to the sink when
        // Unsubscribe returns.
        sink.Reset();
        guard.lock();
        --sub->inFlight;
        changed_.notify_all();
      }
      // The last release of an event or a subscription may run foreign code, so it happens
      // unlocked. delivering_ is still true, so WaitDelivered also waits for these releases.
      guard.unlock();
      next.event.Reset();
      targets.clear();
      guard.lock();
      delivering_ = false;
      changed_.notify_all();
    }
    delivering_ = false;
    // Cleared so that a later thread given the same id is not taken for the delivery thread.
    threadId_ = std::thread::id();
    changed_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::map<DWORD, std::shared_ptr<Subscription>> subscriptions_;
  std::deque<Raised> queue_;
  DWORD nextCookie_ = 1;
  bool delivering_ = false;
  bool stopping_ = false;
  bool closed_ = false;
  DWORD unsubscribeWaiters_ = 0;
  std::thread thread_;
  std::thread::id threadId_;
};

// The state outlives the static destructors, the delivery thread does not: it stops with them, so
// that no delivery runs into a module that is being torn down at exit.
struct CloseAtExit {
  ~CloseAtExit() { ProcessWide<CDeliveryState>().Close(); }
};

CDeliveryState& State() {
  static CloseAtExit closeAtExit;
  return ProcessWide<CDeliveryState>();
}

class CGlobalEvent : public CLibraryObject<IGlobalEvent> {
 public:
  CGlobalEvent(const GUID& id, IFrameworkObject* payload) : id_(id), payload_(payload) {}
  HRESULT GetEventId(GUID* id) override {
    if (!id) return FW_E_INVALIDARG;
    *id = id_;
    return FW_S_OK;
  }
  HRESULT GetPayload(IFrameworkObject** payload) override {
    if (!payload) return FW_E_INVALIDARG;
    *payload = CComPtr<IFrameworkObject>(payload_).Detach();
    return *payload ? FW_S_OK : FW_S_FALSE;
  }

 private:
  ComponentObjectCounter counted_;
  GUID id_;
  CComPtr<IFrameworkObject> payload_;
};

class CGlobalEventManager : public CLibraryObject<IGlobalEventManager> {
 public:
  // Runs at the last release and, off the delivery thread, waits for deliveries in flight to this
  // manager's sinks.
  ~CGlobalEventManager() override { State().EndSubscriptionsOf(this); }

  HRESULT Subscribe(REFGUID eventId, DWORD mode, IGlobalEventSink* sink, DWORD, uint64_t, DWORD* cookie) override {
    if (!cookie) return FW_E_INVALIDARG;
    *cookie = 0;
    // The slot is zeroed before this check, so a refused call leaves a cookie that Unsubscribe
    // rejects.
    if (!sink || eventId.IsNull() || mode != GLOBAL_EVENT_DELIVER_ASYNC) return FW_E_INVALIDARG;
    return State().Subscribe(eventId, sink, this, cookie);
  }
  HRESULT Unsubscribe(DWORD cookie) override {
    if (cookie == 0) return FW_E_NOT_FOUND;
    return State().Unsubscribe(cookie);
  }

 private:
  ComponentObjectCounter counted_;
};

class CGlobalEventLibrary : public CLibraryObject<IGlobalEventLibrary> {
 public:
  HRESULT GetSubscriptionManager(IGlobalEventManager** manager) override {
    if (!manager) return FW_E_INVALIDARG;
    *manager = nullptr;
    CComPtr<CGlobalEventManager> made = MakeLibraryObject<CGlobalEventManager>();
    if (!made) return FW_E_OUTOFMEMORY;
    *manager = made.Detach();
    return FW_S_OK;
  }

 private:
  ComponentObjectCounter counted_;
};

HRESULT CreateLibrary(REFIID iid, void** out) {
  CComPtr<CGlobalEventLibrary> library = MakeLibraryObject<CGlobalEventLibrary>();
  if (!library) return FW_E_OUTOFMEMORY;
  return library->QueryInterface(iid, out);
}

HRESULT GlobalEventsGetFactory(const GUID* objectId, IComponentFactory** factory) {
  if (!factory) return FW_E_INVALIDARG;
  *factory = nullptr;
  if (!objectId || *objectId != CLSID_GlobalEventLibrary) return FW_E_INVALIDARG;
  CComPtr<CStandInComponentFactory> made = MakeLibraryObject<CStandInComponentFactory>(&CreateLibrary);
  if (!made) return FW_E_OUTOFMEMORY;
  *factory = made.Detach();
  return FW_S_OK;
}

int32_t GlobalEventsGetObjectCount() { return g_componentObjects.load(); }

}  // namespace

HRESULT RaiseGlobalEvent(REFGUID eventId, IFrameworkObject* payload) {
  if (eventId.IsNull()) return FW_E_INVALIDARG;
  CComPtr<CGlobalEvent> event = MakeLibraryObject<CGlobalEvent>(eventId, payload);
  if (!event) return FW_E_OUTOFMEMORY;
  return State().Raise(eventId, CComPtr<IGlobalEvent>(event.Get()));
}

void WaitForGlobalEventsDelivered() { State().WaitDelivered(); }
void WaitForUnsubscribeWaiters(DWORD count) { State().WaitForUnsubscribeWaiters(count); }
DWORD GlobalEventSubscriptionCount() { return State().Count(); }
void ResetGlobalEvents() { State().Reset(); }

void RegisterGlobalEventsComponent() {
  // The casts to void* below hide the signatures from the compiler; these checks stop the build if
  // one no longer matches the type callers use.
  static_assert(std::is_same_v<decltype(&GlobalEventsGetFactory), GetFactoryFn>);
  static_assert(std::is_same_v<decltype(&GlobalEventsGetObjectCount), GetObjectCountFn>);
  RegisterComponentModule(u"kxGEvt.dll", {{"GetFactory", reinterpret_cast<void*>(&GlobalEventsGetFactory)},
                                          {"GetObjectCount", reinterpret_cast<void*>(&GlobalEventsGetObjectCount)}});
}
