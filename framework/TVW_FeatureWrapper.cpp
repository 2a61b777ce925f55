/*
 * Finds one feature through the framework's feature source, holds what it reads in a shared state,
 * and lets callers get the feature's properties or run its action. Initialize obtains the source,
 * drops the previous binding and calls Bind, which fills a fresh state through LoadState and
 * stores it in state_ once complete. GetProperties goes through Refresh, which reloads a state
 * whose version has fallen behind, while Execute uses the bound feature as it is. The public
 * instance methods take lock_; the private helpers take no lock and count on the caller holding
 * it. Uninitialize undoes the binding but leaves source_ cached for a later Initialize.
 */
#include "framework/TVW_FeatureWrapper.h"

#include "framework/CatchConvention.h"
#include "framework/FrameworkResult.h"
#include "framework/Trace.h"
#include "platform/corelib/ObjectFactory.h"

namespace {

constexpr GUID kTraceId = MakeGuid("C3A6E3CD-1F4F-42FF-960C-CA96ADA80304");
constexpr HRESULT kNotFound = HResultFromWin32(ERROR_NOT_FOUND);  // 0x80070490

// The feature's data collection: id, information object and version.
HRESULT DataCollection(IFeatureData* data, CComPtr<IPropertyCollection>& collection) {
  // Refresh passes its QueryAs result on unchecked, so a null data pointer has to end here as
  // E_POINTER.
  if (!data) return E_POINTER;
  const HRESULT hr = data->GetDataCollection(collection.Put());
  if (hr < 0) return FrameworkCodeToHResult(hr);
  return collection ? S_OK : E_POINTER;
}

HRESULT ReadVersion(IFeatureData* data, ULONGLONG& version) {
  CComPtr<IPropertyCollection> collection;
  const HRESULT hr = DataCollection(data, collection);
  if (FAILED(hr)) return hr;
  return collection->GetQword(FEATURE_DATA_VERSION, &version) ? S_OK : kNotFound;
}

}  // namespace

HRESULT CTVW_FeatureWrapper::GetSource(CComPtr<IFeatureSource>& source) {
  if (!source_) {
    CComPtr<IObjectFactory> factory = GetObjectFactory();
    if (!factory) {
      KV_TRACE_ERROR(kTraceId, 1);
      return E_OUTOFMEMORY;
    }
    const HRESULT hr = factory->CreateObject(CLSID_FeatureSource, IFeatureSource::iid, source_.Out());
    // A success code without an object counts as a failure too; FW_E_FAIL then replaces it, so the
    // caller never goes on with an empty source.
    if (hr < 0 || !source_) {
      KV_TRACE_ERROR(kTraceId, 2, static_cast<uint32_t>(hr));
      source_.Reset();
      return FrameworkCodeToHResult(hr < 0 ? hr : FW_E_FAIL);
    }
  }
  source = source_;
  return S_OK;
}

HRESULT CTVW_FeatureWrapper::Initialize(REFGUID featureId) {
  CFrameworkScopedLock lock(lock_);
  CComPtr<IFeatureSource> source;
  HRESULT hr = GetSource(source);
  if (FAILED(hr)) return hr;
  // Unbinding waits until the source is at hand: a failed GetSource leaves the old binding in
  // place, while a failure from here on leaves the wrapper unbound.
  Unbind();
  CComPtr<IFeature> feature;
  hr = source->CreateFeature(featureId, feature.Put());
  if (hr < 0 || !feature) {
    KV_TRACE_ERROR(kTraceId, 3, featureId, static_cast<uint32_t>(hr));
    return FrameworkCodeToHResult(hr < 0 ? hr : FW_E_FAIL);
  }
  return Bind(source, feature);
}

HRESULT CTVW_FeatureWrapper::Bind(IFeatureSource* source, IFeature* feature) {
  if (state_) {
    KV_TRACE_WARNING(kTraceId, 4, state_->name);
    return S_OK;
  }
  // Building the state can throw, for instance in make_shared or when the name is copied, so all
  // of it runs inside the guard.
  const HRESULT hr = RunGuarded(E_OUTOFMEMORY, kTraceId, 5, [&]() -> HRESULT {
    auto state = std::make_shared<FeatureState>();
    state->source = source;
    state->feature = feature;
    HRESULT result = LoadState(*state);
    if (FAILED(result)) return result;
    CComPtr<IPropertyCollection> collection;
    if (FAILED(result = DataCollection(state->data, collection))) return result;
    CComPtr<IFeatureInfo> info;
    if (!collection->GetObject(FEATURE_DATA_INFO, IFeatureInfo::iid, info.Out()) || !info) return kNotFound;
    if (!collection->GetGuid(FEATURE_DATA_ID, &state->id)) return kNotFound;
    CComPtr<IFrameworkString> name;
    if (info->GetName(name.Put()) < 0 || !name) return E_OUTOFMEMORY;
    state->name = name->GetText();
    // The state is published last; an early return above destroys the half-filled one and state_
    // stays empty.
    state_ = std::move(state);
    return S_OK;
  });
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 6, static_cast<uint32_t>(hr));
    Unbind();
  }
  return hr;
}

