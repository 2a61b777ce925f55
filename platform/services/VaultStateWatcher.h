// The shared-objects library's vault-state watcher: a listener added to it is called, on the
// watcher's own thread, each time the vault service's state changes (logged in, locked, logged
// out), with an object whose property 100004 is the profile's state (and 10000 its kind, when a
// vault is open).
#pragma once

#include <vector>

#include "platform/corelib/FrameworkCodes.h"

struct IVaultStateListener : IFrameworkObject {
  static constexpr IID iid = MakeGuid("6F0C2E47-93B5-4D1A-A8E2-5C7B19D04F63");
  virtual HRESULT OnVaultStateChanged(IFrameworkObject* source) = 0;
  // Whether the listener takes calls at all; one that answers false is not added.
  virtual bool WantsVaultStateCalls() = 0;
};

// Embedded in its owner; the listeners are held uncounted and removed at the latest when the
// watcher goes.
class VaultStateWatcher {
 public:
  VaultStateWatcher() = default;
  ~VaultStateWatcher();
  VaultStateWatcher(const VaultStateWatcher&) = delete;
  VaultStateWatcher& operator=(const VaultStateWatcher&) = delete;

  // False for null, for a listener that takes no calls and for one added already.
  bool AddListener(IVaultStateListener* listener);
  // Returns once no call to the listener is in flight (at once on the watcher's own thread).
  void RemoveListener(IVaultStateListener* listener);

 private:
  std::vector<IVaultStateListener*> added_;
};

// The vault service's state change, with the state its profile is in now (PROFILE_STATE_*) and the
// open vault's kind (0: none).
void SignalVaultStateWatchers(DWORD profileState, DWORD profileKind = 0);
// Waits until every change signalled so far was delivered (the simulator and tests).
void WaitForVaultStateWatchers();
size_t VaultStateWatcherListenerCount();
// While set, AddListener refuses every listener (a library that failed to register one).
void RefuseVaultStateListeners(bool refuse);
