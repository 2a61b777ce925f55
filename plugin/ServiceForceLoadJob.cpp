/*
 * Signals the owner's event however the run goes, whether no load was needed, the load succeeded
 * or it failed; a failure is only traced.
 */
#include "plugin/ServiceForceLoadJob.h"

#include "framework/ComponentLoader.h"
#include "vault/ProfileServerConnection.h"
#include "framework/SlowCallTimer.h"
#include "framework/Trace.h"

namespace {
constexpr GUID kTraceId = MakeGuid("0D6F3B92-E475-4A18-B3C9-7A2E51F08D64");
}

void CServiceForceLoadJob::Run(CFrameworkEvent*) {
  if (!(IsSettingsServiceRunning() && IsProfileServiceLoaded()) && IsServiceForceLoadNeeded()) {
    HRESULT hr;
    {
      // The inner block ends the timer before the trace, so only the load is timed.
      CSlowCallTimer timer(u"VARN::BTP::ForceLoad()", SLOW_FORCE_LOAD_THRESHOLD_MS);
      hr = ForceLoadService();
    }
    if (FAILED(hr)) KV_TRACE_WARNING(kTraceId, 10, static_cast<uint32_t>(hr));
  }
  if (done_) done_->Set();
}
