// Stand-in of the framework's trust verifier of component files (kxVrTrst.dll): one object
// {17C9B88B-...} (also its interface id) with its control interface {D8F30E00-...}. What it answers
// is scripted by tests and the simulator; by default it is enabled and accepts every file.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/corelib/FrameworkCodes.h"

constexpr CLSID CLSID_TrustVerifier = MakeGuid("17C9B88B-8B72-4F4E-AC70-DE0BDF8AC9FB");

struct ITrustVerifier : IFrameworkObject {
  static constexpr IID iid = MakeGuid("17C9B88B-8B72-4F4E-AC70-DE0BDF8AC9FB");
  // Turns verification on (the module passes 1).
  virtual HRESULT Enable(DWORD mode) = 0;
};

struct ITrustVerifierControl : IFrameworkObject {
  static constexpr IID iid = MakeGuid("D8F30E00-8F44-44FE-986F-F9BCBDF19F6B");
  // Whether the verifier can serve (asked with 1): 1 when it can, anything else declines.
  virtual DWORD QueryState(DWORD what) = 0;
  virtual HRESULT Reserved() = 0;  // not used by the module
  // The verdict on a file (asked with the checks 3): TRUST_VERDICT_REJECTED rejects it.
  virtual DWORD CheckFile(const char16_t* path, DWORD checks) = 0;
};

constexpr DWORD TRUST_VERDICT_TRUSTED = 0;
constexpr DWORD TRUST_VERDICT_REJECTED = 3;

struct TrustVerifierScript {
  DWORD stateAnswer = 1;                    // QueryState's answer
  HRESULT enableResult = FW_S_OK;           // Enable's result
  DWORD defaultVerdict = TRUST_VERDICT_TRUSTED;
  std::map<std::u16string, DWORD> verdicts;  // by full path or by file name, without regard to case
};

struct TrustVerifierCheck {
  std::u16string path;
  DWORD checks;
};

void SetTrustVerifierScript(TrustVerifierScript script);
// The default script; the records below emptied.
void ResetTrustVerifier();
// Every CheckFile asked so far, in order (also those of the core library's trusted loader).
std::vector<TrustVerifierCheck> TrustVerifierChecks();

// Registers "kxVrTrst.dll" with its GetFactory and GetObjectCount.
void RegisterTrustVerifierModule();

// The verification the core library itself makes before it loads a component for its trusted
// loader: FW_S_OK when accepted; FW_E_BAD_FORMAT when rejected; FW_E_ACCESSDENIED when the verifier
// declines or cannot be enabled (nothing unverified is loaded).
HRESULT VerifyComponentForCoreLibrary(const char16_t* path);
