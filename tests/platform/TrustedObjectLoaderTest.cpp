#include <gtest/gtest.h>

#include "platform/corelib/ComponentModule.h"
#include "platform/corelib/FrameworkString.h"
#include "platform/corelib/LibraryObject.h"
#include "platform/corelib/StandInComponentFactory.h"
#include "platform/corelib/TrustVerifier.h"
#include "platform/corelib/TrustedObjectLoader.h"
#include "tests/fixtures/PlatformRootScope.h"

namespace {

constexpr CLSID kWidgetClass = MakeGuid("1117C480-5732-47D0-A913-477B713A3C8F");
constexpr char16_t kWidgetPath[] = u"C:\\Program Files\\Quorvane\\Framework\\kxWidget.dll";

// Holds no reference: it is only compared by address after a creation has set it.
IObjectOwner* g_lastOwner = nullptr;

// Both creation methods give the same widget string, but CreateInstance first records the owner,
// so a test can tell which owner the loader passed.
class COwnedFactory : public CLibraryObject<IComponentFactory> {
 public:
  HRESULT CreateObject(REFIID iid, void** out) override {
    CComPtr<IFrameworkString> s = CreateFrameworkString(u"widget");
    return s->QueryInterface(iid, out);
  }
  HRESULT CreateInstance(REFIID iid, void** out, IObjectOwner* owner) override {
    g_lastOwner = owner;
    return CreateObject(iid, out);
  }
};

// Any class id but the widget's is refused before the output is written. On success Detach hands
// the factory's reference to the caller, who must release it.
HRESULT WidgetGetFactory(const GUID* objectId, IComponentFactory** factory) {
  if (!factory || !objectId || *objectId != kWidgetClass) return FW_E_INVALIDARG;
  *factory = MakeLibraryObject<COwnedFactory>().Detach();
  return FW_S_OK;
}
int32_t WidgetGetObjectCount() { return 0; }

class TrustedObjectLoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetTrustVerifier();
    RegisterComponentModule(u"kxWidget.dll", {{"GetFactory", reinterpret_cast<void*>(&WidgetGetFactory)},
                                             {"GetObjectCount", reinterpret_cast<void*>(&WidgetGetObjectCount)}});
    // The file has to exist as well as the module registration; a path with no file fails with
    // FW_E_PATH_NOT_FOUND.
    ASSERT_TRUE(CPlatformRootScope::WriteFile(kWidgetPath));
    loader = GetTrustedObjectLoader();
    ASSERT_TRUE(loader);
  }
  void TearDown() override {
    // The fixture's own reference goes first, then the reset lets go of modules kept loaded. The
    // count is checked while the module is still registered.
    loader.Reset();
    ResetTrustedObjectLoader();
    EXPECT_EQ(GetComponentModuleLoadCount(u"kxWidget.dll"), 0u);
    UnregisterComponentModule(u"kxWidget.dll");
    ResetTrustVerifier();
    // One test switches the loader off; without this the next SetUp would get none.
    SetTrustedObjectLoaderAvailable(true);
  }

  // The default flags include verification, which the refusal cases depend on; a test that wants
  // none passes its own.
  HRESULT Create(const char16_t* path, CComPtr<IFrameworkString>& out, DWORD flags = 3) {
    return loader->CreateObject(path, kWidgetClass, IFrameworkString::iid, flags, out.Out());
  }

  // Declared before the loader so that it is destroyed after it.
  CPlatformRootScope root;
  CComPtr<ITrustedObjectLoader> loader;
};

TEST_F(TrustedObjectLoaderTest, CreatesTheObjectOfAVerifiedFileAndOwnsIt) {
  CComPtr<IFrameworkString> widget;
  ASSERT_EQ(Create(kWidgetPath, widget), FW_S_OK);
  EXPECT_EQ(std::u16string(widget->GetText()), u"widget");
  // Taken before the second creation, so the single check belongs to the first.
  const auto checks = TrustVerifierChecks();
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].path, kWidgetPath);
  EXPECT_EQ(checks[0].checks, 3u);
  // One object can have a different pointer for each interface, so the loader is queried for
  // IObjectOwner before comparing.
  EXPECT_EQ(g_lastOwner, QueryAs<IObjectOwner>(loader.Get()).Get());
  // Kept loaded for the objects it made, once per path.
  ASSERT_EQ(Create(kWidgetPath, widget), FW_S_OK);
  EXPECT_EQ(GetComponentModuleLoadCount(u"kxWidget.dll"), 1u);
}

