// The vault's statistics in the data store: the five counters of the active vault after each
// change of the vault, and event increments.
#pragma once

#include <string>

#include "platform/win32/WinTypes.h"

// "LOGINS_COUNT", "ADDRESSES_COUNT", "NOTES_COUNT", "WALLETS_COUNT" and "STRONG_PWDS_COUNT", each
// with mode 0; a count the service has no entry for (0x80070002) is sent as 0, a failed one is
// skipped. E_FAIL (nothing sent) without the active vault's id or the date.
HRESULT WriteVaultStats(const std::u16string& userSid);
// One increment (mode 1, value 1) of the event.
HRESULT WriteStatEvent(const std::u16string& userSid, const char16_t* eventName);
// After a save, a delete or a log-in: WriteVaultStats for the browser's user; failures only traced.
void RefreshVaultStatistics();
