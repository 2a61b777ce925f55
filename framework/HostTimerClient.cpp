/*
 * Keeps one connection to the host's timer service, known by its cookie, and a list of the timers
 * it started. Connect must succeed first: Post, StartTimer, StopTimer and Unregister fail with
 * E_FAIL while the service or the cookie is missing. What they ask for comes back through
 * OnHostMessage, which hands it to Dispatch.
 */
#include "framework/HostTimerClient.h"

#include <algorithm>

#include "framework/PluginHostRef.h"
#include "framework/Trace.h"

namespace {
constexpr GUID kTraceId = MakeGuid("D31A8C5E-7B24-4E9F-A06D-58C2E1F7B390");
}

CHostTimerClient::~CHostTimerClient() {
  if (service_ && cookie_) Unregister();
}

HRESULT CHostTimerClient::OnHostMessage(UINT message, uint64_t param) {
  // Erased before Dispatch, because a handler that re-arms the timer appends to the vector and
  // could invalidate the iterator.
  auto fired = std::find_if(startedTimers_.begin(), startedTimers_.end(),
                            [&](const StartedTimer& t) { return t.message == message && t.param == param; });
  if (fired != startedTimers_.end()) startedTimers_.erase(fired);
  return Dispatch(message, param);
}

HRESULT CHostTimerClient::Dispatch(UINT, uint64_t) { return 0; }

HRESULT CHostTimerClient::Connect(UINT instanceId) {
  if (cookie_ != 0) {
    KV_TRACE_INFO(kTraceId, 10, cookie_);
    return S_FALSE;
  }
  if (!g_pluginHost) {
    KV_TRACE_ERROR(kTraceId, 11);
    return E_INVALIDARG;
  }
  service_.Reset();
  IHostTimerService* service = nullptr;
  HRESULT hr = g_pluginHost->GetService(IHostTimerService::iid, reinterpret_cast<void**>(&service));
  // Only S_OK hands over the service. With S_FALSE and a pointer, the pointer is released,
  // service_ stays empty and the result becomes E_FAIL below.
  if (hr == S_OK) service_.Attach(service);
  else if (service) service->Release();
  if (SUCCEEDED(hr) && service_) return service_->Connect(instanceId, &cookie_);
  if (SUCCEEDED(hr)) hr = E_FAIL;  // a success without a service is no connection
  KV_TRACE_ERROR(kTraceId, 12, static_cast<uint32_t>(hr));
  return hr;
}

bool CHostTimerClient::CheckConnected() const {
  if (!service_) {
    KV_TRACE_ERROR(kTraceId, 13);
    return false;
  }
  if (cookie_ == 0) {
    KV_TRACE_ERROR(kTraceId, 14);
    return false;
  }
  return true;
}

HRESULT CHostTimerClient::Post(UINT message, uint64_t param, bool flag) {
  if (!CheckConnected()) return E_FAIL;
  return service_->Post(cookie_, this, message, param, flag ? 1 : 0);
}

HRESULT CHostTimerClient::StartTimer(UINT message, uint64_t param, UINT periodMs, UINT* timerId) {
  if (!CheckConnected()) return E_FAIL;
  UINT id = 0;
  HRESULT hr = service_->SetTimer(cookie_, this, message, param, periodMs, &id);
  // Recorded even when the caller passes no timerId, so Unregister can still stop it.
  if (SUCCEEDED(hr)) startedTimers_.push_back({id, message, param});
  if (timerId) *timerId = id;
  return hr;
}

HRESULT CHostTimerClient::StopTimer(UINT timerId) {
  if (!CheckConnected()) return E_FAIL;
  startedTimers_.erase(std::remove_if(startedTimers_.begin(), startedTimers_.end(),
                                      [timerId](const StartedTimer& t) { return t.id == timerId; }),
                       startedTimers_.end());
  return service_->KillTimer(cookie_, timerId);
}

HRESULT CHostTimerClient::Unregister() {
  if (!CheckConnected()) return E_FAIL;
  // Timers are stopped while the cookie is still valid. It is cleared even when the service's
  // Unregister fails, so the destructor does not try again.
  for (const StartedTimer& timer : startedTimers_) service_->KillTimer(cookie_, timer.id);
  startedTimers_.clear();
  HRESULT hr = service_->Unregister(cookie_);
  cookie_ = 0;
  return hr;
}
