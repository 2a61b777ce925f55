// What the tab's form analysis did, as the host sees it: the module's trace records of each
// detection run, the results state and each stored form, read as a trace viewer reads them with
// the module's message table, and the form-reputation record read back from the settings store.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/win32/TraceLog.h"

// Prints the page-flow records among the module's traces (the rest are left alone).
void ObservePageFlowTrace(const TraceRecord& record);
// The moment the tab's document completed, from which detection runs are timed.
void MarkDocumentComplete();
// The number of form-reputation records in the settings store's list (none when the list is absent).
std::optional<uint32_t> ReputationRecordCount();
// Prints the record of that number, or that none was written when the count did not grow.
void PrintReputationRecord(std::optional<uint32_t> before);
