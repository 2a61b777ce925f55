// A component loader that has the framework's trust verifier (kxVrTrst.dll) check the file before
// it is loaded. It fails closed: a component is loaded only after the verifier accepted it.
#pragma once

#include "framework/ComponentModuleLoader.h"
#include "platform/corelib/TrustVerifier.h"

class CTrustedComponentModuleLoader : public CComponentModuleLoader {
 public:
  CTrustedComponentModuleLoader() = default;
  ~CTrustedComponentModuleLoader() override;

  // VerifyComponent.
  HRESULT PreLoadCheck(const char16_t* path) override;

  // Loads the framework folder's kxVrTrst.dll into the verifier loader.
  HRESULT LoadVerifierModule();
  // FW_E_INVALIDARG for a null path; FW_E_PATH_NOT_FOUND when the file is not there;
  // FW_E_ACCESSDENIED when no verifier could be loaded, made or enabled; FW_E_BAD_FORMAT when the
  // verifier rejects the file; FW_S_OK when it accepts it.
  HRESULT VerifyComponent(const char16_t* path);
  // Releases the verifier, frees kxVrTrst.dll and the component.
  void Unload();

  bool HasVerifier() const { return verifier_ && control_; }

 private:
  void AcquireVerifier();

  CComponentModuleLoader verifierLoader_;
  CComPtr<ITrustVerifier> verifier_;
  CComPtr<ITrustVerifierControl> control_;
};
