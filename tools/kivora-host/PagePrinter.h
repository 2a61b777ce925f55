// Loads a page description into a tab of the simulated host and prints its elements.
#pragma once

#include <string>

#include "platform/host/PluginHost.h"

// `page` is a sample page's name (from <dataDir>/pages) or a description file; 0 when printed.
int LoadAndPrintPage(CSimulatedHost& host, const std::string& dataDir, const std::string& page);
// The same page's description; false (the reason printed) when it cannot be read.
bool LoadSamplePage(const std::string& dataDir, const std::string& page, PageDescription& description);
