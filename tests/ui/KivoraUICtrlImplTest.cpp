/*
 * Drives a toolbar controller with clicks, posted messages and vault state changes, and checks
 * what it writes to the main button, which popups or message boxes appear and what it asks of its
 * owner. Some tests run a whole plug-in environment with one tab; the others put the controller
 * over a fake tab whose owner has scripted flags and counts calls. Posted work runs when the
 * host's queue is pumped, so tests usually post, pump and then check. The cached vault state,
 * g_vaultState, is a global that tests also set by hand. The stress tests add a second thread.
 */
#include <gtest/gtest.h>

#include "tests/fixtures/FillAssistantVault.h"

#include <atomic>
#include <thread>

#include "framework/KivoraSettings.h"
#include "platform/corelib/MessageBoxDialog.h"
#include "platform/services/VaultStateWatcher.h"
#include "tests/fixtures/DesktopScope.h"
#include "tests/fixtures/FakeTabContext.h"
#include "tests/fixtures/PluginTabEnvironment.h"
#include "tests/fixtures/SettingsStoreFixture.h"
#include "tests/fixtures/UiStringsScope.h"
#include "tests/vault/VaultCacheEnvironment.h"

namespace {

class UICtrlImplTest : public testing::Test {
 protected:
  // Separate from SetUp because tests choose browser, site kind and vault state, and some start
  // over inside a loop. The Pump at the end runs the page's ready work, so the first button
  // refresh, which reads g_vaultState, is already over when a test gets control.
  void Start(UINT browser = BROWSER_TYPE_IE, ULONG siteKind = 1, DWORD vaultState = VAULT_STATE_NONE) {
    env = std::make_unique<CPluginTabEnvironment>(PluginTabOptions{browser});
    g_vaultState = vaultState;
    CComPtr<CPageTab> tab = env->host->OpenTab(1);
    tab->SetSiteKind(siteKind);
    tab->SetWindows(reinterpret_cast<HWND>(0x100), reinterpret_cast<HWND>(0x101));
    tab->SetRect({100, 80, 1300, 880});
    env->tabs[1] = tab;
    ASSERT_EQ(env->module->CreateInstance(1), S_OK);
    instance = env->Instance(1);
    toolbar = instance->ToolbarController();
    ASSERT_TRUE(toolbar);
    page = &env->Tab(1).Toolbar();
    button = page->Element(u"idKivoraButton");
    env->Pump();
  }
  // Loops call this by hand between two Starts; gtest then calls it once more at the end, when the
  // pointers are already empty. page is not cleared, so it must not be used before the next Start.
  void TearDown() override {
    button.Reset();
    toolbar.Reset();
    instance.Reset();
    env.reset();
  }

