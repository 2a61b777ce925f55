// The statistics listener's side of a run: the install options written before the module loads,
// and what the listener left in the settings store for the user running the simulator.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/WinTypes.h"

using InstallOptions = std::vector<std::pair<std::string, DWORD>>;

// "NAME=VALUE" (decimal, or hex after 0x) into the list; false for anything else.
bool ParseInstallOption(const std::string& text, InstallOptions& options);
// Writes each as a DWORD under "Dynamic\KPX\Settings\InstOps"; false when the store refuses one.
bool WriteInstallOptions(const InstallOptions& options);
// When the user's statistics key exists: its path, the eight counters and every page and fill
// entry with its values in order.
void PrintStatistics(FILE* out);
