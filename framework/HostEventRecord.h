// One subscription of a publisher: the event id, the subscriber's cookie, the host's ordering
// priority and the handler (target and function) the host calls when the event occurs.
#pragma once

#include "framework/FrameworkObject.h"
#include "platform/host/HostEventRegistry.h"

// Records are not changed after creation, so their getters take no lock.
class CHostEventRecord : public CFrameworkObject<IHostEventRecord> {
 public:
  CHostEventRecord(REFGUID eventId, IUnknown* target, EventHandlerProc handler, uint32_t cookie, uint32_t priority);

  HRESULT GetCookie(uint32_t* cookie) override;
  HRESULT GetEventId(GUID* eventId) override;
  BOOL IsSameEvent(IHostEvent* other) override;
  HRESULT GetPriority(uint32_t* priority) override;
  // E_FAIL when the record has no target or no function.
  HRESULT GetHandler(IUnknown** target, EventHandlerProc* handler) override;
  BOOL IsSameRecord(IHostEventRecord* other) override;

 protected:
  // The IHostEvent part.
  void* QueryOtherInterface(REFIID iid) override;

 private:
  uint32_t cookie_;
  GUID eventId_;
  uint32_t priority_;
  CComPtr<IUnknown> target_;
  EventHandlerProc handler_;
};

// S_OK with a record holding one reference for the caller; E_INVALIDARG without a target or a
// function (such a record could never be called), E_POINTER without `out`, E_OUTOFMEMORY.
HRESULT CreateHostEventRecord(REFGUID eventId, IUnknown* target, IHostEventRecord** out, EventHandlerProc handler,
                              uint32_t cookie, uint32_t priority);
