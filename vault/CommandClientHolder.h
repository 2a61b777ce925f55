// The common part of the process-wide holders of the command-channel client (kxIPC.dll): each
// holder is a framework object that makes the client when it initialises and hands out counted
// references to it. A holder whose client could not be made still initialises (FW_S_FALSE), so
// every channel open through it then fails.
#pragma once

#include "framework/CatchConvention.h"
#include "platform/services/CommandChannel.h"
#include "platform/corelib/CriticalSection.h"
#include "framework/FrameworkObject.h"
#include "platform/corelib/TrustedObjectLoader.h"

class CCommandClientHolder : public CFrameworkObject<> {
 public:
  // FW_S_OK with a client, FW_S_FALSE without one.
  HRESULT Initialize() override;
  // Releases the client.
  HRESULT Uninitialize() override;
  // S_OK; *client is null when the holder has none.
  HRESULT GetClient(IIpcClient** client);

 protected:
  CCommandClientHolder(ITrustedObjectLoader* loader, const GUID& traceId) : loader_(loader), traceId_(traceId) {}

 private:
  CComPtr<ITrustedObjectLoader> loader_;
  const GUID traceId_;
  CFrameworkCriticalSection clientLock_;
  CComPtr<IIpcClient> client_;
};

// The one process-wide instance of a holder class T: made and initialised by the first Get, handed
// out counted, forgotten by the Release that brings it to zero. The pointer and the count change
// only under the holder class's lock.
template <class T>
class CProcessWideHolder : public CCommandClientHolder {
 public:
  ULONG AddRef() override {
    CFrameworkScopedLock lock(Lock());
    return InternalAddRef();
  }
  // The count drops and the record is cleared in one step under the lock, so no Get can hand out
  // a holder that is on its way out; the teardown (client release, module unlock) runs outside it.
  ULONG Release() override {
    CFrameworkScopedLock lock(Lock());
    const uint64_t remaining = DecrementRef();
    if (remaining != 0) return static_cast<ULONG>(remaining);
    if (Instance() == this) Instance() = nullptr;
    lock.Release();
    DestroyAtZero();
    return 0;
  }

  // The holder with a reference added, or null.
  static T* Get(ITrustedObjectLoader* owner, const GUID& traceId) {
    return RunGuarded<T*>(nullptr, traceId, 2, [&]() -> T* {
      CFrameworkScopedLock lock(Lock());
      if (T* existing = Instance()) {
        existing->AddRef();
        return existing;
      }
      CComPtr<T> holder = CreateFrameworkObject<T>(owner);
      if (!holder) return nullptr;
      if (holder->Initialize() < 0) return nullptr;  // the last release runs Uninitialize
      if (owner)
        if (CComPtr<IObjectOwner> moduleOwner = QueryAs<IObjectOwner>(owner)) holder->AttachOwner(moduleOwner);
      Instance() = holder.Detach();
      return Instance();
    });
  }

 protected:
  CProcessWideHolder(ITrustedObjectLoader* loader, const GUID& traceId) : CCommandClientHolder(loader, traceId) {}

 private:
  static CFrameworkCriticalSection& Lock() {
    static CFrameworkCriticalSection lock;
    return lock;
  }
  static T*& Instance() {
    static T* instance = nullptr;
    return instance;
  }
};

// The trusted loader of the core library, also the owner the holders lock the module on.
CComPtr<ITrustedObjectLoader> CoreLibraryLoader();
