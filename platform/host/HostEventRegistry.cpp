/*
 * Keeps the event subscriptions of registered publishers and calls the matching handlers when an
 * event is fired. Registering reads a publisher's records into a local list and stores them only
 * if all could be read. Firing copies the matching entries under the lock, then sorts and calls
 * them without it, so handlers may register, unregister or fire in turn. The publisher pointer in
 * a subscription serves only to find its entries again on removal.
 */
#include "platform/host/HostEventRegistry.h"

#include <algorithm>
#include <iterator>

HRESULT CHostEventRegistry::ReadRecords(IEventPublisher* publisher, std::vector<Entry>& entries) const {
  uint32_t count = 0;
  HRESULT hr = publisher->GetCount(&count);
  if (FAILED(hr)) return hr;
  // The limit is inclusive: 1024 records are accepted, 1025 are refused before one is read.
  if (count == 0 || count > kMaxRecords) return E_INVALIDARG;
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IHostEventRecord> record;
    hr = publisher->GetAt(i, record.Put());
    if (FAILED(hr)) return hr;
    if (!record) return E_FAIL;
    Entry entry{{GUID_NULL, 0, 0, publisher}, nullptr, nullptr, record};
    IUnknown* target = nullptr;
    if (FAILED(hr = record->GetEventId(&entry.subscription.eventId)) ||
        FAILED(hr = record->GetCookie(&entry.subscription.cookie)) ||
        FAILED(hr = record->GetPriority(&entry.subscription.priority)) ||
        FAILED(hr = record->GetHandler(&target, &entry.handler)))
      return hr;
    // GetHandler already counted a reference for the caller, so Attach takes it over without
    // adding another.
    entry.target.Attach(target);
    if (!entry.target || !entry.handler) return E_FAIL;
    entries.push_back(std::move(entry));
  }
  return S_OK;
}

HRESULT CHostEventRegistry::Register(IEventPublisher* publisher) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Counts attempts, including those refused below.
    ++registerCalls_;
    if (!publisher) return E_INVALIDARG;
    for (const auto& p : publishers_)
      if (p.Get() == publisher) return E_FAIL;
  }
  // The publisher is read without the lock: its getters may take locks of their own.
  std::vector<Entry> entries;
  HRESULT hr = ReadRecords(publisher, entries);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  // Another thread may have registered the same publisher while the records were read without the
  // lock, so the check is repeated before anything is stored.
  for (const auto& p : publishers_)
    if (p.Get() == publisher) return E_FAIL;
  publishers_.emplace_back(publisher);
  for (Entry& e : entries) entries_.push_back(std::move(e));
  return S_OK;
}

HRESULT CHostEventRegistry::Unregister(IEventPublisher* publisher) {
  std::vector<Entry> dropped;
  CComPtr<IEventPublisher> held;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = std::find_if(publishers_.begin(), publishers_.end(),
                           [&](const CComPtr<IEventPublisher>& p) { return p.Get() == publisher; });
    if (!publisher || it == publishers_.end()) return E_INVALIDARG;
    held = std::move(*it);
    publishers_.erase(it);
    // The stable partition leaves the remaining entries in registration order, which Fire relies
    // on to order equal priorities.
    auto keep = std::stable_partition(entries_.begin(), entries_.end(),
                                      [&](const Entry& e) { return e.subscription.publisher != publisher; });
    std::move(keep, entries_.end(), std::back_inserter(dropped));
    entries_.erase(keep, entries_.end());
  }
  // References go after the lock is released: the last one may run the subscriber's teardown.
  return S_OK;
}

std::vector<HRESULT> CHostEventRegistry::FireEvent(REFGUID eventId, IUnknown* eventData, uint64_t arg2,
                                                   uint64_t arg3) {
  return Fire(eventId, nullptr, eventData, arg2, arg3);
}

std::vector<HRESULT> CHostEventRegistry::FireTabEvent(REFGUID eventId, uint32_t cookie, IUnknown* eventData,
                                                      uint64_t arg2, uint64_t arg3) {
  return Fire(eventId, &cookie, eventData, arg2, arg3);
}

// A null cookie matches every subscription to the event. A cookie of 0 is an ordinary value and
// matches only subscriptions made with 0.
std::vector<HRESULT> CHostEventRegistry::Fire(REFGUID eventId, const uint32_t* cookie, IUnknown* eventData,
                                              uint64_t arg2, uint64_t arg3) {
  // The copies hold references to target and record, so a handler that unregisters a publisher
  // does not destroy a target still to be called. Entries already copied are called in this round
  // even if they are unregistered meanwhile.
  std::vector<Entry> due;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const Entry& e : entries_)
      if (e.subscription.eventId == eventId && (!cookie || e.subscription.cookie == *cookie)) due.push_back(e);
  }
  // Higher numbers go first and ties keep their order: priorities 1, 5, 5 run as the first 5, the
  // second 5, then 1.
  std::stable_sort(due.begin(), due.end(),
                   [](const Entry& a, const Entry& b) { return a.subscription.priority > b.subscription.priority; });
  std::vector<HRESULT> results;
  results.reserve(due.size());
  // A failing handler does not stop the ones after it; its result is only recorded.
  for (const Entry& e : due) results.push_back(e.handler(e.target.Get(), eventData, arg2, arg3));
  return results;
}

std::vector<CHostEventRegistry::Subscription> CHostEventRegistry::Subscriptions() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<Subscription> out;
  for (const Entry& e : entries_) out.push_back(e.subscription);
  return out;
}

size_t CHostEventRegistry::RegisterCallCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return registerCalls_;
}
