// Sample pages for the simulator: found by name in the data folder or given as a description
// file, and printed element by element as a tab shows them.
#pragma once

#include <string>

#include "platform/host/PageTab.h"
#include "platform/page/PageDescription.h"

// `page` is a sample page's name (from <dataDir>/pages) or a description file; false, with the
// reason and where the pages are looked for printed, when it cannot be read.
bool LoadSamplePage(const std::string& dataDir, const std::string& page, PageDescription& description);
// A password box, or a card number or security code box (by its autocomplete hint, name or id).
bool IsSecretInput(CPageElement* element);
// What the page printer shows of an input's value: "(hidden)" for a secret box, the markup's own
// value, "(set, not shown)" for one typed or filled in; empty when there is none.
std::string ShownValue(CPageElement* element);
// One line per element of the tab's page, indented by depth. Secret values are never shown.
void PrintTabPage(CPageTab& tab);
