/*
 * Exercises a tab's popup manager: where popups are anchored, when a new one replaces an old one,
 * and what closes them. Each test calls Start, which opens tab 1 and keeps its instance; where the
 * fill assistant has to appear, StartVault follows. Opens go through the instance's manager, and
 * results are read from the windows the tab's factory has recorded, from the Locked attribute of
 * the anchoring element, and from the manager's slots and flags. Closed windows stay in the
 * factory's list, so index 0 is still the first popup after a second one opens.
 */
#include <gtest/gtest.h>

#include "tests/fixtures/FillAssistantVault.h"
#include "tests/fixtures/PluginTabEnvironment.h"

namespace {

// Start has to run before Popups or Windows is used, because both go straight through pointers
// that are null until then.
class PopupManagerTest : public testing::Test {
 protected:
  void Start(bool rightToLeft = false) {
    env = std::make_unique<CPluginTabEnvironment>();
    ASSERT_EQ(env->OpenTab(1), S_OK);
    env->Tab(1).SetRightToLeftLayout(rightToLeft);
    instance = env->Instance(1);
    env->Pump();
  }
  // The fill assistant shows only over a vault with something to fill.
  void StartVault() { vault = std::make_unique<CFillAssistantVault>(); }
  // The order differs from what the members' destructors would give: they would run instance,
  // vault, env, while here the environment goes before the vault. The instance is let go first, so
  // it does not outlive the environment it came from.
  void TearDown() override {
    instance.Reset();
    env.reset();
    vault.reset();
  }
  CPopupManager& Popups() { return instance->PopupManager(); }
  const std::vector<CComPtr<CHtmlPopupWindowStandIn>>& Windows() { return env->Tab(1).PopupFactory().Windows(); }

