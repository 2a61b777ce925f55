// Seeds a vault service's database from a readable JSON file (data/sample-vault.json): one vault
// with its folders, logins, identities and their addresses, credit cards, tags and site lists, each
// field at the record field the fill and the popups read (data/sample-vault.md). The vault
// password is given by the caller; the file holds none. Protected fields (user names, passwords,
// card, identity and address data) are sealed with the new vault's key as a client's save would.
//
// The whole file is checked before anything is written, and everything is written in one batch:
// a bad file (not JSON, an unknown field, a value of the wrong kind) changes nothing.
#pragma once

#include <string>

#include "platform/services/VaultService.h"

struct VaultSeedResult {
  std::u16string profileId;
  DWORD items = 0;  // records stored
};

// Adds one vault to a running service; it is left logged out unless `stayLoggedIn`.
bool SeedVaultFromJson(CVaultService& service, const std::string& json, const char16_t* password, bool stayLoggedIn,
                       VaultSeedResult* result, std::string* error);
// The same from a file at a Linux path.
bool SeedVaultFromFile(CVaultService& service, const std::string& path, const char16_t* password, bool stayLoggedIn,
                       VaultSeedResult* result, std::string* error);
