/*
 * Tests the life of the feature module and of the instances it owns. Initialize needs the host's
 * browser information, so SetBrowser comes first; it then attaches the shared g_pluginHost and
 * registers the form filler service. CreateInstance and DestroyInstance manage one object per id,
 * and Uninitialize destroys what is left, revokes the service and detaches. A probe instance
 * writes its start and teardown to a log, from which the tests read the order of events.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/host/BrowserHostInfo.h"
#include "plugin/KivoraFeatureModule.h"

namespace {

struct IProbeInstance : IFrameworkObject {
  static constexpr IID iid = MakeGuid("9A8B7C6D-5E4F-4031-8223-A1B2C3D4E5F6");
};

// An instance whose Initialize answers what the test wants and that logs its lifecycle.
class CProbeInstance : public CFrameworkObject<IProbeInstance> {
 public:
  // These are static because the module creates the probes itself, and a test has no object to set
  // up beforehand. The log must be set before any probe starts, as it is used without a null
  // check.
  static inline HRESULT initResult = S_OK;
  static inline std::vector<std::string>* log = nullptr;
  static inline CFeatureModuleImpl<CProbeInstance>* destroyDuringInit = nullptr;

  using CFrameworkObject::Initialize;
  // This overload would hide the base class's Initialize if the using declaration above did not
  // bring it back.
  HRESULT Initialize(UINT id) {
    id_ = id;
    log->push_back("init " + std::to_string(id));
    // Covers the nested DestroyInstance call, so a teardown that arrives too early gets its own
    // log text.
    starting_ = true;
    if (destroyDuringInit) destroyDuringInit->DestroyInstance(id);  // a second thread would do this
    starting_ = false;
    return initResult;
  }
  HRESULT Uninitialize() override {
    // A teardown alongside the start would be undone by the start's later steps.
    if (starting_) log->push_back("teardown while starting " + std::to_string(id_));
    else if (!tornDown_) log->push_back("teardown " + std::to_string(id_));
    // Set on an early teardown too, so a later one adds no line and the log cannot look right by
    // accident. A repeated teardown is likewise logged once.
    tornDown_ = true;
    return S_OK;
  }

 private:
  UINT id_ = 0;
  bool starting_ = false;
  bool tornDown_ = false;
};

using CTestFeatureModule = CKivoraFeatureModuleOf<CProbeInstance>;

class FeatureModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    start = g_liveObjectCount.load();
    CProbeInstance::log = &log;
    CProbeInstance::initResult = S_OK;
    CProbeInstance::destroyDuringInit = nullptr;
    host = MakeHostObject<CSimulatedHost>();
    module = CreateFrameworkObject<CTestFeatureModule>();
  }
  void TearDown() override {
    // Releasing the module must be enough to detach from the host, since some tests end without
    // calling Uninitialize. The checks below rely on that.
    module.Reset();
    second.Reset();
    EXPECT_FALSE(g_pluginHost);
    EXPECT_EQ(g_hostAttachCount.load(), 0);
    g_browserType = 0;
    EXPECT_EQ(g_liveObjectCount.load(), start);
  }
  void SetBrowser(UINT type) {
    info = MakeHostObject<CBrowserHostInfo>(type);
    host->RegisterService(IBrowserHostInfo::iid, static_cast<IBrowserHostInfo*>(info.Get()));
  }

  int32_t start = 0;
  std::vector<std::string> log;
  CComPtr<CSimulatedHost> host;
  CComPtr<CBrowserHostInfo> info;
  CComPtr<CTestFeatureModule> module;
  CComPtr<CTestFeatureModule> second;
};

TEST_F(FeatureModuleTest, FirefoxIsRefusedAndNothingIsRegistered) {
  SetBrowser(BROWSER_TYPE_FIREFOX);
  EXPECT_EQ(module->Initialize(host), E_NOTIMPL);
  EXPECT_FALSE(host->HasService(IFormFillerService::iid));
  EXPECT_FALSE(g_pluginHost);
  EXPECT_EQ(module->CreateInstance(1), E_FAIL);
  // S_FALSE says there was nothing to undo, because the refused Initialize left nothing behind.
  EXPECT_EQ(module->Uninitialize(), S_FALSE);
}

TEST_F(FeatureModuleTest, ChromeRegistersTheServiceOnceAndUninitializeRevokesIt) {
  SetBrowser(BROWSER_TYPE_CHROME);
  ASSERT_EQ(module->Initialize(host), S_OK);
  EXPECT_TRUE(host->HasService(IFormFillerService::iid));
  EXPECT_EQ(g_pluginHost.Get(), host.Get());
  CFormFillerServiceImpl* service = module->Service();
  EXPECT_EQ(module->Initialize(host), S_FALSE);  // no second service
  EXPECT_EQ(module->Service(), service);
  EXPECT_EQ(module->Uninitialize(), S_OK);
  EXPECT_FALSE(host->HasService(IFormFillerService::iid));
  EXPECT_FALSE(g_pluginHost);
}

TEST_F(FeatureModuleTest, NoBrowserInformationBindsNothing) {
  EXPECT_TRUE(FAILED(module->Initialize(host)));
  EXPECT_FALSE(g_pluginHost);
}

TEST_F(FeatureModuleTest, SecondModuleSharesTheHostAndAnotherHostFails) {
  SetBrowser(BROWSER_TYPE_IE);
  ASSERT_EQ(module->Initialize(host), S_OK);
  second = CreateFrameworkObject<CTestFeatureModule>();
  CComPtr<CSimulatedHost> other = MakeHostObject<CSimulatedHost>();
  CComPtr<CBrowserHostInfo> otherInfo = MakeHostObject<CBrowserHostInfo>(UINT(BROWSER_TYPE_IE));
  // The other host gets its own browser information, so the failure below is due to the host being
  // a different one and not to missing information.
  other->RegisterService(IBrowserHostInfo::iid, static_cast<IBrowserHostInfo*>(otherInfo.Get()));
  EXPECT_EQ(second->Initialize(other), E_FAIL);
  second->Uninitialize();
  second = CreateFrameworkObject<CTestFeatureModule>();
  // The service id is taken by the first module's service: the second's registration fails.
  EXPECT_EQ(second->Initialize(host), E_FAIL);
  // The failed Initialize still holds its attachment: one from the first module and one from the
  // second. Each needs its own Uninitialize before g_pluginHost is cleared.
  EXPECT_EQ(g_hostAttachCount.load(), 2);
  EXPECT_EQ(module->Uninitialize(), S_OK);
  EXPECT_EQ(g_pluginHost.Get(), host.Get());  // still attached by the second
  EXPECT_EQ(second->Uninitialize(), S_OK);
  EXPECT_FALSE(g_pluginHost);
}

TEST_F(FeatureModuleTest, OneInstancePerIdAndFailedInstancesAreGone) {
  SetBrowser(BROWSER_TYPE_IE);
  ASSERT_EQ(module->Initialize(host), S_OK);
  EXPECT_EQ(module->CreateInstance(5), S_OK);
  // Creating an id that exists succeeds without starting another probe, so the log below has a
  // single "init 5".
  EXPECT_EQ(module->CreateInstance(5), S_OK);
  EXPECT_EQ(module->InstanceCount(), 1u);
  CProbeInstance::initResult = E_FAIL;
  EXPECT_EQ(module->CreateInstance(6), E_FAIL);
  CProbeInstance::initResult = S_FALSE;  // anything but S_OK counts as a failure
  EXPECT_EQ(module->CreateInstance(7), S_FALSE);
  EXPECT_EQ(module->InstanceCount(), 1u);
  EXPECT_EQ(log, (std::vector<std::string>{"init 5", "init 6", "teardown 6", "init 7", "teardown 7"}));
  EXPECT_EQ(module->DestroyInstance(99), S_OK);
  EXPECT_EQ(module->DestroyInstance(5), S_OK);
  EXPECT_EQ(module->InstanceCount(), 0u);
}

TEST_F(FeatureModuleTest, UninitializeDestroysOpenInstancesFirst) {
  SetBrowser(BROWSER_TYPE_SAFARI);
  ASSERT_EQ(module->Initialize(host), S_OK);
  module->CreateInstance(3);
  module->CreateInstance(1);
  EXPECT_EQ(module->Uninitialize(), S_OK);
  // Created as 3 then 1, torn down as 1 then 3.
  EXPECT_EQ(log, (std::vector<std::string>{"init 3", "init 1", "teardown 1", "teardown 3"}));
}

TEST_F(FeatureModuleTest, InstanceDestroyedWhileItInitialisesIsReleasedOnce) {
  SetBrowser(BROWSER_TYPE_IE);
  ASSERT_EQ(module->Initialize(host), S_OK);
  // The probe's Initialize now calls DestroyInstance(4) on the same thread, inside
  // CreateInstance(4). A non-recursive lock held across the start and taken again by
  // DestroyInstance would hang here.
  CProbeInstance::destroyDuringInit = module.Get();
  CProbeInstance::initResult = E_FAIL;
  EXPECT_EQ(module->CreateInstance(4), E_FAIL);  // under ASan a double release would show here
  EXPECT_EQ(module->InstanceCount(), 0u);
  CProbeInstance::destroyDuringInit = nullptr;
  module->Uninitialize();
}

TEST_F(FeatureModuleTest, InstanceClosedWhileItStartsIsTornDownAfterItsStartWhateverTheResult) {
  SetBrowser(BROWSER_TYPE_IE);
  ASSERT_EQ(module->Initialize(host), S_OK);
  CProbeInstance::destroyDuringInit = module.Get();
  // With S_OK the call still reports success although the instance is already gone. In both passes
  // the teardown has to wait until the probe's Initialize returns and then happen once.
  for (HRESULT result : {S_OK, E_FAIL}) {
    SCOPED_TRACE(result);
    // Emptied for each pass, so the comparison sees only the two entries of this one.
    log.clear();
    CProbeInstance::initResult = result;
    EXPECT_EQ(module->CreateInstance(4), result);
    EXPECT_EQ(module->InstanceCount(), 0u);
    EXPECT_EQ(log, (std::vector<std::string>{"init 4", "teardown 4"}));
  }
  CProbeInstance::destroyDuringInit = nullptr;
  module->Uninitialize();
}

}  // namespace
