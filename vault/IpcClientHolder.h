// The process-wide holder of the statistics data store's command-channel client.
#pragma once

#include "vault/CommandClientHolder.h"

class CIpcClientHolder : public CProcessWideHolder<CIpcClientHolder> {
 public:
  explicit CIpcClientHolder(ITrustedObjectLoader* loader);
};

// The holder with a reference added (created and initialised on first use), or null.
CIpcClientHolder* GetIpcClientHolder(ITrustedObjectLoader* owner);
ULONG ReleaseIpcClientHolder(CIpcClientHolder* holder);
