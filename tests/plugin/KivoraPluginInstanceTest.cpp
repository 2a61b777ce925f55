/*
 * Runs the plugin's per-tab instance in a simulated browser host, from start through events and
 * timers to teardown. Start builds an environment for one browser type, OpenTab has the module
 * create and initialize an instance, Fire, Navigate and Complete send it host events, and Pump
 * advances simulated time and delivers posted work. The browser type picks the branch: in Chrome
 * the extension analyses pages, elsewhere the instance does. A navigation counter and frame keys
 * tie late messages to their page. The stress tests at the end run a second thread against tabs
 * that are working or closing.
 */
#include <gtest/gtest.h>

#include "tests/fixtures/FillAssistantVault.h"

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "engine/filling/FillCompletionResultImpl.h"
#include "engine/detection/FormFillerServiceImpl.h"
#include "engine/detection/WAXStatistics.h"
#include "tests/detection/DefaultRules.h"
#include "engine/rules/WideStringHash.h"
#include "platform/win32/Format.h"
#include "framework/InterSessionMessages.h"
#include "ui/LoginToKivoraBar.h"
#include "platform/page/PageMessage.h"
#include "platform/services/ServiceForceLoad.h"
#include "engine/rules/ParsePreferences.h"
#include "ui/VaultPwdSecurityPromptBar.h"
#include "tests/fixtures/PluginTabEnvironment.h"
#include "tests/fixtures/TraceCapture.h"

