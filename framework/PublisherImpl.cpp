/*
 * Collects event records, which tie an event id to a subscriber and its handler, and then offers
 * the list to the host. Records are added first, through the publisher's own target or one given
 * per event; Register then passes this object to the host's event registry and refuses an empty
 * list. The lock guards the record list and is let go before the host is called or dropped records
 * are released.
 */
#include "framework/PublisherImpl.h"

#include <algorithm>

#include "framework/CatchConvention.h"
#include "framework/HostEventRecord.h"
#include "framework/StringUtils.h"
#include "framework/Trace.h"

namespace {
constexpr GUID kTraceId = MakeGuid("BE5488E6-A401-4700-BA06-C1B6E9A62108");
}

// A null target is accepted here, but Add then fails; AddEvent with a target of its own still
// works. On failure *out is left as it was.
HRESULT CPublisherImpl::CreateInstance(CPublisherImpl** out, IUnknown* target, uint32_t cookie) {
  if (!out) return E_POINTER;
  CComPtr<CPublisherImpl> publisher = CreateFrameworkObject<CPublisherImpl>();
  if (!publisher) {
    KV_TRACE_ERROR(kTraceId, 10);
    return E_OUTOFMEMORY;
  }
  publisher->target_ = target;
  publisher->cookie_ = cookie;
  *out = publisher.Detach();
  return S_OK;
}

HRESULT CPublisherImpl::Add(REFGUID eventId, EventHandlerProc handler, uint32_t priority) {
  if (!target_) {
    KV_TRACE_ERROR(kTraceId, 20, GuidToString(eventId));
    return E_FAIL;
  }
  return AddEvent(eventId, target_, handler, cookie_, priority);
}

HRESULT CPublisherImpl::AddEvent(REFGUID eventId, IUnknown* target, EventHandlerProc handler, uint32_t cookie,
                                 uint32_t priority) {
  if (!target) {
    KV_TRACE_ERROR(kTraceId, 30, GuidToString(eventId));
    return E_INVALIDARG;
  }
  CComPtr<IHostEventRecord> record;
  HRESULT hr = CreateHostEventRecord(eventId, target, record.Put(), handler, cookie, priority);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 31, GuidToString(eventId), static_cast<uint32_t>(hr));
    return hr;
  }
  return AddRecord(record);  // the creation reference goes with `record`
}

HRESULT CPublisherImpl::AddRecord(IHostEventRecord* record) {
  if (!record) {
    KV_TRACE_ERROR(kTraceId, 40);
    return E_FAIL;
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 41, [&]() -> HRESULT {
    // Read before the lock is taken, so these calls into the record do not run under it.
    GUID eventId;
    uint32_t cookie = 0;
    record->GetEventId(&eventId);
    record->GetCookie(&cookie);
    CFrameworkScopedLock lock(lock_);
    // Duplicates are told by pointer, so two separate records for the same event and target are
    // both kept.
    if (std::any_of(records_.begin(), records_.end(),
                    [&](const CComPtr<IHostEventRecord>& r) { return r.Get() == record; })) {
      KV_TRACE_ERROR(kTraceId, 42, GuidToString(eventId), cookie);
      return E_FAIL;
    }
    records_.emplace_back(record);
    KV_TRACE_INFO(kTraceId, 43, GuidToString(eventId), cookie);
    return S_OK;
  });
}

HRESULT CPublisherImpl::GetCount(uint32_t* count) {
  if (!count) return E_POINTER;
  CFrameworkScopedLock lock(lock_);
  *count = static_cast<uint32_t>(records_.size());
  return S_OK;
}

HRESULT CPublisherImpl::GetAt(uint32_t index, IHostEventRecord** record) {
  if (!record) return E_POINTER;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 50, [&]() -> HRESULT {
    CFrameworkScopedLock lock(lock_);
    // The list can change between GetCount and GetAt, so an index that was valid may be refused
    // here.
    if (index >= records_.size()) {
      KV_TRACE_ERROR(kTraceId, 51, index, static_cast<uint32_t>(records_.size()));
      return E_FAIL;
    }
    // The copy holds a reference of its own, which Detach passes to the caller, who must release
    // it; a RemoveAll in the meantime does not take the record away.
    CComPtr<IHostEventRecord> copy = records_[index];
    *record = copy.Detach();
    return S_OK;
  });
}

void CPublisherImpl::RemoveAll() {
  std::vector<CComPtr<IHostEventRecord>> dropped;
  {
    CFrameworkScopedLock lock(lock_);
    dropped.swap(records_);
  }
  // Released outside the lock: a record's last reference may release the subscriber.
}

HRESULT CPublisherImpl::Register(IPluginHost* host) {
  if (!host) {
    KV_TRACE_ERROR(kTraceId, 60);
    return E_INVALIDARG;
  }
  size_t count = 0;
  {
    CFrameworkScopedLock lock(lock_);
    count = records_.size();
  }
  if (count == 0) {
    KV_TRACE_ERROR(kTraceId, 61);
    return E_FAIL;
  }
  CComPtr<IHostEventRegistry> registry;
  HRESULT hr = GetHostEventRegistry(registry.Put(), host);
  if (SUCCEEDED(hr) && !registry) hr = E_FAIL;  // a success without a service is no registry
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 62, static_cast<uint32_t>(hr));
    return hr;
  }
  return registry->Register(this);
}

// A reference already in *out is released first, so the caller must pass null or one it owns, not
// an unset pointer. With both arguments null the answer is E_FAIL, because the host is checked
// first.
HRESULT GetHostEventRegistry(IHostEventRegistry** out, IPluginHost* host) {
  if (!host) return E_FAIL;
  if (!out) return E_POINTER;
  if (*out) {
    (*out)->Release();
    *out = nullptr;
  }
  return host->GetService(IHostEventRegistry::iid, reinterpret_cast<void**>(out));
}