  std::unique_ptr<CPluginTabEnvironment> env;
  CComPtr<CKivoraPluginInstance> instance;
  CComPtr<CKivoraUICtrlImpl> toolbar;
  CToolbarPage* page = nullptr;
  CComPtr<CToolbarElement> button;
};

TEST_F(UICtrlImplTest, TheToolbarLoadsItsPageAndRefreshesTheButtonWhenReady) {
  Start();
  EXPECT_EQ(page->LoadedPages(), std::vector<std::u16string>{u"kvdToolbarIE.html"});
  EXPECT_EQ(button->Attribute(u"state"), u"novault");  // the vault service does not run
  EXPECT_EQ(button->Attribute(u"activepage"), u"No");
  EXPECT_FALSE(button->HasAttribute(u"online"));
  EXPECT_EQ(button->CommitCount(), 0u);  // no commit below vault state 3
}

// The kind is an argument, so one controller started for IE answers for all of them. Of the listed
// kinds, 0 gives two different names; 1 and 2 give the same name twice.
TEST_F(UICtrlImplTest, ThePageNamesFollowTheBrowsersPageKind) {
  Start();
  struct Case {
    UINT kind;
    const char16_t* first;
    const char16_t* second;
  };
  const Case cases[] = {{0, u"kvdToolbarIE.html", u"kvdToolbarIE_SF.html"},
                        {1, u"kvdToolbarFF.XUL", u"kvdToolbarFF.XUL"},
                        {2, u"kvdToolbarChrome.html", u"kvdToolbarChrome.html"}};
  HMODULE resources = nullptr, plugin = nullptr;
  for (const Case& c : cases) {
    // Fresh strings in each round: the call writes through the bare m_str pointers, and a string
    // still held there would be overwritten without being freed.
    CComBSTR first, second;
    ASSERT_EQ(toolbar->GetToolbarPage(c.kind, &resources, &plugin, &first.m_str, &second.m_str), S_OK);
    EXPECT_EQ(std::u16string(first.m_str), c.first);
    EXPECT_EQ(std::u16string(second.m_str), c.second);
  }
  CComBSTR first, second;
  // A kind outside the table still succeeds but leaves both names null, so a caller has to test
  // the names too.
  EXPECT_EQ(toolbar->GetToolbarPage(7, &resources, &plugin, &first.m_str, &second.m_str), S_OK);
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
}

// Walks one controller through the cached states. Without a vault it writes "state" and
// "activepage" and commits nothing. Logged out, locked and logged in add "online", "exclusion" and
// one commit, and logged in alone also writes "ignorestate".
TEST_F(UICtrlImplTest, EachVaultStateWritesItsOwnAttributes) {
  struct Case {
    DWORD state;
    const char16_t* text;
    bool full;  // "online", "exclusion" and the commit
  };
  const Case cases[] = {{VAULT_STATE_UNDETERMINED, u"novault", false}, {VAULT_STATE_NO_VAULT, u"novault", false},
                        {VAULT_STATE_LOGGED_OUT, u"loggedout", true}, {VAULT_STATE_LOGGED_IN, u"loggedin", true},
                        {VAULT_STATE_LOCKED, u"loggedout", true}};
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state);
    button->ClearCounts();
    g_vaultState = c.state;
    toolbar->UpdateToolbarState();
    EXPECT_EQ(button->Attribute(u"state"), c.text);
    EXPECT_EQ(button->AttributeWrites(u"activepage"), 1u);
    EXPECT_EQ(button->AttributeWrites(u"online"), c.full ? 1u : 0u);
    EXPECT_EQ(button->AttributeWrites(u"exclusion"), c.full ? 1u : 0u);
    EXPECT_EQ(button->AttributeWrites(u"ignorestate"), c.state == VAULT_STATE_LOGGED_IN ? 1u : 0u);
    EXPECT_EQ(button->CommitCount(), c.full ? 1u : 0u);
  }
  EXPECT_EQ(button->Attribute(u"exclusion"), u"No");  // the site is on no list
}

// With kind 3 the cache says logged in, but the first refresh does not rely on it: the forced read
// sets g_vaultState back to VAULT_STATE_NONE and the button shows "novault". With kind 1 the same
// cached value is used and the button shows "loggedin".
TEST_F(UICtrlImplTest, OnSiteKindThreeTheFirstRefreshReadsTheVaultAgain) {
  for (ULONG kind : {1ul, 3ul}) {
    SCOPED_TRACE(kind);
    Start(BROWSER_TYPE_IE, kind, VAULT_STATE_LOGGED_IN);  // the page's ready refresh is the first
    if (kind == 3) {
      // A forced read finds no running vault service.
      EXPECT_EQ(button->Attribute(u"state"), u"novault");
      EXPECT_EQ(g_vaultState.load(), DWORD(VAULT_STATE_NONE));
    } else {
      EXPECT_EQ(button->Attribute(u"state"), u"loggedin");
      toolbar->UpdateToolbarState();
      EXPECT_EQ(button->Attribute(u"state"), u"loggedin");  // the cache serves every later refresh
    }
    TearDown();
  }
}

