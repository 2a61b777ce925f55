/*
 * Creates the IPC client through the trusted loader and keeps it in client_, which is read and
 * replaced under clientLock_.
 */
#include "vault/CommandClientHolder.h"

#include "framework/ComponentLoader.h"
#include "framework/Trace.h"

HRESULT CCommandClientHolder::Initialize() {
  std::u16string path;
  HRESULT hr = BuildFrameworkComponentPath(kIpcComponentFileName, &path);
  CComPtr<IIpcClient> client;
  if (hr >= 0) hr = CreateTrustedObject(path.c_str(), CLSID_IpcClient, IIpcClient::iid, loader_, client.Out());
  if (hr < 0 || !client) {
    KV_TRACE_ERROR(traceId_, 1, static_cast<uint32_t>(hr));
    return FW_S_FALSE;
  }
  CFrameworkScopedLock lock(clientLock_);
  client_ = std::move(client);
  return FW_S_OK;
}

HRESULT CCommandClientHolder::Uninitialize() {
  // The reference moves into this outer variable so that the client is released after the lock is
  // given up.
  CComPtr<IIpcClient> client;
  {
    CFrameworkScopedLock lock(clientLock_);
    client = std::move(client_);
  }
  return S_OK;
}

HRESULT CCommandClientHolder::GetClient(IIpcClient** client) {
  if (!client) return E_POINTER;
  // The copy adds a reference under the lock and Detach passes it to the caller, who must release
  // it.
  CFrameworkScopedLock lock(clientLock_);
  *client = CComPtr<IIpcClient>(client_).Detach();
  return S_OK;
}

CComPtr<ITrustedObjectLoader> CoreLibraryLoader() { return GetTrustedObjectLoader(); }
