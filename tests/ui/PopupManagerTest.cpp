#include <gtest/gtest.h>

#include "tests/fixtures/PluginTabEnvironment.h"

namespace {

class PopupManagerTest : public testing::Test {
 protected:
  void Start(bool rightToLeft = false) {
    env = std::make_unique<CPluginTabEnvironment>();
    ASSERT_EQ(env->OpenTab(1), S_OK);
    env->Tab(1).SetRightToLeftLayout(rightToLeft);
    instance = env->Instance(1);
    env->Pump();
  }
  void TearDown() override {
    instance.Reset();
    env.reset();
  }
  CPopupManager& Popups() { return instance->PopupManager(); }
  const std::vector<CComPtr<CHtmlPopupWindowStandIn>>& Windows() { return env->Tab(1).PopupFactory().Windows(); }

  std::unique_ptr<CPluginTabEnvironment> env;
  CComPtr<CKivoraPluginInstance> instance;
};

TEST_F(PopupManagerTest, TheIntroPopupShowsAtTheButtonsTopEdgeAndANewOneReplacesIt) {
  Start();
  EXPECT_EQ(Popups().InstanceId(), 1u);
  ASSERT_EQ(Popups().OpenIntroPopup(), S_OK);
  ASSERT_EQ(Windows().size(), 1u);
  const auto& window = Windows()[0];
  EXPECT_EQ(window->Page(), u"res://kvdPopupKivoraIntro.html");
  EXPECT_EQ(window->Animation(), 10u);
  EXPECT_EQ(window->Alignment(), 2u);
  // The button has no rectangle of its own: the site window's top edge, one pixel high.
  EXPECT_EQ(window->Anchor(), (RECT{100, 80, 1300, 81}));
  EXPECT_EQ(window->ActivateCount(), 1u);
  EXPECT_EQ(env->Tab(1).Toolbar().Element(u"idKivoraButton")->Attribute(u"Locked"), u"yes");
  ASSERT_EQ(Popups().OpenIntroPopup(), S_OK);
  EXPECT_EQ(Windows()[0]->CloseCount(), 1u);
  EXPECT_FALSE(Windows()[0]->Shown());
  EXPECT_TRUE(Windows()[1]->Shown());
}

TEST_F(PopupManagerTest, ARightToLeftSiteWidensTheAnchorAndTurnsTheMainPopupsAlignment) {
  Start(true);
  env->Tab(1).Toolbar().Element(u"idKivoraButton")->SetRectForTest({900, 10, 930, 40});
  ASSERT_EQ(Popups().OpenMainPopup(), S_OK);
  ASSERT_EQ(Windows().size(), 1u);
  EXPECT_EQ(Windows()[0]->Page(), u"res://kvdPopupKivoraMain.html");
  EXPECT_EQ(Windows()[0]->Alignment(), 3u);
  EXPECT_EQ(Windows()[0]->Anchor(), (RECT{900, 10, 947, 40}));
}

TEST_F(PopupManagerTest, WithoutAButtonTheAnchorIsTheSiteWindowsTopEdge) {
  Start();
  env->Tab(1).Toolbar().RemoveElement(u"idKivoraButton");
  ASSERT_EQ(Popups().OpenMainPopup(), S_OK);
  EXPECT_EQ(Windows()[0]->Anchor(), (RECT{100, 80, 1300, 81}));
  EXPECT_EQ(Windows()[0]->Alignment(), 1u);
}

TEST_F(PopupManagerTest, TheFillAssistantOpensAtTheTabAndASecondOpenShowsNothingNew) {
  Start();
  EXPECT_EQ(Popups().OpenFillAssistant(false, true), S_OK);
  EXPECT_TRUE(Windows().empty());
  ASSERT_EQ(Popups().OpenFillAssistant(true, false), S_OK);
  ASSERT_EQ(Windows().size(), 1u);
  EXPECT_EQ(Windows()[0]->Animation(), 8u);
  EXPECT_EQ(Windows()[0]->InstanceId(), 1u);
  EXPECT_EQ(Windows()[0]->Alignment(), 3u);
  EXPECT_EQ(Windows()[0]->Anchor(), (RECT{100, 80, 1300, 880}));
  EXPECT_TRUE(Popups().fillAssistantOffered);
  ASSERT_EQ(Popups().OpenFillAssistant(true, false), S_OK);
  EXPECT_EQ(Windows().size(), 1u);
  EXPECT_EQ(Windows()[0]->CloseCount(), 0u);
}

TEST_F(PopupManagerTest, TheUsersSettingCanForbidTheFillAssistantAfterAFailedFill) {
  Start();
  SaveSettingsValue(env->Manager(), (u"Dynamic\\KPX\\Settings\\Toolbar\\" + env->userSid).c_str(),
                    [](ISettingsKey* k) { return k->SetDword(u"ShowPopupAssistantOnFillError", 0); });
  EXPECT_EQ(Popups().OpenFillAssistant(true, true), S_OK);
  EXPECT_TRUE(Windows().empty());
  bool show = true;
  EXPECT_EQ(Popups().ReadShowOnFillErrorSetting(&show), S_OK);
  EXPECT_FALSE(show);
  EXPECT_EQ(Popups().OpenFillAssistant(true, false), S_OK);  // asked for directly: shown
  EXPECT_EQ(Windows().size(), 1u);
}

TEST_F(PopupManagerTest, CloseAllLeavesTheIntroAndATopLevelNavigationClosesAndClearsTheFlags) {
  Start();
  ASSERT_EQ(Popups().OpenIntroPopup(), S_OK);
  ASSERT_EQ(Popups().OpenFillAssistant(true, false), S_OK);
  Popups().loginListClosedWithBar = true;
  env->Navigate(u"https://www.example.com/");
  EXPECT_FALSE(Popups().FillAssistantPopup()->IsVisible());
  EXPECT_TRUE(Popups().IntroPopup()->IsVisible());
  EXPECT_FALSE(Popups().fillAssistantOffered);
  EXPECT_FALSE(Popups().loginListClosedWithBar);
}

TEST_F(PopupManagerTest, ATeardownClosesEveryPopupAndLetsTheOwnerGo) {
  Start();
  ASSERT_EQ(Popups().OpenIntroPopup(), S_OK);
  ASSERT_EQ(Popups().OpenFillAssistant(true, false), S_OK);
  CComPtr<CHtmlPopupWindowStandIn> intro = Windows()[0];
  env->module->DestroyInstance(1);
  EXPECT_FALSE(intro->Shown());
  EXPECT_FALSE(Popups().HasOwner());
  EXPECT_EQ(Popups().IntroPopup(), nullptr);
  EXPECT_EQ(env->Tab(1).Toolbar().Element(u"idKivoraButton")->Attribute(u"Locked"), u"no");
}

TEST_F(PopupManagerTest, OpeningFailsCleanlyWithoutOwnerOrFactory) {
  Start();
  env->Tab(1).WithdrawObject(IHtmlPopupFactory::iid);
  EXPECT_EQ(Popups().OpenIntroPopup(), E_INVALIDARG);
  EXPECT_EQ(Popups().OpenFillAssistant(true, false), E_FAIL);
  CPopupManager alone;
  EXPECT_EQ(alone.SetOwner(nullptr), E_INVALIDARG);
  EXPECT_EQ(alone.OpenFillAssistant(true, false), E_FAIL);
  EXPECT_EQ(alone.OpenMainPopup(), E_FAIL);
  ITabContext* none = nullptr;
  EXPECT_EQ(alone.GetInstance(&none), E_FAIL);
}

}  // namespace
