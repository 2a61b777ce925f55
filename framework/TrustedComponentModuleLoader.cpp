/*
 * Checks a component file with the trust verifier, which is itself loaded from a separate module
 * on first need. PreLoadCheck leads to VerifyComponent, which calls AcquireVerifier while
 * HasVerifier is false and then asks control_ for a verdict.
 */
#include "framework/TrustedComponentModuleLoader.h"

#include "framework/ComponentLoader.h"
#include "platform/win32/FileApi.h"
#include "framework/Trace.h"

namespace {
constexpr GUID kTraceId = MakeGuid("71766EA9-3B09-4109-B1AD-E6BC9182B81E");
}

CTrustedComponentModuleLoader::~CTrustedComponentModuleLoader() { Unload(); }

HRESULT CTrustedComponentModuleLoader::PreLoadCheck(const char16_t* path) { return VerifyComponent(path); }

HRESULT CTrustedComponentModuleLoader::LoadVerifierModule() {
  return LoadFrameworkComponent(verifierLoader_, kTrustVerifierFileName);
}

// Reports nothing to the caller, who has to test HasVerifier afterwards. After a failure both
// pointers are empty, so the next VerifyComponent tries again, without reloading a module that is
// already in.
void CTrustedComponentModuleLoader::AcquireVerifier() {
  if (!verifierLoader_.IsLoaded()) {
    HRESULT hr = LoadVerifierModule();
    if (hr < 0) {
      KV_TRACE_ERROR(kTraceId, 1, static_cast<uint32_t>(hr));
      return;
    }
  }
  HRESULT hr = verifierLoader_.CreateObject(CLSID_TrustVerifier, ITrustVerifier::iid, verifier_.Out());
  if (hr < 0 || !verifier_) {
    KV_TRACE_ERROR(kTraceId, 2, static_cast<uint32_t>(hr));
    verifier_.Reset();
    return;
  }
  control_ = QueryAs<ITrustVerifierControl>(verifier_.Get());
  // A missing control interface gives state 0 and so fails the test below like a wrong state.
  const DWORD state = control_ ? control_->QueryState(1) : 0;
  if (state != 1 || verifier_->Enable(1) < 0) {
    KV_TRACE_ERROR(kTraceId, 3, state);
    control_.Reset();
    verifier_.Reset();
  }
}

HRESULT CTrustedComponentModuleLoader::VerifyComponent(const char16_t* path) {
  if (!path) return FW_E_INVALIDARG;
  if (!HasVerifier()) AcquireVerifier();
  // Tested before the verifier, so a missing file gives FW_E_PATH_NOT_FOUND even when no verifier
  // is available.
  if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return FW_E_PATH_NOT_FOUND;
  if (!HasVerifier()) {
    // Nothing unverified runs: without a verifier the component is refused.
    KV_TRACE_ERROR(kTraceId, 4, path);
    return FW_E_ACCESSDENIED;
  }
  const DWORD verdict = control_->CheckFile(path, 3);
  if (verdict == TRUST_VERDICT_REJECTED) {
    KV_TRACE_ERROR(kTraceId, 5, path, verdict);
    return FW_E_BAD_FORMAT;
  }
  return FW_S_OK;
}

void CTrustedComponentModuleLoader::Unload() {
  // Both interfaces are released before their module is freed, since their code lives in it.
  control_.Reset();
  verifier_.Reset();
  verifierLoader_.FreeComponent();
  FreeComponent();
}
