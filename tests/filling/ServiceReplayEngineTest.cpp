/*
 * Checks how the form filler service makes replay engines. Creation fails while no rules source is
 * installed; after installation, a run of the engine puts the two script entries of the "data"
 * sheet into the page. The fixture's destructor body uninitialises the service before the members
 * are destroyed.
 */
#include <gtest/gtest.h>

#include "engine/detection/FormFillerServiceImpl.h"
#include "platform/win32/Clock.h"
#include "tests/filling/FillingTestSupport.h"
#include "tests/rules/RulesFileFixture.h"

namespace {

constexpr const char* kFillScriptsSource = R"({"version": "1.0.0.1", "reloadMinutes": 0, "sheets": [
  {"name": "data", "entries": [
    {"name": "waxjsfill.js", "text": "/* the fill script */"},
    {"name": "waxutils.js", "text": "/* the utilities */"}]}]})";

class ServiceReplayEngineTest : public testing::Test {
 protected:
  // The store keeps the service as its event sink until the service lets go of it.
  ~ServiceReplayEngineTest() override { service->Uninitialize(); }
  CManualClockScope clock;
  CRulesFileFixture files;
  CReplayCreatorScope creator;
  CComPtr<CFormFillerServiceImpl> service = CreateFrameworkObject<CFormFillerServiceImpl>();
};

TEST_F(ServiceReplayEngineTest, WithoutARulesStoreThereIsNoEngine) {
  // A non-null start value proves that the failing call itself writes null to the out pointer.
  IReplayEngine* engine = reinterpret_cast<IReplayEngine*>(1);
  EXPECT_EQ(service->CreateReplayEngine(&engine), E_FAIL);
  EXPECT_EQ(engine, nullptr);
}

TEST_F(ServiceReplayEngineTest, TheEngineFillsWithTheServicesStore) {
  files.InstallSource(kFillScriptsSource);
  CComPtr<IReplayEngine> engine;
  ASSERT_EQ(service->CreateReplayEngine(engine.Put()), S_OK);
  ASSERT_TRUE(ReplayEngineImplOf(engine));
  PageFixture page(ReplayPage());
  SAFEARRAY* args = SafeArrayCreateVector(VT_VARIANT, 0, 10);
  // Both script texts are bare comments, so nothing defines the called name and the lookup fails;
  // the checks below show that the scripts reached the page anyway.
  EXPECT_EQ(ReplayEngineImplOf(engine)->RunPageFill(page.ById(u"go"), u"zuzDelaySubmit", args), DISP_E_UNKNOWNNAME);
  SafeArrayDestroy(args);
  EXPECT_EQ(page.document->Scripts().ScriptText(u"zuzJSFill"), u"/* the fill script */");
  EXPECT_EQ(page.document->Scripts().ScriptText(u"waxutils.js"), u"/* the utilities */");
  // Each call makes a new engine.
  CComPtr<IReplayEngine> second;
  ASSERT_EQ(service->CreateReplayEngine(second.Put()), S_OK);
  EXPECT_NE(second.Get(), engine.Get());
}

}  // namespace
