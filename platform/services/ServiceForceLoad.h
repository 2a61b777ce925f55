// The install toolbox's force-load object {4CC64CC5-...}: tells whether the product's vault
// service must be loaded by force and loads it. Made through the core library's object factory;
// its answers are scripted and its force-loads recorded.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/corelib/FrameworkCodes.h"

constexpr CLSID CLSID_ServiceForceLoad = MakeGuid("4CC64CC5-0FA0-4816-AE3B-AEB6D2F4D0E4");

struct IForceLoadCheck : IFrameworkObject {
  static constexpr IID iid = MakeGuid("926F3303-4954-4909-84AE-03C2F718AFFC");
  virtual HRESULT IsForceLoadNeeded(bool* needed) = 0;
};

struct IForceLoader : IFrameworkObject {
  static constexpr IID iid = MakeGuid("9E05E71D-693A-4CBE-B8DD-AE27A9EE6DB6");
  // The host executable's file name, or null.
  virtual HRESULT ForceLoad(const char16_t* hostExecutable) = 0;
};

struct ForceLoadScript {
  HRESULT checkResult = S_OK;
  bool needed = false;
  // Runs for each ForceLoad (the service being started); its answer is ForceLoad's. Unset: S_OK.
  std::function<HRESULT(const char16_t* hostExecutable)> onForceLoad;
};

void SetForceLoadScript(ForceLoadScript script);
// Host executable names of the ForceLoad calls so far ("" for null).
std::vector<std::u16string> ForceLoadCalls();
void ResetServiceForceLoad();
// Makes the object available through the object factory.
void RegisterServiceForceLoadClass();
