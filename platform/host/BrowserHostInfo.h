// The host's browser-information service: which browser the framework serves, what the framework
// says of a tab and of itself, and the framework's own view of the settings store.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/host/HostObject.h"

enum BrowserType : uint32_t {
  BROWSER_TYPE_UNKNOWN = 0,
  BROWSER_TYPE_IE = 1,
  BROWSER_TYPE_FIREFOX = 2,
  BROWSER_TYPE_CHROME = 3,
  BROWSER_TYPE_SAFARI = 5,
};

// A settings key as the host hands it out (host results: S_OK, or the Win32 failure as HRESULT).
struct IHostSettingsKey : IUnknown {
  static constexpr IID iid = MakeGuid("5E2B8C41-07D9-4F3A-9B6E-C14A2D7F80B3");
  virtual HRESULT GetDword(const char16_t* name, DWORD* value) = 0;
};

struct IBrowserHostInfo : IUnknown {
  static constexpr IID iid = MakeGuid("FE493A59-DD53-4A95-9C48-165A841F6B2D");
  virtual HRESULT GetBrowserType(UINT* type) = 0;
  // Whether the framework lets plug-ins of this tab's process start services (false: they must not).
  virtual HRESULT QueryInstance(UINT instanceId, BOOL* allowed) = 0;
  // A yes/no query of the framework by name: the call's result, and the query's own answer.
  virtual HRESULT QueryNamed(const char16_t* name, HRESULT* answer) = 0;
  // A key of the framework settings store, for reading.
  virtual HRESULT OpenSettingsKey(const char16_t* path, IHostSettingsKey** key) = 0;
};

class CBrowserHostInfo : public CHostObject<IBrowserHostInfo> {
 public:
  explicit CBrowserHostInfo(UINT type) : type_(type) {}

  HRESULT GetBrowserType(UINT* type) override;
  HRESULT QueryInstance(UINT instanceId, BOOL* allowed) override;
  // Unknown names: E_INVALIDARG.
  HRESULT QueryNamed(const char16_t* name, HRESULT* answer) override;
  // Reads what the store has saved; a key that does not exist: HRESULT of ERROR_FILE_NOT_FOUND.
  HRESULT OpenSettingsKey(const char16_t* path, IHostSettingsKey** key) override;

  // What the simulator or a test lets the framework answer (all allowed, "WCID" answers S_OK).
  void SetInstanceAllowed(bool allowed) { instanceAllowed_ = allowed; }
  void SetNamedAnswer(const std::u16string& name, HRESULT answer);
  size_t NamedQueryCount() const;

 private:
  UINT type_;
  bool instanceAllowed_ = true;
  mutable std::mutex lock_;
  std::map<std::u16string, HRESULT> named_{{u"WCID", S_OK}};
  size_t namedQueries_ = 0;
};
