/*
 * Makes the process's one vault crypto object on first use and keeps it in a global that holds the
 * reference. Creating, handing out and releasing it take the same lock, so two threads asking at
 * once cannot make two objects.
 */
#include "vault/SharedVaultCrypto.h"

#include "platform/corelib/CriticalSection.h"
#include "platform/corelib/ObjectFactory.h"
#include "framework/Trace.h"

namespace {

constexpr GUID kTraceId = MakeGuid("6B7C4CB3-8367-464D-921B-C48B82065E6E");

CFrameworkCriticalSection& CryptoLock() {
  static CFrameworkCriticalSection lock;
  return lock;
}

// Released by the module's static clean-up.
CComPtr<IVaultCrypto> g_sharedVaultCrypto;

}  // namespace

IVaultCrypto* GetSharedVaultCrypto() {
  CFrameworkScopedLock lock(CryptoLock());
  if (g_sharedVaultCrypto) return g_sharedVaultCrypto.Get();
  CComPtr<IObjectFactory> factory = GetObjectFactory();
  if (!factory) {
    KV_TRACE_ERROR(kTraceId, 1);
    return nullptr;
  }
  CComPtr<IVaultCrypto> made;
  HRESULT hr = factory->CreateObject(CLSID_VaultCrypto, IVaultCrypto::iid, made.Out());
  if (hr < 0 || !made) {
    KV_TRACE_ERROR(kTraceId, 2, static_cast<uint32_t>(hr));
    return nullptr;
  }
  // An object that did not initialise is never handed out: the next call makes a new one.
  hr = made->Initialize(0);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 3, static_cast<uint32_t>(hr));
    return nullptr;
  }
  // Reached only after Initialize succeeded; on the earlier failures `made` drops its reference
  // and the global stays null.
  g_sharedVaultCrypto = std::move(made);
  return g_sharedVaultCrypto.Get();
}

void ReleaseSharedVaultCrypto() {
  // Declared outside the locked block, so the global's reference is dropped after the lock is
  // free.
  CComPtr<IVaultCrypto> old;
  {
    CFrameworkScopedLock lock(CryptoLock());
    old = std::move(g_sharedVaultCrypto);
  }
}