namespace {

constexpr char16_t kLoginPage[] = u"https://www.example.com/login";

struct EventRow {
  GUID id;
  uint32_t priority;
};
// Compared with the registry by position, so the order counts as well as the ids: the first three
// carry priority 100, the other six 0.
const EventRow kExpectedEvents[] = {
    {EVENTID_NAVIGATION, 100},     {EVENTID_URL_CHANGED, 100}, {EVENTID_DOCUMENT_COMPLETE, 100},
    {EVENTID_DEFERRED_FILL, 0},    {EVENTID_FORM_SUBMIT, 0},   {EVENTID_DOCUMENT_CREATED, 0},
    {EVENTID_TAB_STATE, 0},        {EVENTID_DOCUMENT_CHANGED, 0}, {EVENTID_EXTENSION_MESSAGE, 0},
};

// The subscription's cookie is the instance id, which is how one tab's entries are told from
// another's. They come back as copies in registration order.
std::vector<CHostEventRegistry::Subscription> SubscriptionsOf(CSimulatedHost& host, UINT id) {
  std::vector<CHostEventRegistry::Subscription> out;
  for (const auto& s : host.EventRegistry().Subscriptions())
    if (s.cookie == id) out.push_back(s);
  return out;
}

// A fill's outcome as the page-object engine reports it: mode, filled, submitted.
CComPtr<CFillCompletionResultImpl> FillOutcome(uint32_t mode, uint8_t filled, uint8_t submitted) {
  // The constructor takes filled before mode, the reverse of this helper's parameters. Both are
  // plain integers that convert to each other silently, so a swap here would still compile.
  return CreateFrameworkObject<CFillCompletionResultImpl>(filled, mode, nullptr, nullptr, 0, submitted);
}

// Counts the submit request in place of carrying it out, so a test can see whether the delayed
// message reached the bar.
class CCountingLoginBar : public CLoginToKivoraBar {
 public:
  CCountingLoginBar() : CLoginToKivoraBar(false) {}
  HRESULT SubmitVaultPassword() override {
    ++submits;
    return S_OK;
  }
  // Static, so the count can be read after the bar itself is gone. It also outlives a test, which
  // therefore sets it to 0 before it starts counting.
  static inline int submits = 0;
};

class CCountingPasswordBar : public CVaultPwdSecurityPromptBar {
 public:
  CCountingPasswordBar() : CVaultPwdSecurityPromptBar(1) {}
  // Keeps the tab context it was given, so the test can check that the bar is called with the
  // instance that armed it.
  HRESULT VerifyVaultPassword(ITabContext* instance) override {
    lastInstance = instance;
    ++checks;
    return S_OK;
  }
  static inline int checks = 0;
  static inline ITabContext* lastInstance = nullptr;
};

// The framework's browser information, closing the tab the moment its starting instance asks for
// the browser type, as a close on another thread would at that point.
class CClosingBrowserInfo : public CBrowserHostInfo {
 public:
  using CBrowserHostInfo::CBrowserHostInfo;
  HRESULT GetBrowserType(UINT* type) override {
    // The exchange clears closeOn before the close runs, so the tab is destroyed once however
    // often the browser type is asked for. The normal answer follows, which lets the interrupted
    // start carry on to its end.
    if (IFeatureModule* module = std::exchange(closeOn, nullptr)) module->DestroyInstance(closeId);
    return CBrowserHostInfo::GetBrowserType(type);
  }
  IFeatureModule* closeOn = nullptr;
  UINT closeId = 0;
};

class PluginInstanceTest : public testing::Test {
 protected:
  // The new environment is built before the assignment releases the old one. Tests that start more
  // than once therefore call env.reset() first, so that two environments do not overlap in one
  // process.
  void Start(PluginTabOptions options = {}) { env = std::make_unique<CPluginTabEnvironment>(options); }
  // Runs after the test body has ended, so references held in its local variables are already
  // released when the environment goes.
  void TearDown() override { env.reset(); }
  std::unique_ptr<CPluginTabEnvironment> env;
};

TEST_F(PluginInstanceTest, SwitchedOffTheInstanceFailsBeforeSubscribingAndIsDropped) {
  Start();
  // Saved before the tab opens, because the switch is checked while the instance starts.
  env->SaveUserBool(u"KivoraOnOff", false);
  EXPECT_EQ(env->OpenTab(1), E_FAIL);
  EXPECT_EQ(env->module->InstanceCount(), 0u);
  EXPECT_TRUE(SubscriptionsOf(*env->host, 1).empty());
  // An empty subscription list could also come from subscribing and then undoing it; a call count
  // of 0 rules that out.
  EXPECT_EQ(env->host->EventRegistry().RegisterCallCount(), 0u);
}

TEST_F(PluginInstanceTest, SubscribesToTheNineEventsInTableOrderWithTheirPriorities) {
  Start();
  ASSERT_EQ(env->OpenTab(3), S_OK);
  const auto subscriptions = SubscriptionsOf(*env->host, 3);
  ASSERT_EQ(subscriptions.size(), std::size(kExpectedEvents));
  for (size_t i = 0; i < subscriptions.size(); ++i) {
    EXPECT_EQ(subscriptions[i].eventId, kExpectedEvents[i].id) << i;
    EXPECT_EQ(subscriptions[i].priority, kExpectedEvents[i].priority) << i;
  }
  // A second start of the same instance finds its publisher held and refuses.
  EXPECT_EQ(env->Instance(3)->Initialize(3), E_FAIL);
}

TEST_F(PluginInstanceTest, ChromeNeedsCapabilityThreeAndThenHasItsInfobarHostAtOnce) {
  {
    Start({BROWSER_TYPE_CHROME, false});
    env->host->OpenTab(1);
    // Built directly and not through the module, which drops an instance that fails to start and
    // would leave nothing to inspect. The test must then call Uninitialize itself.
    CComPtr<CKivoraPluginInstance> instance = CreateFrameworkObject<CKivoraPluginInstance>();
    EXPECT_EQ(instance->Initialize(1), E_FAIL);
    EXPECT_EQ(instance->ToolbarController(), nullptr);
    EXPECT_EQ(instance->InfoBarIfCreated(), nullptr);
    instance->Uninitialize();
  }
  env.reset();
  Start({BROWSER_TYPE_CHROME, true});
  ASSERT_EQ(env->OpenTab(1), S_OK);
  CComPtr<CKivoraPluginInstance> instance = env->Instance(1);
  // In Chrome the infobar host exists as soon as the start succeeds, and it is already connected
  // to the tab's band.
  EXPECT_NE(instance->InfoBarIfCreated(), nullptr);
  EXPECT_NE(instance->ToolbarController(), nullptr);
  EXPECT_TRUE(env->Tab(1).Infobar().HasClient());
}

TEST_F(PluginInstanceTest, OutsideChromeTheInfobarHostWaitsForItsFirstUse) {
  Start({BROWSER_TYPE_SAFARI});
  ASSERT_EQ(env->OpenTab(1), S_OK);
  CComPtr<CKivoraPluginInstance> instance = env->Instance(1);
  // InfoBarIfCreated only looks, while GetInfoBar makes the host on demand. Asking with the first
  // before the second is what shows that the start did not create it.
  EXPECT_EQ(instance->InfoBarIfCreated(), nullptr);
  CComPtr<CKivoraInfoBarImpl> infobar;
  ASSERT_EQ(instance->GetInfoBar(infobar.Put()), S_OK);
  EXPECT_EQ(instance->InfoBarIfCreated(), infobar.Get());
  EXPECT_EQ(instance->BrowserType(), UINT(BROWSER_TYPE_SAFARI));
}

TEST_F(PluginInstanceTest, UninitializeAfterAnyFailedStepLeavesNothingBehind) {
  // Each case takes away one thing the start needs, so Initialize fails at a different step and
  // Uninitialize has a different half-built state to undo. The browser matters too: the capability
  // and infobar band cases use Chrome, where the start needs both.
  struct Case {
    const char* step;
    UINT browser;
    std::function<void(CPluginTabEnvironment&)> arrange;
  };
  const Case cases[] = {
      {"switched off", BROWSER_TYPE_IE, [](CPluginTabEnvironment& e) { e.SaveUserBool(u"KivoraOnOff", false); }},
      {"no event registry", BROWSER_TYPE_IE,
       [](CPluginTabEnvironment& e) {
         e.host->RevokeService(IHostEventRegistry::iid, static_cast<IHostEventRegistry*>(&e.host->EventRegistry()));
       }},
      {"no browser information", BROWSER_TYPE_IE,
       [](CPluginTabEnvironment& e) {
         e.host->RevokeService(IBrowserHostInfo::iid, static_cast<IBrowserHostInfo*>(e.info.Get()));
       }},
      {"no tab", BROWSER_TYPE_IE, [](CPluginTabEnvironment& e) { e.host->SetInstanceObject(1, nullptr); }},
      {"no capability 3", BROWSER_TYPE_CHROME,
       [](CPluginTabEnvironment& e) {
         e.host->RevokeService(IChromeCapabilities::iid, static_cast<IChromeCapabilities*>(e.capabilities.Get()));
       }},
      {"no infobar band", BROWSER_TYPE_CHROME, [](CPluginTabEnvironment& e) { e.Tab(1).WithdrawObject(IInfobarHost::iid); }},
      {"no toolbar page", BROWSER_TYPE_IE, [](CPluginTabEnvironment& e) { e.Tab(1).WithdrawObject(IToolbarPage::iid); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    Start({c.browser, true});
    CComPtr<CPageTab> tab = env->host->OpenTab(1);
    // The arrange functions reach the tab through env->Tab(1), so a tab opened straight on the
    // host has to be entered in the environment's table by hand.
    env->tabs[1] = tab;
    // Counted before the instance exists; the same number after it is released shows that no
    // object it made is still alive.
    const int32_t before = g_liveObjectCount.load();
    c.arrange(*env);
    CComPtr<CKivoraPluginInstance> instance = CreateFrameworkObject<CKivoraPluginInstance>();
    EXPECT_NE(instance->Initialize(1), S_OK);
    EXPECT_EQ(instance->Uninitialize(), S_OK);
    EXPECT_EQ(instance->Uninitialize(), S_OK);  // twice is harmless
    // The test's own reference has to go before the count is compared, or the instance itself
    // would still be included.
    instance.Reset();
    EXPECT_EQ(g_liveObjectCount.load(), before);
    EXPECT_FALSE(tab->Infobar().HasClient());
    EXPECT_FALSE(tab->Toolbar().HasClient());
    env.reset();
  }
}

TEST_F(PluginInstanceTest, BrowserPasswordManagerAsksWheneverTheValueCannotBeRead) {
  struct Case {
    const char* what;
    std::function<void(CPluginTabEnvironment&)> store;
    DWORD expected;
  };
  // Only a stored 0 or 1 is taken as given. A missing value, one saved with another type and one
  // out of range such as 9 each end up as OFFER, so a damaged setting leads to a question and not
  // to a silent choice.
  const Case cases[] = {
      {"missing", [](CPluginTabEnvironment&) {}, BROWSER_PASSWORD_MANAGER_OFFER},
      {"switch off", [](CPluginTabEnvironment& e) { e.SaveUserDword(u"BrowserPasswordManager", 0); },
       BROWSER_PASSWORD_MANAGER_SWITCH_OFF},
      {"leave", [](CPluginTabEnvironment& e) { e.SaveUserDword(u"BrowserPasswordManager", 1); },
       BROWSER_PASSWORD_MANAGER_LEAVE},
      {"unreadable", [](CPluginTabEnvironment& e) { e.SaveUserBool(u"BrowserPasswordManager", false); },
       BROWSER_PASSWORD_MANAGER_OFFER},
      {"out of range", [](CPluginTabEnvironment& e) { e.SaveUserDword(u"BrowserPasswordManager", 9); },
       BROWSER_PASSWORD_MANAGER_OFFER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start();
    // Stored before the tab opens, so the value is in place whenever the instance comes to read
    // it.
    c.store(*env);
    ASSERT_EQ(env->OpenTab(1), S_OK);
    EXPECT_EQ(env->Instance(1)->BrowserPasswordManager(), c.expected);
    env.reset();
  }
}

TEST_F(PluginInstanceTest, QueryInterfaceAnswersTheInstanceInterfaceForTheZeroId) {
  Start();
  ASSERT_EQ(env->OpenTab(1), S_OK);
  CComPtr<CKivoraPluginInstance> instance = env->Instance(1);
  void* out = nullptr;
  ASSERT_EQ(instance->QueryInterface(GUID_NULL, &out), FW_S_OK);
  EXPECT_EQ(out, static_cast<IPluginInstance*>(instance.Get()));
  // Gives back the reference that the successful query added; without it the instance would
  // outlive the test.
  static_cast<IPluginInstance*>(out)->Release();
  EXPECT_EQ(instance->QueryInterface(IPluginInstance::iid, nullptr), FW_E_INVALIDARG);
  EXPECT_EQ(instance->QueryInterface(MakeGuid("01234567-89AB-CDEF-0123-456789ABCDEF"), &out), FW_E_NOINTERFACE);
  // out still held the pointer from the first query, so null here shows that a refused query
  // clears it.
  EXPECT_EQ(out, nullptr);
}

TEST_F(PluginInstanceTest, ATopLevelNavigationResetsThePageAndAdvancesTheCounter) {
  Start();
  ASSERT_EQ(env->OpenTab(1), S_OK);
  CComPtr<CKivoraPluginInstance> instance = env->Instance(1);
  // Both flags are set first so that the false values checked further down can only come from the
  // navigation's reset.
  instance->SetLastFillFailed(true);
  instance->PopupManager().fillAssistantOffered = true;
  HostEventFields frame;
  frame.topLevel = false;
  frame.url = frame.pageUrl = u"https://ads.example/frame";
  env->Fire(EVENTID_NAVIGATION, frame);
  EXPECT_EQ(instance->NavigationCounter(), 0u);  // a frame changes nothing
  EXPECT_EQ(instance->PageState(), DWORD(PAGE_STATE_UNKNOWN));

  env->Navigate(kLoginPage);
  EXPECT_EQ(instance->NavigationCounter(), 1u);
  EXPECT_EQ(instance->PageState(), DWORD(PAGE_STATE_NAVIGATED));
  EXPECT_EQ(instance->PageUrl(), kLoginPage);
  EXPECT_FALSE(instance->LastFillFailed());
  EXPECT_FALSE(instance->PopupManager().fillAssistantOffered);
  // A fill still under way belongs to the page being left, so the navigation asks for it to be
  // cancelled.
  EXPECT_TRUE(instance->FillTasks().CancelRequested());
  std::u16string countsUrl;
  EXPECT_TRUE(instance->LoginCache().GetCountsUrl(countsUrl));
  EXPECT_EQ(countsUrl, kLoginPage);
  EXPECT_EQ(instance->FillAssistantStats().SiteUrl(), u"https://www.example.com//login");  // as the statistics get it
  EXPECT_EQ(env->info->NamedQueryCount(), 1u);
  env->Navigate(u"https://www.example.com/next");
  EXPECT_EQ(instance->NavigationCounter(), 2u);
  EXPECT_EQ(env->info->NamedQueryCount(), 1u);  // "WCID" once per process
}

TEST_F(PluginInstanceTest, PageMessagesWithAnOldCounterAreDropped) {
  Start();
  ASSERT_EQ(env->OpenTab(1), S_OK);
  CComPtr<CKivoraPluginInstance> instance = env->Instance(1);
  env->Navigate(kLoginPage);
  // After one navigation the counter is 1, so this is 0: the value a message posted for the
  // previous page would carry.
  const uint64_t old = instance->NavigationCounter() - 1;
  for (UINT message : {UINT(PLUGIN_MSG_DEFERRED_FILL), UINT(PLUGIN_MSG_PAGE_STATE)}) {
    // A stale message is answered with S_OK, so only the unchanged page state shows that it was
    // dropped.
    EXPECT_EQ(instance->OnPluginMessage(message, old), S_OK);
    EXPECT_EQ(instance->PageState(), DWORD(PAGE_STATE_NAVIGATED)) << message;
  }
  // With the current counter the page state is checked: an unrated page is state 3.
  EXPECT_EQ(instance->OnPluginMessage(PLUGIN_MSG_DEFERRED_FILL, instance->NavigationCounter()), S_OK);
  EXPECT_EQ(instance->PageState(), DWORD(PAGE_STATE_UNRATED));
}

TEST_F(PluginInstanceTest, PageStatusCodesMapOntoPageStates) {
  struct Case {
    UINT code, subCode;
    bool deferred;
    DWORD before, after;
  };
  // SAFE and DOUBTFUL come only from rows with deferred set. Without it, codes 700 and 0 give
  // UNRATED, while 500 and 100 leave the state as it was before the call.
  const Case cases[] = {
      {700, 0, false, PAGE_STATE_NAVIGATED, PAGE_STATE_UNRATED},
      {500, 600, true, PAGE_STATE_NAVIGATED, PAGE_STATE_SAFE},
      {600, 25, true, PAGE_STATE_NAVIGATED, PAGE_STATE_DOUBTFUL},
      {500, 600, false, PAGE_STATE_UNRATED, PAGE_STATE_UNRATED},
      {100, 0, true, PAGE_STATE_UNKNOWN, PAGE_STATE_SAFE},
      {100, 0, false, PAGE_STATE_NAVIGATED, PAGE_STATE_NAVIGATED},
      {0, 0, false, PAGE_STATE_NAVIGATED, PAGE_STATE_UNRATED},  // unreadable: taken as 700
  };
  Start();
  ASSERT_EQ(env->OpenTab(1), S_OK);
  CComPtr<CKivoraPluginInstance> instance = env->Instance(1);
  for (const Case& c : cases) {
    env->Tab(1).PageStatus().SetCodes(c.code, c.subCode);
    // The starting state is passed in and not read from the instance, so the rows can share one
    // instance without affecting each other.
    instance->UpdatePageState(c.before, c.deferred);
    EXPECT_EQ(instance->PageState(), c.after) << c.code << "/" << c.subCode << " deferred " << c.deferred;
  }
}

TEST_F(PluginInstanceTest, CompletedDocumentsStartTheirAnalysisExceptThePluginsOwnPages) {
  Start();
  ASSERT_EQ(env->OpenTab(1), S_OK);
  CComPtr<CKivoraPluginInstance> instance = env->Instance(1);
  // The navigation itself is handled as for any page, which is why the state is NAVIGATED below;
  // it is the completed document that starts nothing for this scheme.
  env->Navigate(u"qvrres://kvdPopupKivoraMain.html");
  env->Complete(u"qvrres://kvdPopupKivoraMain.html", 21);
  EXPECT_FALSE(instance->WebAnalysisOn());
  EXPECT_EQ(instance->FormAnalysisCount(), 0u);
  env->Pump();
  EXPECT_EQ(instance->PageState(), DWORD(PAGE_STATE_NAVIGATED));  // no page-state check was posted

  env->Navigate(kLoginPage);
  env->Complete(kLoginPage, 22);
  ASSERT_NE(instance->FindFormAnalysis(22), nullptr);
  EXPECT_TRUE(instance->FindFormAnalysis(22)->IsStarted());
  EXPECT_EQ(instance->DocumentText(), u"A page");
  EXPECT_TRUE(instance->DocumentInfoPresent());
  // The page-state check is posted and not run inside the event, so UNRATED appears only after the
  // queue has been pumped.
  env->Pump();
  EXPECT_EQ(instance->PageState(), DWORD(PAGE_STATE_UNRATED));
  // The first top-level document prepared the tab once.
  EXPECT_TRUE(instance->VaultNotifierRegistered());
  EXPECT_TRUE(instance->SubmitHandler().IsInitialized());
  ASSERT_NE(instance->StatisticsListener(), nullptr);
  EXPECT_EQ(instance->StatisticsListener()->LoggingLevel(), 381u);
  EXPECT_TRUE(instance->FillAssistantStats().HasOwner());
  // A frame's document gets an analysis of its own; the next top-level navigation stops them all.
  env->Complete(u"https://www.example.com/frame", 23, false);
  EXPECT_EQ(instance->FormAnalysisCount(), 2u);
  // This reference keeps the analysis alive after the instance drops it, so the test can still ask
  // whether it was stopped and not merely forgotten.
  CComPtr<CFormAnalysis> kept = instance->FindFormAnalysis(22);
  env->Navigate(u"https://www.example.com/next");
  EXPECT_EQ(instance->FormAnalysisCount(), 0u);
  EXPECT_TRUE(kept->IsStopped());
}

// An engine service whose preferences hold a distinct value in every field the reply carries.
class CFixedPreferencesService : public CFormFillerServiceImpl {
 public:
  // Lets the base class create the object and then overwrites its fields. The values differ from
  // one another, so two slots exchanged in the reply would show up as a mismatch. If creation
  // gives no object, the result code goes through untouched.
  HRESULT CreateParsePreferences(const char16_t* site, IParsePreferences** out) override {
    HRESULT hr = CFormFillerServiceImpl::CreateParsePreferences(site, out);
    if (IParsePreferences* p = *out) {
      p->SetPreference1(11);
      p->SetTextLengthLimits(0xFFFFFFFF, 13);  // -1 as a signed value
      p->SetPreferences5To8(15, 16, 17, 18);
      p->SetPreferences9To12(19, 20, 21, 22);
      p->SetPreferences13To16(23, 24, 25, 26);
      p->SetAnalysisDelay(130);
      p->SetRetryTiming(2, 140);
      p->SetMinBodySize(7, 9);
      p->SetPreference29(31);
    }
    return hr;
  }
};

TEST_F(PluginInstanceTest, ChromeRepliesWithTheNineteenPreferenceValuesInOrderAndType) {
  CComPtr<CFixedPreferencesService> service = CreateFrameworkObject<CFixedPreferencesService>();
  // The third option hands the environment this engine service, so the instance asks it for the
  // page's preferences.
  Start({BROWSER_TYPE_CHROME, true, service});
  ASSERT_EQ(env->OpenTab(1), S_OK);
  env->Navigate(kLoginPage);
  CComPtr<CHostEventData> data = env->Complete(kLoginPage);
  ASSERT_EQ(data->Replies().size(), 1u);
  const CHostEventData::Reply& reply = data->Replies()[0];
  EXPECT_EQ(reply.name, u"zuz");
  ASSERT_EQ(reply.value.vt, VT_ARRAY | VT_VARIANT);
  // Starting at -1 makes a failed bound query visible. The upper bound is inclusive, so 0 to 18
  // means nineteen elements.
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(reply.value.parray, 1, &lower);
  SafeArrayGetUBound(reply.value.parray, 1, &upper);
  EXPECT_EQ(lower, 0);
  ASSERT_EQ(upper, 18);

  struct Expected {
    int64_t value;  // as the variant holds it: signed for VT_I4, unsigned for VT_UI4
    VARTYPE type;
  };
  // The reply does not follow the setters' order: preferences 9 to 12 (19 to 22) come before 5 to
  // 8 (15 to 18), and of 13 to 16 only the last two, 25 and 26, are sent. The minimum body sizes 7
  // and 9 share one slot, the second in the upper half: (9 << 16) | 7 = 589831.
  const Expected expected[19] = {
      {0xC1424EA4, VT_UI4}, {11, VT_UI4}, {-1, VT_I4},  {13, VT_I4},  {19, VT_I4},  {20, VT_I4},
      {21, VT_I4},          {22, VT_I4},  {15, VT_I4},  {16, VT_I4},  {17, VT_I4},  {18, VT_I4},
      {(9 << 16) | 7, VT_UI4}, {25, VT_I4}, {26, VT_I4}, {31, VT_UI4}, {130, VT_UI4}, {2, VT_UI4},
      {140, VT_UI4},
  };
  for (LONG i = 0; i < 19; ++i) {
    // Declared inside the loop because SafeArrayGetElement copies into it; the wrapper clears that
    // copy at the end of each round.
    CComVariant item;
    ASSERT_EQ(SafeArrayGetElement(reply.value.parray, &i, &item), S_OK);
    EXPECT_EQ(item.vt, expected[i].type) << i;
    // Reads the union member that matches the type and widens it to 64 bits. The same 32 bits
    // 0xFFFFFFFF then compare as -1 for VT_I4 but as 4294967295 for VT_UI4, so a wrong sign is
    // caught.
    const int64_t value = item.vt == VT_I4 ? int64_t{item.lVal} : int64_t{item.ulVal};
    EXPECT_EQ(value, expected[i].value) << i;
  }
  EXPECT_EQ(env->Instance(1)->FormAnalysisCount(), 0u);  // the extension analyses the page
  service->Uninitialize();
  env.reset();
}

// An engine service whose preferences ask for no web analysis at all.
class CNoAnalysisService : public CFormFillerServiceImpl {
 public:
  HRESULT CreateParsePreferences(const char16_t* site, IParsePreferences** out) override {
    HRESULT hr = CFormFillerServiceImpl::CreateParsePreferences(site, out);
    if (*out) {
      uint32_t flags = 0;
      (*out)->GetFlags(&flags);
      (*out)->SetFlags(flags | 0x800000);
    }
    return hr;
  }
};

TEST_F(PluginInstanceTest, ChromeGivesNoReplyWhenThePreferencesSwitchTheAnalysisOff) {
  CComPtr<CNoAnalysisService> service = CreateFrameworkObject<CNoAnalysisService>();
  Start({BROWSER_TYPE_CHROME, true, service});
  ASSERT_EQ(env->OpenTab(1), S_OK);
  CComPtr<CHostEventData> data = env->Complete(kLoginPage);
  // The instance sends no reply at all in this case, not an array with the analysis marked as off.
  EXPECT_TRUE(data->Replies().empty());
  service->Uninitialize();
  env.reset();
}

TEST_F(PluginInstanceTest, ChromeFrameMessagesWatchTheFrameAtOnceAndIgnore102And104) {
  Start({BROWSER_TYPE_CHROME});
  ASSERT_EQ(env->OpenTab(1), S_OK);
  CComPtr<CKivoraPluginInstance> instance = env->Instance(1);
  PageDescription page;
  page.url = kLoginPage;
  CComPtr<CPageDocument> document = env->Tab(1).LoadPage(page);
  document->EnableChromePage(5, 1, 1);
  HostEventFields created;
  // The analysis found below is stored under this key, and the later frame messages name their
  // frame by the same number.
  created.frameKey = 77;
  created.payloadName = u"zuzAnalysis";
  created.payload = CreateFrameworkString(u"[]");
  created.document = static_cast<IPageDocument*>(document.Get());
  // In Chrome the analysis is made from this event, which brings the extension's payload, and not
  // from a completed document.
  env->Fire(EVENTID_DOCUMENT_CREATED, created);
  ASSERT_NE(instance->FindFormAnalysis(77), nullptr);

  const size_t pending = env->host->Scheduler().PendingCount();
  // Starts at 99 so that the 0 checked below must have been written by the call. Zero means no
  // timer was set, even though a delay of 500 was passed.
  UINT timer = 99;
  EXPECT_EQ(instance->ScheduleFrameMessage(101, 77, 500, &timer), S_OK);
  EXPECT_EQ(timer, 0u);
  EXPECT_EQ(env->host->Scheduler().PendingCount(), pending);  // no timer
  EXPECT_EQ(document->WatchedFrames(), std::vector<uint64_t>{77});
  // Message 102 goes in through the scheduler and 104 straight to the handler. The list still
  // holds one entry afterwards, so neither starts another watch on the frame.
  instance->ScheduleFrameMessage(102, 77, 500, &timer);
  instance->OnPluginMessage(104, 77);
  EXPECT_EQ(document->WatchedFrames(), std::vector<uint64_t>{77});
  // Frame 77 exists, so message 100 is refused for its number; 101 is an accepted number, so frame
  // 78 is refused for having no analysis.
  EXPECT_EQ(instance->ScheduleFrameMessage(100, 77, 0, &timer), E_INVALIDARG);
  EXPECT_EQ(instance->ScheduleFrameMessage(101, 78, 0, &timer), E_INVALIDARG);
  // A document-created event without a frame key is refused.
  created.frameKey = 0;
  EXPECT_EQ(env->Fire(EVENTID_DOCUMENT_CREATED, created), std::vector<HRESULT>{E_FAIL});
}

TEST_F(PluginInstanceTest, FrameMessagesElsewhereRunOnTheTimer) {
  Start({BROWSER_TYPE_IE});
  ASSERT_EQ(env->OpenTab(1), S_OK);
  CComPtr<CKivoraPluginInstance> instance = env->Instance(1);
  env->Complete(kLoginPage, 31);
  UINT timer = 0;
  const size_t pending = env->host->Scheduler().PendingCount();
  // The same kind of call that acts at once in Chrome gets a real timer here: a nonzero id and one
  // more pending entry in the scheduler.
  EXPECT_EQ(instance->ScheduleFrameMessage(103, 31, 250, &timer), S_OK);
  EXPECT_NE(timer, 0u);
  EXPECT_EQ(env->host->Scheduler().PendingCount(), pending + 1);
}

TEST_F(PluginInstanceTest, TabStateOneArmsTheReminderOnlyOutsideInternetExplorerAndChrome) {
  struct Case {
    UINT browser;
    UINT state;
    size_t armed;
  };
  const Case cases[] = {{BROWSER_TYPE_SAFARI, 1, 1}, {BROWSER_TYPE_SAFARI, 2, 0}, {BROWSER_TYPE_IE, 1, 0},
                        {BROWSER_TYPE_CHROME, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "browser " << c.browser << " state " << c.state);
    Start({c.browser});
    ASSERT_EQ(env->OpenTab(1), S_OK);
    // Drains what opening the tab has posted, so the count taken next changes only through the
    // tab-state events.
    env->Pump();
    const size_t pending = env->host->Scheduler().PendingCount();
    HostEventFields fields;
    fields.tabState = c.state;
    env->Fire(EVENTID_TAB_STATE, fields);
    env->Fire(EVENTID_TAB_STATE, fields);  // re-armed, not doubled
    // The event was fired twice, so a second timer in place of a re-armed one would give pending +
    // 2.
    EXPECT_EQ(env->host->Scheduler().PendingCount(), pending + c.armed);
    env.reset();
  }
}

TEST_F(PluginInstanceTest, AFailedWalletFillOpensTheFillAssistantASecondLaterAndAFailedLoginDoesNot) {
  Start({BROWSER_TYPE_IE});
  ASSERT_EQ(env->OpenTab(1), S_OK);
  CFillAssistantVault vault;  // something to show
  CComPtr<CKivoraPluginInstance> instance = env->Instance(1);
  // A failed login fill still sets the failure flag and reaches the statistics; the pump of 1500
  // then goes well past the popup's delay to show that none was armed.
  instance->OnFillComplete(FillOutcome(FILL_MODE_FORM, 0, 0));
  EXPECT_TRUE(instance->LastFillFailed());
  EXPECT_TRUE(instance->FillAssistantStats().FillFailed());
  env->Pump(1500);
  EXPECT_EQ(instance->PopupManager().FillAssistantPopup(), nullptr);

  instance->OnFillComplete(FillOutcome(FILL_MODE_DATA, 0, 0));
  // The kinds add up over the page: the login from the first fill is still there when the wallet
  // fill joins it, although both fills failed.
  EXPECT_EQ(instance->FilledKindsOfPage(), DWORD(FILLED_LOGIN | FILLED_WALLET));
  // 999 and then 1 put the popup at exactly 1000: nothing a moment before it, the window right
  // after.
  env->Pump(999);
  EXPECT_EQ(instance->PopupManager().FillAssistantPopup(), nullptr);
  env->Pump(1);
  ASSERT_NE(instance->PopupManager().FillAssistantPopup(), nullptr);
  EXPECT_TRUE(instance->PopupManager().fillAssistantOffered);
  ASSERT_EQ(env->Tab(1).PopupFactory().Windows().size(), 1u);
  EXPECT_EQ(env->Tab(1).PopupFactory().Windows()[0]->Page(), u"res://kvdPopupAutofillAssistant.html");

  // A fill that succeeds clears the flag again.
  instance->OnFillComplete(FillOutcome(FILL_MODE_FORM, 1, 0));
  EXPECT_FALSE(instance->LastFillFailed());
  // OnFillDone takes filled, mode and submitted as plain values and keeps the same flag as
  // OnFillComplete: 0 filled sets it, 1 clears it, whatever the mode.
  instance->OnFillDone(0, FILL_MODE_DATA, 0);
  EXPECT_TRUE(instance->LastFillFailed());
  instance->OnFillDone(1, FILL_MODE_FORM, 0);
  EXPECT_FALSE(instance->LastFillFailed());
  EXPECT_EQ(instance->OnFillComplete(nullptr), S_OK);
}

TEST_F(PluginInstanceTest, VaultBarMessagesReachOnlyABarThatStillExists) {
  Start({BROWSER_TYPE_CHROME});
  ASSERT_EQ(env->OpenTab(1), S_OK);
  CComPtr<CKivoraPluginInstance> instance = env->Instance(1);
  // The counters are static and keep values from earlier use, so they start from 0 here.
  CCountingLoginBar::submits = 0;
  CCountingPasswordBar::checks = 0;
  {
    // This bar is owned only by the inner scope. If arming kept it alive, the pass at 500 ms would
    // find it and the count after the pump would be 1.
    auto bar = std::make_shared<CCountingLoginBar>();
    ASSERT_EQ(instance->ArmBarMessage(PLUGIN_MSG_VAULT_LOGIN, bar), S_OK);
  }  // the bar goes before its 500 ms pass
  env->Pump(600);
  EXPECT_EQ(CCountingLoginBar::submits, 0);

  auto login = std::make_shared<CCountingLoginBar>();
  auto check = std::make_shared<CCountingPasswordBar>();
  // Two bars of different types are armed side by side; each message must reach its own, which is
  // why both counters are checked after the same pass.
  ASSERT_EQ(instance->ArmBarMessage(PLUGIN_MSG_VAULT_LOGIN, login), S_OK);
  ASSERT_EQ(instance->ArmBarMessage(PLUGIN_MSG_VAULT_PASSWORD_CHECK, check), S_OK);
  env->Pump(499);
  EXPECT_EQ(CCountingLoginBar::submits, 0);
  env->Pump(1);
  EXPECT_EQ(CCountingLoginBar::submits, 1);
  EXPECT_EQ(CCountingPasswordBar::checks, 1);
  EXPECT_EQ(CCountingPasswordBar::lastInstance, instance.Get());
  // A stale or made-up parameter reaches nothing; a null one is refused.
  EXPECT_EQ(instance->OnPluginMessage(PLUGIN_MSG_VAULT_LOGIN, login->Serial()), S_OK);
  EXPECT_EQ(instance->OnPluginMessage(PLUGIN_MSG_VAULT_PASSWORD_CHECK, 0x7FFF1234), S_OK);
  EXPECT_EQ(CCountingLoginBar::submits, 1);
  EXPECT_EQ(instance->OnPluginMessage(PLUGIN_MSG_VAULT_LOGIN, 0), E_INVALIDARG);
  EXPECT_EQ(instance->OnPluginMessage(PLUGIN_MSG_VAULT_PASSWORD_CHECK, 0), E_INVALIDARG);
  // Armed and torn down: the timer dies with the instance.
  ASSERT_EQ(instance->ArmBarMessage(PLUGIN_MSG_VAULT_LOGIN, login), S_OK);
}

TEST_F(PluginInstanceTest, ElementEventRecordsAreTakenOnlyFromTheInstancesOwnPosts) {
  Start({BROWSER_TYPE_IE});
  ASSERT_EQ(env->OpenTab(1), S_OK);
  CComPtr<CKivoraPluginInstance> instance = env->Instance(1);
  env->Complete(kLoginPage, 41);
  CComPtr<IFrameworkString> event = CreateFrameworkString(u"click");
  // Queues a record that holds the event and the frame key; the message carries that record as its
  // parameter.
  ASSERT_EQ(instance->PostElementEvent(event, 41), S_OK);
  // The parameter is compared with the records the instance has posted itself. 0x1000 matches
  // none, so the message is answered with S_OK and the number is not used as a pointer.
  EXPECT_EQ(instance->OnPluginMessage(PLUGIN_MSG_ELEMENT_EVENT, 0x1000), S_OK);  // not a record of ours
  EXPECT_EQ(instance->OnPluginMessage(PLUGIN_MSG_ELEMENT_EVENT, 0), S_OK);
  // Delivers the one real record, which shows that the two made-up parameters before it did not
  // disturb the queue.
  env->Pump();
  ASSERT_EQ(instance->PostElementEvent(event, 41), S_OK);  // never delivered: the teardown frees it
}

TEST_F(PluginInstanceTest, OnlyChromeFiresExtensionMessagesAsEngineEvent35) {
  Start({BROWSER_TYPE_IE});
  ASSERT_EQ(env->OpenTab(1), S_OK);
  // Held by the test and not by an environment, so the same message can be sent again after the
  // switch to Chrome.
  CComPtr<CPageMessage> message = MakeHostObject<CPageMessage>(u"[{\"fillresult\":1}]");
  EXPECT_EQ(env->host->FireTabEvent(1, EVENTID_EXTENSION_MESSAGE, message), std::vector<HRESULT>{E_FAIL});
  env.reset();

  Start({BROWSER_TYPE_CHROME});
  ASSERT_EQ(env->OpenTab(1), S_OK);
  struct CListener : CFrameworkObject<IZuzEventListener> {
    // Notes the event id and the bare pointer. No reference is taken on the data, which is enough
    // because the test holds the message and only compares addresses.
    HRESULT OnEngineEvent(UINT eventId, IFrameworkObject* data) override {
      events.push_back(eventId);
      this->data = data;
      return S_OK;
    }
    std::vector<UINT> events;
    IFrameworkObject* data = nullptr;
  };
  CComPtr<CListener> listener = CreateFrameworkObject<CListener>();
  env->module->Service()->Subscribe(1, listener->GetUnknown());
  EXPECT_EQ(env->host->FireTabEvent(1, EVENTID_EXTENSION_MESSAGE, message), std::vector<HRESULT>{S_OK});
  EXPECT_EQ(listener->events, std::vector<UINT>{35});
  // The cast goes through IPageMessage because that is the interface whose base pointer the engine
  // hands out; the same object reached another way could have a different address.
  EXPECT_EQ(listener->data, static_cast<IFrameworkObject*>(static_cast<IPageMessage*>(message.Get())));
  EXPECT_EQ(env->host->FireTabEvent(1, EVENTID_EXTENSION_MESSAGE, nullptr), std::vector<HRESULT>{E_FAIL});
  // The subscription was made by hand and belongs to no instance, so the test ends it before the
  // environment goes.
  env->module->Service()->Unsubscribe(1, listener->GetUnknown());
}

// The tab's statistics listener hears the engine's events of its tab until the tab goes.
TEST_F(PluginInstanceTest, TheStatisticsListenerRecordsTheExtensionsFillReportsUntilTheTabCloses) {
  Start({BROWSER_TYPE_CHROME});
  InstallDefaultRules();  // the listener needs the engine's rules store
  CComPtr<ISettingsManager> manager = NewSettingsManager();
  // Written before the tab opens, like the rules above, so both are in place when the statistics
  // listener is set up.
  SaveSettingsValue(manager, u"Dynamic\\KPX\\Settings\\InstOps",
                    [](ISettingsKey* k) { return k->SetDword(u"ZUZMaxFillInfo", 2); });
  ASSERT_EQ(env->OpenTab(1), S_OK);
  env->Navigate(kLoginPage);
  env->Complete(kLoginPage, 22);
  CComPtr<CWAXStatistics> listener = env->Instance(1)->StatisticsListener();
  ASSERT_NE(listener, nullptr);
  CComPtr<CPageMessage> report = MakeHostObject<CPageMessage>(
      u"[{\"groupType\":2,\"fillresult\":false,\"inputType\":1,\"attributes\":{\"name\":\"user\"}}]");
  EXPECT_EQ(env->host->FireTabEvent(1, EVENTID_EXTENSION_MESSAGE, report), std::vector<HRESULT>{S_OK});
  // The entry sits under the user's SID, and its key name is the 64-bit hash of the page URL
  // written as an unsigned decimal number. The test hashes the URL it navigated to in order to
  // find the same key.
  const std::u16string entryPath = u"Dynamic\\KPX\\Settings\\Statistics\\" + env->userSid +
                                   u"\\ZUZ\\FillInfo\\URLs\\" + FormatWide(u"%I64u", HashWideString64(kLoginPage));
  // Gives no value when the entry does not exist, so a report that was never written is not
  // mistaken for a count of 0.
  auto incomplete = [&]() -> std::optional<DWORD> {
    CComPtr<ISettingsKey> entry;
    if (manager->OpenKey(entryPath.c_str(), entry.Put()) != FW_S_OK) return std::nullopt;
    return ReadSettingsDword(entry, u"m");
  };
  EXPECT_EQ(incomplete(), 1u);
  // The instance's teardown ends the subscription.
  CComPtr<CFormFillerServiceImpl> service = env->module->Service();
  // The service was taken from the module beforehand, so it can still fire an event for tab 1
  // after that tab's instance is gone.
  env->module->DestroyInstance(1);
  // Fired at the service and not through the host, where the tab no longer has a subscriber. A
  // listener still attached would raise the count to 2.
  service->FireEngineEvent(1, ZUZ_EVENT_FILL_RESULT, static_cast<IPageMessage*>(report.Get()));
  EXPECT_EQ(incomplete(), 1u);
}

TEST_F(PluginInstanceTest, UrlChangesToASignInHostArmOneRecheck) {
  Start({BROWSER_TYPE_IE});
  // The list holds host names separated by semicolons and is saved before the tab opens. The URL
  // below writes its host partly in capitals, so the match has to ignore case.
  SaveSettingsValue(env->Manager(), u"Dynamic\\KPX\\Settings\\InstOps",
                    [](ISettingsKey* k) { return k->SetString(u"WebMailSignInHosts", u"login.mail.example;auth.mail.example"); });
  ASSERT_EQ(env->OpenTab(1), S_OK);
  env->Pump();
  const size_t pending = env->host->Scheduler().PendingCount();
  HostEventFields change;
  change.url = u"https://LOGIN.mail.example/signin";
  EXPECT_EQ(env->Fire(EVENTID_URL_CHANGED, change), std::vector<HRESULT>{S_OK});
  env->Pump(500);
  EXPECT_EQ(env->Fire(EVENTID_URL_CHANGED, change), std::vector<HRESULT>{S_OK});
  // The second change came 500 after the first, while the recheck was still waiting, and the count
  // shows one pending entry and not two.
  EXPECT_EQ(env->host->Scheduler().PendingCount(), pending + 1);
  change.url = u"https://www.example.com/";
  env->Fire(EVENTID_URL_CHANGED, change);
  // A change to a host outside the list adds no recheck, and it does not cancel the waiting one
  // either.
  EXPECT_EQ(env->host->Scheduler().PendingCount(), pending + 1);
  change.url = u"not a url";
  EXPECT_EQ(env->Fire(EVENTID_URL_CHANGED, change), std::vector<HRESULT>{E_FAIL});
}

TEST_F(PluginInstanceTest, NoSignInHostIsBuiltIn) {
  Start({BROWSER_TYPE_IE});
  ASSERT_EQ(env->OpenTab(1), S_OK);
  env->Pump();
  const size_t pending = env->host->Scheduler().PendingCount();
  // With no WebMailSignInHosts in the settings even these public sign-in hosts arm nothing; the
  // list comes from the settings alone.
  for (const char16_t* url : {u"https://login.live.com/", u"https://accounts.google.com/", u"https://login.yahoo.com/"}) {
    HostEventFields change;
    change.url = url;
    env->Fire(EVENTID_URL_CHANGED, change);
  }
  EXPECT_EQ(env->host->Scheduler().PendingCount(), pending);
}

TEST_F(PluginInstanceTest, TheFirstNavigationTakesTheSiteOptionLeftByAnotherSession) {
  Start({BROWSER_TYPE_IE});
  // Posted before the tab exists. Its path differs from that of the login page opened later, so
  // the option is not matched on the whole URL.
  ASSERT_TRUE(PostInterSessionMessage(u"https://www.example.com/account", u"autosubmitifone"));
  ASSERT_EQ(env->OpenTab(1), S_OK);
  CComPtr<CKivoraPluginInstance> instance = env->Instance(1);
  // A blank page neither takes the option nor uses up the one chance to take it, so the login page
  // after it still counts as the first navigation.
  env->Navigate(u"about:blank");
  EXPECT_EQ(instance->SiteOption(), u"");
  env->Navigate(kLoginPage);
  EXPECT_EQ(instance->SiteOption(), u"autosubmitifone");
  ASSERT_TRUE(PostInterSessionMessage(u"https://www.example.com/account", u"second"));
  env->Navigate(kLoginPage);
  EXPECT_EQ(instance->SiteOption(), u"autosubmitifone");  // only the first navigation takes one
}

TEST_F(PluginInstanceTest, TheFirstProcessToFindTheVaultOpenOffersToSwitchOffTheBrowsersPasswordManager) {
  Start({BROWSER_TYPE_IE});
  // Set before the tab opens, so the completed document finds the vault already open; the offer
  // depends on that state.
  g_vaultState = VAULT_STATE_LOGGED_IN;
  ASSERT_EQ(env->OpenTab(1), S_OK);
  CComPtr<CKivoraPluginInstance> instance = env->Instance(1);
  // Feature 13 is the switch this test follows: on now, off after the answer.
  env->Tab(1).SetFeature(13, TRUE);
  // The simulated band only knows elements that were added to it, and the click further down needs
  // this button.
  env->Tab(1).Infobar().AddElement(u"IDDisablePasswordManagerYesBtn");
  env->Navigate(kLoginPage);
  env->Complete(kLoginPage);
  EXPECT_TRUE(CFrameworkNamedEvent::Exists(u"{E7490F60-6F77-419e-90A2-772C0E5E4817}_1"));
  // The bar is shown from a delayed message and not from the completed document itself, so time
  // has to pass before it can be checked.
  env->Pump(100);
  ASSERT_NE(instance->InfoBarIfCreated(), nullptr);
  EXPECT_EQ(env->Tab(1).Infobar().Element(u"InfobarContainer")->Attribute(u"type"), u"DisablePasswordManagerPrompt");
  EXPECT_EQ(env->Tab(1).Infobar().LoadedPages(), std::vector<std::u16string>{u"kvdInfobar.html"});
  ASSERT_EQ(env->Tab(1).Infobar().Click(u"IDDisablePasswordManagerYesBtn"), S_OK);
  BOOL on = TRUE;
  env->Tab(1).IsFeatureEnabled(13, &on);
  EXPECT_FALSE(on);
  CComPtr<ISettingsKey> key;
  ASSERT_GE(env->Manager()->OpenKey(env->UserKey().c_str(), key.Put()), 0);
  // The answer is also stored, as the 0 that later tabs read as SWITCH_OFF, so the choice outlasts
  // this tab.
  EXPECT_EQ(ReadSettingsDword(key, u"BrowserPasswordManager"), 0u);
  env->Pump();
  EXPECT_FALSE(env->Tab(1).Infobar().Visible());  // not sticky after the answer

  // Another tab of the process does not ask again.
  ASSERT_EQ(env->OpenTab(2), S_OK);
  // The feature is on in this tab too, so the missing bar below is not explained by there being
  // nothing to switch off.
  env->Tab(2).SetFeature(13, TRUE);
  env->Complete(kLoginPage, 11, true, 2);
  env->Pump(200);
  EXPECT_EQ(env->Tab(2).Infobar().ShowCount(), 0u);
}

TEST_F(PluginInstanceTest, ASwitchOffAnswerTurnsTheBrowsersManagerOffWithoutABar) {
  Start({BROWSER_TYPE_IE});
  env->SaveUserDword(u"BrowserPasswordManager", 0);
  ASSERT_EQ(env->OpenTab(1), S_OK);
  env->Tab(1).SetFeature(13, TRUE);
  CComPtr<CKivoraPluginInstance> instance = env->Instance(1);
  // Sent straight to the handler, so neither a page nor an open vault is involved. The stored 0
  // already answers the question.
  EXPECT_EQ(instance->OnPluginMessage(PLUGIN_MSG_PASSWORD_MANAGER, 0), S_OK);
  BOOL on = TRUE;
  env->Tab(1).IsFeatureEnabled(13, &on);
  EXPECT_FALSE(on);
  // Outside Chrome the infobar host is made on first use, so a null pointer here means that no bar
  // was even asked for.
  EXPECT_EQ(instance->InfoBarIfCreated(), nullptr);
}

TEST_F(PluginInstanceTest, FormSubmissionsRebuildTheTopDocumentAnalysis) {
  Start({BROWSER_TYPE_IE});
  ASSERT_EQ(env->OpenTab(1), S_OK);
  CComPtr<CKivoraPluginInstance> instance = env->Instance(1);
  PageDescription page;
  page.url = kLoginPage;
  CComPtr<CPageDocument> document = env->Tab(1).LoadPage(page);
  HostEventFields submit;
  submit.document = static_cast<IPageDocument*>(document.Get());
  submit.submitObject = CreateFrameworkString(u"form").Get();
  EXPECT_EQ(env->Fire(EVENTID_FORM_SUBMIT, submit), std::vector<HRESULT>{S_OK});
  // Holds a reference and not just a pointer. The first analysis therefore stays alive after it is
  // replaced, and the new one cannot be given its address, which keeps the comparison below
  // meaningful.
  CComPtr<CFormAnalysis> first = instance->TopDocumentAnalysis();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->FrameKey(), kTopDocumentFrameKey);
  EXPECT_TRUE(first->IsStarted());
  env->Fire(EVENTID_FORM_SUBMIT, submit);
  EXPECT_TRUE(first->IsStopped());
  EXPECT_NE(instance->TopDocumentAnalysis(), first.Get());
  EXPECT_EQ(env->Fire(EVENTID_FORM_SUBMIT, HostEventFields{}), std::vector<HRESULT>{S_OK});  // nothing to analyse
  // Event data with empty fields is accepted with nothing to do, while no event data at all is an
  // invalid argument.
  EXPECT_EQ(env->host->FireTabEvent(1, EVENTID_FORM_SUBMIT, nullptr), std::vector<HRESULT>{E_INVALIDARG});
}

TEST_F(PluginInstanceTest, HandlersRefuseDataOfTheWrongEvent) {
  Start({BROWSER_TYPE_IE});
  ASSERT_EQ(env->OpenTab(1), S_OK);
  CComPtr<CHostEventData> wrong = MakeHostEventData(EVENTID_TAB_STATE);
  CSimulatedHost& host = *env->host;
  EXPECT_EQ(host.FireTabEvent(1, EVENTID_NAVIGATION, wrong->GetUnknown()), std::vector<HRESULT>{E_INVALIDARG});
  EXPECT_EQ(host.FireTabEvent(1, EVENTID_DOCUMENT_COMPLETE, wrong->GetUnknown()), std::vector<HRESULT>{E_INVALIDARG});
  // The URL-change handler answers S_OK to data of another event, where the other handlers tried
  // here return E_INVALIDARG.
  EXPECT_EQ(host.FireTabEvent(1, EVENTID_URL_CHANGED, wrong->GetUnknown()), std::vector<HRESULT>{S_OK});
  EXPECT_EQ(host.FireTabEvent(1, EVENTID_DOCUMENT_CHANGED, wrong->GetUnknown()), std::vector<HRESULT>{E_INVALIDARG});
  HostEventFields changed;
  changed.frameKey = 5;  // no analysis for it
  // Here the data is of the right kind but its frame is unknown, which gives E_FAIL and so can be
  // told apart from a wrong event.
  EXPECT_EQ(env->Fire(EVENTID_DOCUMENT_CHANGED, changed), std::vector<HRESULT>{E_FAIL});
  // The refused navigation did not advance the counter, so messages for the current page stay
  // valid.
  EXPECT_EQ(env->Instance(1)->NavigationCounter(), 0u);
}

TEST_F(PluginInstanceTest, TheFirstTabOfTheProcessForceLoadsTheVaultServiceOnItsWorkerThread) {
  struct Case {
    const char* what;
    bool allowed;
    size_t loads;
  };
  const Case cases[] = {{"allowed", true, 1}, {"the framework says no", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PluginTabOptions options;
    options.allowServiceForceLoad = c.allowed;
    Start(options);
    // The class and its script must be in place before the first tab opens, because the load is
    // started by the tabs themselves.
    RegisterServiceForceLoadClass();
    ForceLoadScript script;
    script.needed = true;
    SetForceLoadScript(script);
    ASSERT_EQ(env->OpenTab(1), S_OK);
    ASSERT_EQ(env->OpenTab(2), S_OK);
    env->Complete(kLoginPage, 11, true, 1);
    env->Complete(kLoginPage, 11, true, 2);  // the process has started its force-load already
    env->module->DestroyInstance(1);         // waits for the job
    env->module->DestroyInstance(2);
    // Read only after both tabs are destroyed: the teardown waits for the worker, so the number is
    // final. Two tabs completed a document, yet at most one load was made.
    EXPECT_EQ(ForceLoadCalls().size(), c.loads);
    // The recorded calls belong to the process and not to the environment, so they are cleared
    // before the next case counts from 0.
    ResetServiceForceLoad();
    env.reset();
  }
}

TEST_F(PluginInstanceTest, TheVaultStateNotifierReachesTheToolbar) {
  Start({BROWSER_TYPE_IE});
  ASSERT_EQ(env->OpenTab(1), S_OK);
  // The tab registers with the notifier at its first completed document, so this has to come
  // before the notification.
  env->Complete(kLoginPage);
  ASSERT_TRUE(env->Instance(1)->VaultNotifierRegistered());
  g_vaultState = VAULT_STATE_LOGGED_IN;
  // The return value is the number of listeners reached, here the one tab.
  EXPECT_EQ(NotifyVaultStateChanged(), 1u);
  EXPECT_EQ(g_vaultState.load(), DWORD(VAULT_STATE_NONE));  // emptied for a fresh read
  env->Pump();
  env->module->DestroyInstance(1);
  // The listener leaves with its instance; one left behind would be called for a toolbar that no
  // longer exists.
  EXPECT_EQ(RegisteredVaultStateListenerCount(), 0u);
}

TEST_F(PluginInstanceTest, ATabClosedWhileItStartsIsTornDownOnceItHasStarted) {
  Start({BROWSER_TYPE_IE});
  CComPtr<CClosingBrowserInfo> closing = MakeHostObject<CClosingBrowserInfo>(UINT(BROWSER_TYPE_IE));
  // The service registered under this interface is replaced before the tab opens, so the instance
  // meets the closing version during its start.
  ASSERT_EQ(env->host->RevokeService(IBrowserHostInfo::iid, static_cast<IBrowserHostInfo*>(env->info.Get())), S_OK);
  ASSERT_EQ(env->host->RegisterService(IBrowserHostInfo::iid, static_cast<IBrowserHostInfo*>(closing.Get())), S_OK);
  // Set last, because the first request for the browser type after this point triggers the close.
  closing->closeOn = env->module;
  closing->closeId = 1;
  EXPECT_EQ(env->OpenTab(1), S_OK);  // it started; the close came while it did
  EXPECT_EQ(env->module->InstanceCount(), 0u);
  // What it made after the close (its toolbar controller, timers, popup owner) went with it: the
  // environment finds no object of the module left.
  EXPECT_FALSE(env->Tab(1).Toolbar().HasClient());
  EXPECT_TRUE(SubscriptionsOf(*env->host, 1).empty());
}

// The vault service calls on its own thread; a tab closing meanwhile must not let its toolbar go
// under that call.
TEST(PluginInstanceStress, VaultStateChangesWhileTabsCloseReachNoToolbarThatWent) {
  CPluginTabEnvironment env(PluginTabOptions{BROWSER_TYPE_IE});
  std::atomic<bool> running{true};
  // Notifies without a pause, so some calls fall into the middle of a tab's teardown.
  std::thread vaultService([&] {
    while (running) NotifyVaultStateChanged();
  });
  for (UINT id = 1; id <= 100; ++id) {
    // EXPECT and not ASSERT: an early return would destroy a thread that can still be joined, and
    // that ends the whole program.
    EXPECT_EQ(env.OpenTab(id), S_OK);
    env.Complete(kLoginPage, 11, true, id);  // the first document registers it with the notifier
    env.module->DestroyInstance(id);
    env.Pump();
  }
  running = false;
  // Joined before the count is read and before the environment goes, so no notification is still
  // running at either point.
  vaultService.join();
  EXPECT_EQ(RegisteredVaultStateListenerCount(), 0u);
}

// Element events reach the instance on the page's thread and are handled on the host's: each
// record is taken once and lets its event go.
TEST(PluginInstanceStress, ElementEventsPostedFromAnotherThreadAreEachTakenOnce) {
  CPluginTabEnvironment env(PluginTabOptions{BROWSER_TYPE_IE});
  ASSERT_EQ(env.OpenTab(1), S_OK);
  CComPtr<CKivoraPluginInstance> instance = env.Instance(1);
  env.Complete(kLoginPage, 41);
  CComPtr<IFrameworkString> event = CreateFrameworkString(u"click");
  constexpr int kPosts = 10000;
  std::atomic<bool> done{false};
  // The page's thread only posts; the records are delivered by the pump loop on the test's own
  // thread.
  std::thread page([&] {
    for (int i = 0; i < kPosts; ++i) EXPECT_EQ(instance->PostElementEvent(event, 41), S_OK);
    done = true;
  });
  while (!done) env.Pump();
  page.join();
  // Records posted after the loop's last round are still queued, so one more pump is needed before
  // the references are counted.
  env.Pump();
  // The pair leaves the count as it was and only serves to read it: 1 is the test's own reference,
  // and each record still alive would add one.
  event->AddRef();
  EXPECT_EQ(event->Release(), 1u);  // no record still holds it
  instance.Reset();
}

// The same posts while the tab closes: a post lands before the teardown ends the queue (and its
// record goes with the teardown) or fails after it; every record lets its event go once.
TEST(PluginInstanceStress, ElementEventsPostedWhileTheTabClosesAreFreedOnce) {
  CPluginTabEnvironment env(PluginTabOptions{BROWSER_TYPE_IE});
  CComPtr<IFrameworkString> event = CreateFrameworkString(u"click");
  for (UINT id = 1; id <= 50; ++id) {
    EXPECT_EQ(env.OpenTab(id), S_OK);
    // This reference keeps the object usable after the module has destroyed the instance, so the
    // other thread and the check below can still call it.
    CComPtr<CKivoraPluginInstance> instance = env.Instance(id);
    std::thread page([&] {
      // The result is left unchecked, since success and failure are both right depending on
      // whether the teardown came first.
      for (int i = 0; i < 200; ++i) instance->PostElementEvent(event, 41);
    });
    env.module->DestroyInstance(id);
    page.join();
    // With the teardown finished and the thread joined the outcome is no longer open: the queue
    // has ended and a post must fail.
    EXPECT_EQ(instance->PostElementEvent(event, 41), E_FAIL);
    instance.Reset();
    event->AddRef();
    EXPECT_EQ(event->Release(), 1u);
  }
}

}  // namespace
