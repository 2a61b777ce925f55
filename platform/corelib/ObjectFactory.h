// The core library's object factory: framework objects made by class id and interface id. The
// stand-ins of outside components register their classes here.
#pragma once

#include <functional>

#include "platform/corelib/FrameworkCodes.h"

struct IObjectFactory : IFrameworkObject {
  static constexpr IID iid = MakeGuid("2F6C1B8A-4E3D-4A57-9C21-8B0D7E5F3A64");
  // Framework result codes: FW_E_NOINTERFACE for an unknown class, FW_E_INVALIDARG for a null out.
  virtual HRESULT CreateObject(REFCLSID classId, REFIID iid, void** out) = 0;
};

// Makes an object of the class answering `iid`, with framework result codes.
using FrameworkClassCreator = std::function<HRESULT(REFIID iid, void** out)>;

void RegisterFrameworkClass(REFCLSID classId, FrameworkClassCreator creator);
void UnregisterFrameworkClass(REFCLSID classId);

// The process's factory (counted); null only when the core library is not available, which tests
// simulate with SetObjectFactoryAvailable(false).
CComPtr<IObjectFactory> GetObjectFactory();
void SetObjectFactoryAvailable(bool available);