TEST_F(TrustedObjectLoaderTest, RefusesWhatTheVerifierRejectsOrCannotCheck) {
  struct Case {
    const char* what;
    TrustVerifierScript script;
    HRESULT expected;
  };
  TrustVerifierScript rejected;
  // The key is a bare upper-case name while the loader is given a full mixed-case path, so the
  // match must ignore both directory and case.
  rejected.verdicts[u"KXWIDGET.DLL"] = TRUST_VERDICT_REJECTED;
  TrustVerifierScript declines;
  declines.stateAnswer = 0;
  TrustVerifierScript cannotEnable;
  cannotEnable.enableResult = FW_E_FAIL;
  // A rejecting verdict and a verifier that gives no verdict are told apart by their results: bad
  // format against access denied.
  const Case cases[] = {
      {"rejected by file name", rejected, FW_E_BAD_FORMAT},
      {"verifier declines", declines, FW_E_ACCESSDENIED},
      {"verifier cannot be enabled", cannotEnable, FW_E_ACCESSDENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetTrustVerifierScript(c.script);
    CComPtr<IFrameworkString> widget;
    EXPECT_EQ(Create(kWidgetPath, widget), c.expected);
    EXPECT_FALSE(widget);
    EXPECT_EQ(GetComponentModuleLoadCount(u"kxWidget.dll"), 0u);  // never loaded
  }
  // Without the verify flag the core library loads what it is given.
  CComPtr<IFrameworkString> widget;
  // The script that makes enabling fail is still installed, so success here shows the verifier was
  // not needed.
  EXPECT_EQ(Create(kWidgetPath, widget, TRUSTED_LOAD_KEEP_LOADED), FW_S_OK);
}

TEST_F(TrustedObjectLoaderTest, MissingFilesEntryPointsAndArgumentsFailClearly) {
  CComPtr<IFrameworkString> widget;
  EXPECT_EQ(Create(u"C:\\Program Files\\Quorvane\\Framework\\absent.dll", widget), FW_E_PATH_NOT_FOUND);
  EXPECT_EQ(Create(nullptr, widget), FW_E_INVALIDARG);
  // Called directly because Create always supplies an output pointer.
  EXPECT_EQ(loader->CreateObject(kWidgetPath, kWidgetClass, IFrameworkString::iid, 3, nullptr), FW_E_INVALIDARG);
  EXPECT_EQ(loader->CreateObject(kWidgetPath, GUID_NULL, IFrameworkString::iid, 3, widget.Out()), FW_E_INVALIDARG);
  // Registering the name again leaves the module without GetFactory. The creation must then fail
  // and leave no load behind, even though the default flags are used.
  RegisterComponentModule(u"kxWidget.dll", {{"GetObjectCount", reinterpret_cast<void*>(&WidgetGetObjectCount)}});
  EXPECT_EQ(Create(kWidgetPath, widget), FW_E_PROC_NOT_FOUND);
  EXPECT_EQ(GetComponentModuleLoadCount(u"kxWidget.dll"), 0u);
  SetTrustedObjectLoaderAvailable(false);
  EXPECT_FALSE(GetTrustedObjectLoader());
}

TEST_F(TrustedObjectLoaderTest, CountsTheModuleLocksOfItsObjects) {
  CComPtr<IObjectOwner> owner = QueryAs<IObjectOwner>(loader.Get());
  ASSERT_TRUE(owner);
  // Measured against a starting value, so locks already held do not matter.
  const int32_t before = TrustedObjectLoaderModuleLocks();
  owner->LockModule(nullptr);
  EXPECT_EQ(TrustedObjectLoaderModuleLocks(), before + 1);
  owner->UnlockModule(nullptr);
  EXPECT_EQ(TrustedObjectLoaderModuleLocks(), before);
}

TEST(TrustVerifierTest, TheComponentAnswersAsScripted) {
  CPlatformRootScope root;
  ResetTrustVerifier();
  RegisterTrustVerifierModule();
  ASSERT_TRUE(CPlatformRootScope::WriteFile(u"C:\\fw\\kxVrTrst.dll"));
  HMODULE module = LoadLibraryExW(u"C:\\fw\\kxVrTrst.dll", nullptr, 0);
  ASSERT_NE(module, nullptr);
  auto getFactory = reinterpret_cast<GetFactoryFn>(GetProcAddress(module, "GetFactory"));
  auto getCount = reinterpret_cast<GetObjectCountFn>(GetProcAddress(module, "GetObjectCount"));
  ASSERT_TRUE(getFactory && getCount);
  CComPtr<IComponentFactory> factory;
  EXPECT_EQ(getFactory(&GUID_NULL, factory.Put()), FW_E_INVALIDARG);
  ASSERT_EQ(getFactory(&CLSID_TrustVerifier, factory.Put()), FW_S_OK);
  CComPtr<ITrustVerifier> verifier;
  ASSERT_EQ(factory->CreateObject(ITrustVerifier::iid, verifier.Out()), FW_S_OK);
  // Only the verifier is counted: the factory is still held here, and also when the count is
  // expected to be 0 below.
  EXPECT_EQ(getCount(), 1);
  CComPtr<ITrustVerifierControl> control = QueryAs<ITrustVerifierControl>(verifier.Get());
  ASSERT_TRUE(control);
  EXPECT_EQ(control->QueryState(1), 1u);
  EXPECT_EQ(verifier->Enable(1), FW_S_OK);
  TrustVerifierScript script;
  script.verdicts[u"C:\\fw\\bad.dll"] = TRUST_VERDICT_REJECTED;
  // Applies to files with no verdict of their own: good.dll gets 5, while bad.dll matches its
  // full-path entry despite the different case.
  script.defaultVerdict = 5;
  SetTrustVerifierScript(script);
  EXPECT_EQ(control->CheckFile(u"c:\\FW\\BAD.dll", 3), TRUST_VERDICT_REJECTED);
  EXPECT_EQ(control->CheckFile(u"C:\\fw\\good.dll", 3), 5u);
  // Both pointers refer to the one verifier object, so both must be released before the count can
  // drop to 0.
  control.Reset();
  verifier.Reset();
  EXPECT_EQ(getCount(), 0);
  FreeLibrary(module);
  ResetTrustVerifier();
}

}  // namespace