// The first call asks for a delayed "no"; the second writes "yes" at once and does not cancel it.
// For kind 1 the delay is 950: after Pump(949) the button still says "yes", one step later "no".
// For kind 2 the change comes at 1100.
TEST_F(UICtrlImplTest, TheInFillModeFollowsTheFillAfterItsDelay) {
  for (ULONG kind : {1ul, 2ul}) {
    SCOPED_TRACE(kind);
    Start(BROWSER_TYPE_IE, kind);
    const uint64_t period = kind == 2 ? 1100 : 950;
    toolbar->SetInFillMode(false, true);
    toolbar->SetInFillMode(true, false);  // written now; the delayed "no" still comes
    EXPECT_EQ(button->Attribute(u"infillmode"), u"yes");
    env->Pump(period - 1);
    EXPECT_EQ(button->Attribute(u"infillmode"), u"yes");
    env->Pump(1);
    EXPECT_EQ(button->Attribute(u"infillmode"), u"no");
    TearDown();
  }
}

// The intro popup is opened so that some popup is visible. The first click finds no remembered id
// and records its own; the second brings the same id, so it closes the popups and clears the id;
// the third counts as a first click again.
TEST_F(UICtrlImplTest, ASecondClickOnTheButtonOfAVisiblePopupClosesThePopups) {
  Start();
  CPopupManager& popups = instance->PopupManager();
  ASSERT_EQ(popups.OpenIntroPopup(), S_OK);
  ASSERT_TRUE(popups.IntroPopup()->IsVisible());
  EXPECT_EQ(page->Click(u"idKivoraButton"), S_OK);
  EXPECT_EQ(toolbar->LastButtonId(), u"idKivoraButton");
  EXPECT_EQ(page->Click(u"idKivoraButton"), S_OK);
  EXPECT_EQ(toolbar->LastButtonId(), u"");  // the second click closed and forgot
  EXPECT_EQ(page->Click(u"idKivoraButton"), S_OK);
  EXPECT_EQ(toolbar->LastButtonId(), u"idKivoraButton");
}

// A first argument of 0 is a click. Ids are matched by their beginning and without case, yet
// LastButtonId keeps the spelling that came in, as "IDKIVORABUTTON_2" shows.
TEST_F(UICtrlImplTest, ButtonIdsCountByPrefixWithoutRegardToCase) {
  Start();
  CComPtr<CToolbarElement> assist = page->Element(u"idKivoraAssistButton");
  EXPECT_EQ(toolbar->OnToolbarButton(0, u"idKivoraAssistButton", assist), S_OK);
  EXPECT_EQ(toolbar->LastButtonId(), u"idKivoraAssistButton");  // the hidden fill assistant: just recorded
  EXPECT_EQ(instance->PopupManager().FillAssistantPopup(), nullptr);
  // The main button's action runs for a longer id in another case: it restores the button's title.
  button->SetAttribute(u"title", u"");
  EXPECT_EQ(toolbar->OnToolbarButton(0, u"IDKIVORABUTTON_2", button), S_OK);
  EXPECT_EQ(toolbar->LastButtonId(), u"IDKIVORABUTTON_2");
  // Another event succeeds but leaves the remembered id alone; recording it could make the next
  // real click look like a second one.
  EXPECT_EQ(toolbar->OnToolbarButton(3, u"idKivoraButton", button), S_OK);  // not a click
  EXPECT_EQ(toolbar->LastButtonId(), u"IDKIVORABUTTON_2");
  EXPECT_EQ(toolbar->OnToolbarButton(0, nullptr, button), E_INVALIDARG);
}

TEST_F(UICtrlImplTest, AVaultRereadClosesThePopupsAndRefreshesWithoutAPageDecision) {
  Start();
  CFillAssistantVault vault;  // something to show
  CPopupManager& popups = instance->PopupManager();
  ASSERT_EQ(popups.OpenFillAssistant(true, false), S_OK);
  ASSERT_TRUE(popups.FillAssistantPopup()->IsVisible());
  ASSERT_EQ(toolbar->RefreshVaultState(), S_OK);
  env->Pump();
  EXPECT_FALSE(popups.FillAssistantPopup()->IsVisible());
  EXPECT_EQ(button->Attribute(u"activepage"), u"No");
  EXPECT_FALSE(toolbar->ActivePage());
}

