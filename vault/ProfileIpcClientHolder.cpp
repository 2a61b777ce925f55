/*
 * Hands out and takes back references to the process-wide client holder; a successful get needs a
 * matching release, and releasing null answers 0.
 */
#include "vault/ProfileIpcClientHolder.h"

#include "framework/CatchConvention.h"

namespace {

constexpr GUID kTraceId = MakeGuid("501C42A0-4F0E-4704-B904-09A5AFADCB67");

}  // namespace

CProfileIpcClientHolder::CProfileIpcClientHolder(ITrustedObjectLoader* loader)
    : CProcessWideHolder(loader, kTraceId) {}

CProfileIpcClientHolder* GetProfileIpcClientHolder(ITrustedObjectLoader* owner) { return CProfileIpcClientHolder::Get(owner, kTraceId); }

ULONG ReleaseProfileIpcClientHolder(CProfileIpcClientHolder* holder) { return holder ? holder->Release() : 0; }
