// The login and card cache's subscriber to the vault-change event: handed to the global-event
// library's manager, it calls the cache's callback with each event, on the library's thread.
#pragma once

#include "platform/corelib/CriticalSection.h"
#include "framework/FrameworkObject.h"
#include "platform/services/GlobalEvents.h"

class CLoginAndCardCache;

class CVaultChangeSink : public CFrameworkObject<IGlobalEventSink> {
 public:
  using Callback = void (*)(CLoginAndCardCache& cache, IGlobalEvent* event);
  CVaultChangeSink(CLoginAndCardCache* cache, Callback callback) : cache_(cache), callback_(callback) {}

  HRESULT OnGlobalEvent(IGlobalEvent* event) override;
  // Cuts the sink from its cache: when it returns no callback runs, none starts, and one running on
  // another thread has ended. The manager may keep the sink as long as it likes.
  void Detach();

 private:
  CFrameworkCriticalSection lock_;  // held for the length of a callback
  CLoginAndCardCache* cache_;
  Callback callback_;
};
