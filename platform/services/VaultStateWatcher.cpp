#include "platform/services/VaultStateWatcher.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/corelib/PropertyCollection.h"
#include "platform/services/ProfileServerProtocol.h"
#include "platform/win32/ProcessWide.h"

namespace {

struct Watchers {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<IVaultStateListener*> listeners;
  struct Change {
    DWORD state;
    DWORD kind;
  };
  std::deque<Change> states;
  IVaultStateListener* inFlight = nullptr;
  bool delivering = false;
  bool threadStarted = false;
  bool refuse = false;
  std::thread::id threadId;
};

Watchers& TheWatchers() { return ProcessWide<Watchers>(); }

bool IsRegistered(Watchers& w, IVaultStateListener* listener) {
  return std::find(w.listeners.begin(), w.listeners.end(), listener) != w.listeners.end();
}

void Deliver(Watchers& w, std::unique_lock<std::mutex>& guard, Watchers::Change change) {
  guard.unlock();
  CComPtr<IPropertyCollection> source = CreatePropertyCollection();
  if (source) {
    source->SetDword(PROFILE_KEY_STATE, change.state);
    if (change.kind) source->SetDword(PROFILE_KEY_KIND, change.kind);
  }
  guard.lock();
  const std::vector<IVaultStateListener*> due = w.listeners;
  for (IVaultStateListener* listener : due) {
    if (!IsRegistered(w, listener)) continue;  // removed by an earlier call of this round
    w.inFlight = listener;
    guard.unlock();
    listener->OnVaultStateChanged(source.Get());
    guard.lock();
    w.inFlight = nullptr;
    w.changed.notify_all();
  }
}

// The watcher's thread: lives with the process, as the library's does.
void Run(Watchers& w) {
  std::unique_lock<std::mutex> guard(w.lock);
  for (;;) {
    w.changed.wait(guard, [&] { return !w.states.empty(); });
    const Watchers::Change change = w.states.front();
    w.states.pop_front();
    w.delivering = true;
    Deliver(w, guard, change);
    w.delivering = false;
    w.changed.notify_all();
  }
}

void StartThreadLocked(Watchers& w) {
  if (w.threadStarted) return;
  w.threadStarted = true;
  std::thread thread([&w] { Run(w); });
  w.threadId = thread.get_id();
  thread.detach();
}

}  // namespace

VaultStateWatcher::~VaultStateWatcher() {
  const std::vector<IVaultStateListener*> added = added_;
  for (IVaultStateListener* listener : added) RemoveListener(listener);
}

bool VaultStateWatcher::AddListener(IVaultStateListener* listener) {
  if (!listener || !listener->WantsVaultStateCalls()) return false;
  Watchers& w = TheWatchers();
  std::lock_guard<std::mutex> guard(w.lock);
  if (w.refuse || IsRegistered(w, listener)) return false;
  StartThreadLocked(w);
  w.listeners.push_back(listener);
  added_.push_back(listener);
  return true;
}

void VaultStateWatcher::RemoveListener(IVaultStateListener* listener) {
  added_.erase(std::remove(added_.begin(), added_.end(), listener), added_.end());
  Watchers& w = TheWatchers();
  std::unique_lock<std::mutex> guard(w.lock);
  w.listeners.erase(std::remove(w.listeners.begin(), w.listeners.end(), listener), w.listeners.end());
  if (std::this_thread::get_id() == w.threadId) return;  // the listener's own call removes it
  w.changed.wait(guard, [&] { return w.inFlight != listener; });
}

void SignalVaultStateWatchers(DWORD profileState, DWORD profileKind) {
  Watchers& w = TheWatchers();
  std::lock_guard<std::mutex> guard(w.lock);
  if (w.listeners.empty()) return;  // nobody watches: nothing to deliver later either
  w.states.push_back({profileState, profileKind});
  w.changed.notify_all();
}

void WaitForVaultStateWatchers() {
  Watchers& w = TheWatchers();
  std::unique_lock<std::mutex> guard(w.lock);
  if (std::this_thread::get_id() == w.threadId) return;
  w.changed.wait(guard, [&] { return w.states.empty() && !w.delivering; });
}

size_t VaultStateWatcherListenerCount() {
  Watchers& w = TheWatchers();
  std::lock_guard<std::mutex> guard(w.lock);
  return w.listeners.size();
}

void RefuseVaultStateListeners(bool refuse) {
  Watchers& w = TheWatchers();
  std::lock_guard<std::mutex> guard(w.lock);
  w.refuse = refuse;
}
