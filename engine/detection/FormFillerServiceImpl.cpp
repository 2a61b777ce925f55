/*
 * Creates the engines, preferences and rules store for the module, and passes engine events and
 * detection results to listeners registered per source id. Initialize has to run first, because it
 * sets the browser type that the detection engine, the store and the fill engine are created with.
 * The store is made on first demand and then shared by the replay engine, the preferences and the
 * fill engine. Both registries go through one add/remove routine that swaps whole lists under the
 * lock, while an atomic count of sources lets a fire with no listeners return without locking.
 */
#include "engine/detection/FormFillerServiceImpl.h"

#include <algorithm>

#include "framework/CatchConvention.h"
#include "engine/detection/DetectionEngineImpl.h"
#include "engine/detection/FormFillingEngineFactory.h"
#include "engine/model/ReplayEngineFactory.h"
#include "framework/HostServices.h"
#include "engine/rules/ParsePreferencesImpl.h"
#include "engine/rules/RulesDataStore.h"
#include "framework/Trace.h"

namespace {
constexpr GUID kTraceId = MakeGuid("B7E45A10-2C9D-4F31-8A6B-0D5E7C3F9A12");
}

CFormFillerServiceImpl::CFormFillerServiceImpl() = default;
CFormFillerServiceImpl::~CFormFillerServiceImpl() = default;

// A missing host or host info ends the call before any state changes. The browser type and the
// host are stored ahead of registration, so both are already in place when the host can first hand
// this service to a caller.
HRESULT CFormFillerServiceImpl::Initialize(IPluginHost* host) {
  if (!host) return E_INVALIDARG;
  CComPtr<IBrowserHostInfo> info;
  if (FAILED(GetBrowserHostInfo(info, host)) || !info) {
    KV_TRACE_ERROR(kTraceId, 10);
    return E_FAIL;
  }
  UINT type = 0;
  info->GetBrowserType(&type);  // the result is not read: the type stays 0 when the query fails
  g_browserType = type;
  host_ = host;
  HRESULT hr = host->RegisterService(IFormFillerService::iid, static_cast<IFormFillerService*>(this));
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 11, static_cast<uint32_t>(hr));
    return E_FAIL;
  }
  return hr;
}

// The host must be used for the revoke before it is released. With no host stored the result is
// E_FAIL, yet the store and both registries are still dropped, which releases the references they
// hold on listeners.
HRESULT CFormFillerServiceImpl::Uninitialize() {
  CFrameworkScopedLock lock(lock_);
  HRESULT hr = E_FAIL;
  if (host_) hr = host_->RevokeService(IFormFillerService::iid, static_cast<IFormFillerService*>(this));
  host_.Reset();
  rulesDataStore_.Reset();
  Clear(resultsRegistry_);
  Clear(eventRegistry_);
  return hr;
}

HRESULT CFormFillerServiceImpl::CreateDetectionEngine(UINT sourceId, const char16_t* pageName, IDetectionEngine** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // Type 0 means Initialize has not run or the type query failed; no detection engine is built
  // without a known browser.
  if (g_browserType == 0) return E_FAIL;
  CComPtr<CDetectionEngineImpl> engine = CreateFrameworkObject<CDetectionEngineImpl>(sourceId, g_browserType);
  if (!engine) return E_FAIL;
  if (FAILED(engine->Initialize(this))) return E_FAIL;
  engine->SetPageName(pageName);  // a null name leaves the engine without one
  *out = engine.Detach();
  return S_OK;
}

// A null out is not rejected here but goes on to the global function. The leading :: in that call
// is needed, since the plain name would find this member instead.
HRESULT CFormFillerServiceImpl::CreateReplayEngine(IReplayEngine** out) {
  if (out) *out = nullptr;
  CComPtr<IRulesDataStore> store;
  if (FAILED(GetRulesDataStore(store.Put()))) return E_FAIL;
  return ::CreateReplayEngine(store, out);
}