// An update request carries the address of its record as a number. The null address and that of a
// record the controller did not queue are both answered with E_UNEXPECTED.
TEST_F(UICtrlImplTest, TheQueueHandlesItsMessagesAndRefusesForeignRecords) {
  Start();
  EXPECT_EQ(toolbar->OnHostMessage(TOOLBAR_MSG_UPDATE_REQUEST, 0), E_UNEXPECTED);
  // This record is on the stack, so a controller that took it for its own and freed it would
  // corrupt memory.
  ToolbarUpdateRequest forged{0, 1, 0, 0};
  EXPECT_EQ(toolbar->OnHostMessage(TOOLBAR_MSG_UPDATE_REQUEST, reinterpret_cast<uint64_t>(&forged)), E_UNEXPECTED);
  EXPECT_EQ(toolbar->OnHostMessage(TOOLBAR_MSG_NOTHING, 0), 0);
  EXPECT_EQ(toolbar->OnHostMessage(77, 0), 0);
  // A page with no results of interest ends the request before any decision.
  ASSERT_EQ(toolbar->PostUpdate(1, TOOLBAR_UPDATE_DOCUMENT_COMPLETE, 0, 0), S_OK);
  env->Pump();
  EXPECT_FALSE(toolbar->ActivePage());
  // Requests still queued when the controller goes are freed with it.
  ASSERT_EQ(toolbar->PostUpdate(0, TOOLBAR_UPDATE_BAR, 1, 0), S_OK);
}

// Uninitialize cuts the ties but does not destroy the object: the test's reference keeps it
// callable, and calls such as GetToolbarSite answer E_FAIL from then on.
TEST_F(UICtrlImplTest, UninitializeLetsThePageAndTheResultsGo) {
  Start();
  EXPECT_EQ(instance->PageResults().ListenerCount(), 1u);
  EXPECT_TRUE(page->HasClient());
  toolbar->Uninitialize();
  EXPECT_EQ(instance->PageResults().ListenerCount(), 0u);
  EXPECT_FALSE(page->HasClient());
  CComPtr<IPageTab> site;
  EXPECT_EQ(toolbar->GetToolbarSite(site.Put()), E_FAIL);
  EXPECT_EQ(toolbar->RefreshVaultState(), E_FAIL);
  toolbar->UpdateToolbarState();  // nothing to write to, nothing written
  EXPECT_EQ(CreateKivoraUICtrl(0, instance, toolbar.Put()), E_INVALIDARG);
  EXPECT_EQ(CreateKivoraUICtrl(1, nullptr, toolbar.Put()), E_INVALIDARG);
}

class CNamedBar : public CInfoBarMode {
 public:
  const char16_t* GetName() const override { return u"ScriptedBar"; }
};

// The controller over a tab of its own: what it asks of its owner, with no plug-in instance.
class UICtrlOverFakeTabTest : public testing::Test {
 protected:
  // The owner in this scope holds the controller, so tests use the bare pointer from MakeToolbar,
  // which is valid until the scope or the owner's reference goes.
  CFakeTabScope scope;
};

// The owner's flags settle whether the page is active. Of the values tried, 0x2 and 0x100 lead to
// one decision, while 0, 0x1 and 0x40 end the request before it.
TEST_F(UICtrlOverFakeTabTest, OnlyAnActivePageGoesToTheTabsDecisionAndItsBarIsShown) {
  struct Case {
    DWORD flags;
    bool active;
  };
  const Case cases[] = {{0, false}, {0x1, false}, {0x40, false}, {0x2, true}, {0x100, true}};
  CKivoraUICtrlImpl* toolbar = scope.MakeToolbar();
  CKivoraInfoBarImpl* infobar = scope.MakeInfoBar(BROWSER_TYPE_IE);
  scope.Pump();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags);
    scope.owner->flags = c.flags;
    scope.owner->decisions = 0;
    // A new bar in each round, compared by pointer: the one shown for 0x2 cannot pass for the one
    // due for 0x100.
    auto bar = std::make_shared<CNamedBar>();
    scope.owner->nextBar = bar;
    ASSERT_EQ(toolbar->PostUpdate(1, TOOLBAR_UPDATE_DOCUMENT_COMPLETE, 0, 0), S_OK);
    scope.Pump();
    EXPECT_EQ(toolbar->ActivePage(), c.active);
    EXPECT_EQ(scope.owner->decisions, c.active ? 1 : 0);
    if (!c.active) continue;
    EXPECT_EQ(scope.owner->decidedFlags, c.flags);
    scope.Pump(100);  // the deferred show
    EXPECT_EQ(infobar->CurrentBar(), bar);
  }
}