// Gathers everything in locals and commits at the end, so a failure leaves the state as it was,
// old version included, and the next Refresh tries again. The calls are chained on hr: the first
// failure skips the rest.
HRESULT CTVW_FeatureWrapper::LoadState(FeatureState& state) {
  CComPtr<IFeatureData> data;
  CComPtr<IPropertyCollection> properties;
  CComPtr<IFrameworkObject> third;
  HRESULT hr = state.feature->GetData(data.Put());
  if (hr >= 0) hr = state.feature->GetProperties(properties.Put());
  if (hr >= 0) hr = state.feature->GetExtra(third.Put());
  if (hr < 0) return FrameworkCodeToHResult(hr);
  ULONGLONG version = 0;
  const HRESULT read = ReadVersion(data, version);
  if (FAILED(read)) return read;
  state.data = std::move(data);
  state.properties = std::move(properties);
  state.third = std::move(third);
  state.version = version;
  return S_OK;
}

HRESULT CTVW_FeatureWrapper::Refresh(FeatureState& state) {
  // The current version is asked of the feature itself, not of state.data, which dates from the
  // last load.
  CComPtr<IFeatureData> data = QueryAs<IFeatureData>(state.feature.Get());
  ULONGLONG current = 0;
  HRESULT hr = ReadVersion(data, current);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 10, state.name, static_cast<uint32_t>(hr));
    return hr;
  }
  // With version 4 stored and 5 current the state is reloaded; with 5 and 5 the collections stay
  // as they are.
  if (state.version >= current) return S_OK;
  KV_TRACE_INFO(kTraceId, 11, state.name, state.version, current);
  hr = LoadState(state);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 12, state.name, static_cast<uint32_t>(hr));
  return hr;
}

void CTVW_FeatureWrapper::Unbind() {
  // Moving state_ out first makes the wrapper unbound before the first subscription is cancelled,
  // and a repeated call finds nothing to do. A failed cancellation is only traced, so the
  // remaining cookies still get their turn.
  std::shared_ptr<FeatureState> state = std::move(state_);
  if (!state) return;
  for (DWORD cookie : state->subscriptions) {
    const HRESULT hr = state->source ? state->source->CancelSubscription(cookie) : FW_E_FAIL;
    if (hr < 0) KV_TRACE_WARNING(kTraceId, 13, cookie, static_cast<uint32_t>(hr));
  }
  state->subscriptions.clear();
}

void CTVW_FeatureWrapper::Uninitialize() {
  CFrameworkScopedLock lock(lock_);
  Unbind();
}

bool CTVW_FeatureWrapper::IsBound() {
  CFrameworkScopedLock lock(lock_);
  return state_ != nullptr;
}

HRESULT CTVW_FeatureWrapper::GetProperties(IPropertyCollection** properties) {
  if (!properties) return E_POINTER;
  *properties = nullptr;
  CFrameworkScopedLock lock(lock_);
  std::shared_ptr<FeatureState> state = state_;
  if (!state) return E_POINTER;
  // When the refresh fails the caller gets the error, not the older collection still held in the
  // state.
  const HRESULT hr = Refresh(*state);
  if (FAILED(hr)) return hr;
  if (!state->properties) return E_POINTER;
  *properties = CComPtr<IPropertyCollection>(state->properties).Detach();
  return S_OK;
}

HRESULT CTVW_FeatureWrapper::Execute() {
  CFrameworkScopedLock lock(lock_);
  // The local reference keeps the state alive until the function returns, even if state_ is
  // dropped while the action runs.
  std::shared_ptr<FeatureState> state = state_;
  if (!state) {
    KV_TRACE_ERROR(kTraceId, 20);
    return E_POINTER;
  }
  CComPtr<IFeatureAction> action;
  HRESULT hr = state->feature->GetAction(action.Put());
  if (hr < 0 || !action) {
    KV_TRACE_ERROR(kTraceId, 21, state->name, static_cast<uint32_t>(hr));
    return FrameworkCodeToHResult(hr < 0 ? hr : FW_E_FAIL);
  }
  hr = action->Invoke(1, nullptr);
  if (hr < 0) KV_TRACE_ERROR(kTraceId, 22, state->name, static_cast<uint32_t>(hr));
  return FrameworkCodeToHResult(hr);
}

// Works on a temporary wrapper of its own, so no existing binding is touched. A failure is traced
// and gives false, which callers cannot tell from a property that is really false.
bool CTVW_FeatureWrapper::GetAccountFeatureFlag() {
  CTVW_FeatureWrapper wrapper;
  HRESULT hr = wrapper.Initialize(ACCOUNT_FEATURE_INTRO_FLAG);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 30, static_cast<uint32_t>(hr));
    return false;
  }
  bool flag = false;
  CComPtr<IPropertyCollection> properties;
  hr = wrapper.GetProperties(properties.Put());
  BYTE value = 0;
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 31, static_cast<uint32_t>(hr));
  } else if (!properties->GetBool(ACCOUNT_FEATURE_PROP_INTRO_HIDDEN, &value)) {
    KV_TRACE_ERROR(kTraceId, 32, static_cast<uint32_t>(kNotFound));
  } else {
    flag = value != 0;
  }
  // The collection is released before the wrapper lets go of the feature it came from.
  properties.Reset();
  wrapper.Uninitialize();
  return flag;
}