HRESULT CFormFillerServiceImpl::GetRulesDataStore(IRulesDataStore** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // The lock covers both the check and the creation, so two threads asking at once get the same
  // store. A failed creation leaves the member empty, and the next call tries again.
  CFrameworkScopedLock lock(lock_);
  if (!rulesDataStore_) {
    CComPtr<IRulesDataStore> store;
    if (FAILED(CreateRulesDataStore(g_browserType, static_cast<IFormFillerService*>(this), store.Put())) || !store)
      return E_FAIL;
    // The downcast relies on CreateRulesDataStore producing a CRulesDataStore; another
    // implementation of the interface would break it here and in CreateParsePreferences.
    rulesDataStore_ = static_cast<CRulesDataStore*>(store.Get());
  }
  *out = rulesDataStore_.Get();
  (*out)->AddRef();
  return S_OK;
}

// Builds the defaults first, then lets the store apply the site's preferences over them. Once out
// is set, a failure code can come back together with an object, so the caller has to release it
// whatever the result.
HRESULT CFormFillerServiceImpl::CreateParsePreferences(const char16_t* site, IParsePreferences** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  CComPtr<CParsePreferencesImpl> prefs = CreateFrameworkObject<CParsePreferencesImpl>();
  if (!prefs) return E_OUTOFMEMORY;
  HRESULT hr = prefs->SetDefaults();
  if (FAILED(hr)) return hr;
  *out = prefs.Get();
  (*out)->AddRef();
  // Without a site the defaults are the whole answer, and the store is not created for it.
  if (!site) return hr;
  CComPtr<IRulesDataStore> store;
  if (FAILED(GetRulesDataStore(store.Put()))) return E_FAIL;  // the defaults stay handed out
  return static_cast<CRulesDataStore*>(store.Get())->ApplyPreferences(site, *out);
}

HRESULT CFormFillerServiceImpl::CreateFormFillingEngine(IFormFillingEngine** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  CComPtr<IRulesDataStore> store;
  if (FAILED(GetRulesDataStore(store.Put()))) return E_FAIL;
  const FormFillingEngineCreator creator = GetFormFillingEngineCreator();
  if (!creator) return E_FAIL;
  // The first argument only tells Chrome from every other browser type.
  const HRESULT hr = creator(g_browserType == BROWSER_TYPE_CHROME, this, store, out);
  if (FAILED(hr)) {
    *out = nullptr;  // a failing creator hands out nothing
    return hr;
  }
  // Success without an engine is a failure.
  return *out ? hr : E_FAIL;
}

// Serves all four subscribe and unsubscribe methods. Listeners are matched by raw pointer, so
// removal needs the very pointer that was registered. Removing from a source without an entry
// gives E_INVALIDARG.
HRESULT CFormFillerServiceImpl::AddRemoveListener(bool add, UINT sourceId, Registry& registry,
                                                  IFrameworkObject* listener) {
  if (sourceId == 0 || !listener) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 12, [&]() -> HRESULT {
    CFrameworkScopedLock lock(lock_);
    auto entry = registry.entries.find(sourceId);
    if (entry == registry.entries.end()) {
      if (!add) return E_INVALIDARG;
      registry.entries.emplace(sourceId, std::make_shared<const Listeners>(1, CComPtr<IFrameworkObject>(listener)));
      // The count is the number of sources, not of listeners: with sources 7 and 9 registered it
      // is 2, however many listeners each has. The release store pairs with the acquire load made
      // by a fire before it locks.
      registry.sources.store(registry.entries.size(), std::memory_order_release);
      return S_OK;
    }
    const Listeners& listeners = *entry->second;
    auto found = std::find_if(listeners.begin(), listeners.end(),
                              [listener](const CComPtr<IFrameworkObject>& l) { return l.Get() == listener; });
    // One comparison covers both errors: add true and found true are equal, as are add false and
    // found false. Only adding a new listener or removing a present one gets past.
    if (add == (found != listeners.end())) return E_INVALIDARG;  // a duplicate, or not there to remove
    // The last listener takes the source's entry with it, so no empty list stays in the map. If it
    // was the only source, the count goes from 1 to 0 and fires return early again.
    if (!add && listeners.size() == 1) {
      registry.entries.erase(entry);
      registry.sources.store(registry.entries.size(), std::memory_order_release);
      return S_OK;
    }
    // The new list is complete before it replaces the old one: a failed copy changes nothing.
    auto changed = std::make_shared<Listeners>();
    changed->reserve(listeners.size() + (add ? 1 : 0));
    // When adding, found is the end iterator, so nothing is skipped and the whole list is copied.
    // When removing from three listeners, two are copied and their order is kept.
    for (auto it = listeners.begin(); it != listeners.end(); ++it)
      if (it != found) changed->push_back(*it);
    if (add) changed->push_back(CComPtr<IFrameworkObject>(listener));
    // This may free the old list, so the listeners reference and its iterators must not be used
    // afterwards. The number of sources has not changed, so the count is left alone.
    entry->second = std::move(changed);
    return S_OK;
  });
}

