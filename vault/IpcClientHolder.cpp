/*
 * Gives the shared holder template its concrete class and trace id. A holder obtained here must be
 * given back once through ReleaseIpcClientHolder, which accepts null and returns 0.
 */
#include "vault/IpcClientHolder.h"

#include "framework/CatchConvention.h"

namespace {

constexpr GUID kTraceId = MakeGuid("17EBB673-5BAD-43EA-90E5-91E37B5E783C");

}  // namespace

CIpcClientHolder::CIpcClientHolder(ITrustedObjectLoader* loader) : CProcessWideHolder(loader, kTraceId) {}

CIpcClientHolder* GetIpcClientHolder(ITrustedObjectLoader* owner) { return CIpcClientHolder::Get(owner, kTraceId); }

ULONG ReleaseIpcClientHolder(CIpcClientHolder* holder) { return holder ? holder->Release() : 0; }