TEST_F(UICtrlOverFakeTabTest, WithoutAnInfobarHostTheDecidedBarIsDropped) {
  CKivoraUICtrlImpl* toolbar = scope.MakeToolbar();
  scope.Pump();
  scope.owner->flags = 0x2;
  auto bar = std::make_shared<CNamedBar>();
  std::weak_ptr<CNamedBar> watched = bar;
  // The move leaves the owner with the one strong reference. That watched has expired after the
  // Pump shows that the owner gave the bar away and that the controller, with no infobar to pass
  // it to, kept none.
  scope.owner->nextBar = std::move(bar);
  ASSERT_EQ(toolbar->PostUpdate(1, TOOLBAR_UPDATE_DOCUMENT_COMPLETE, 0, 0), S_OK);
  scope.Pump();
  EXPECT_EQ(scope.owner->decisions, 1);
  EXPECT_TRUE(watched.expired());
}

TEST_F(UICtrlImplTest, TheControllerAnswersForItselfAndTheToolbarClientOnly) {
  Start();
  void* out = nullptr;
  for (const GUID& id : {GUID{}, IToolbarClient::iid}) {
    ASSERT_EQ(toolbar->QueryInterface(id, &out), FW_S_OK);
    EXPECT_EQ(out, static_cast<IToolbarClient*>(toolbar.Get()));
    static_cast<IToolbarClient*>(out)->Release();
  }
  EXPECT_EQ(toolbar->QueryInterface(MakeGuid("00000000-0000-0000-0000-000000000001"), &out), FW_E_NOINTERFACE);
  // out still held the pointer from the loop, so the null was written by the failing call.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(toolbar->QueryInterface(IToolbarClient::iid, nullptr), FW_E_INVALIDARG);
}

TEST_F(UICtrlImplTest, WithoutAVaultServiceTheMainButtonDoesNothingMore) {
  Start();  // vault state 1
  EXPECT_EQ(page->Click(u"idKivoraButton"), S_OK);
  EXPECT_EQ(instance->PopupManager().MainPopup(), nullptr);
  EXPECT_FALSE(toolbar->Menu().HasItems());
  EXPECT_TRUE(ShownMessageBoxes().empty());
}

// The toolbar controller over the fake tab, with a running vault service and the strings it shows.
class UICtrlVaultTest : public testing::Test {
 protected:
  // The window must exist, because a message box with an unknown parent is not shown. The dialog
  // is registered for the process, hence the matching call in TearDown.
  void SetUp() override {
    window = CDesktopScope::MakeWindow();
    scope.pageTab->SetWindows(window, window);
    scope.owner->popups.SetOwner(scope.owner);
    RegisterMessageBoxDialog();
  }
  // Takes back what was set for the whole process, so that a test that stops halfway, say with
  // listeners still refused, does not affect the next one.
  void TearDown() override {
    UnregisterMessageBoxDialog();
    RefuseVaultStateListeners(false);
    CKivoraSettings::ResetProcessCaches();
  }
  // Called by the tests and not by SetUp, because the vault, the settings and any refusal of
  // listeners must be in place first: the controller tries to register with the watcher and does
  // its first refresh in here.
  CKivoraUICtrlImpl* Make() {
    CKivoraUICtrlImpl* toolbar = scope.MakeToolbar();
    button = scope.pageTab->Toolbar().Element(u"idKivoraButton");
    scope.Pump();
    return toolbar;
  }
  void SwitchOff() {
    SaveSettingsValue(NewSettingsManager(), (u"KPX\\Kivora2\\Global\\" + env.userSid).c_str(),
                      [](ISettingsKey* k) { return QueryAs<ISettingsTypedValues>(k)->SetBoolValue(u"KivoraOnOff", 0); });
    // Settings are cached in the process; without the reset, a value read earlier could hide the 0
    // just saved.
    CKivoraSettings::ResetProcessCaches();
  }
  // The watcher's calls are on its own thread: wait for them, then run what they queued.
  void Settle() {
    WaitForVaultStateWatchers();
    scope.Pump();
  }

