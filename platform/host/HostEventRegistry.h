// The host's event registration: a subscriber hands the host a publisher listing event records
// (event id, cookie, priority, handler target and function); the host reads them back and calls
// the handler of each record whose event occurs, with the event's data object.
#pragma once

#include <mutex>
#include <vector>

#include "platform/corelib/FrameworkCodes.h"
#include "platform/host/HostObject.h"

// Calls one handler operation of `target`; the host passes the event's data object first.
using EventHandlerProc = HRESULT (*)(IUnknown* target, IUnknown* eventData, uint64_t arg2, uint64_t arg3);

struct IHostEvent : IFrameworkObject {
  static constexpr IID iid = MakeGuid("CA857AF9-1C26-430E-9EF2-9FDB31018C46");
  virtual HRESULT GetCookie(uint32_t* cookie) = 0;
  virtual HRESULT GetEventId(GUID* eventId) = 0;
  // Same cookie and same event id.
  virtual BOOL IsSameEvent(IHostEvent* other) = 0;
};

struct IHostEventRecord : IHostEvent {
  static constexpr IID iid = MakeGuid("0BF0D972-94F7-4ADA-B600-77A49A4AECE5");
  virtual HRESULT GetPriority(uint32_t* priority) = 0;
  // The target comes with a reference for the caller.
  virtual HRESULT GetHandler(IUnknown** target, EventHandlerProc* handler) = 0;
  // Same target, same function and the same event.
  virtual BOOL IsSameRecord(IHostEventRecord* other) = 0;
};

struct IEventPublisher : IFrameworkObject {
  static constexpr IID iid = MakeGuid("DE10A79D-221E-40FB-A37B-B6352B00DA05");
  virtual HRESULT GetCount(uint32_t* count) = 0;
  // The record comes with a reference for the caller.
  virtual HRESULT GetAt(uint32_t index, IHostEventRecord** record) = 0;
  virtual IObjectOwner* GetOwner() const = 0;
  virtual void SetOwner(IObjectOwner* owner) = 0;
  virtual HRESULT AttachOwner(IObjectOwner* owner) = 0;
};

struct IHostEventRegistry : IUnknown {
  static constexpr IID iid = MakeGuid("B76A61AA-F4E9-40AA-A440-D8386FD900B6");
  virtual HRESULT Register(IEventPublisher* publisher) = 0;
  virtual HRESULT Unregister(IEventPublisher* publisher) = 0;
};

// The simulated host's registry. A publisher is read once, when it registers: a record that cannot
// be read, or no records at all, refuses the whole registration and nothing is kept.
class CHostEventRegistry : public CHostObject<IHostEventRegistry> {
 public:
  // More records than this from one publisher are refused as garbage.
  static constexpr uint32_t kMaxRecords = 1024;

  struct Subscription {
    GUID eventId;
    uint32_t cookie;
    uint32_t priority;
    IEventPublisher* publisher;  // identity only
  };

  // E_INVALIDARG for null, a publisher without records or with too many; E_FAIL when it is
  // registered already; a failure of the publisher or its records is returned as it came.
  HRESULT Register(IEventPublisher* publisher) override;
  // E_INVALIDARG for a publisher that is not registered.
  HRESULT Unregister(IEventPublisher* publisher) override;

  // Calls every handler subscribed to `eventId`, highest priority first and in registration order
  // within a priority, outside the registry's lock; returns their results in call order.
  std::vector<HRESULT> FireEvent(REFGUID eventId, IUnknown* eventData, uint64_t arg2 = 0, uint64_t arg3 = 0);
  // The same for one tab: only the subscriptions made with the tab's instance id as their cookie.
  std::vector<HRESULT> FireTabEvent(REFGUID eventId, uint32_t cookie, IUnknown* eventData, uint64_t arg2 = 0,
                                    uint64_t arg3 = 0);

  // What the registered publishers offered, in the order the host read it.
  std::vector<Subscription> Subscriptions() const;
  size_t RegisterCallCount() const;

 private:
  struct Entry {
    Subscription subscription;
    CComPtr<IUnknown> target;
    EventHandlerProc handler;
    CComPtr<IHostEventRecord> record;
  };
  HRESULT ReadRecords(IEventPublisher* publisher, std::vector<Entry>& entries) const;
  std::vector<HRESULT> Fire(REFGUID eventId, const uint32_t* cookie, IUnknown* eventData, uint64_t arg2,
                            uint64_t arg3);

  mutable std::mutex lock_;
  std::vector<CComPtr<IEventPublisher>> publishers_;
  std::vector<Entry> entries_;
  size_t registerCalls_ = 0;
};