  std::unique_ptr<CPluginTabEnvironment> env;
  std::unique_ptr<CFillAssistantVault> vault;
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
  // This open adds to the factory's vector, which can invalidate the reference held above, so the
  // checks below index the list again.
  ASSERT_EQ(Popups().OpenIntroPopup(), S_OK);
  EXPECT_EQ(Windows()[0]->CloseCount(), 1u);
  EXPECT_FALSE(Windows()[0]->Shown());
  EXPECT_TRUE(Windows()[1]->Shown());
}

TEST_F(PopupManagerTest, ARightToLeftSiteWidensTheAnchorAndTurnsTheMainPopupsAlignment) {
  Start(true);
  // The button now has a rectangle, so it is the anchor instead of the site window. Right-to-left
  // adds 17 pixels at the right edge, 930 becoming 947, and leaves the other three edges alone.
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
  StartVault();
  // S_OK does not mean that a popup was made: with the first argument false the call succeeds and
  // shows nothing.
  EXPECT_EQ(Popups().OpenFillAssistant(false, true), S_OK);
  EXPECT_TRUE(Windows().empty());
  ASSERT_EQ(Popups().OpenFillAssistant(true, false), S_OK);
  ASSERT_EQ(Windows().size(), 1u);
  EXPECT_EQ(Windows()[0]->Animation(), 8u);
  EXPECT_EQ(Windows()[0]->InstanceId(), 1u);
  EXPECT_EQ(Windows()[0]->Alignment(), 3u);
  // The assistant is anchored to the whole site window, 80 down to 880, not to a one-pixel strip
  // at its top.
  EXPECT_EQ(Windows()[0]->Anchor(), (RECT{100, 80, 1300, 880}));
  EXPECT_TRUE(Popups().fillAssistantOffered);
  // Unlike the intro, an open assistant is kept: the repeated call succeeds but neither closes its
  // window nor makes another.
  ASSERT_EQ(Popups().OpenFillAssistant(true, false), S_OK);
  EXPECT_EQ(Windows().size(), 1u);
  EXPECT_EQ(Windows()[0]->CloseCount(), 0u);
}

TEST_F(PopupManagerTest, TheUsersSettingCanForbidTheFillAssistantAfterAFailedFill) {
  Start();
  StartVault();
  SaveSettingsValue(env->Manager(), (u"Dynamic\\KPX\\Settings\\Toolbar\\" + env->userSid).c_str(),
                    [](ISettingsKey* k) { return k->SetDword(u"ShowPopupAssistantOnFillError", 0); });
  // The second argument marks an open that follows a failed fill, the case this setting governs.
  // With it false, the assistant is shown despite the stored 0.
  EXPECT_EQ(Popups().OpenFillAssistant(true, true), S_OK);
  EXPECT_TRUE(Windows().empty());
  // Starts as true, so the false checked below can only have come from the read.
  bool show = true;
  EXPECT_EQ(Popups().ReadShowOnFillErrorSetting(&show), S_OK);
  EXPECT_FALSE(show);
  EXPECT_EQ(Popups().OpenFillAssistant(true, false), S_OK);  // asked for directly: shown
  EXPECT_EQ(Windows().size(), 1u);
}

TEST_F(PopupManagerTest, CloseAllLeavesTheIntroAndATopLevelNavigationClosesAndClearsTheFlags) {
  Start();
  StartVault();
  ASSERT_EQ(Popups().OpenIntroPopup(), S_OK);
  ASSERT_EQ(Popups().OpenFillAssistant(true, false), S_OK);
  // Set by hand, since no login list is opened here. Both flags have to be true before the
  // navigation, or finding them false afterwards would prove nothing.
  Popups().loginListClosedWithBar = true;
  env->Navigate(u"https://www.example.com/");
  EXPECT_FALSE(Popups().FillAssistantPopup()->IsVisible());
  EXPECT_TRUE(Popups().IntroPopup()->IsVisible());
  EXPECT_FALSE(Popups().fillAssistantOffered);
  EXPECT_FALSE(Popups().loginListClosedWithBar);
}

TEST_F(PopupManagerTest, ATeardownClosesEveryPopupAndLetsTheOwnerGo) {
  Start();
  StartVault();
  ASSERT_EQ(Popups().OpenIntroPopup(), S_OK);
  ASSERT_EQ(Popups().OpenFillAssistant(true, false), S_OK);
  CComPtr<CHtmlPopupWindowStandIn> intro = Windows()[0];
  // The fixture's own reference keeps the instance object alive past this call, so its manager can
  // still be questioned.
  env->module->DestroyInstance(1);
  EXPECT_FALSE(intro->Shown());
  EXPECT_FALSE(Popups().HasOwner());
  // Teardown goes further than CloseAllPopups, which leaves a closed popup in its slot: here the
  // slot is emptied.
  EXPECT_EQ(Popups().IntroPopup(), nullptr);
  EXPECT_EQ(env->Tab(1).Toolbar().Element(u"idKivoraButton")->Attribute(u"Locked"), u"no");
}

TEST_F(PopupManagerTest, AnEmptyVaultShowsNoFillAssistant) {
  Start();
  // StartVault was not called, so there is nothing to fill. That counts as a failure, whereas an
  // open held back by its argument or by the setting returns S_OK.
  EXPECT_EQ(Popups().OpenFillAssistant(true, false), E_FAIL);
  EXPECT_TRUE(Windows().empty());
  EXPECT_FALSE(Popups().fillAssistantOffered);
}

TEST_F(PopupManagerTest, OpeningFailsCleanlyWithoutOwnerOrFactory) {
  Start();
  env->Tab(1).WithdrawObject(IHtmlPopupFactory::iid);
  EXPECT_EQ(Popups().OpenIntroPopup(), E_INVALIDARG);
  EXPECT_EQ(Popups().OpenFillAssistant(true, false), E_FAIL);
  // SetOwner refuses null, so this manager stays without an owner, and the opens below have to
  // fail rather than follow a null pointer.
  CPopupManager alone;
  EXPECT_EQ(alone.SetOwner(nullptr), E_INVALIDARG);
  EXPECT_EQ(alone.OpenFillAssistant(true, false), E_FAIL);
  EXPECT_EQ(alone.OpenMainPopup(), E_FAIL);
  ITabContext* none = nullptr;
  EXPECT_EQ(alone.GetInstance(&none), E_FAIL);
}

TEST_F(PopupManagerTest, TheMainPopupIsLeftAloneWhileItLoadsAndCloseAllThenClosesNothing) {
  Start();
  ASSERT_EQ(Popups().OpenMainPopup(), S_OK);
  CComPtr<CPopupKivoraMain> main = Popups().MainPopup();
  main->SetLoading(true);
  EXPECT_EQ(Popups().OpenMainPopup(), S_OK);
  EXPECT_EQ(Windows().size(), 1u);  // nothing made
  EXPECT_EQ(Popups().MainPopup(), main.Get());
  EXPECT_EQ(Windows()[0]->CloseCount(), 0u);

  CComPtr<CToolbarElement> bar = MakeHostObject<CToolbarElement>(u"SaveBarButton");
  bar->SetRectForTest({400, 900, 480, 920});
  CVaultRecord login;
  ASSERT_EQ(Popups().OpenSaveLoginPopup(login, bar), S_OK);
  // One loading main popup stops the whole sweep: the save-login popup stays open too, although
  // the call returns S_OK.
  EXPECT_EQ(Popups().CloseAllPopups(true), S_OK);
  EXPECT_TRUE(Popups().SaveLoginPopup()->IsVisible());
  EXPECT_TRUE(main->IsVisible());

  main->SetLoading(false);
  EXPECT_EQ(Popups().CloseAllPopups(true), S_OK);
  EXPECT_FALSE(Popups().SaveLoginPopup()->IsVisible());
  EXPECT_FALSE(main->IsVisible());
  EXPECT_EQ(Popups().MainPopup(), main.Get());  // closed popups stay in their slots
  EXPECT_EQ(bar->Attribute(u"Locked"), u"no");
  // Not loading any more: a new main popup replaces the old one.
  ASSERT_EQ(Popups().OpenMainPopup(), S_OK);
  EXPECT_NE(Popups().MainPopup(), main.Get());
}

TEST_F(PopupManagerTest, TheSaveLoginPopupOpensAtTheBarsElementWithTheLogin) {
  Start();
  CComPtr<CToolbarElement> bar = MakeHostObject<CToolbarElement>(u"SaveBarButton");
  bar->SetRectForTest({400, 900, 480, 920});
  CVaultRecord login;
  CComPtr<IPropertyCollection> fields = CreatePropertyCollection();
  login.SetCollection(fields);
  // Without an element there is nothing to anchor to or lock. The refusal makes no window, which
  // the count of one after the next open confirms.
  EXPECT_EQ(Popups().OpenSaveLoginPopup(login, nullptr), E_INVALIDARG);
  ASSERT_EQ(Popups().OpenSaveLoginPopup(login, bar), S_OK);
  ASSERT_EQ(Windows().size(), 1u);
  const auto& window = Windows()[0];
  EXPECT_EQ(window->Page(), u"res://kvdPopupSaveLogin.html");
  EXPECT_EQ(window->Alignment(), 3u);
  EXPECT_EQ(window->Animation(), 2u);
  EXPECT_EQ(window->InstanceId(), 0u);
  EXPECT_EQ(window->Anchor(), (RECT{400, 900, 480, 920}));
  EXPECT_EQ(window->ActivateCount(), 1u);
  EXPECT_EQ(bar->Attribute(u"Locked"), u"yes");
  EXPECT_EQ(Popups().SaveLoginPopup()->LoginRecord().GetCollection(), fields.Get());  // shared, not copied

  // An element without a rectangle of its own: the site window's top edge.
  CComPtr<CToolbarElement> unplaced = MakeHostObject<CToolbarElement>(u"Other");
  ASSERT_EQ(Popups().OpenSaveLoginPopup(login, unplaced), S_OK);
  EXPECT_EQ(Windows()[0]->CloseCount(), 1u);  // the previous one closed first
  EXPECT_EQ(Windows()[1]->Anchor(), (RECT{100, 80, 1300, 81}));
}

TEST_F(PopupManagerTest, TheLoginListOpensWithTheInstanceIdAndLocksItsButton) {
  Start();
  CComPtr<CToolbarElement> button = MakeHostObject<CToolbarElement>(u"LoginsButton");
  button->SetRectForTest({50, 900, 90, 920});
  EXPECT_EQ(Popups().OpenLoginListMenu(nullptr), E_INVALIDARG);
  ASSERT_EQ(Popups().OpenLoginListMenu(button), S_OK);
  ASSERT_EQ(Windows().size(), 1u);
  EXPECT_EQ(Windows()[0]->Page(), u"res://kvdPopupLoginListMenu.html");
  EXPECT_EQ(Windows()[0]->Alignment(), 3u);
  EXPECT_EQ(Windows()[0]->Animation(), 9u);
  EXPECT_EQ(Windows()[0]->InstanceId(), 1u);
  EXPECT_EQ(Windows()[0]->ActivateCount(), 1u);
  EXPECT_EQ(button->Attribute(u"Locked"), u"yes");
  // CloseAllPopups leaves the login list open.
  Popups().CloseAllPopups(false);
  EXPECT_TRUE(Popups().LoginListPopup()->IsVisible());

  // A window the factory cannot make: the failure comes back, the new popup stays unshown.
  env->Tab(1).PopupFactory().SetCreationFails(true);
  // The old list is closed even though its successor cannot be made, so a failed open leaves no
  // login list on screen.
  EXPECT_EQ(Popups().OpenLoginListMenu(button), E_OUTOFMEMORY);
  EXPECT_FALSE(Popups().LoginListPopup()->HasWindow());
  EXPECT_EQ(Popups().LoginListPopup()->Activate(), E_UNEXPECTED);
  EXPECT_EQ(button->Attribute(u"Locked"), u"no");  // the old list closed
}

TEST_F(PopupManagerTest, WithoutASiteWindowRectangleTheMainPopupAnchorsAtTheOrigin) {
  Start();
  env->Tab(1).Toolbar().RemoveElement(u"idKivoraButton");
  env->Tab(1).SetWindows(nullptr, nullptr);
  ASSERT_EQ(Popups().OpenMainPopup(), S_OK);
  // With no window to measure, the anchor starts at 0, 0 and is still one pixel wide and high, and
  // the popup opens.
  EXPECT_EQ(Windows()[0]->Anchor(), (RECT{0, 0, 1, 1}));
  // A site of kind 3 with the anchor at the screen origin is refused.
  env->Tab(1).SetSiteKind(3);
  // The anchor is the same as in the open that succeeded above; the site kind alone makes the
  // difference.
  EXPECT_EQ(Popups().OpenMainPopup(), E_FAIL);
}

}  // namespace