  CDesktopScope desktop;
  CFakeTabScope scope;
  CVaultCacheEnvironment env;
  HWND window = nullptr;
  // 149 serves as caption, window title and second text. The main text is 150 while the settings
  // service runs and 184 when it does not.
  CUiStringsScope strings{{{149, "Kivora is off"}, {150, "Switch it on in the settings"}, {184, "No settings service"}}};
  CComPtr<CToolbarElement> button;
};

TEST_F(UICtrlVaultTest, SwitchedOffTheMainButtonShowsTheBoxAndNoMenu) {
  env.StartWithOpenVault();
  SwitchOff();
  CKivoraUICtrlImpl* toolbar = Make();
  struct Case {
    bool serviceRunning;
    const char16_t* mainText;
  };
  for (const Case& c : {Case{true, u"Switch it on in the settings"}, Case{false, u"No settings service"}}) {
    SCOPED_TRACE(c.serviceRunning);
    if (!c.serviceRunning) StopSettingsServicePipe();
    const size_t before = ShownMessageBoxes().size();
    EXPECT_EQ(scope.pageTab->Toolbar().Click(u"idKivoraButton"), S_OK);
    toolbar->OnToolbarButton(0, u"idKivoraButtonX", button);  // another id: not a second click
    // One box comes from the click and one from the direct call. The longer id is also the one
    // remembered for the next round, so the click there is not a second click either.
    ASSERT_EQ(ShownMessageBoxes().size(), before + 2);
    const MessageBoxRecord box = ShownMessageBoxes().back();
    // There is no "SetIcon" and no "GetResult": this box has no icon and its answer is not read.
    EXPECT_EQ(box.calls, (std::vector<std::string>{"SetDialogKind", "SetWindowTitle", "SetCaption", "SetSecondText",
                                                   "SetMainText", "SetButtons", "ShowModal"}));
    EXPECT_EQ(box.caption, u"Kivora is off");
    EXPECT_EQ(box.windowTitle, u"Kivora is off");
    EXPECT_EQ(box.secondText, u"Kivora is off");
    EXPECT_EQ(box.mainText, c.mainText);
    EXPECT_EQ(box.kind, 1u);
    EXPECT_EQ(box.buttonSet, 0u);
    EXPECT_EQ(box.defaultButton, UINT(MBD_OK));
    EXPECT_FALSE(box.topmost);
    EXPECT_EQ(box.parent, window);
  }
  StartSettingsServicePipe();
  EXPECT_FALSE(toolbar->MenuOpen());
  EXPECT_EQ(scope.owner->popups.MainPopup(), nullptr);
  EXPECT_TRUE(env.service->LaunchRequests().empty());
}

TEST_F(UICtrlVaultTest, TheMainButtonOpensThePopupOrTheMainUserInterfaceByVaultState) {
  env.StartWithOpenVault();
  CKivoraUICtrlImpl* toolbar = Make();
  EXPECT_EQ(button->Attribute(u"state"), u"loggedin");
  EXPECT_EQ(scope.pageTab->Toolbar().Click(u"idKivoraButton"), S_OK);
  EXPECT_NE(scope.owner->popups.MainPopup(), nullptr);  // logged in: the main vault popup
  EXPECT_FALSE(toolbar->Menu().HasItems());              // and an empty menu, not shown
  // The empty menu counts as open although it is not shown, and stays so until OnMenuClosed.
  EXPECT_TRUE(toolbar->MenuOpen());
  EXPECT_TRUE(env.service->LaunchRequests().empty());
  toolbar->OnMenuClosed();
  EXPECT_FALSE(toolbar->MenuOpen());

  ASSERT_EQ(env.service->Logout(), S_OK);
  // The logout has to reach the controller before the next click, which chooses its action by the
  // vault state.
  Settle();
  EXPECT_EQ(toolbar->OnToolbarButton(0, u"idKivoraButton", button), S_OK);
  const std::vector<VaultLaunchRequest> launches = env.service->LaunchRequests();
  ASSERT_EQ(launches.size(), 1u);  // logged out: the main user interface, over the tab's window
  ASSERT_TRUE(launches[0].window.has_value());
  EXPECT_EQ(*launches[0].window, static_cast<LONG>(reinterpret_cast<intptr_t>(window)));
  EXPECT_TRUE(launches[0].flag);
  EXPECT_FALSE(launches[0].text.has_value());
}

