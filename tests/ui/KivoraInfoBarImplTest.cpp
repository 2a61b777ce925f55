#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/LoggingStatusBar.h"
#include "tests/fixtures/PluginTabEnvironment.h"

namespace {

// A bar kind as the bar Parts define them: "FillForm" queues behind any other kind, the others
// replace; it counts what the host asks of it.
class CScriptedBar : public CInfoBarMode {
 public:
  explicit CScriptedBar(std::u16string name, bool sticky = true) : name_(std::move(name)), staySticky_(sticky) {}
  const char16_t* GetName() const override { return name_.c_str(); }
  UINT CanReplace(const CInfoBarMode* other) const override {
    if (name_ != u"FillForm") return BAR_REPLACE_NOW;
    return !other || std::u16string_view(other->GetName()) == u"FillForm" ? BAR_REPLACE_NOW : BAR_QUEUE;
  }
  HRESULT Render(ITabContext*) override { return ++renders, S_OK; }
  HRESULT Detach(ITabContext*, BYTE byUser) override {
    detaches.push_back(byUser);
    return S_OK;
  }
  UINT Classify(const char16_t* id) override { return std::u16string_view(id) == u"ActBtn" ? BAR_ACT : BAR_IGNORE; }
  HRESULT Act(const char16_t*, ITabContext*) override {
    ++acts;
    if (!staySticky_) SetSticky(false);
    return S_OK;
  }
  bool NeedsPoll(UINT& period) override {
    if (!polls) return false;
    period = 300;
    return true;
  }
  HRESULT Poll(UINT& result, ITabContext*) override {
    ++polled;
    result = polled < polls ? BAR_POLL_AGAIN : BAR_POLL_HIDE;
    return S_OK;
  }

  int renders = 0, acts = 0, polled = 0, polls = 0;
  std::vector<BYTE> detaches;

 private:
  std::u16string name_;
  bool staySticky_;
};

class InfoBarImplTest : public testing::Test {
 protected:
  void Start(UINT browser = BROWSER_TYPE_IE) {
    env = std::make_unique<CPluginTabEnvironment>(PluginTabOptions{browser});
    ASSERT_EQ(env->OpenTab(1), S_OK);
    instance = env->Instance(1);
    ASSERT_EQ(instance->GetInfoBar(infobar.Put()), S_OK);
    env->Pump();
    band = &env->Tab(1).Infobar();
  }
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
    ASSERT_EQ(infobar->ShowBar(bar, true), S_OK);
    env->Pump(100);
    env->Pump();
  }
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
  EXPECT_EQ(g_barShowPending.load(), 1);
  EXPECT_EQ(infobar->PendingBarName(), u"SaveLogin");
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
  g_barShowPending = 1;
  EXPECT_EQ(infobar->ShowBar(nullptr, true), E_INVALIDARG);
  EXPECT_EQ(g_barShowPending.load(), 0);
}

TEST_F(InfoBarImplTest, OfTwoOffersWithinTheDeferralOnlyTheSecondShowsUnderTheFirstsName) {
  Start();
  auto first = Bar(u"SetupKivora");
  auto second = Bar(u"LoginToKivora");
  std::weak_ptr<CScriptedBar> firstAlive = first;
  infobar->ShowBar(std::move(first), true);
  env->Pump(50);
  infobar->ShowBar(second, true);
  EXPECT_TRUE(firstAlive.expired());  // the stopped show's bar is gone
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
  EXPECT_EQ(infobar->ShowBar(std::move(fill), true), S_OK);
  EXPECT_TRUE(fillAlive.expired());
  env->Pump(100);
  env->Pump();
  EXPECT_EQ(ShownType(), u"SaveLogin");
  // A fill-form offer while another fill-form show is pending goes ahead.
  infobar->HideBar(false, false);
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
  infobar->ShowBar(fill, true);
  env->Pump(100);
  EXPECT_EQ(infobar->QueuedBar(), fill);
  EXPECT_EQ(ShownType(), u"SaveLogin");
  band->CloseByUser();
  EXPECT_EQ(save->detaches, std::vector<BYTE>{1});
  env->Pump(499);
  EXPECT_FALSE(band->Visible());
  env->Pump(1);
  env->Pump();
  EXPECT_EQ(ShownType(), u"FillForm");

  // Queued again, then a page event drops it.
  auto save2 = Bar(u"SaveNewPassword");
  ShowNow(save2);
  auto fill2 = Bar(u"FillForm");
  std::weak_ptr<CScriptedBar> fill2Alive = fill2;
  infobar->ShowBar(std::move(fill2), true);
  env->Pump(100);
  infobar->OnBarEvent(TOOLBAR_UPDATE_RESULTS_CHANGED);
  EXPECT_TRUE(fill2Alive.expired());
}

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
  const size_t hides = band->HideCount();
  auto save = Bar(u"SaveAdditionalLogin");
  infobar->ShowBar(save, true);
  EXPECT_FALSE(band->Visible());  // hidden at once
  EXPECT_EQ(band->HideCount(), hides + 1);
  env->Pump(100);
  env->Pump();
  EXPECT_EQ(ShownType(), u"SaveAdditionalLogin");
  EXPECT_EQ(band->LoadedPages().back(), u"kvdInfobarChrome.html");
}

