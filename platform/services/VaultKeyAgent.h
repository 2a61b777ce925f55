// The shared-objects library's (zuShdObj.dll) key holder for one user session. The vault service
// lends it two keys: a random session key while the service runs (protects vault passwords on
// their way to the service) and the data key of the vault that is unlocked, only while it is.
// The crypto objects of the session use the keys in place; a key never leaves the holder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/win32/WinTypes.h"

enum class VaultKeyKind : uint8_t { Session = 1, Vault = 2 };

constexpr size_t kVaultKeyBytes = 32;  // AES-256

class CVaultKeyAgent {
 public:
  // Replaces (and wipes) the key of that kind; `keyId` names it (the vault's id for a data key).
  static void Publish(VaultKeyKind kind, const GUID& keyId, const uint8_t* key);
  // Wipes the key of that kind when it is the one named.
  static void Withdraw(VaultKeyKind kind, const GUID& keyId);
  static bool IsPublished(VaultKeyKind kind, GUID* keyId = nullptr);
  // Runs `use` with the key of that kind (and, when `requiredId` is given, only with that id) under
  // the holder's lock. False when no such key is published, else what `use` answers.
  static bool UseKey(VaultKeyKind kind, const GUID* requiredId,
                     const std::function<bool(const GUID& keyId, const uint8_t* key)>& use);
  // Wipes both keys (tests between cases).
  static void Reset();
};