TEST_F(UICtrlVaultTest, AWatcherRegistrationThatFailedIsMadeByTheFirstClickWithAForcedRead) {
  env.StartWithOpenVault();
  RefuseVaultStateListeners(true);
  CKivoraUICtrlImpl* toolbar = Make();
  EXPECT_FALSE(toolbar->WatcherRegistered());
  RefuseVaultStateListeners(false);
  g_vaultState = VAULT_STATE_NO_VAULT;  // a stale cache: only a forced read sees the open vault
  button->ClearCounts();
  // No Pump follows: registration, forced read and refresh are done inside this call, with a
  // single write of "state".
  toolbar->OnToolbarButton(0, u"idKivoraButton", button);
  EXPECT_TRUE(toolbar->WatcherRegistered());
  EXPECT_EQ(button->AttributeWrites(u"state"), 1u);
  EXPECT_EQ(button->Attribute(u"state"), u"loggedin");
}

TEST_F(UICtrlVaultTest, VaultStateChangesArriveThroughTheWatcherUntilUninitialize) {
  env.StartWithOpenVault();
  // There may be other listeners, so the test counts from here: one more after Make, the same
  // number again after Uninitialize.
  const size_t others = VaultStateWatcherListenerCount();
  CKivoraUICtrlImpl* toolbar = Make();
  EXPECT_TRUE(toolbar->WatcherRegistered());
  EXPECT_EQ(VaultStateWatcherListenerCount(), others + 1);
  ASSERT_EQ(button->Attribute(u"state"), u"loggedin");
  const int invalidations = scope.owner->cacheInvalidations;
  ASSERT_EQ(env.service->Lock(), S_OK);
  Settle();
  EXPECT_EQ(button->Attribute(u"state"), u"loggedout");  // locked
  EXPECT_EQ(scope.owner->cacheInvalidations, invalidations);  // the cache stays for a locked vault
  EXPECT_EQ(scope.owner->flagReads, 1);  // message 1 with 2 reached the update request
  ASSERT_EQ(env.service->Logout(), S_OK);
  Settle();
  EXPECT_EQ(scope.owner->cacheInvalidations, invalidations + 1);
  toolbar->Uninitialize();
  EXPECT_EQ(VaultStateWatcherListenerCount(), others);
  EXPECT_FALSE(toolbar->WatcherRegistered());
}

// The cache's message 4 comes when a save changed the page's count: the saved notice must stay.
TEST_F(UICtrlVaultTest, TheCachesRefreshRewritesTheButtonAndLeavesTheBarUp) {
  env.StartWithOpenVault();
  CKivoraUICtrlImpl* toolbar = Make();
  CKivoraInfoBarImpl* infobar = scope.MakeInfoBar(BROWSER_TYPE_IE);
  scope.Pump();
  scope.owner->flags = 0x2;
  auto bar = std::make_shared<CNamedBar>();
  scope.owner->nextBar = bar;
  ASSERT_EQ(toolbar->PostUpdate(1, TOOLBAR_UPDATE_DOCUMENT_COMPLETE, 0, 0), S_OK);
  scope.Pump();
  scope.Pump(100);
  ASSERT_EQ(infobar->CurrentBar(), bar);
  const int decisions = scope.owner->decisions;
  button->ClearCounts();
  ASSERT_EQ(toolbar->PostToolbarMessage(TOOLBAR_MESSAGE_REFRESH, 0, true), S_OK);
  scope.Pump();
  // Allows the same 100 that the deferred show was given above, so that a late change of the bar
  // would be seen here.
  scope.Pump(100);
  EXPECT_EQ(infobar->CurrentBar(), bar);
  EXPECT_EQ(scope.owner->decisions, decisions);
  EXPECT_EQ(button->AttributeWrites(u"state"), 1u);
  EXPECT_EQ(button->CommitCount(), 1u);
}