TEST_F(InfoBarImplTest, TheVaultPasswordPromptWaitsUntilOnlyAFillFormOrPasswordManagerBarShows) {
  Start();
  ShowNow(Bar(u"SetupKivora"));
  auto prompt = Bar(u"VaultPwdSecurityPrompt");
  std::weak_ptr<CScriptedBar> promptAlive = prompt;
  EXPECT_EQ(infobar->ShowBar(std::move(prompt), false), S_OK);
  EXPECT_TRUE(promptAlive.expired());
  infobar->HideBar(false, false);
  ShowNow(Bar(u"FillForm"));
  auto again = Bar(u"VaultPwdSecurityPrompt");
  EXPECT_EQ(infobar->ShowBar(again, false), S_OK);  // not deferred: swapped in at once
  env->Pump();
  EXPECT_EQ(ShownType(), u"VaultPwdSecurityPrompt");
  // Closing it by hand cancels the fills waiting for it.
  band->CloseByUser();
  EXPECT_TRUE(instance->FillTasks().CancelRequested());
}

TEST_F(InfoBarImplTest, TheLoggingStatusNeverPushesABarAwayAndHidesAfterFiveSeconds) {
  Start();
  ASSERT_EQ(infobar->ShowLoggingStatus(), S_OK);
  env->Pump(100);
  env->Pump();
  EXPECT_EQ(ShownType(), u"LoggingStatus");
  EXPECT_EQ(infobar->ShowLoggingStatus(), E_FAIL);  // attached and visible
  env->Pump(4900);
  EXPECT_FALSE(band->Visible());

  // Meeting a visible, attached bar at the swap it is destroyed and the last name emptied.
  ShowNow(Bar(u"SetupKivora"));
  auto status = std::make_shared<CLoggingStatusBar>();
  std::weak_ptr<CLoggingStatusBar> statusAlive = status;
  ASSERT_EQ(infobar->ShowBar(std::move(status), true), S_OK);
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
  EXPECT_EQ(band->PressKey(u"ActBtn", 9), S_OK);
  EXPECT_EQ(bar->acts, 0);
  EXPECT_EQ(band->Click(u"Other"), S_OK);
  EXPECT_EQ(bar->acts, 0);
  EXPECT_EQ(band->PressKey(u"ActBtn", 13), S_OK);
  EXPECT_EQ(bar->acts, 1);
  env->Pump();
  EXPECT_FALSE(band->Visible());
  EXPECT_EQ(infobar->OnInfobarEvent(nullptr, 0, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(InfoBarImplTest, PollingRunsAtTheBarsPeriodUntilItAsksToHide) {
  Start();
  auto bar = Bar(u"AlreadySavedLogin");
  bar->polls = 3;
  ShowNow(bar);
  env->Pump(300);
  EXPECT_EQ(bar->polled, 1);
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
  EXPECT_EQ(infobar->GetInfobarPage(3, &resources, &plugin, &page.m_str), E_INVALIDARG);
  EXPECT_NE(resources, nullptr);  // the handles are filled first
  EXPECT_NE(plugin, nullptr);
  const std::u16string pages[] = {u"kvdInfobar.html", u"kvdInfobar.xul", u"kvdInfobarChrome.html"};
  for (UINT kind = 0; kind < 3; ++kind) {
    CComBSTR name;
    ASSERT_EQ(infobar->GetInfobarPage(kind, &resources, &plugin, &name.m_str), S_OK);
    EXPECT_EQ(std::u16string(name.m_str), pages[kind]);
  }
  EXPECT_EQ(infobar->OnDocumentReady(), E_INVALIDARG);  // nothing swapped in yet
  band->RemoveElement(u"InfobarContainer");
  infobar->SetLastBarName(u"SetupKivora");
  EXPECT_EQ(infobar->OnDocumentReady(), E_FAIL);
}

TEST_F(InfoBarImplTest, AcrossANavigationTheLastBarNameIsForgotten) {
  Start();
  ShowNow(Bar(u"SetupKivora"));
  env->Navigate(u"https://www.example.com/next");
  EXPECT_EQ(infobar->LastBarName(), u"");
}

}  // namespace
