// What the simulator's vault holds for a site: the logins the vault service lists for the URL, read
// over the session's channel as a client would, with their ids and site names (never
// a user name or password).
#pragma once

#include <string>

#include "platform/services/VaultService.h"

void PrintSiteLogins(CVaultService& vault, const std::u16string& url);
