// Whose statistics the plug-in counts: the user the browser runs as when the framework says the
// process runs for another user, else the process's own user.
#pragma once

#include <string>

bool GetStatisticsUserSid(std::u16string& sid);
