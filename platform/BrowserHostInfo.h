// The host's browser-information service: which browser the framework serves.
#pragma once

#include "HostObject.h"

// The browser number is handed to CBrowserHostInfo once, at construction, and GetBrowserType gives
// the same number back for as long as the object lives.
enum BrowserType : uint32_t {
  BROWSER_TYPE_UNKNOWN = 0,
  BROWSER_TYPE_IE = 1,
  BROWSER_TYPE_FIREFOX = 2,
  BROWSER_TYPE_CHROME = 3,
  BROWSER_TYPE_SAFARI = 5,
};

struct IBrowserHostInfo : IUnknown {
  static constexpr IID iid = MakeGuid("FE493A59-DD53-4A95-9C48-165A841F6B2D");
  virtual HRESULT GetBrowserType(UINT* type) = 0;
};

class CBrowserHostInfo : public CHostObject<IBrowserHostInfo> {
 public:
  explicit CBrowserHostInfo(UINT type) : type_(type) {}
  HRESULT GetBrowserType(UINT* type) override {
    // The stored number is not checked against BrowserType, so a 4 comes back as 4.
    if (!type) return E_POINTER;
    *type = type_;
    return S_OK;
  }

 private:
  UINT type_;
};
