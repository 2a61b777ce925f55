// The host's Chrome capability service: which abilities the framework's Chrome support offers in
// this browser session (3: the companion extension's page analysis and fills).
#pragma once

#include <mutex>
#include <set>

#include "platform/host/HostObject.h"

struct IChromeCapabilities : IUnknown {
  static constexpr IID iid = MakeGuid("C9175A6D-4913-4A2E-B8EE-F5CEBD75FBCC");
  virtual HRESULT HasCapability(UINT capability, BOOL* present) = 0;
};

class CChromeCapabilities : public CHostObject<IChromeCapabilities> {
 public:
  HRESULT HasCapability(UINT capability, BOOL* present) override {
    if (!present) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    *present = capabilities_.count(capability) ? TRUE : FALSE;
    return S_OK;
  }
  void Add(UINT capability) {
    std::lock_guard<std::mutex> guard(lock_);
    capabilities_.insert(capability);
  }

 private:
  std::mutex lock_;
  std::set<UINT> capabilities_;
};
