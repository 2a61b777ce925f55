// The feature module's interface: what the framework creates through the class factory.
#pragma once

#include "platform/corelib/FrameworkCodes.h"
#include "platform/host/PluginHost.h"

// The plug-in's object id, which is also the feature module's interface id.
constexpr GUID kPluginObjectId = MakeGuid("D695C161-70C3-40A5-BB90-CBE1FB6192ED");

struct IFeatureModule : IFrameworkObject {
  static constexpr IID iid = kPluginObjectId;
  virtual HRESULT Initialize(IPluginHost* host) = 0;
  virtual HRESULT Uninitialize() = 0;
  virtual HRESULT CreateInstance(UINT instanceId) = 0;
  virtual HRESULT DestroyInstance(UINT instanceId) = 0;
  virtual IObjectOwner* GetOwner() const = 0;
  virtual void SetOwner(IObjectOwner* owner) = 0;
  virtual HRESULT AttachOwner(IObjectOwner* owner) = 0;
};
