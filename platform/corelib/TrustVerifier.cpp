/*
 * Answers trust questions about component files from a script and records each file check. Callers
 * reach it either through a verifier object made by the module's factory, or directly through
 * VerifyComponentForCoreLibrary. Both routes end in Verdict, so they share one script and one list
 * of checks, guarded by a single mutex.
 */
#include "platform/corelib/TrustVerifier.h"
#include "platform/win32/ProcessWide.h"
#include "platform/win32/TextConvert.h"

#include <atomic>
#include <mutex>

#include "platform/corelib/ComponentModule.h"
#include "platform/corelib/LibraryObject.h"
#include "platform/corelib/StandInComponentFactory.h"

namespace {

struct VerifierState {
  std::mutex lock;
  TrustVerifierScript script;
  std::vector<TrustVerifierCheck> checks;
};

VerifierState& State() { return ProcessWide<VerifierState>(); }

std::atomic<int32_t> g_verifierObjects{0};


// Returns a copy, so callers read a consistent script without holding the lock. It must not be
// called with the lock held, because the mutex is not recursive.
TrustVerifierScript Script() {
  VerifierState& s = State();
  std::lock_guard guard(s.lock);
  return s.script;
}

// Records the check before looking for a verdict, so files without a script entry are listed too.
// A null path is recorded and looked up as empty text.
DWORD Verdict(const char16_t* path, DWORD checks) {
  VerifierState& s = State();
  std::lock_guard guard(s.lock);
  const std::u16string text = path ? path : u"";
  s.checks.push_back({text, checks});
  const std::u16string full = AsciiLower(text);
  const size_t slash = full.find_last_of(u"\\/");
  const std::u16string name = slash == std::u16string::npos ? full : full.substr(slash + 1);
  // A key matches either the whole path or the part after the last slash: "C:\App\Foo.DLL" is
  // found by the key "FOO.dll". Keys are tried in the map's sorted order and the first match wins,
  // so a full path does not take precedence over a bare name as such.
  for (const auto& [key, verdict] : s.script.verdicts) {
    const std::u16string k = AsciiLower(key);
    if (k == full || k == name) return verdict;
  }
  return s.script.defaultVerdict;
}

// Holds no verdict state of its own: each answer is read from the shared script at the time of the
// call, so a script change also affects existing objects.
class CTrustVerifier : public CLibraryObject<ITrustVerifier, ITrustVerifierControl> {
 public:
  CTrustVerifier() { g_verifierObjects.fetch_add(1); }
  ~CTrustVerifier() override { g_verifierObjects.fetch_sub(1); }

  HRESULT Enable(DWORD) override { return Script().enableResult; }
  DWORD QueryState(DWORD) override { return Script().stateAnswer; }
  HRESULT Reserved() override { return FW_E_NOTIMPL; }
  DWORD CheckFile(const char16_t* path, DWORD checks) override { return Verdict(path, checks); }
};

HRESULT CreateVerifier(REFIID iid, void** out) {
  CComPtr<CTrustVerifier> verifier = MakeLibraryObject<CTrustVerifier>();
  if (!verifier) return FW_E_OUTOFMEMORY;
  return verifier->QueryInterface(iid, out);
}

HRESULT TrustVerifierGetFactory(const GUID* objectId, IComponentFactory** factory) {
  if (!factory) return FW_E_INVALIDARG;
  *factory = nullptr;
  if (!objectId || *objectId != CLSID_TrustVerifier) return FW_E_INVALIDARG;
  CComPtr<CStandInComponentFactory> made = MakeLibraryObject<CStandInComponentFactory>(&CreateVerifier);
  if (!made) return FW_E_OUTOFMEMORY;
  *factory = made.Detach();
  return FW_S_OK;
}

int32_t TrustVerifierGetObjectCount() { return g_verifierObjects.load(); }

}  // namespace

void SetTrustVerifierScript(TrustVerifierScript script) {
  VerifierState& s = State();
  std::lock_guard guard(s.lock);
  s.script = std::move(script);
}

void ResetTrustVerifier() {
  VerifierState& s = State();
  std::lock_guard guard(s.lock);
  s.script = {};
  s.checks.clear();
}

std::vector<TrustVerifierCheck> TrustVerifierChecks() {
  VerifierState& s = State();
  std::lock_guard guard(s.lock);
  return s.checks;
}

void RegisterTrustVerifierModule() {
  RegisterComponentModule(u"kxVrTrst.dll",
                          {{"GetFactory", reinterpret_cast<void*>(&TrustVerifierGetFactory)},
                           {"GetObjectCount", reinterpret_cast<void*>(&TrustVerifierGetObjectCount)}});
}

HRESULT VerifyComponentForCoreLibrary(const char16_t* path) {
  if (!path) return FW_E_INVALIDARG;
  // This copy serves the state and enable tests; Verdict below takes the lock again and reads the
  // script as it is then.
  const TrustVerifierScript script = Script();
  // The state must be exactly 1. When this test fails, Verdict is not reached and no check is
  // recorded.
  if (script.stateAnswer != 1 || script.enableResult < 0) return FW_E_ACCESSDENIED;
  // The 3 passed here is the checks argument, not the verdict constant of the same value. Any
  // verdict other than TRUST_VERDICT_REJECTED accepts the file.
  return Verdict(path, 3) == TRUST_VERDICT_REJECTED ? FW_E_BAD_FORMAT : FW_S_OK;
}
