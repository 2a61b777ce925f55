// The product's elevated proxy: a service running as LocalSystem that writes machine-wide values
// for the user's processes, on the channel "g_zuVistaProxyChannel". Of what it could write, it
// takes one request only: clearing the DWORD "OnBoarding" of the product key's sub-key "KVSS"
// (payload key 0 = 9, key 4 = that path, key 5 = the value name, key 6 = 0). Anything else is
// refused with E_ACCESSDENIED and writes nothing.
#pragma once

#include <string>
#include <vector>

#include "platform/corelib/FrameworkCodes.h"

constexpr char16_t kElevatedProxyChannel[] = u"g_zuVistaProxyChannel";
constexpr GUID CMDID_ELEVATED_PROXY = MakeGuid("EB088B21-D600-491D-A2C5-CADDAA9DD4C4");
constexpr DWORD PROXY_KEY_OPERATION = 0;
constexpr DWORD PROXY_KEY_PATH = 4;
constexpr DWORD PROXY_KEY_VALUE_NAME = 5;
constexpr DWORD PROXY_KEY_VALUE = 6;
constexpr DWORD PROXY_OPERATION_SET_MACHINE_DWORD = 9;

struct ElevatedProxyRequest {
  DWORD operation = 0;
  std::u16string path, valueName;
  DWORD value = 0;
  HRESULT answer = S_OK;
};

// Serves the channel as the proxy module running as LocalSystem; false when served already.
bool StartElevatedProxy();
void StopElevatedProxy();
// Every request it was sent, accepted or refused, in order.
std::vector<ElevatedProxyRequest> ElevatedProxyRequests();
// Stops serving and forgets the requests.
void ResetElevatedProxy();
