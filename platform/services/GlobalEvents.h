// The framework's global-event library (kxGEvt.dll): events named by a 16-byte id, raised by any
// component of the session and delivered to their subscribers on the library's own thread, one
// event after the other, each with the payload object it was raised with.
//
// A subscription holds its sink (counted) until it ends. Ending it is final: no delivery starts
// afterwards, and a delivery to it already in flight is waited for, so that a subscriber may go
// once Unsubscribe has returned. The one exception is Unsubscribe from inside a delivery (on the
// library's thread), which cannot wait for itself.
#pragma once

#include "platform/corelib/FrameworkCodes.h"

constexpr CLSID CLSID_GlobalEventLibrary = MakeGuid("852D6D25-4C8D-485F-9D2B-9E578F2FB319");

// Subscribe's mode: delivery on the library's thread (the only mode the library has).
constexpr DWORD GLOBAL_EVENT_DELIVER_ASYNC = 1;

struct IGlobalEvent : IFrameworkObject {
  static constexpr IID iid = MakeGuid("C1F0A7E4-5B2D-4E8A-9F36-2D71B8C4E0A9");
  virtual HRESULT GetEventId(GUID* id) = 0;
  // The payload it was raised with (counted); FW_S_FALSE and null when it has none.
  virtual HRESULT GetPayload(IFrameworkObject** payload) = 0;
};

struct IGlobalEventSink : IFrameworkObject {
  static constexpr IID iid = MakeGuid("5792D9E6-298F-4092-B17F-46E0C265A35A");
  // Runs on the library's thread; the answer is ignored.
  virtual HRESULT OnGlobalEvent(IGlobalEvent* event) = 0;
};

struct IGlobalEventManager : IFrameworkObject {
  static constexpr IID iid = MakeGuid("6E2B9C14-8A3F-4D57-B0E1-7C95A3F2D846");
  // FW_E_INVALIDARG without a sink or a cookie slot, for a null event id or a mode other than
  // GLOBAL_EVENT_DELIVER_ASYNC. The cookie is never 0.
  virtual HRESULT Subscribe(REFGUID eventId, DWORD mode, IGlobalEventSink* sink, DWORD reserved1, uint64_t reserved2,
                            DWORD* cookie) = 0;
  // FW_E_NOT_FOUND for a cookie that names no subscription (0, or ended already).
  virtual HRESULT Unsubscribe(DWORD cookie) = 0;
};

struct IGlobalEventLibrary : IFrameworkObject {
  static constexpr IID iid = MakeGuid("9E28EDF3-392D-4EB6-B0D6-D0D99361105F");
  // A manager of subscriptions; the subscriptions it made end when its last reference goes.
  virtual HRESULT GetSubscriptionManager(IGlobalEventManager** manager) = 0;
};

// The raising side (the framework's components and the vault service): queues the event for
// delivery and returns at once. The payload is shared with every subscriber, not copied. Once the
// process has begun to exit the library's thread is gone, and raising fails with FW_E_FAIL.
HRESULT RaiseGlobalEvent(REFGUID eventId, IFrameworkObject* payload);

// Tests and the simulator: waits until every event raised so far has been delivered.
void WaitForGlobalEventsDelivered();
// Tests: waits until `count` Unsubscribe calls are waiting for a delivery in flight.
void WaitForUnsubscribeWaiters(DWORD count);
DWORD GlobalEventSubscriptionCount();
// Ends every subscription, drops undelivered events and stops the library's thread.
void ResetGlobalEvents();

// Registers "kxGEvt.dll" (GetFactory for CLSID_GlobalEventLibrary, GetObjectCount).
void RegisterGlobalEventsComponent();
