// Binds an object to the host's timer and message service of its tab: posts messages to the object
// and starts one-shot timers; the host calls OnHostMessage later, on its own schedule.
#pragma once

#include <vector>

#include "platform/host/HostTimerService.h"

class CHostTimerClient : public IHostTimerSink {
 public:
  // `outer` is the object that embeds the client: its count keeps the client alive, and the sink's
  // QueryInterface, AddRef and Release pass on to it.
  explicit CHostTimerClient(IUnknown* outer) : outer_(outer) {}
  // Stops the timers it started and unregisters, so nothing reaches a client that is gone.
  virtual ~CHostTimerClient();

  CHostTimerClient(const CHostTimerClient&) = delete;
  CHostTimerClient& operator=(const CHostTimerClient&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override { return outer_->QueryInterface(iid, out); }
  ULONG AddRef() override { return outer_->AddRef(); }
  ULONG Release() override { return outer_->Release(); }
  // Forgets a timer that has now fired, then hands the message to Dispatch.
  HRESULT OnHostMessage(UINT message, uint64_t param) final;

  // S_FALSE when already connected; E_INVALIDARG without a host object.
  HRESULT Connect(UINT instanceId);
  HRESULT Post(UINT message, uint64_t param, bool flag);
  HRESULT StartTimer(UINT message, uint64_t param, UINT periodMs, UINT* timerId);
  HRESULT StopTimer(UINT timerId);
  // Stops the started timers and ends the connection (the cookie is cleared); the service is kept.
  HRESULT Unregister();

  bool IsConnected() const { return cookie_ != 0; }
  UINT Cookie() const { return cookie_; }
  size_t PendingTimerCount() const { return startedTimers_.size(); }

 protected:
  // The owner's handling of a posted message or an expired timer; the base answers 0.
  virtual HRESULT Dispatch(UINT message, uint64_t param);

 private:
  struct StartedTimer {
    UINT id;
    UINT message;
    uint64_t param;
  };
  bool CheckConnected() const;

  IUnknown* outer_;
  CComPtr<IHostTimerService> service_;
  UINT cookie_ = 0;
  // Timers started and neither stopped nor fired, so a re-armed poll does not grow the list. A post
  // with the same number and param may retire a timer early; Unregister still ends it.
  std::vector<StartedTimer> startedTimers_;
};

// The client of an owner that handles its messages in `Owner::OnHostMessage`.
template <class Owner>
class CHostTimerClientOf : public CHostTimerClient {
 public:
  CHostTimerClientOf(Owner* owner, IUnknown* outer) : CHostTimerClient(outer), owner_(owner) {}
  HRESULT Dispatch(UINT message, uint64_t param) override { return owner_->OnHostMessage(message, param); }

 private:
  Owner* owner_;
};
