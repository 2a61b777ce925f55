// The process-wide holder of the profile server's command-channel client. It lives while at least
// one profile-server command runs; the pointer to it and its count change only under the
// profile-server client lock.
#pragma once

#include "vault/CommandClientHolder.h"

class CProfileIpcClientHolder : public CProcessWideHolder<CProfileIpcClientHolder> {
 public:
  explicit CProfileIpcClientHolder(ITrustedObjectLoader* loader);

 protected:
  // Answers no interface but itself.
  void* QueryOtherInterface(REFIID iid) override { return iid.IsNull() ? GetUnknown() : nullptr; }
};

// The holder with a reference added (created and initialised on first use), or null.
CProfileIpcClientHolder* GetProfileIpcClientHolder(ITrustedObjectLoader* owner);
// The new reference count.
ULONG ReleaseProfileIpcClientHolder(CProfileIpcClientHolder* holder);
