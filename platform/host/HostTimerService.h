// The host's timer and message service of a tab: posted messages and one-shot timers delivered to
// a sink on the host scheduler.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/host/HostObject.h"
#include "platform/host/HostScheduler.h"

struct IHostTimerSink : IUnknown {
  // A posted message or an expired timer, with the number and param it was given.
  virtual HRESULT OnHostMessage(UINT message, uint64_t param) = 0;
};

struct IHostTimerService : IUnknown {
  static constexpr IID iid = MakeGuid("87955855-C748-45C3-8C7F-3ABB44199334");
  virtual HRESULT Connect(UINT instanceId, UINT* cookie) = 0;
  // Ends the connection: nothing queued or timed for the cookie is delivered afterwards.
  virtual HRESULT Unregister(UINT cookie) = 0;
  virtual HRESULT Post(UINT cookie, IHostTimerSink* sink, UINT message, uint64_t param, BYTE flag) = 0;
  virtual HRESULT SetTimer(UINT cookie, IHostTimerSink* sink, UINT message, uint64_t param, UINT periodMs,
                           UINT* timerId) = 0;
  virtual HRESULT KillTimer(UINT cookie, UINT timerId) = 0;
};

// Sinks are held uncounted, as the host does: a client must unregister before it goes. Queued
// deliveries die with the service (its destructor cancels them).
class CHostTimerService : public CHostObject<IHostTimerService> {
 public:
  explicit CHostTimerService(std::shared_ptr<CHostScheduler> scheduler);
  ~CHostTimerService() override;

  HRESULT Connect(UINT instanceId, UINT* cookie) override;
  HRESULT Unregister(UINT cookie) override;
  HRESULT Post(UINT cookie, IHostTimerSink* sink, UINT message, uint64_t param, BYTE flag) override;
  HRESULT SetTimer(UINT cookie, IHostTimerSink* sink, UINT message, uint64_t param, UINT periodMs,
                   UINT* timerId) override;
  // S_FALSE for a timer that already fired or was never started on this cookie.
  HRESULT KillTimer(UINT cookie, UINT timerId) override;

  size_t ConnectionCount() const;

 private:
  struct Connection {
    UINT instanceId;
    std::set<uint64_t> pending;                // scheduler ids of queued posts and timers
    std::map<UINT, uint64_t> timers;           // timer id -> scheduler id
  };
  void Deliver(UINT cookie, const std::shared_ptr<uint64_t>& taskId, UINT timerId, IHostTimerSink* sink,
               UINT message, uint64_t param);

  std::shared_ptr<CHostScheduler> scheduler_;
  mutable std::mutex lock_;
  std::map<UINT, Connection> connections_;
  UINT nextCookie_ = 1;
  UINT nextTimerId_ = 1;
};
