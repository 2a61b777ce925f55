// The framework's service manager (kxSvc.dll): named groups of services that the framework's
// service host loads, each service a module path with a display name. The groups are set by the
// simulator or a test; AddService can run a hook (the host loading the new service).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/corelib/FrameworkCodes.h"
#include "platform/corelib/FrameworkString.h"
#include "platform/corelib/ObjectList.h"

// Object and interface id of the manager.
constexpr CLSID CLSID_FrameworkServiceManager = MakeGuid("A812EC7A-E9A8-4A82-9857-3E8810A4F5C5");

struct IFrameworkServiceManager : IFrameworkObject {
  static constexpr IID iid = MakeGuid("A812EC7A-E9A8-4A82-9857-3E8810A4F5C5");
  // A list of IFrameworkServiceGroup objects.
  virtual HRESULT GetServiceGroups(IObjectList** groups) = 0;
};

struct IFrameworkServiceGroup : IFrameworkObject {
  static constexpr IID iid = MakeGuid("32D89B03-42E5-4130-BF9F-200818C09E7B");
  // A list of IFrameworkService objects.
  virtual HRESULT GetServices(IObjectList** services) = 0;
  // FW_S_FALSE when a service with that path (ignoring case) is in the group already.
  virtual HRESULT AddService(const char16_t* modulePath, const char16_t* displayName) = 0;
  virtual HRESULT GetName(IFrameworkString** name) = 0;
};

struct IFrameworkService : IFrameworkObject {
  static constexpr IID iid = MakeGuid("14261D23-B82C-4DA7-9EAE-E47C998A5D32");
  virtual HRESULT GetModulePath(IFrameworkString** path) = 0;
};

struct FrameworkServiceEntry {
  std::u16string modulePath;
  std::u16string displayName;
};
struct FrameworkServiceGroupEntry {
  std::u16string name;
  std::vector<FrameworkServiceEntry> services;
};

// Default: one group "UserSession" holding the vault service at its installed path.
void SetFrameworkServiceGroups(std::vector<FrameworkServiceGroupEntry> groups);
std::vector<FrameworkServiceGroupEntry> FrameworkServiceGroups();
// GetServiceGroups answers this failure while it is set (0: normal).
void SetServiceGroupsFailure(HRESULT failure);
// Called after AddService added a service (group name, module path).
void SetServiceAddedHook(std::function<void(const std::u16string& group, const std::u16string& path)> hook);
void ResetServiceManager();

// Registers "kxSvc.dll" (GetFactory for CLSID_FrameworkServiceManager, GetObjectCount).
void RegisterServiceManagerComponent();
