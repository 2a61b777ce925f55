/*
 * Drives one tab's info bar through offers, deferrals, swaps and hides, and checks which bar is
 * shown, queued, refused or destroyed. Nothing happens by itself: a test offers a bar, then pumps
 * the environment's clock and message queue until the deferral has passed and the bar page has
 * loaded and rendered. A weak pointer to a bar that was moved into the offer tells whether the
 * host still keeps it. The count of pending shows is a global that spans tabs, so some tests set
 * it by hand. The menu tests add a desktop, real windows and a fake menu model whose log outlives
 * the models it records.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/Menu.h"
#include "tests/fixtures/DesktopScope.h"
#include "tests/fixtures/PluginTabEnvironment.h"
#include "ui/BarMenuModel.h"
#include "ui/LoggingStatusBar.h"

namespace {

// A bar kind as the bar Parts define them: "FillForm" queues behind any other kind, the others
// replace; it counts what the host asks of it.
class CScriptedBar : public CInfoBarMode {
 public:
  // `sticky` matters after an act or a menu command: a bar made with false clears its own
  // stickiness there, and the host hides it afterwards.
  explicit CScriptedBar(std::u16string name, bool sticky = true) : name_(std::move(name)), staySticky_(sticky) {}
  const char16_t* GetName() const override { return name_.c_str(); }
  // Called on the bar being offered, with the bar it would push out. "FillForm" against
  // "SaveLogin" answers BAR_QUEUE; against null or another "FillForm" it answers BAR_REPLACE_NOW.
  UINT CanReplace(const CInfoBarMode* other) const override {
    if (name_ != u"FillForm") return BAR_REPLACE_NOW;
    return !other || std::u16string_view(other->GetName()) == u"FillForm" ? BAR_REPLACE_NOW : BAR_QUEUE;
  }
  HRESULT Render(ITabContext*) override { return ++renders, S_OK; }
  // Keeps the `byUser` value of every call, so a test can check both how often the bar was
  // detached and whether the user closed it.
  HRESULT Detach(ITabContext*, BYTE byUser) override {
    detaches.push_back(byUser);
    return S_OK;
  }
  // Count labels match by prefix because the page numbers them: "LoginCountLabel_2" is a drop-down
  // too. An id unknown here falls through to the base, which is how the logo button gets its kind.
  UINT Classify(const char16_t* id) override {
    const std::u16string_view view(id);
    if (view == u"ActBtn") return BAR_ACT;
    if (view == u"MenuBtn") return BAR_MENU;
    if (view.starts_with(u"LoginCountLabel") || view.starts_with(u"CardCountLabel")) return BAR_DROP_DOWN;
    return CInfoBarMode::Classify(id);
  }
  // Its own drop-downs have one item; the logo menu is the base's.
  bool ShowMenu(const char16_t* id, ITabContext* tab, COwnerDrawMenu* menu) override {
    if (std::u16string_view(id) == u"KivoraLogoButton") return CInfoBarMode::ShowMenu(id, tab, menu);
    menu->AddItem(u"Own", 500, nullptr, nullptr);
    return true;
  }
  // The command is recorded before the base gets it, so the log holds it whatever the base
  // returns. Stickiness is cleared last, once the command has been handled.
  HRESULT OnMenuCommand(UINT cookie, UINT command, ITabContext* tab) override {
    menuCommands.push_back(command);
    CInfoBarMode::OnMenuCommand(cookie, command, tab);
    if (!staySticky_) SetSticky(false);
    return S_OK;
  }
  // Accepts 1 for opened and 2 for closed. Another value, such as 7, fails and leaves the
  // attribute untouched, which the caller reports as false.
  HRESULT SetLoginMenuState(UINT state) override {
    if (state != 1 && state != 2) return E_FAIL;
    SetAttribute(u"InfobarContainer", u"multiloginmenu", state == 1 ? u"opened" : u"closed");
    return S_OK;
  }
  HRESULT Act(const char16_t*, ITabContext*) override {
    ++acts;
    if (!staySticky_) SetSticky(false);
    return S_OK;
  }
  // With `polls` left at 0 the bar is not polled and `period` stays unwritten.
  bool NeedsPoll(UINT& period) override {
    if (!polls) return false;
    period = 300;
    return true;
  }
  // `polls` is the number of the call that asks to hide. With 3, calls one and two answer
  // BAR_POLL_AGAIN and the third BAR_POLL_HIDE.
  HRESULT Poll(UINT& result, ITabContext*) override {
    ++polled;
    result = polled < polls ? BAR_POLL_AGAIN : BAR_POLL_HIDE;
    return S_OK;
  }

  int renders = 0, acts = 0, polled = 0, polls = 0;
  std::vector<BYTE> detaches;
  std::vector<UINT> menuCommands;

 private:
  std::u16string name_;
  bool staySticky_;
};

// Owns the plugin environment and the references taken from tab 1. A test must call Start before
// it touches `infobar` or `band`.
class InfoBarImplTest : public testing::Test {
 protected:
  // Not SetUp, because the browser type has to be chosen per test before the environment is made.
  // A failed ASSERT here returns from Start alone, and the test body runs on.
  void Start(UINT browser = BROWSER_TYPE_IE) {
    env = std::make_unique<CPluginTabEnvironment>(PluginTabOptions{browser});
    ASSERT_EQ(env->OpenTab(1), S_OK);
    instance = env->Instance(1);
    ASSERT_EQ(instance->GetInfoBar(infobar.Put()), S_OK);
    env->Pump();
    // A plain pointer into the environment's tab: it dangles once `env` is reset, so it must not
    // be used after TearDown.
    band = &env->Tab(1).Infobar();
  }
  // The references go before the environment that made the tab and its instance, so no release
  // reaches into something already destroyed.
  void TearDown() override {
    infobar.Reset();
    instance.Reset();
    env.reset();
  }
  std::shared_ptr<CScriptedBar> Bar(const char16_t* name, bool sticky = true) {
    return std::make_shared<CScriptedBar>(name, sticky);
  }
  // Offers the bar deferred and lets the show, the page load and its rendering happen.
  void ShowNow(const std::shared_ptr<CScriptedBar>& bar) {
    // 100 ms is the full deferral. The second pump adds no time and lets the page load and render,
    // which follow the swap as queued work.
    ASSERT_EQ(infobar->ShowBar(bar, true), S_OK);
    env->Pump(100);
    env->Pump();
  }
  // Reads what the page shows, not what the host believes. The container element must exist, since
  // its pointer is used unchecked.
  std::u16string ShownType() { return band->Element(u"InfobarContainer")->Attribute(u"type"); }

  std::unique_ptr<CPluginTabEnvironment> env;
  CComPtr<CKivoraPluginInstance> instance;
  CComPtr<CKivoraInfoBarImpl> infobar;
  CInfobarHost* band = nullptr;
};

TEST_F(InfoBarImplTest, AnOfferedBarIsShownAfterItsDeferralAndRenderedWhenThePageIsReady) {
  Start();
  auto bar = Bar(u"SaveLogin");
  ASSERT_EQ(infobar->ShowBar(bar, true), S_OK);
  // An offer counts as pending from the call itself, and the bar's name is known before anything
  // is visible.
  EXPECT_EQ(g_barShowPending.load(), 1);
  EXPECT_EQ(infobar->PendingBarName(), u"SaveLogin");
  // 99 ms is one short of the deferral, so the next single millisecond is what triggers the show.
  // Together they pin the delay to exactly 100.
  env->Pump(99);
  EXPECT_FALSE(band->Visible());
  env->Pump(1);
  env->Pump();
  EXPECT_EQ(g_barShowPending.load(), 0);
  EXPECT_TRUE(band->Visible());
  EXPECT_EQ(ShownType(), u"SaveLogin");
  EXPECT_TRUE(infobar->IsAttached());
  EXPECT_EQ(bar->renders, 1);
  EXPECT_EQ(infobar->LastBarName(), u"SaveLogin");
  EXPECT_EQ(band->LoadedPages(), std::vector<std::u16string>{u"kvdInfobar.html"});
}

TEST_F(InfoBarImplTest, ANullBarClearsThePendingShow) {
  Start();
  // Set by hand, as though a show were on its way; the refused null offer has to bring it back to
  // 0.
  g_barShowPending = 1;
  EXPECT_EQ(infobar->ShowBar(nullptr, true), E_INVALIDARG);
  EXPECT_EQ(g_barShowPending.load(), 0);
}

TEST_F(InfoBarImplTest, OfTwoOffersWithinTheDeferralOnlyTheSecondShowsUnderTheFirstsName) {
  Start();
  auto first = Bar(u"SetupKivora");
  auto second = Bar(u"LoginToKivora");
  std::weak_ptr<CScriptedBar> firstAlive = first;
  // Moved in, so that the host holds the last reference. A copy kept here would stop the weak
  // pointer from ever expiring.
  infobar->ShowBar(std::move(first), true);
  env->Pump(50);
  infobar->ShowBar(second, true);
  EXPECT_TRUE(firstAlive.expired());  // the stopped show's bar is gone
  // The second offer replaces the bar but not the pending name: the name still reads "SetupKivora"
  // while "LoginToKivora" is the bar that will show.
  EXPECT_EQ(infobar->PendingBarName(), u"SetupKivora");
  env->Pump(100);
  env->Pump();
  EXPECT_EQ(ShownType(), u"LoginToKivora");
}

TEST_F(InfoBarImplTest, AFillFormOfferNeverDisplacesASaveBarOnItsWay) {
  Start();
  infobar->ShowBar(Bar(u"SaveLogin"), true);
  auto fill = Bar(u"FillForm");
  std::weak_ptr<CScriptedBar> fillAlive = fill;
  // A dropped offer still answers S_OK, so the result cannot tell the caller whether the bar was
  // taken. The expired weak pointer can.
  EXPECT_EQ(infobar->ShowBar(std::move(fill), true), S_OK);
  EXPECT_TRUE(fillAlive.expired());
  env->Pump(100);
  env->Pump();
  EXPECT_EQ(ShownType(), u"SaveLogin");
  // A fill-form offer while another fill-form show is pending goes ahead.
  infobar->HideBar(false, false);
  // With nothing showing, two fill-form offers in a row end with the later bar as the current one.
  // Both have the same name, so the check compares the pointers.
  infobar->ShowBar(Bar(u"FillForm"), true);
  auto later = Bar(u"FillForm");
  infobar->ShowBar(later, true);
  env->Pump(100);
  env->Pump();
  EXPECT_EQ(infobar->CurrentBar(), later);
}

TEST_F(InfoBarImplTest, OutsideChromeAFillFormBarWaitsForAVisibleSaveBarAndAnyPageEventDropsIt) {
  Start();
  auto save = Bar(u"SaveLogin");
  ShowNow(save);
  auto fill = Bar(u"FillForm");
  // The offer is accepted at first. Only when the 100 ms are up does the swap meet the visible
  // save bar, get BAR_QUEUE from CanReplace and put the fill-form bar aside.
  infobar->ShowBar(fill, true);
  env->Pump(100);
  EXPECT_EQ(infobar->QueuedBar(), fill);
  EXPECT_EQ(ShownType(), u"SaveLogin");
  band->CloseByUser();
  // The 1 is the `byUser` value, which shows that the close was passed on as the user's own.
  EXPECT_EQ(save->detaches, std::vector<BYTE>{1});
  // A queued bar follows 500 ms after the close: nothing at 499, the swap one millisecond later.
  env->Pump(499);
  EXPECT_FALSE(band->Visible());
  env->Pump(1);
  env->Pump();
  EXPECT_EQ(ShownType(), u"FillForm");

  // Queued again, then a page event drops it.
  auto save2 = Bar(u"SaveNewPassword");
  // "SaveNewPassword" pushes out the visible fill-form bar directly, because CanReplace answers
  // BAR_REPLACE_NOW for names other than "FillForm".
  ShowNow(save2);
  auto fill2 = Bar(u"FillForm");
  std::weak_ptr<CScriptedBar> fill2Alive = fill2;
  infobar->ShowBar(std::move(fill2), true);
  env->Pump(100);
  // The queue held the last reference to `fill2`, so dropping it from there destroys the bar at
  // once, with no pump needed.
  infobar->OnBarEvent(TOOLBAR_UPDATE_RESULTS_CHANGED);
  EXPECT_TRUE(fill2Alive.expired());
}

// Chrome differs from the queueing case in both directions: a fill-form bar is refused at the
// offer instead of queued, and a save bar hides a visible fill-form bar before its own deferral
// runs.
TEST_F(InfoBarImplTest, InChromeFillFormAndSaveBarsGiveWayByTheBandsLastBar) {
  Start(BROWSER_TYPE_CHROME);
  ShowNow(Bar(u"SaveLogin"));
  auto fill = Bar(u"FillForm");
  std::weak_ptr<CScriptedBar> fillAlive = fill;
  EXPECT_EQ(infobar->ShowBar(std::move(fill), true), S_OK);
  EXPECT_TRUE(fillAlive.expired());  // refused while the save bar shows

  infobar->HideBar(false, false);
  ShowNow(Bar(u"FillForm"));
  ASSERT_TRUE(band->Visible());
  // Earlier steps have hidden the band already, so the check below compares against this count and
  // not against a fixed number.
  const size_t hides = band->HideCount();
  auto save = Bar(u"SaveAdditionalLogin");
  infobar->ShowBar(save, true);
  EXPECT_FALSE(band->Visible());  // hidden at once
  EXPECT_EQ(band->HideCount(), hides + 1);
  env->Pump(100);
  env->Pump();
  EXPECT_EQ(ShownType(), u"SaveAdditionalLogin");
  // The Chrome browser type also selects a bar page of its own.
  EXPECT_EQ(band->LoadedPages().back(), u"kvdInfobarChrome.html");
}

TEST_F(InfoBarImplTest, TheVaultPasswordPromptWaitsUntilOnlyAFillFormOrPasswordManagerBarShows) {
  Start();
  ShowNow(Bar(u"SetupKivora"));
  auto prompt = Bar(u"VaultPwdSecurityPrompt");
  std::weak_ptr<CScriptedBar> promptAlive = prompt;
  // S_OK again for a prompt that was turned away: "SetupKivora" is showing, and the prompt is
  // destroyed instead of kept for later.
  EXPECT_EQ(infobar->ShowBar(std::move(prompt), false), S_OK);
  EXPECT_TRUE(promptAlive.expired());
  infobar->HideBar(false, false);
  ShowNow(Bar(u"FillForm"));
  auto again = Bar(u"VaultPwdSecurityPrompt");
  EXPECT_EQ(infobar->ShowBar(again, false), S_OK);  // not deferred: swapped in at once
  // No time is pumped, as there is no deferral to wait for; the page still needs the queue to run
  // before its type can be read.
  env->Pump();
  EXPECT_EQ(ShownType(), u"VaultPwdSecurityPrompt");
  // Closing it by hand cancels the fills waiting for it.
  band->CloseByUser();
  EXPECT_TRUE(instance->FillTasks().CancelRequested());
}

// Covers three ways a status gives way: refused when asked for over a visible bar, destroyed at
// the swap, and refused at the offer while a show is pending.
TEST_F(InfoBarImplTest, TheLoggingStatusNeverPushesABarAwayAndHidesAfterFiveSeconds) {
  Start();
  ASSERT_EQ(infobar->ShowLoggingStatus(), S_OK);
  env->Pump(100);
  env->Pump();
  EXPECT_EQ(ShownType(), u"LoggingStatus");
  EXPECT_EQ(infobar->ShowLoggingStatus(), E_FAIL);  // attached and visible
  // With the 100 ms pumped before, this makes 100 + 4900 = 5000 ms since the status was asked for.
  env->Pump(4900);
  EXPECT_FALSE(band->Visible());

  // Meeting a visible, attached bar at the swap it is destroyed and the last name emptied.
  ShowNow(Bar(u"SetupKivora"));
  // The real class is needed here. A scripted bar of any name but "FillForm" would answer
  // BAR_REPLACE_NOW and push the visible bar away.
  auto status = std::make_shared<CLoggingStatusBar>();
  std::weak_ptr<CLoggingStatusBar> statusAlive = status;
  ASSERT_EQ(infobar->ShowBar(std::move(status), true), S_OK);
  // At the offer no show was pending, so the status was accepted; it is the swap after 100 ms that
  // finds "SetupKivora" visible and gives it up.
  env->Pump(100);
  EXPECT_TRUE(statusAlive.expired());
  EXPECT_EQ(infobar->LastBarName(), u"");
  // While a show is pending anywhere it is refused at once.
  infobar->HideBar(false, false);
  g_barShowPending = 1;
  auto pending = std::make_shared<CLoggingStatusBar>();
  std::weak_ptr<CLoggingStatusBar> pendingAlive = pending;
  EXPECT_EQ(infobar->ShowBar(std::move(pending), true), S_OK);
  EXPECT_TRUE(pendingAlive.expired());
}

TEST_F(InfoBarImplTest, ClicksAndEnterActAndANonStickyBarIsHiddenAfterwards) {
  Start();
  band->AddElement(u"ActBtn");
  band->AddElement(u"Other");
  auto bar = Bar(u"SetupKivora", false);
  ShowNow(bar);
  // Key 9 on the acting element does nothing and neither does a click on an element of no kind.
  // Key 13 on it acts as a click would.
  EXPECT_EQ(band->PressKey(u"ActBtn", 9), S_OK);
  EXPECT_EQ(bar->acts, 0);
  EXPECT_EQ(band->Click(u"Other"), S_OK);
  EXPECT_EQ(bar->acts, 0);
  EXPECT_EQ(band->PressKey(u"ActBtn", 13), S_OK);
  EXPECT_EQ(bar->acts, 1);
  // The hide is posted, not done inside the key event, so the band is still up until the queue has
  // run.
  env->Pump();
  EXPECT_FALSE(band->Visible());
  EXPECT_EQ(infobar->OnInfobarEvent(nullptr, 0, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(InfoBarImplTest, PollingRunsAtTheBarsPeriodUntilItAsksToHide) {
  Start();
  auto bar = Bar(u"AlreadySavedLogin");
  // Must be set before the show, or NeedsPoll answers false and no polling starts.
  bar->polls = 3;
  ShowNow(bar);
  env->Pump(300);
  EXPECT_EQ(bar->polled, 1);
  // 600 ms are two more periods of 300, which brings the count from 1 to 3, and the third answer
  // asks to hide.
  env->Pump(600);
  EXPECT_EQ(bar->polled, 3);
  env->Pump();
  EXPECT_FALSE(band->Visible());
  EXPECT_EQ(bar->detaches.size(), 1u);
}

TEST_F(InfoBarImplTest, ARearmedHideDetachesAtOnceAndHidesTheBandLater) {
  Start();
  auto bar = Bar(u"SetupKivora");
  ShowNow(bar);
  // The second argument splits the hide in two: the bar is detached within this call, while the
  // band stays up for another 250 ms.
  ASSERT_EQ(infobar->HideBar(false, true), S_OK);
  EXPECT_EQ(bar->detaches.size(), 1u);
  EXPECT_FALSE(infobar->IsAttached());
  EXPECT_TRUE(band->Visible());
  env->Pump(249);
  EXPECT_TRUE(band->Visible());
  env->Pump(1);
  EXPECT_FALSE(band->Visible());
}

TEST_F(InfoBarImplTest, ThePageNameAndTheReadyPageNeedWhatTheyNeed) {
  Start();
  HMODULE resources = nullptr, plugin = nullptr;
  CComBSTR page;
  // Kind 3 is the first one past the range 0 to 2. The result is an error, yet both module handles
  // have been written by then.
  EXPECT_EQ(infobar->GetInfobarPage(3, &resources, &plugin, &page.m_str), E_INVALIDARG);
  EXPECT_NE(resources, nullptr);  // the handles are filled first
  EXPECT_NE(plugin, nullptr);
  // Indexed by page kind, so the order of this array is part of what is checked.
  const std::u16string pages[] = {u"kvdInfobar.html", u"kvdInfobar.xul", u"kvdInfobarChrome.html"};
  for (UINT kind = 0; kind < 3; ++kind) {
    CComBSTR name;
    ASSERT_EQ(infobar->GetInfobarPage(kind, &resources, &plugin, &name.m_str), S_OK);
    EXPECT_EQ(std::u16string(name.m_str), pages[kind]);
  }
  EXPECT_EQ(infobar->OnDocumentReady(), E_INVALIDARG);  // nothing swapped in yet
  band->RemoveElement(u"InfobarContainer");
  // A last name gets the call past the first refusal. What stops it now is the missing container,
  // hence E_FAIL in place of E_INVALIDARG.
  infobar->SetLastBarName(u"SetupKivora");
  EXPECT_EQ(infobar->OnDocumentReady(), E_FAIL);
}

TEST_F(InfoBarImplTest, AcrossANavigationTheLastBarNameIsForgotten) {
  Start();
  ShowNow(Bar(u"SetupKivora"));
  env->Navigate(u"https://www.example.com/next");
  EXPECT_EQ(infobar->LastBarName(), u"");
}

// What the menu model was asked, by model.
struct MenuModelLog {
  // `made` counts constructions and `alive` those not yet destroyed. Two clicks on the logo give 2
  // and 1: the second model is new and the first is gone.
  int made = 0, alive = 0;
  std::vector<UINT> commands;
  std::vector<std::pair<UINT, UINT>> subCommands;
  std::vector<UINT> submenuAsks;
};

// With `rightClick`, every item has a right-click menu of its own.
class CFakeMenuModel : public IBarMenuModel {
 public:
  // The log is held by reference and written in the destructor too, so it has to outlive every
  // model made over it.
  explicit CFakeMenuModel(MenuModelLog& log, bool rightClick = false) : log_(log), rightClick_(rightClick) {
    ++log_.made, ++log_.alive;
    if (rightClick_) submenu_.AddItem(u"Forget", 3, nullptr, nullptr);
  }
  ~CFakeMenuModel() override { --log_.alive; }
  // Appends without emptying the menu first. A count that stays at 2 over two clicks therefore
  // proves that the host clears it.
  HRESULT BuildMainMenu(COwnerDrawMenu* menu) override {
    menu->AddItem(u"Open my vault", 10001, nullptr, nullptr);
    return menu->AddItem(u"Help", 10002, nullptr, nullptr);
  }
  HRESULT OnMenuCommand(UINT, UINT command) override { return log_.commands.push_back(command), S_OK; }
  // The menu handed out is a member of this model and dies with it, so a caller must drop the
  // pointer before the model goes. Without one the answer is S_FALSE and null.
  HRESULT GetItemSubmenu(UINT, UINT command, COwnerDrawMenu** menu) override {
    log_.submenuAsks.push_back(command);
    *menu = rightClick_ ? &submenu_ : nullptr;
    return rightClick_ ? S_OK : S_FALSE;
  }
  HRESULT OnSubmenuCommand(UINT, UINT parent, UINT command) override {
    return log_.subCommands.emplace_back(parent, command), S_OK;
  }

 private:
  MenuModelLog& log_;
  const bool rightClick_;
  COwnerDrawMenu submenu_;
};

// The bars' drop-downs on a desktop with real windows and menus.
class InfoBarMenuTest : public InfoBarImplTest {
 protected:
  void SetUp() override {
    // Set before Start, and it captures the fixture, so TearDown has to take the factory away
    // again before the fixture is gone.
    SetBarMenuModelFactory([this](ITabContext*, IPageTab*) { return std::make_unique<CFakeMenuModel>(log); });
    Start();
    ASSERT_TRUE(env->Tab(1).OpenWindow());
    // Each element gets a different left edge, so the anchor's left value alone names the element
    // a menu was opened at: 200 can only be the fill-login button.
    for (const auto& [id, left] : std::vector<std::pair<std::u16string, LONG>>{
             {u"KivoraLogoButton", 10}, {u"KivoraFillLoginBtn", 200}, {u"KivoraFillFormBtn", 400},
             {u"LoginCountLabel_2", 600}, {u"CardCountLabel", 800}, {u"MenuBtn", 1000}})
      band->AddElement(id)->SetRectForTest({left, 100, left + 50, 120});
  }
  void TearDown() override {
    // Open menus are closed first, then the host and its models go. This must happen here: `log`
    // is destroyed before the base's members, and a model dying later would write to it.
    DismissTrackedMenus();
    InfoBarImplTest::TearDown();
    SetBarMenuModelFactory(nullptr);
  }

  CDesktopScope desktop;
  MenuModelLog log;
};

TEST_F(InfoBarMenuTest, TheLogoButtonBuildsAFreshMainMenuAtTheElementOnEveryClick) {
  auto bar = Bar(u"SetupKivora");
  ShowNow(bar);
  ASSERT_EQ(band->Click(u"KivoraLogoButton"), S_OK);
  ASSERT_EQ(TrackedMenus().size(), 1u);
  EXPECT_EQ(infobar->Menu().Anchor().left, 10);
  EXPECT_EQ(infobar->Menu().Items().Count(), 2u);
  EXPECT_EQ(log.made, 1);
  ASSERT_TRUE(DismissTrackedMenus());
  // A second click: a new model, the first one gone, the items not piled up.
  ASSERT_EQ(band->Click(u"KivoraLogoButton"), S_OK);
  EXPECT_EQ(log.made, 2);
  EXPECT_EQ(log.alive, 1);
  EXPECT_EQ(infobar->Menu().Items().Count(), 2u);
  // The chosen command reaches the model; the sticky bar stays.
  ASSERT_TRUE(ChooseTrackedMenuCommand(10002));
  // The choice arrives as queued work, so the model hears of it only after a pump.
  env->Pump();
  EXPECT_EQ(log.commands, std::vector<UINT>{10002});
  env->Pump();
  EXPECT_TRUE(band->Visible());
  // Right-click menus and their commands go through the bar to the model.
  COwnerDrawMenu* submenu = reinterpret_cast<COwnerDrawMenu*>(1);
  // `submenu` starts as a junk address, so the null found afterwards proves that the call wrote
  // it. `options` starts at 9 for the same reason.
  EXPECT_EQ(infobar->GetItemSubmenu(7, 10001, &submenu), S_FALSE);
  EXPECT_EQ(submenu, nullptr);
  infobar->OnSubmenuCommand(7, 10001, 3);
  EXPECT_EQ(log.submenuAsks, std::vector<UINT>{10001});
  EXPECT_EQ(log.subCommands, (std::vector<std::pair<UINT, UINT>>{{10001, 3}}));
  UINT options = 9;
  EXPECT_EQ(infobar->GetMenuOptions(&options), S_OK);
  EXPECT_EQ(options, 0u);
}

TEST_F(InfoBarMenuTest, CountLabelsOpenTheirDropDownsUnderTheirButtons) {
  ShowNow(Bar(u"FillForm"));
  const struct {
    const char16_t* clicked;
    LONG anchorLeft;
  } cases[] = {{u"LoginCountLabel_2", 200}, {u"CardCountLabel", 400}, {u"MenuBtn", 1000}};
  for (const auto& c : cases) {
    // Narrows the id one character at a time for the trace, which works because these ids are
    // plain ASCII.
    SCOPED_TRACE(testing::Message() << std::string(c.clicked, c.clicked + std::char_traits<char16_t>::length(c.clicked)));
    ASSERT_EQ(band->Click(c.clicked), S_OK);
    ASSERT_EQ(TrackedMenus().size(), 1u);
    // The menu hangs under the matching button and not under the clicked label:
    // "LoginCountLabel_2" sits at 600, but its menu opens at 200.
    EXPECT_EQ(infobar->Menu().Anchor().left, c.anchorLeft);
    EXPECT_EQ(infobar->Menu().Items().Count(), 1u);  // emptied before each menu
    ASSERT_TRUE(DismissTrackedMenus());
  }
  // Without its button the label itself is the anchor.
  band->RemoveElement(u"KivoraFillLoginBtn");
  ASSERT_EQ(band->Click(u"LoginCountLabel_2"), S_OK);
  EXPECT_EQ(infobar->Menu().Anchor().left, 600);
}

TEST_F(InfoBarMenuTest, AMenuCommandOnABarNoLongerStickyHidesIt) {
  auto bar = Bar(u"SetupKivora", false);
  ShowNow(bar);
  ASSERT_EQ(band->Click(u"MenuBtn"), S_OK);
  ASSERT_TRUE(ChooseTrackedMenuCommand(500));
  env->Pump();  // the command, then the hide it posts
  EXPECT_EQ(bar->menuCommands, std::vector<UINT>{500});
  env->Pump();
  EXPECT_FALSE(band->Visible());
  // Once the bar is gone a late command reaches nobody.
  infobar->OnMenuCommand(0, 500);
  EXPECT_EQ(bar->menuCommands.size(), 1u);
}

TEST_F(InfoBarMenuTest, HidingTheBarClosesItsOpenMenu) {
  ShowNow(Bar(u"SetupKivora"));
  ASSERT_EQ(band->Click(u"KivoraLogoButton"), S_OK);
  ASSERT_TRUE(infobar->Menu().IsWindow());
  ASSERT_EQ(infobar->HideBar(false, false), S_OK);
  env->Pump();  // the host's queue carries the window messages
  EXPECT_FALSE(infobar->Menu().IsWindow());
}

TEST_F(InfoBarMenuTest, ABarSwappedOutTakesItsRightClickMenuAlongAndItsOpenMenusReachNoOtherBar) {
  // Replaces the factory from SetUp with one whose models carry a right-click menu. It must come
  // before the click, when the model is made.
  SetBarMenuModelFactory([this](ITabContext*, IPageTab*) { return std::make_unique<CFakeMenuModel>(log, true); });
  ShowNow(Bar(u"SetupKivora"));
  ASSERT_EQ(band->Click(u"KivoraLogoButton"), S_OK);
  // Opens the right-click menu of the first item. From here the host's menu points at a menu that
  // the model owns.
  ASSERT_TRUE(ReleaseRightButtonOnMenuItem(infobar->Menu().BuiltMenu(), 0));
  ASSERT_NE(infobar->Menu().ContextMenu(), nullptr);
  ASSERT_EQ(log.alive, 1);

  auto next = Bar(u"SignInToRK");
  ShowNow(next);  // the first bar goes, and its menu model with the right-click menu
  ASSERT_EQ(log.alive, 0);
  // The pointer has to be cleared together with the model, or it would be left pointing into a
  // destroyed object.
  ASSERT_EQ(infobar->Menu().ContextMenu(), nullptr);
  EXPECT_FALSE(infobar->Menu().IsWindow());
  // The result is not checked, since the menu is closed by now. What counts is that neither the
  // next bar nor the old model receives 10001.
  ChooseTrackedMenuCommand(10001);  // a late choice in the first bar's menu
  env->Pump();
  EXPECT_TRUE(next->menuCommands.empty());
  EXPECT_TRUE(log.commands.empty());
}

TEST_F(InfoBarMenuTest, WithoutAMenuModelTheLogoButtonOpensNothing) {
  // The click still succeeds: a missing model means no menu, not an error.
  SetBarMenuModelFactory(nullptr);
  ShowNow(Bar(u"SetupKivora"));
  ASSERT_EQ(band->Click(u"KivoraLogoButton"), S_OK);
  EXPECT_TRUE(TrackedMenus().empty());
}

TEST_F(InfoBarImplTest, OnlyAnAttachedFillFormBarMarksItsLoginDropDown) {
  Start();
  EXPECT_FALSE(infobar->SetFillFormMenuState(1));  // no bar
  ShowNow(Bar(u"SetupKivora"));
  EXPECT_FALSE(infobar->SetFillFormMenuState(1));  // another kind
  infobar->HideBar(false, false);
  ShowNow(Bar(u"FillForm"));
  EXPECT_TRUE(infobar->SetFillFormMenuState(1));
  EXPECT_EQ(band->Element(u"InfobarContainer")->Attribute(u"multiloginmenu"), u"opened");
  EXPECT_TRUE(infobar->SetFillFormMenuState(2));
  EXPECT_EQ(band->Element(u"InfobarContainer")->Attribute(u"multiloginmenu"), u"closed");
  // The bar itself refuses 7 with E_FAIL, and the host turns that into false, the same answer as
  // for no bar or another kind.
  EXPECT_FALSE(infobar->SetFillFormMenuState(7));
  infobar->HideBar(false, false);
  EXPECT_FALSE(infobar->SetFillFormMenuState(1));  // detached
}

// The pending count is shared by all tabs, but the pending name belongs to one. Tab 2's
// "SetupKivora" must not hide the fact that this tab has a save bar on its way.
TEST_F(InfoBarImplTest, AnotherTabsPendingShowNeitherLetsAFillFormDisplaceThisTabsSaveBarNorAStatus) {
  Start();
  ASSERT_EQ(env->OpenTab(2), S_OK);
  CComPtr<CKivoraInfoBarImpl> other;
  ASSERT_EQ(env->Instance(2)->GetInfoBar(other.Put()), S_OK);
  env->Pump();
  other->ShowBar(Bar(u"SetupKivora"), true);  // pending in tab 2
  // This 1 comes from tab 2 alone, as nothing has been offered in this tab yet.
  ASSERT_EQ(g_barShowPending.load(), 1);
  auto save = Bar(u"SaveLogin");
  infobar->ShowBar(save, true);
  EXPECT_EQ(infobar->PendingBarName(), u"SaveLogin");
  auto fill = Bar(u"FillForm");
  std::weak_ptr<CScriptedBar> fillAlive = fill;
  EXPECT_EQ(infobar->ShowBar(std::move(fill), true), S_OK);
  EXPECT_TRUE(fillAlive.expired());
  auto status = std::make_shared<CLoggingStatusBar>();
  std::weak_ptr<CLoggingStatusBar> statusAlive = status;
  EXPECT_EQ(infobar->ShowBar(std::move(status), true), S_OK);
  EXPECT_TRUE(statusAlive.expired());
  env->Pump(100);
  env->Pump();
  EXPECT_EQ(ShownType(), u"SaveLogin");
  EXPECT_EQ(infobar->CurrentBar(), save);
  other->Uninitialize();
}

}  // namespace
