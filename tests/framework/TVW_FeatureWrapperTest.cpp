/*
 * Checks that a CTVW_FeatureWrapper bound to a published account feature hands out its properties,
 * loads them again only after the feature's version grew, and fails once the binding or the
 * feature is gone. The fixture registers the feature source and publishes one feature; the tests
 * change it through SetLevel and read it back through Level. AccountFeaturePropertyReads tells a
 * reload from an answer the wrapper already held.
 */
#include <gtest/gtest.h>

#include "framework/TVW_FeatureWrapper.h"
#include "platform/corelib/ObjectFactory.h"

namespace {

constexpr GUID kFeature = MakeGuid("4B2D9C61-7E0A-4F3B-9D12-5C8E6A7B1F30");

class FeatureWrapperTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterFeatureSourceComponent();
    PublishAccountFeature(kFeature, u"Conversion");
  }
  // The factory switch is not part of the fixture object, so it is turned back on here for the
  // next test. Tests that unregister the component themselves reach the unregister call a second
  // time.
  void TearDown() override {
    SetObjectFactoryAvailable(true);
    ResetFeatureSource();
    UnregisterFeatureSourceComponent();
  }
  // With newVersion false the stored value changes but the version stays, which is how a test
  // makes a change that the wrapper cannot notice.
  static void SetLevel(DWORD level, bool newVersion) {
    ChangeAccountFeature(kFeature, [level](IPropertyCollection* p) { p->SetDword(1, level); }, newVersion);
  }
  // Gives nullopt both when the wrapper refuses the read and when property 1 is no DWORD, so a
  // comparison with a number fails in either case.
  static std::optional<DWORD> Level(CTVW_FeatureWrapper& wrapper) {
    CComPtr<IPropertyCollection> properties;
    DWORD level = 0;
    if (wrapper.GetProperties(properties.Put()) != S_OK || !properties->GetDword(1, &level)) return std::nullopt;
    return level;
  }
};

TEST_F(FeatureWrapperTest, AFeatureIsReloadedBeforeAReadOnlyWhenItsVersionGrew) {
  SetLevel(1, false);
  CTVW_FeatureWrapper wrapper;
  ASSERT_EQ(wrapper.Initialize(kFeature), S_OK);
  EXPECT_TRUE(wrapper.IsBound());
  // Initialize itself does the first load; the reads below start from a count of 1.
  EXPECT_EQ(AccountFeaturePropertyReads(kFeature), 1u);
  EXPECT_EQ(Level(wrapper), 1u);
  EXPECT_EQ(AccountFeaturePropertyReads(kFeature), 1u);  // unchanged version: nothing reloaded

  SetLevel(2, false);  // changed without a new version: the wrapper keeps what it loaded
  EXPECT_EQ(Level(wrapper), 1u);
  EXPECT_EQ(AccountFeaturePropertyReads(kFeature), 1u);

  SetLevel(3, true);
  EXPECT_EQ(Level(wrapper), 3u);
  EXPECT_EQ(AccountFeaturePropertyReads(kFeature), 2u);
  EXPECT_EQ(Level(wrapper), 3u);
  EXPECT_EQ(AccountFeaturePropertyReads(kFeature), 2u);
  wrapper.Uninitialize();
  EXPECT_FALSE(wrapper.IsBound());
  // Unbound from here on: a valid out pointer gets E_POINTER just as a null one does.
  CComPtr<IPropertyCollection> properties;
  EXPECT_EQ(wrapper.GetProperties(properties.Put()), E_POINTER);
  EXPECT_EQ(wrapper.GetProperties(nullptr), E_POINTER);
}

TEST_F(FeatureWrapperTest, ASecondInitializeBindsTheNewFeatureAndAFailedOneLeavesItUnbound) {
  const GUID other = MakeGuid("9A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
  PublishAccountFeature(other, u"Other");
  ChangeAccountFeature(other, [](IPropertyCollection* p) { p->SetDword(1, 42); }, true);
  CTVW_FeatureWrapper wrapper;
  ASSERT_EQ(wrapper.Initialize(kFeature), S_OK);
  ASSERT_EQ(wrapper.Initialize(other), S_OK);
  EXPECT_EQ(Level(wrapper), 42u);

  EXPECT_TRUE(FAILED(wrapper.Initialize(MakeGuid("00000000-0000-0000-0000-0000000000AB"))));
  EXPECT_FALSE(wrapper.IsBound());  // the old feature went first
  wrapper.Uninitialize();
}

TEST_F(FeatureWrapperTest, ExecuteRunsTheActionWithCodeOneAndNeedsABinding) {
  CTVW_FeatureWrapper wrapper;
  EXPECT_EQ(wrapper.Execute(), E_POINTER);
  ASSERT_EQ(wrapper.Initialize(kFeature), S_OK);
  EXPECT_EQ(wrapper.Execute(), S_OK);
  EXPECT_EQ(AccountFeatureActions(kFeature), (std::vector<DWORD>{1}));
  // The wrapper stays bound while its feature disappears, so these failures come from the feature
  // and not from a missing binding.
  WithdrawAccountFeature(kFeature);
  EXPECT_TRUE(FAILED(wrapper.Execute()));
  CComPtr<IPropertyCollection> properties;
  EXPECT_TRUE(FAILED(wrapper.GetProperties(properties.Put())));
  wrapper.Uninitialize();
}

TEST_F(FeatureWrapperTest, WithoutFactoryOrSourceInitializeFails) {
  CTVW_FeatureWrapper wrapper;
  SetObjectFactoryAvailable(false);
  EXPECT_EQ(wrapper.Initialize(kFeature), E_OUTOFMEMORY);
  SetObjectFactoryAvailable(true);
  UnregisterFeatureSourceComponent();
  EXPECT_TRUE(FAILED(wrapper.Initialize(kFeature)));
  EXPECT_FALSE(wrapper.IsBound());
}

TEST_F(FeatureWrapperTest, TheAccountFlagIsPropertySevenOfItsFeatureAndFalseWhenItCannotBeRead) {
  EXPECT_FALSE(CTVW_FeatureWrapper::GetAccountFeatureFlag());  // no such feature
  PublishAccountFeature(ACCOUNT_FEATURE_INTRO_FLAG, u"Intro");
  EXPECT_FALSE(CTVW_FeatureWrapper::GetAccountFeatureFlag());  // no property 7
  ChangeAccountFeature(ACCOUNT_FEATURE_INTRO_FLAG, [](IPropertyCollection* p) { p->SetDword(7, 1); }, true);
  EXPECT_FALSE(CTVW_FeatureWrapper::GetAccountFeatureFlag());  // not a boolean
  ChangeAccountFeature(ACCOUNT_FEATURE_INTRO_FLAG, [](IPropertyCollection* p) { p->SetBool(7, true); }, true);
  EXPECT_TRUE(CTVW_FeatureWrapper::GetAccountFeatureFlag());
  ChangeAccountFeature(ACCOUNT_FEATURE_INTRO_FLAG, [](IPropertyCollection* p) { p->SetBool(7, false); }, true);
  EXPECT_FALSE(CTVW_FeatureWrapper::GetAccountFeatureFlag());

  // The flag is set back to true first; otherwise the false below could be the stored value and
  // not the answer for a missing source.
  ChangeAccountFeature(ACCOUNT_FEATURE_INTRO_FLAG, [](IPropertyCollection* p) { p->SetBool(7, true); }, true);
  UnregisterFeatureSourceComponent();
  EXPECT_FALSE(CTVW_FeatureWrapper::GetAccountFeatureFlag());  // no source
}

}  // namespace
