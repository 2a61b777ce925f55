/*
 * Checks when GetBrowserHostInfo lets a caller's holder take the service that a host hands out.
 * The scripted host sets the service and the result code independently, so a test can pair a valid
 * pointer with a refusing answer. Pointer identity and reference counts then show which object the
 * holder kept and whether a refused one was released.
 */
#include <gtest/gtest.h>

#include "framework/HostServices.h"

namespace {

// A host whose service lookup answers what the test says, handing out the service all the same.
class CScriptedHost : public CHostObject<IPluginHost> {
 public:
  HRESULT Reserved1() override { return E_NOTIMPL; }
  HRESULT RegisterService(REFGUID, IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetInstanceObject(UINT, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetService(REFGUID serviceId, void** out) override {
    ++lookups;
    lastService = serviceId;
    *out = nullptr;
    // QueryInterface gives the pointer its own reference whatever answer says, so a caller that
    // refuses the result still has to release it.
    if (service) service->QueryInterface(IBrowserHostInfo::iid, out);
    return answer;
  }
  HRESULT Reserved2() override { return E_NOTIMPL; }
  HRESULT RevokeService(REFGUID, IUnknown*) override { return E_NOTIMPL; }

  CComPtr<CBrowserHostInfo> service;
  HRESULT answer = S_OK;
  int lookups = 0;
  GUID lastService{};
};

class HostServicesTest : public testing::Test {
 protected:
  CComPtr<CScriptedHost> host = MakeHostObject<CScriptedHost>();
  CComPtr<CBrowserHostInfo> held = MakeHostObject<CBrowserHostInfo>(BROWSER_TYPE_IE);
  CComPtr<CBrowserHostInfo> fresh = MakeHostObject<CBrowserHostInfo>(BROWSER_TYPE_CHROME);
};

TEST_F(HostServicesTest, WithoutAHostTheHolderKeepsWhatItHad) {
  CComPtr<IBrowserHostInfo> holder(held.Get());
  EXPECT_EQ(GetBrowserHostInfo(holder, nullptr), E_FAIL);
  EXPECT_EQ(holder.Get(), static_cast<IBrowserHostInfo*>(held.Get()));
}

TEST_F(HostServicesTest, TheHolderTakesTheServiceOnlyWhenTheLookupAnswersZero) {
  host->service = fresh;
  CComPtr<IBrowserHostInfo> holder(held.Get());
  ASSERT_EQ(GetBrowserHostInfo(holder, host), S_OK);
  EXPECT_EQ(host->lastService, IBrowserHostInfo::iid);
  EXPECT_EQ(holder.Get(), static_cast<IBrowserHostInfo*>(fresh.Get()));
  UINT type = 0;
  holder->GetBrowserType(&type);
  EXPECT_EQ(type, static_cast<UINT>(BROWSER_TYPE_CHROME));

  // S_FALSE and 2 pass the usual success test on the sign, yet they empty the holder just as
  // E_NOINTERFACE does.
  for (HRESULT answer : {S_FALSE, HRESULT{2}, E_NOINTERFACE}) {
    host->answer = answer;
    holder = held.Get();
    EXPECT_EQ(GetBrowserHostInfo(holder, host), answer);
    EXPECT_FALSE(holder);  // emptied, and what the lookup handed out is released
  }
  holder.Reset();
  host->service.Reset();
  // Only the test's references are left: nothing leaked from the refused answers.
  EXPECT_EQ(fresh->AddRef(), 2u);
  // Balances the AddRef used as a probe: its result of 2 is the fixture's one reference plus the
  // probe.
  fresh->Release();
}

}  // namespace
