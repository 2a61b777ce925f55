// What the module reported of the user's doings during the run: the statistics events the
// framework's statistics component received and the usage-telemetry keys written to the settings
// store (those whose hit count changed during the run; the store is kept between runs).
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include "platform/services/SettingsStore.h"

// A manager of the settings store, made as the store's users make one; null when none.
CComPtr<ISettingsManager> HostSettingsManager();

class CUsageRecords {
 public:
  // Notes the telemetry counts as they are before the run.
  void Begin();
  void Print(FILE* out) const;

 private:
  std::map<std::u16string, unsigned> hitsBefore_;
};