// The watcher calls on its own thread while the tab may be closing: once Uninitialize returned,
// no call reaches the controller.
TEST(UICtrlVaultStress, WatcherCallsMeetUninitializeCleanly) {
  CFakeTabScope scope;
  CVaultCacheEnvironment env;
  const std::u16string profile = env.StartWithOpenVault();
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    while (!stop) {
      env.service->Lock();
      env.service->Login(profile, kTestVaultPassword);
    }
  });
  for (int round = 0; round < 20; ++round) {
    CKivoraUICtrlImpl* toolbar = scope.MakeToolbar();
    EXPECT_TRUE(toolbar->WatcherRegistered());
    toolbar->Uninitialize();
    EXPECT_EQ(toolbar->PostToolbarMessage(TOOLBAR_MSG_REFRESH, 0, true), E_FAIL);
    scope.owner->toolbar.Reset();  // gone while the changes go on: no call may reach it
  }
  // The thread uses env, profile and stop by reference, so it is joined before they go out of
  // scope, and the watchers' last calls are awaited after that.
  stop = true;
  changer.join();
  WaitForVaultStateWatchers();
}

// Page-flow updates come from several threads (host events, the infobar's timer, the form
// analysis) and are handled on the host's: each record is handled once and freed once.
TEST(UICtrlImplStress, UpdatesPostedFromAnotherThreadAreEachHandledOnce) {
  CFakeTabScope scope;
  CKivoraUICtrlImpl* toolbar = scope.MakeToolbar();
  scope.Pump();
  constexpr int kPosts = 10000;
  std::atomic<bool> done{false};
  std::thread poster([&] {
    for (int i = 0; i < kPosts; ++i) EXPECT_EQ(toolbar->PostUpdate(1, TOOLBAR_UPDATE_DOCUMENT_COMPLETE, 0, 0), S_OK);
    done = true;
  });
  while (!done) scope.Pump();
  poster.join();
  // The poster may queue its last records after the loop's final Pump and then set done; this Pump
  // handles them.
  scope.Pump();
  // The flags are read once for each handled request, so an exact count rules out both a lost
  // record and one handled twice.
  EXPECT_EQ(scope.owner->flagReads, kPosts);
}

// The vault-state notifier and the login cache post to the controller from their own threads while
// the tab may be closing: a post either lands before Uninitialize (and is dropped with the queue)
// or fails after it; no record outlives the controller's queue.
TEST(UICtrlImplStress, PostsFromOtherThreadsMeetUninitializeCleanly) {
  for (int round = 0; round < 50; ++round) {
    CFakeTabScope scope;
    CKivoraUICtrlImpl* toolbar = scope.MakeToolbar();
    scope.Pump();
    ASSERT_EQ(scope.host->Scheduler().PendingCount(), 0u);
    std::thread outside([toolbar] {
      // The results are not checked: success and failure are both right, depending on whether
      // Uninitialize came first.
      for (int i = 0; i < 50; ++i) {
        toolbar->PostToolbarMessage(TOOLBAR_MSG_REFRESH, 0, true);
        toolbar->PostUpdate(0, TOOLBAR_UPDATE_BAR, 0, 0);
        toolbar->RefreshVaultState();
      }
    });
    toolbar->Uninitialize();
    outside.join();
    // Zero covers both halves: records posted before Uninitialize were dropped, and later ones
    // were not queued.
    EXPECT_EQ(scope.host->Scheduler().PendingCount(), 0u);
    EXPECT_EQ(toolbar->PostToolbarMessage(TOOLBAR_MSG_REFRESH, 0, true), E_FAIL);
  }
}

}  // namespace
