/*
 * Checks that a component is loaded only after a separate verifier module has accepted its file,
 * and that it is refused whenever that verifier cannot do its work. The tests place files under a
 * simulated root, register a fake component and a fake verifier, and steer the verifier's answers
 * through a script. Module load counts show what was really loaded, and TearDown requires them to
 * be back at zero.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "platform/corelib/CoreLibrary.h"
#include "framework/TrustedComponentModuleLoader.h"
#include "tests/fixtures/FakeComponent.h"
#include "tests/fixtures/PlatformRootScope.h"

namespace {

constexpr char16_t kFolder[] = u"C:\\Program Files\\Quorvane\\Framework";
constexpr char16_t kComponent[] = u"C:\\Program Files\\Quorvane\\Framework\\kxFake.dll";
constexpr char16_t kVerifierFile[] = u"C:\\Program Files\\Quorvane\\Framework\\kxVrTrst.dll";

class TrustedComponentModuleLoaderTest : public testing::Test {
 protected:
  // One test also calls this by hand for each of its cases, so it has to work when repeated: it
  // puts back the folder, the verifier and both files that a case may have spoiled.
  void SetUp() override {
    SetFrameworkFolder(kFolder);
    ResetTrustVerifier();
    RegisterTrustVerifierModule();
    fake_component::Register();
    ASSERT_TRUE(CPlatformRootScope::WriteFile(kComponent));
    ASSERT_TRUE(CPlatformRootScope::WriteFile(kVerifierFile));
  }
  // The loaders are locals of the tests and are gone by now. Zero counts therefore prove that a
  // loader gives its modules back even when Unload was not called. The counts are read before the
  // registrations are reset.
  void TearDown() override {
    EXPECT_EQ(GetComponentModuleLoadCount(fake_component::kFileName), 0u);
    EXPECT_EQ(GetComponentModuleLoadCount(u"kxVrTrst.dll"), 0u);
    fake_component::Unregister();
    ResetTrustVerifier();
    ResetCoreLibrary();
  }
  CPlatformRootScope root;
};

TEST_F(TrustedComponentModuleLoaderTest, LoadsAComponentTheVerifierAccepts) {
  CTrustedComponentModuleLoader loader;
  ASSERT_EQ(loader.Load(kComponent), FW_S_OK);
  EXPECT_TRUE(loader.HasVerifier());
  const auto checks = TrustVerifierChecks();
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].path, kComponent);
  EXPECT_EQ(checks[0].checks, 3u);
  // The verifier's module stays loaded for as long as the loader holds the verifier, not just for
  // the check.
  EXPECT_EQ(GetComponentModuleLoadCount(u"kxVrTrst.dll"), 1u);
  CComPtr<IFrameworkString> object;
  EXPECT_EQ(loader.CreateObject(fake_component::kObjectId, IFrameworkString::iid, object.Out()), FW_S_OK);
  // The object's code lives in the component's module, so it has to be released before Unload.
  object.Reset();
  loader.Unload();
  EXPECT_FALSE(loader.IsLoaded());
  EXPECT_FALSE(loader.HasVerifier());
  EXPECT_EQ(GetComponentModuleLoadCount(u"kxVrTrst.dll"), 0u);
}

TEST_F(TrustedComponentModuleLoaderTest, VerifyComponentRejectsWhatTheVerifierAnswersThreeFor) {
  TrustVerifierScript script;
  // One verdict is filed under the bare file name and the other under the full path.
  script.verdicts[u"kxFake.dll"] = TRUST_VERDICT_REJECTED;
  script.verdicts[u"C:\\Program Files\\Quorvane\\Framework\\other.dll"] = 2;  // any other answer accepts
  SetTrustVerifierScript(script);
  ASSERT_TRUE(CPlatformRootScope::WriteFile(u"C:\\Program Files\\Quorvane\\Framework\\other.dll"));
  CTrustedComponentModuleLoader loader;
  EXPECT_EQ(loader.VerifyComponent(kComponent), FW_E_BAD_FORMAT);
  EXPECT_EQ(loader.Load(kComponent), FW_E_BAD_FORMAT);
  // The check comes before the load, so a rejected component is never mapped at all.
  EXPECT_EQ(GetComponentModuleLoadCount(fake_component::kFileName), 0u);
  EXPECT_EQ(loader.VerifyComponent(u"C:\\Program Files\\Quorvane\\Framework\\other.dll"), FW_S_OK);
  EXPECT_EQ(loader.VerifyComponent(nullptr), FW_E_INVALIDARG);
}

TEST_F(TrustedComponentModuleLoaderTest, WithoutAWorkingVerifierNothingIsLoaded) {
  // Each case breaks the verifier at another point, from its file through its exports to its own
  // answers, and all must end in the same refusal.
  struct Case {
    const char* what;
    std::function<void()> breakVerifier;
  };
  const Case cases[] = {
      {"kxVrTrst.dll missing", [] { std::remove(MapWindowsPath(kVerifierFile).c_str()); }},
      {"kxVrTrst.dll without GetObjectCount",
       [] { RegisterComponentModule(u"kxVrTrst.dll", {{"GetFactory", nullptr}}); }},
      {"the verifier declines",
       [] {
         TrustVerifierScript s;
         s.stateAnswer = 2;
         SetTrustVerifierScript(s);
       }},
      {"the verifier cannot be enabled",
       [] {
         TrustVerifierScript s;
         s.enableResult = FW_E_ACCESSDENIED;
         SetTrustVerifierScript(s);
       }},
      {"no framework folder", [] { SetFrameworkFolder(u""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Repairs what the previous case broke, so that each case fails for its own reason only.
    SetUp();
    c.breakVerifier();
    CTrustedComponentModuleLoader loader;
    EXPECT_EQ(loader.Load(kComponent), FW_E_ACCESSDENIED);  // refused, not loaded unverified
    EXPECT_FALSE(loader.IsLoaded());
    EXPECT_EQ(GetComponentModuleLoadCount(fake_component::kFileName), 0u);
    // A file that is not there is still reported as missing.
    EXPECT_EQ(loader.VerifyComponent(u"C:\\Program Files\\Quorvane\\Framework\\absent.dll"), FW_E_PATH_NOT_FOUND);
    // One case replaced the module's registration with one that lacks GetObjectCount; this
    // registers the working one again.
    RegisterTrustVerifierModule();
  }
}

TEST_F(TrustedComponentModuleLoaderTest, TheVerifierIsMadeOnceAndGivenBackOnUnload) {
  CTrustedComponentModuleLoader loader;
  // Loading it beforehand is allowed; both checks below then use this verifier, so the load count
  // stays at 1 while the checks reach 2.
  ASSERT_EQ(loader.LoadVerifierModule(), FW_S_OK);
  ASSERT_EQ(loader.VerifyComponent(kComponent), FW_S_OK);
  ASSERT_EQ(loader.VerifyComponent(kComponent), FW_S_OK);
  EXPECT_EQ(GetComponentModuleLoadCount(u"kxVrTrst.dll"), 1u);
  EXPECT_EQ(TrustVerifierChecks().size(), 2u);
  // A verifier that was refused once is tried again at the next check.
  CTrustedComponentModuleLoader second;
  TrustVerifierScript declines;
  // Another answer that declines, besides the 2 used above.
  declines.stateAnswer = 0;
  SetTrustVerifierScript(declines);
  EXPECT_EQ(second.VerifyComponent(kComponent), FW_E_ACCESSDENIED);
  // An empty script brings back the default answers, which accept. The same loader then succeeds,
  // so it did not remember the refusal.
  SetTrustVerifierScript({});
  EXPECT_EQ(second.VerifyComponent(kComponent), FW_S_OK);
}

}  // namespace
