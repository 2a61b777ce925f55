/*
 * Holds one key of each kind in process-wide state and lends it to callbacks. Publish fills a
 * slot, Withdraw and Reset wipe it, and UseKey runs the caller's function on the stored bytes. One
 * mutex covers both slots, so a key can't be replaced or wiped while a callback is using it.
 */
#include "platform/services/VaultKeyAgent.h"

#include <array>
#include <cstring>
#include <mutex>

#include "platform/win32/ProcessWide.h"
#include "platform/win32/SecureWipe.h"

namespace {

struct Slot {
  bool published = false;
  GUID id{};
  std::array<uint8_t, kVaultKeyBytes> key{};
};

struct AgentState {
  std::mutex lock;
  Slot session;
  Slot vault;
};

AgentState& State() { return ProcessWide<AgentState>(); }

Slot& SlotOf(AgentState& s, VaultKeyKind kind) { return kind == VaultKeyKind::Session ? s.session : s.vault; }

void Wipe(Slot& slot) {
  SecureWipe(slot.key.data(), slot.key.size());
  slot.published = false;
  slot.id = GUID{};
}

}  // namespace

void CVaultKeyAgent::Publish(VaultKeyKind kind, const GUID& keyId, const uint8_t* key) {
  if (!key) return;
  AgentState& s = State();
  std::lock_guard guard(s.lock);
  Slot& slot = SlotOf(s, kind);
  Wipe(slot);
  std::memcpy(slot.key.data(), key, kVaultKeyBytes);
  slot.id = keyId;
  slot.published = true;
}

void CVaultKeyAgent::Withdraw(VaultKeyKind kind, const GUID& keyId) {
  AgentState& s = State();
  std::lock_guard guard(s.lock);
  Slot& slot = SlotOf(s, kind);
  // The id must match, so a late withdrawal of an old key leaves its replacement in place.
  if (slot.published && slot.id == keyId) Wipe(slot);
}

bool CVaultKeyAgent::IsPublished(VaultKeyKind kind, GUID* keyId) {
  AgentState& s = State();
  std::lock_guard guard(s.lock);
  const Slot& slot = SlotOf(s, kind);
  if (slot.published && keyId) *keyId = slot.id;
  return slot.published;
}

bool CVaultKeyAgent::UseKey(VaultKeyKind kind, const GUID* requiredId,
                            const std::function<bool(const GUID& keyId, const uint8_t* key)>& use) {
  AgentState& s = State();
  std::lock_guard guard(s.lock);
  const Slot& slot = SlotOf(s, kind);
  if (!slot.published || (requiredId && *requiredId != slot.id)) return false;
  // The lock is held and not recursive, so `use` must not call back into this class, nor keep the
  // key pointer after it returns.
  return use(slot.id, slot.key.data());
}

void CVaultKeyAgent::Reset() {
  AgentState& s = State();
  std::lock_guard guard(s.lock);
  Wipe(s.session);
  Wipe(s.vault);
}
