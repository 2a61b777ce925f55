// The once-per-process job that makes sure the vault service runs: it force-loads the service
// when neither the settings service nor the vault service is found running.
#pragma once

#include <memory>

#include "platform/corelib/FrameworkThread.h"

class CServiceForceLoadJob : public IFrameworkThreadJob {
 public:
  // `done` is signalled when the run ends, so that the owner can let it finish before stopping
  // its thread (a stop would drop a job that has not run yet).
  explicit CServiceForceLoadJob(std::shared_ptr<CFrameworkEvent> done = nullptr) : done_(std::move(done)) {}
  void Run(CFrameworkEvent* stopEvent) override;

 private:
  std::shared_ptr<CFrameworkEvent> done_;
};
