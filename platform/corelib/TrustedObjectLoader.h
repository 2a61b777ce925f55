// The core library's trust-verifying object loader: creates an object from a component file (or an
// already loaded module) after the trust verifier has accepted the file. It is also the owner that
// the objects it creates lock their module on.
#pragma once

#include "platform/corelib/FrameworkCodes.h"

// Flags of CreateObject: verify the file, and keep the module loaded for the objects it made.
constexpr DWORD TRUSTED_LOAD_VERIFY = 0x1;
constexpr DWORD TRUSTED_LOAD_KEEP_LOADED = 0x2;

struct ITrustedObjectLoader : IFrameworkObject {
  static constexpr IID iid = MakeGuid("8D1C1862-B220-4C33-8331-28C5FF9FDCA7");
  // Framework codes: FW_E_INVALIDARG (no path or out), FW_E_PATH_NOT_FOUND (no file, or it does not
  // load), FW_E_BAD_FORMAT (the verifier rejected it), FW_E_ACCESSDENIED (it could not be verified),
  // FW_E_PROC_NOT_FOUND (no GetFactory), else the component's own answer.
  virtual HRESULT CreateObject(const char16_t* path, REFCLSID objectId, REFIID iid, DWORD flags, void** out) = 0;
  // The same from a module loaded already; the file it came from is not verified again.
  virtual HRESULT CreateObjectFromModule(HMODULE module, REFCLSID objectId, REFIID iid, DWORD flags, void** out) = 0;
};

// The process's loader (counted); null when the core library is not available, which tests simulate
// with SetTrustedObjectLoaderAvailable(false).
CComPtr<ITrustedObjectLoader> GetTrustedObjectLoader();
void SetTrustedObjectLoaderAvailable(bool available);
// Module locks taken on the loader and not yet given back.
int32_t TrustedObjectLoaderModuleLocks();
// Frees the modules the loader keeps loaded (tests between cases).
void ResetTrustedObjectLoader();
