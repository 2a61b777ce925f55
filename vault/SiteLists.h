// The three per-vault lists of site keys through which the user switches the plug-in's prompts off
// for a site: list 0 (data class 7) no page-change action and no save prompt, list 1 (class 8) no
// fill-form bar, list 2 (class 9) no save prompt. Every call reads the list anew from the vault.
#pragma once

#include <string>

#include "platform/corelib/ObjectList.h"

// The page URL with its query and fragment dropped (scheme, host, port and path, at most 1024
// characters); the URL unchanged when it cannot be cracked or rebuilt.
void GetSiteKey(const std::u16string& url, std::u16string& key);
// A stored key equals `key` ignoring case, or is `key` without its trailing "/" (with case).
bool IsSiteKeyInList(const std::u16string& key, IObjectList* list);
// 0 and *listed false for a list that does not exist yet; E_FAIL for a list number above 2.
HRESULT IsSiteInList(const std::u16string& url, DWORD list, bool* listed);
// The save's result; S_FALSE (nothing sent) when the site is on the list already; E_FAIL and
// nothing read or sent for a list number above 2.
HRESULT AddSiteToList(const std::u16string& url, DWORD list);
// True when the delete succeeded.
bool RemoveSiteFromList(const std::u16string& url, DWORD list);
