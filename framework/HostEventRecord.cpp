/*
 * Holds one event subscription and compares it with others at two levels. IsSameEvent matches the
 * event id and cookie, and IsSameRecord matches the handler's target and function before it asks
 * IsSameEvent. Both read the other side through its interface, so it need not be a
 * CHostEventRecord. CreateHostEventRecord checks the target and function before it builds a
 * record.
 */
#include "framework/HostEventRecord.h"

#include "framework/Trace.h"

namespace {
constexpr GUID kTraceId = MakeGuid("C16396CE-3FFC-40CD-83DE-B5BF824E062E");
}

CHostEventRecord::CHostEventRecord(REFGUID eventId, IUnknown* target, EventHandlerProc handler, uint32_t cookie,
                                   uint32_t priority)
    : cookie_(cookie), eventId_(eventId), priority_(priority), target_(target), handler_(handler) {}

void* CHostEventRecord::QueryOtherInterface(REFIID iid) {
  // No reference is taken here, since QueryInterface adds one for any pointer this returns.
  if (iid == IHostEvent::iid) return static_cast<IHostEvent*>(this);
  return nullptr;
}

HRESULT CHostEventRecord::GetCookie(uint32_t* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = cookie_;
  return S_OK;
}

HRESULT CHostEventRecord::GetEventId(GUID* eventId) {
  if (!eventId) return E_POINTER;
  *eventId = eventId_;
  return S_OK;
}

BOOL CHostEventRecord::IsSameEvent(IHostEvent* other) {
  if (!other) return FALSE;
  GUID otherId;
  uint32_t otherCookie = 0;
  // If either getter fails, the events count as different, so the values below are compared only
  // when both were delivered.
  if (FAILED(other->GetEventId(&otherId)) || FAILED(other->GetCookie(&otherCookie))) return FALSE;
  return otherCookie == cookie_ && GuidLow64(otherId) == GuidLow64(eventId_) &&
                 GuidHigh64(otherId) == GuidHigh64(eventId_)
             ? TRUE
             : FALSE;
}

HRESULT CHostEventRecord::GetPriority(uint32_t* priority) {
  if (!priority) return E_POINTER;
  *priority = priority_;
  return S_OK;
}

HRESULT CHostEventRecord::GetHandler(IUnknown** target, EventHandlerProc* handler) {
  if (!target || !handler) return E_POINTER;
  if (!target_ || !handler_) {
    KV_TRACE_ERROR(kTraceId, 10, cookie_, eventId_);
    return E_FAIL;
  }
  // This reference belongs to the caller, who must release it; on failure neither output is
  // written.
  target_->AddRef();
  *target = target_.Get();
  *handler = handler_;
  return S_OK;
}

BOOL CHostEventRecord::IsSameRecord(IHostEventRecord* other) {
  if (!other) return FALSE;
  IUnknown* otherTarget = nullptr;
  EventHandlerProc otherHandler = nullptr;
  if (FAILED(other->GetHandler(&otherTarget, &otherHandler))) return FALSE;
  // Takes over the reference GetHandler added, so it is released on each return below.
  CComPtr<IUnknown> held = CComPtr<IUnknown>::Adopt(otherTarget);
  // Targets are compared as pointers, without asking for a common identity interface. Priority
  // takes no part, so records that differ only in priority are the same.
  if (held.Get() != target_.Get() || otherHandler != handler_) return FALSE;
  return IsSameEvent(other);
}

HRESULT CreateHostEventRecord(REFGUID eventId, IUnknown* target, IHostEventRecord** out, EventHandlerProc handler,
                              uint32_t cookie, uint32_t priority) {
  if (!out) return E_POINTER;
  if (!target || !handler) return E_INVALIDARG;
  CComPtr<CHostEventRecord> record = CreateFrameworkObject<CHostEventRecord>(eventId, target, handler, cookie, priority);
  if (!record) {
    KV_TRACE_ERROR(kTraceId, 11, cookie, eventId);
    return E_OUTOFMEMORY;
  }
  *out = record.Detach();
  return S_OK;
}
