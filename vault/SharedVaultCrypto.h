// The process's one vault crypto object, shared by every reader of logins, identities and cards:
// the context object of profile-server commands and the crypto object of vault records.
#pragma once

#include "platform/services/VaultCrypto.h"

// The object without a reference added (the caller does not release it); null when it cannot be
// made or does not initialise, in which case the next call tries again. Made once, under a lock,
// so every caller of the process receives the same object.
IVaultCrypto* GetSharedVaultCrypto();
// The module's static clean-up (and tests): releases the object; the next call makes a new one.
void ReleaseSharedVaultCrypto();
