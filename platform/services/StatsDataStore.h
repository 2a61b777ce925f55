// The product's statistics data store as an in-process peer on "g_zuQvrDSCommandChannel": it keeps
// what it is sent (per vault, name and day: a counter's value, or the sum of event increments) and
// every request in order, so that tests and the simulator read it back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/services/DataStoreProtocol.h"

struct StatsWriteRecord {
  std::u16string vaultId;
  std::u16string name;
  DWORD date = 0;
  DWORD mode = 0;
  DWORD value = 0;
};

// Serves the channel as the data store module running as LocalSystem. False when the channel is
// served already or the module's path cannot be expanded.
bool StartStatsDataStore();
void StopStatsDataStore();
// Every accepted request, in order.
std::vector<StatsWriteRecord> StatsDataStoreRequests();
// The kept value of a counter or event on a day.
std::optional<DWORD> StatsDataStoreValue(const std::u16string& vaultId, const std::u16string& name, DWORD date);
// Stops serving and forgets everything.
void ResetStatsDataStore();
