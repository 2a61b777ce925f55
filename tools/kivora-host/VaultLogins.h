// What the simulator's vault holds for a site: the logins the vault service lists for the URL, read
// over the session's channel as a client would, with their ids, site names and folders (never
// a user name or password).
#pragma once

#include <string>

#include "platform/services/VaultService.h"

void PrintSiteLogins(CVaultService& vault, const std::u16string& url);

// Writes a setting of the open vault's profile as the product's settings write it; false when
// the vault cannot be reached or no vault is open.
bool SetVaultProfileBool(CVaultService& vault, DWORD key, bool value);