// Returns a shared pointer by value, and that copy keeps the list alive for the caller even if the
// entry is replaced or erased meanwhile.
std::shared_ptr<const CFormFillerServiceImpl::Listeners> CFormFillerServiceImpl::ListenersOf(const Registry& registry,
                                                                                             UINT sourceId) {
  auto entry = registry.entries.find(sourceId);
  return entry == registry.entries.end() ? nullptr : entry->second;
}

void CFormFillerServiceImpl::Clear(Registry& registry) {
  registry.entries.clear();
  registry.sources.store(0, std::memory_order_release);
}

HRESULT CFormFillerServiceImpl::SubscribeResultsListener(UINT sourceId, IFrameworkObject* listener) {
  return AddRemoveListener(true, sourceId, resultsRegistry_, listener);
}

HRESULT CFormFillerServiceImpl::UnsubscribeResultsListener(UINT sourceId, IFrameworkObject* listener) {
  return AddRemoveListener(false, sourceId, resultsRegistry_, listener);
}

HRESULT CFormFillerServiceImpl::Subscribe(UINT sourceId, IFrameworkObject* listener) {
  return AddRemoveListener(true, sourceId, eventRegistry_, listener);
}

HRESULT CFormFillerServiceImpl::Unsubscribe(UINT sourceId, IFrameworkObject* listener) {
  return AddRemoveListener(false, sourceId, eventRegistry_, listener);
}

// The slow path of FireEngineEvent, which has already turned away source 0 and the case of no
// listeners at all. A source with no list of its own still gives S_OK.
HRESULT CFormFillerServiceImpl::NotifyEngineListeners(UINT sourceId, UINT eventId, IFrameworkObject* data) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 13, [&]() -> HRESULT {
    CFrameworkScopedLock lock(lock_);
    // The local pointer must last for the whole loop: a listener may unsubscribe itself from
    // inside its call, which drops the registry's own reference to this list.
    if (const std::shared_ptr<const Listeners> listeners = ListenersOf(eventRegistry_, sourceId))
      for (const CComPtr<IFrameworkObject>& listener : *listeners)
        if (CComPtr<IZuzEventListener> sink = QueryAs<IZuzEventListener>(listener.Get()))
          sink->OnEngineEvent(eventId, data);
    return S_OK;
  });
}

HRESULT CFormFillerServiceImpl::FireDetectionResults(UINT sourceId, IFormResults* results) {
  if (sourceId == 0 || !results) return E_INVALIDARG;
  // Arguments are checked before this shortcut, so a null result set is reported even when nobody
  // listens. A non-zero count may belong to another source, hence the lookup under the lock.
  if (resultsRegistry_.sources.load(std::memory_order_acquire) == 0) return S_OK;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 14, [&]() -> HRESULT {
    CFrameworkScopedLock lock(lock_);
    if (const std::shared_ptr<const Listeners> listeners = ListenersOf(resultsRegistry_, sourceId))
      for (const CComPtr<IFrameworkObject>& listener : *listeners)
        if (CComPtr<IDetectionResultsListener> sink = QueryAs<IDetectionResultsListener>(listener.Get()))
          sink->OnResults(results);
    return S_OK;
  });
}
