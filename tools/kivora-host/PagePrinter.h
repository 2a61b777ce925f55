// Sample pages for the simulator: found by name in the data folder or given as a description
// file, and printed element by element as a tab shows them.
#pragma once

#include <string>

#include "platform/host/PageTab.h"
#include "platform/page/PageDescription.h"

// `page` is a sample page's name (from <dataDir>/pages) or a description file; false, with the
// reason and where the pages are looked for printed, when it cannot be read.
bool LoadSamplePage(const std::string& dataDir, const std::string& page, PageDescription& description);
// One line per element of the tab's page, indented by depth. Password values are never shown.
void PrintTabPage(CPageTab& tab);
