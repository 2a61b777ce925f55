/*
 * Drives page analysis in a simulated browser tab and checks when detections run, what they leave
 * behind and how submissions and script reports lead to further ones. A completed document makes
 * the plugin instance create an analysis under the frame's key, and its timer asks the scripted
 * engine for results as the test pumps the clock. Results queued with ScriptForm must therefore be
 * in place before the pump that reaches the detection. The service, the submit receiver and the
 * element hooks belong to the fixture and record what happened, and the assertions read those
 * records. The readiness gates are tested without a tab.
 */
#include <gtest/gtest.h>

#include "plugin/FormAnalysis.h"
#include "plugin/PageType.h"
#include "tests/fixtures/PageFlowFakes.h"
#include "tests/fixtures/PluginTabEnvironment.h"

namespace {

// The query is there on purpose: the recorded site address is expected to end at "/signin", so a
// record that kept "?next=1" would fail.
constexpr char16_t kLoginUrl[] = u"https://accounts.northwind.example/signin?next=1";
// Complete treats this key as the top-level frame; a document completed under another key is
// reported as a subframe.
constexpr uint64_t kFrame = 21;

// A tab of the simulated browser whose analyses talk to the scripted engine service.
class FormAnalysisTest : public ::testing::Test {
 protected:
  // Attaches the receiver and the hooks before navigating, so that nothing the page causes goes
  // unrecorded. The final Pump lets work already due from the navigation run before a test takes
  // its start tick.
  void Open(UINT browser = BROWSER_TYPE_IE) {
    PluginTabOptions options;
    options.browser = browser;
    options.service = service;
    env = std::make_unique<CPluginTabEnvironment>(options);
    // A failed ASSERT leaves only this helper, not the test that called it, so `instance` can
    // still be null when TearDown runs.
    ASSERT_EQ(env->OpenTab(1), S_OK);
    instance = env->Instance(1);
    instance->SetFormSubmitReceiver(&receiver);
    instance->SetElementEventHooks(&hooks);
    env->Navigate(kLoginUrl);
    env->Pump();
  }
  // Detaches the receiver and the hooks first, because the instance was given plain pointers to
  // fixture members. The environment goes last, after the test's own references to the tab and the
  // page have been dropped.
  void TearDown() override {
    if (instance) {
      instance->SetFormSubmitReceiver(nullptr);
      instance->SetElementEventHooks(nullptr);
    }
    instance.Reset();
    // What the stand-ins kept of the page goes before the session checks that nothing is left.
    service->Clear();
    receiver.submissions.clear();
    hooks.hooked.clear();
    env.reset();
  }
  // The document of `page` completes in the tab under `frameKey`.
  CComPtr<CPageDocument> Complete(PageDescription page, uint64_t frameKey = kFrame) {
    // The same document object is loaded into the tab and sent with the event, so an analysis and
    // the tab refer to one page. The pointer returned lets a test script forms on exactly that
    // document.
    CComPtr<CPageDocument> document = env->Tab(1).LoadPage(page);
    HostEventFields fields;
    fields.url = page.url;
    fields.secondText = u"Sign in";
    fields.frameKey = frameKey;
    fields.topLevel = frameKey == kFrame;
    fields.document = static_cast<IPageDocument*>(document.Get());
    env->Fire(EVENTID_DOCUMENT_COMPLETE, fields);
    return document;
  }
  CComPtr<CPageDocument> CompleteLoginPage() {
    PageDescription page;
    page.url = kLoginUrl;
    page.root.tag = u"BODY";
    page.root.rect = {0, 0, 1200, 900};
    return Complete(page);
  }
  // A form of `category` that the next detection finds on `document`.
  CComPtr<CFakeForm> ScriptForm(IPageDocument* document, uint32_t category) {
    // Appends one result set holding this one form to the engine's queue. A test that expects a
    // second detection to find a form has to call this again.
    CComPtr<CFakeForm> form = MakeFakeForm(category);
    form->document = document;
    form->AddAttribute(u"id", u"login");
    form->AddInput(1, 1);
    form->AddInput(3, 2);
    service->engine->script.push_back(MakeFakeResults(document, {form.Get()}));
    return form;
  }
  // Times are relative to `startTick`, which a test sets just before it completes the page. Left
  // at 0, the result would be absolute system ticks.
  std::vector<uint64_t> DetectionTicks() const {
    std::vector<uint64_t> ticks;
    for (const DetectionCall& call : service->engine->calls) ticks.push_back(call.tick - startTick);
    return ticks;
  }
  // The local smart pointer gives up its reference on return, so the result is borrowed: it is
  // usable only while something else, such as the instance, still holds the recorder.
  CKivoraFormReputation* Recorder() {
    CComPtr<CKivoraFormReputation> recorder;
    instance->GetFormReputation(recorder.Put());
    return recorder.Get();
  }
  // An empty optional means that the list's root key could not be opened, which keeps "nothing was
  // ever written" apart from a stored count of 0.
  std::optional<DWORD> ReputationCount() {
    CComPtr<ISettingsKey> key;
    if (env->Manager()->OpenKey(kReputationListRootKey, key.Put()) < 0) return std::nullopt;
    return ReadSettingsDword(key, u"SubmissionListCount");
  }

  CComPtr<CScriptedFormFillerService> service = CreateFrameworkObject<CScriptedFormFillerService>();
  std::unique_ptr<CPluginTabEnvironment> env;
  CComPtr<CKivoraPluginInstance> instance;
  // Members are destroyed in reverse order, so the receiver and the hooks would go before
  // `instance`; this is why TearDown has to detach them while they still exist.
  CRecordingSubmitReceiver receiver;
  CRecordingElementHooks hooks;
  uint64_t startTick = 0;
};

// Pins the default timetable: first detection at 100 ms, one retry 1000 ms after it at 1100 ms,
// then no more. The pumps of 99 and 999 followed by 1 catch a timer that fires even one
// millisecond early.
TEST_F(FormAnalysisTest, WithTheDefaultsAnEmptyPageIsAnalysedTwiceThenFinal) {
  Open();
  startTick = GetTickCount64();
  CompleteLoginPage();
  CFormAnalysis* analysis = instance->FindFormAnalysis(kFrame);
  ASSERT_NE(analysis, nullptr);
  EXPECT_NE(analysis->ScheduledTimerId(), 0u);
  env->Pump(99);
  EXPECT_TRUE(service->engine->calls.empty());
  env->Pump(1);
  ASSERT_EQ(DetectionTicks(), std::vector<uint64_t>{100});
  // An empty result is marked for retry while an attempt is left; the second one, below, is marked
  // final because it used the last attempt.
  EXPECT_EQ(service->engine->calls[0].results->states, std::vector<uint32_t>{RESULTS_STATE_RETRY});
  env->Pump(999);
  EXPECT_EQ(service->engine->calls.size(), 1u);
  env->Pump(1);
  EXPECT_EQ(DetectionTicks(), (std::vector<uint64_t>{100, 1100}));
  EXPECT_EQ(service->engine->calls[1].results->states, std::vector<uint32_t>{RESULTS_STATE_FINAL});
  // A timer id of 0 means that nothing is scheduled, and the long pump after it confirms that no
  // detection arrives by another way.
  EXPECT_EQ(analysis->ScheduledTimerId(), 0u);
  env->Pump(10000);
  EXPECT_EQ(service->engine->calls.size(), 2u);
  // The engines were made for the tab with the tab's page text; the preferences for the page.
  ASSERT_FALSE(service->engineRequests.empty());
  EXPECT_EQ(service->engineRequests[0].first, 1u);
  EXPECT_EQ(service->preferenceSites[0], kLoginUrl);
  // Nothing of a known type: nothing stored, nothing watched, nothing recorded.
  DWORD flags = 9;
  // The flags start at 9, so a call that wrote nothing could not pass for an answer of 0.
  instance->PageResults().GetCombinedFlags(&flags);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(Recorder()->FormCount(), 0u);
  EXPECT_EQ(analysis->SubmitWatchCount(), 0u);
}

TEST_F(FormAnalysisTest, AnAnalysisDelayOfZeroDetectsInsideStart) {
  // There is no Pump after the page completes in this test, so the one recorded call must have
  // been made while the completion event was being handled.
  service->adjust = [](CParsePreferencesImpl& p) { p.SetAnalysisDelay(0); };
  Open();
  CompleteLoginPage();
  EXPECT_EQ(service->engine->calls.size(), 1u);
}

TEST_F(FormAnalysisTest, ASiteWithoutAnalysisFailsStartAndRefusesRuleDataLater) {
  service->adjust = [](CParsePreferencesImpl& p) {
    // Reads the flags before setting them, so that the default ones stay on and only the refusal
    // of analysis is added.
    uint32_t flags = 0;
    p.GetFlags(&flags);
    p.SetFlags(flags | kPrefNoAnalysis);
  };
  Open();
  CComPtr<CPageDocument> document = CompleteLoginPage();
  EXPECT_EQ(instance->FindFormAnalysis(kFrame), nullptr);  // the instance let the failed one go

  CComPtr<CFormAnalysis> analysis;
  // Builds an analysis by hand, since the instance keeps none for this frame, to see the error
  // codes that the instance swallowed.
  ASSERT_EQ(CFormAnalysis::Create(kFrame, instance, service, analysis), S_OK);
  EXPECT_EQ(analysis->Start(document, nullptr), E_FAIL);
  EXPECT_EQ(analysis->ScheduledTimerId(), 0u);
  CComPtr<IPageElement> body;
  document->GetBody(body.Put());
  // Handing over an element does not get round the preference: Start and a rule-data detection
  // both fail with the body given, and the engine is never called.
  EXPECT_EQ(analysis->Start(document, body), E_FAIL);
  EXPECT_EQ(analysis->RunDetection(FRAME_MSG_WITH_RULE_DATA, document, body), E_FAIL);
  EXPECT_TRUE(service->engine->calls.empty());
  analysis->Stop(nullptr);
}

TEST_F(FormAnalysisTest, CreateAndInitRefuseWhatIsMissing) {
  Open();
  CComPtr<CFormAnalysis> analysis;
  EXPECT_EQ(CFormAnalysis::Create(0, instance, service, analysis), E_INVALIDARG);
  EXPECT_EQ(CFormAnalysis::Create(kFrame, nullptr, service, analysis), E_INVALIDARG);
  EXPECT_EQ(CFormAnalysis::Create(kFrame, instance, nullptr, analysis), E_INVALIDARG);
  // The three refusals above leave the output pointer empty, so a caller can test it as well as
  // the result code.
  EXPECT_FALSE(analysis);
  // Built past Create to reach Init with a second constructor argument of 0, which it refuses.
  // Start then tells two errors apart: a null document is a bad argument, while a valid document
  // without a service is a plain failure.
  CComPtr<CFormAnalysis> orphan = CreateFrameworkObject<CFormAnalysis>(kFrame, 0u);
  EXPECT_EQ(orphan->Init(instance, service), E_FAIL);
  EXPECT_EQ(orphan->Start(nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(orphan->Start(MakePageDocument(kLoginUrl), nullptr), E_FAIL);  // no service held
}

// The readiness gates, on documents of their own.
PageDescription PageOf(PageRect body, size_t children) {
  PageDescription page;
  page.url = kLoginUrl;
  page.root.tag = u"BODY";
  page.root.rect = body;
  // The children have no rectangle of their own and only raise the element count, so body size and
  // element count can be varied independently.
  for (size_t i = 0; i < children; ++i) page.root.children.push_back(PageNode{.tag = u"DIV"});
  return page;
}

// Asks the document for its count instead of deriving it from the number of children, so the test
// need not know which other elements a document adds. A failed query reads as 0.
ULONG AllElementCount(IPageDocument* document) {
  CComPtr<IPageElementList> all;
  ULONG count = 0;
  if (SUCCEEDED(document->GetElementsByTagName(u"*", all.Put())) && all) all->Count(&count);
  return count;
}

// Calls the static check directly with scripted preferences; the scheduler is present only because
// creating a document takes one. Each gate is switched by its own flag, and a gate that is off
// ignores the limits.
TEST(FormAnalysisReadiness, BodySizeAndElementCountGates) {
  std::shared_ptr<CHostScheduler> scheduler = std::make_shared<CHostScheduler>();
  CComPtr<CScriptedPreferences> prefs = CreateFrameworkObject<CScriptedPreferences>();
  prefs->SetDefaults();
  prefs->SetMinBodySize(200, 100);
  struct Row {
    PageRect body;
    bool notReady;
  };
  // Rectangles are left, top, right, bottom. The last is 210 - 10 = 200 wide and 110 - 10 = 100
  // high, which equals the minimum and passes, so the limits are inclusive.
  const Row rows[] = {
      {{0, 0, 50, 0}, false},      // height 0 passes though narrower than the minimum
      {{0, 0, 300, 99}, true},     // too low
      {{0, 0, 199, 150}, true},    // too narrow
      {{10, 10, 210, 110}, false}, // exactly the minimum
  };
  for (const Row& row : rows) {
    CComPtr<CPageDocument> document = CPageDocument::Create(scheduler, PageOf(row.body, 0));
    prefs->SetFlags(kPrefBodySizeGate);
    EXPECT_EQ(CFormAnalysis::IsPageNotReady(prefs, document), row.notReady) << row.body.right << "x" << row.body.bottom;
    // The same document with the gate off must count as ready, which shows that the size alone
    // holds nothing back.
    prefs->SetFlags(0);
    EXPECT_FALSE(CFormAnalysis::IsPageNotReady(prefs, document));
  }

  // With a minimum of 0 the count is held against 5.
  prefs->SetFlags(kPrefElementCountGate);
  prefs->SetMinElementCount(0);
  // Maps the element count the document reports to the answer given, so the limit is looked up by
  // real count and not by number of children.
  std::map<ULONG, bool> seen;
  for (size_t children = 0; children < 8; ++children) {
    CComPtr<CPageDocument> document = CPageDocument::Create(scheduler, PageOf({0, 0, 10, 10}, children));
    seen[AllElementCount(document)] = CFormAnalysis::IsPageNotReady(prefs, document);
  }
  // Both counts must have occurred: indexing a map with a missing key inserts false, and the check
  // for 5 would then pass without having tested anything.
  ASSERT_TRUE(seen.count(4) && seen.count(5));
  EXPECT_TRUE(seen[4]);
  EXPECT_FALSE(seen[5]);
  // A minimum of its own holds as given.
  prefs->SetMinElementCount(2);
  // A body without children is ready at a minimum of 2, so the fallback of 5 applies only when the
  // configured minimum is 0.
  EXPECT_FALSE(CFormAnalysis::IsPageNotReady(prefs, CPageDocument::Create(scheduler, PageOf({0, 0, 10, 10}, 0))));
  // Missing preferences count as not ready, and so does a site without analysis, even with nine
  // children in the body.
  EXPECT_TRUE(CFormAnalysis::IsPageNotReady(nullptr, CPageDocument::Create(scheduler, PageOf({}, 0))));
  prefs->SetFlags(kPrefNoAnalysis);
  EXPECT_TRUE(CFormAnalysis::IsPageNotReady(prefs, CPageDocument::Create(scheduler, PageOf({0, 0, 10, 10}, 9))));
}

// A page that never becomes ready uses up the same two attempts as an empty one, at 100 and 1100
// ms. Replacing the flags outright leaves the element gate as the only one on.
TEST_F(FormAnalysisTest, APageNotReadyIsRetriedUntilTheAttemptsAreUsedUp) {
  service->adjust = [](CParsePreferencesImpl& p) {
    p.SetFlags(kPrefElementCountGate);
    p.SetMinElementCount(1000);
  };
  Open();
  CompleteLoginPage();
  CFormAnalysis* analysis = instance->FindFormAnalysis(kFrame);
  ASSERT_NE(analysis, nullptr);
  env->Pump(100);
  EXPECT_NE(analysis->ScheduledTimerId(), 0u);  // one retry left
  env->Pump(1000);
  EXPECT_EQ(analysis->ScheduledTimerId(), 0u);
  env->Pump(10000);
  EXPECT_TRUE(service->engine->calls.empty());
  // No engine was even requested, so readiness is decided before the service is asked for one.
  EXPECT_TRUE(service->engineRequests.empty());
}

TEST_F(FormAnalysisTest, ALoginFormIsStoredWatchedAndRecordedOnce) {
  Open();
  CComPtr<CPageDocument> document = CompleteLoginPage();
  // Queued after the page completed but before its 100 ms delay has run out, which is why the
  // first detection already finds the form.
  CComPtr<CFakeForm> form = ScriptForm(document, PAGE_TYPE_LOGIN);
  env->Pump(100);
  CFormAnalysis* analysis = instance->FindFormAnalysis(kFrame);
  ASSERT_EQ(service->engine->calls.size(), 1u);
  EXPECT_EQ(service->engine->calls[0].results->states, std::vector<uint32_t>{RESULTS_STATE_FINAL});
  EXPECT_EQ(analysis->ScheduledTimerId(), 0u);
  DWORD flags = 0;
  instance->PageResults().GetCombinedFlags(&flags);
  EXPECT_EQ(flags, DWORD(PAGE_TYPE_LOGIN));
  EXPECT_EQ(form->ActiveWatchCount(), 1u);
  ASSERT_EQ(hooks.hooked.size(), 1u);
  // The hooks receive the very result object that the engine filled, not a copy, so the comparison
  // is by pointer.
  EXPECT_EQ(hooks.hooked[0].Get(), static_cast<IFormResults*>(service->engine->calls[0].results.Get()));
  CKivoraFormReputation* recorder = Recorder();
  EXPECT_EQ(recorder->FormCount(), 1u);
  EXPECT_EQ(recorder->pageType, int32_t(PAGE_TYPE_LOGIN));
  EXPECT_EQ(recorder->submitted, 0);
  EXPECT_EQ(recorder->categoryBits, DWORD(FORM_BITS_LOGIN | 0x4 | 0x400));
  EXPECT_EQ(recorder->SiteUrl(), u"https://accounts.northwind.example/signin");

  // Leaving the page writes the page's record and stops the watch.
  env->Navigate(u"https://www.example.com/next");
  EXPECT_EQ(form->ActiveWatchCount(), 0u);
  EXPECT_EQ(ReputationCount(), 1u);
  ASSERT_FALSE(receiver.prunedUrls.empty());
  // The receiver is pruned with the address being entered, not with the one being left.
  EXPECT_EQ(receiver.prunedUrls.back(), u"https://www.example.com/next");
}

TEST_F(FormAnalysisTest, AFormOfNoKnownTypeIsNeitherStoredWatchedNorRecorded) {
  Open();
  CComPtr<CPageDocument> document = CompleteLoginPage();
  CComPtr<CFakeForm> form = ScriptForm(document, PAGE_TYPE_UNKNOWN);
  env->Pump(100);
  EXPECT_EQ(instance->PageResults().ResultCount(), 0u);
  EXPECT_TRUE(form->watches.empty());
  EXPECT_EQ(Recorder()->FormCount(), 0u);
  // A form of unknown type counts as nothing found: the result is marked for retry just like that
  // of an empty page.
  EXPECT_EQ(service->engine->calls[0].results->states, std::vector<uint32_t>{RESULTS_STATE_RETRY});
}

TEST_F(FormAnalysisTest, TimedOutResultsAreNeitherHookedNorRetried) {
  Open();
  CComPtr<CPageDocument> document = CompleteLoginPage();
  CComPtr<CFakeFormResults> results = MakeFakeResults(document);
  results->timedOut = true;
  service->engine->script.push_back(results);
  env->Pump(100);
  EXPECT_TRUE(hooks.hooked.empty());
  // No state at all was set, neither retry nor final, so timed-out results take a path of their
  // own, and the timer stays off although an attempt would be left.
  EXPECT_TRUE(results->states.empty());
  EXPECT_EQ(instance->FindFormAnalysis(kFrame)->ScheduledTimerId(), 0u);
}

TEST_F(FormAnalysisTest, ASubmittedLoginReachesTheSubmitHandlerOnceAndIsRecorded) {
  Open();
  CComPtr<CPageDocument> document = CompleteLoginPage();
  CComPtr<CFakeForm> form = ScriptForm(document, PAGE_TYPE_LOGIN);
  env->Pump(100);
  EXPECT_FALSE(instance->PageActedOn());
  // Submit also answers 1 for the kinds of submission that are not passed on, so this value says
  // nothing about the receiver; the recorded submissions do.
  EXPECT_EQ(form->Submit(kSubmissionByUser), 1);
  ASSERT_EQ(receiver.submissions.size(), 1u);
  EXPECT_TRUE(instance->PageActedOn());
  EXPECT_TRUE(service->engine->calls.size() == 1u);  // no re-detection after a handled submit
  // The record is written with the submission itself. No navigation has happened yet, unlike in
  // the test where leaving the page writes it.
  EXPECT_EQ(ReputationCount(), 1u);
  CComPtr<ISettingsKey> record;
  ASSERT_GE(env->Manager()->OpenKey((std::u16string(kReputationListKey) + u"\\1").c_str(), record.Put()), 0);
  EXPECT_EQ(ReadSettingsDword(record, u"FormSubmitted"), 1u);
  EXPECT_EQ(ReadSettingsString(record, u"SiteURL"), u"https://accounts.northwind.example/signin");
}

TEST_F(FormAnalysisTest, TheOtherSubmitButtonIsNotPassedOn) {
  Open();
  CComPtr<CPageDocument> document = CompleteLoginPage();
  CComPtr<CFakeForm> form = ScriptForm(document, PAGE_TYPE_LOGIN);
  env->Pump(100);
  EXPECT_EQ(form->Submit(kSubmissionOtherSubmit), 1);
  EXPECT_TRUE(receiver.submissions.empty());
  EXPECT_FALSE(instance->PageActedOn());
  // A submission without any kind bit is dropped in the same way and does not mark the page as
  // acted on.
  EXPECT_EQ(form->Submit(0), 1);
  EXPECT_TRUE(receiver.submissions.empty());
}

TEST_F(FormAnalysisTest, DetectedSubmissionsWaitForTheRulesScriptWhenTheSiteSaysSo) {
  service->adjust = [](CParsePreferencesImpl& p) {
    uint32_t flags = 0;
    p.GetFlags(&flags);
    p.SetFlags(flags | kPrefWaitForRulesOnDetectedSubmit);
  };
  Open();
  // Made after the session started, so that its count of live objects leaves it out.
  CComPtr<CScriptedRulesEngine> rules = CreateFrameworkObject<CScriptedRulesEngine>();
  service->rulesEngine = rules;
  CComPtr<CPageDocument> document = CompleteLoginPage();
  CComPtr<CFakeForm> form = ScriptForm(document, PAGE_TYPE_LOGIN);
  env->Pump(100);
  // The site's script started once with the first frame message.
  EXPECT_EQ(rules->runCount, 1);
  EXPECT_EQ(rules->scriptCalls, std::vector<uint32_t>{1});
  ASSERT_EQ(rules->listeners.size(), 1u);
  form->Submit(kSubmissionDetected);
  EXPECT_TRUE(receiver.submissions.empty());
  form->Submit(kSubmissionByUser);  // no bit 0: passes
  EXPECT_EQ(receiver.submissions.size(), 1u);
  rules->ReportStatus(2, nullptr);
  // Status 2 reports the script as finished, which opens the way for detected submissions.
  EXPECT_TRUE(instance->FindFormAnalysis(kFrame)->RulesFinished());
  form->Submit(kSubmissionDetected);
  // Two in all: the one by the user and this last one. The submission held back earlier was
  // dropped, not replayed when the script finished, or there would be three.
  EXPECT_EQ(receiver.submissions.size(), 2u);
  rules->DropListeners();
}

TEST_F(FormAnalysisTest, TheRulesScriptAsksForOneReanalysisAndHandsRuleData) {
  Open();
  // Made after the session started, so that its count of live objects leaves it out.
  CComPtr<CScriptedRulesEngine> rules = CreateFrameworkObject<CScriptedRulesEngine>();
  service->rulesEngine = rules;
  startTick = GetTickCount64();
  CComPtr<CPageDocument> document = CompleteLoginPage();
  ScriptForm(document, PAGE_TYPE_LOGIN);
  env->Pump(100);
  ASSERT_EQ(rules->listeners.size(), 1u);
  // Status 1 asks for another analysis. The first detection had already found a login form, yet
  // the request is honoured once, 750 ms later at 100 + 750 = 850.
  rules->ReportStatus(1, nullptr);
  env->Pump(750);
  EXPECT_EQ(DetectionTicks(), (std::vector<uint64_t>{100, 850}));
  EXPECT_EQ(rules->runCount, 1);  // started once per analysis
  rules->ReportStatus(1, nullptr);  // none left
  env->Pump(5000);
  EXPECT_EQ(service->engine->calls.size(), 2u);
  // Completion with rule data: a detection at once with that element.
  CComPtr<IPageElement> body;
  document->GetBody(body.Put());
  rules->ReportStatus(2, static_cast<IUnknown*>(body.Get()));
  ASSERT_EQ(service->engine->calls.size(), 3u);
  EXPECT_TRUE(IsSameObject(service->engine->calls[2].element.Get(), body.Get()));
  // A status other than those used above changes nothing, even though the analysis is still
  // listening.
  rules->ReportStatus(7, nullptr);
  EXPECT_EQ(service->engine->calls.size(), 3u);
  rules->DropListeners();
}

TEST_F(FormAnalysisTest, AFailedSubmitOfAPasswordFormRedetectsOnceWithTheForm) {
  Open();
  CComPtr<CPageDocument> document = CompleteLoginPage();
  CComPtr<CFakeForm> form = ScriptForm(document, PAGE_TYPE_LOGIN);
  CComPtr<IPageElement> formElement;
  document->GetBody(formElement.Put());
  // This element is what the re-detection is expected to receive, which is how the test knows that
  // it was aimed at the submitted form.
  form->pageElement = formElement;
  env->Pump(100);
  // The failing answer is what sets off the re-detection; the test of a handled submit shows that
  // a successful one causes none.
  receiver.submitAnswer = E_FAIL;
  CComPtr<CFakeInputElement> password = CreateFrameworkObject<CFakeInputElement>(3u, 2u);
  ScriptForm(document, PAGE_TYPE_LOGIN);  // what the re-detection finds
  form->Submit(kSubmissionByUser, {{2u, CComPtr<IInputElement>(password.Get())}});
  // No Pump lies between the submit and this check, so the re-detection ran inside the submit
  // notification and took the second queued result.
  ASSERT_EQ(service->engine->calls.size(), 2u);
  EXPECT_TRUE(IsSameObject(service->engine->calls[1].element.Get(), formElement.Get()));
  EXPECT_EQ(receiver.decisionTimes, std::vector<DWORD>{0});
  // A password input of another type gives no re-detection.
  CComPtr<CFakeInputElement> other = CreateFrameworkObject<CFakeInputElement>(4u, 2u);
  form->Submit(kSubmissionByUser, {{2u, CComPtr<IInputElement>(other.Get())}});
  EXPECT_EQ(service->engine->calls.size(), 2u);
}

TEST_F(FormAnalysisTest, AMultiPageLoginOfAWebMailHostIsCheckedAgainAfterASecond) {
  Open();
  // Written before the page completes. The list is separated by semicolons, and the capitals in
  // the second entry show that hosts are matched regardless of case.
  SaveSettingsValue(env->Manager(), u"Dynamic\\KPX\\Settings\\InstOps", [](ISettingsKey* k) {
    return k->SetString(u"WebMailSignInHosts", u"mail.example;ACCOUNTS.northwind.example");
  });
  startTick = GetTickCount64();
  CComPtr<CPageDocument> document = CompleteLoginPage();
  CComPtr<CFakeForm> form = ScriptForm(document, PAGE_TYPE_MULTI_PAGE_LOGIN);
  env->Pump(100);
  form->Submit(kSubmissionByUser);
  EXPECT_EQ(receiver.decisionTimes, std::vector<DWORD>{0});
  env->Pump(1000);
  // The submit falls at 100, so the check comes at 100 + 1000 = 1100. A retry after an empty first
  // detection would give the same tick, so the decision time recorded above matters as evidence of
  // the submit path.
  EXPECT_EQ(DetectionTicks(), (std::vector<uint64_t>{100, 1100}));
  // With a password input the page moved on by itself: no check.
  CComPtr<CFakeInputElement> password = CreateFrameworkObject<CFakeInputElement>(3u, 2u);
  form->Submit(kSubmissionByUser, {{2u, CComPtr<IInputElement>(password.Get())}});
  EXPECT_EQ(receiver.decisionTimes.size(), 1u);
}

TEST_F(FormAnalysisTest, TheExtensionReplyIsAnsweredWithWhetherToSendAgain) {
  Open(BROWSER_TYPE_CHROME);
  PageDescription page;
  page.url = kLoginUrl;
  // The page is loaded without a completion event, so an analysis under frame 77 can only come
  // from the extension's message.
  CComPtr<CPageDocument> document = env->Tab(1).LoadPage(page);
  std::vector<HRESULT> handled;
  // Sends one extension message, keeps the results of handling it in `handled` and returns the
  // event, whose answer is what the extension would read.
  auto fire = [&](const std::u16string& name) {
    HostEventFields created;
    created.frameKey = 77;
    created.payloadName = name;
    created.payload = CreateFrameworkString(u"[{\"forms\":[]}]");
    created.document = static_cast<IPageDocument*>(document.Get());
    handled = env->Fire(EVENTID_DOCUMENT_CREATED, created);
    return env->lastEvent;
  };
  // The payload name decides: with an unexpected prefix the event fails, stays unanswered and
  // creates no analysis. The next calls show that upper and lower case are both accepted.
  CComPtr<CHostEventData> refused = fire(u"abcAnalysis");
  EXPECT_EQ(handled, std::vector<HRESULT>{E_FAIL});
  EXPECT_FALSE(refused->Answered());
  EXPECT_EQ(instance->FindFormAnalysis(77), nullptr);
  EXPECT_TRUE(service->engine->calls.empty());

  // Nothing found: the extension is asked to send again.
  CComPtr<CHostEventData> empty = fire(u"ZUZAnalysis");
  EXPECT_EQ(handled, std::vector<HRESULT>{S_OK});
  EXPECT_NE(instance->FindFormAnalysis(77), nullptr);
  ASSERT_TRUE(empty->Answered());
  EXPECT_EQ(empty->Answer().vt, VT_BOOL);
  EXPECT_EQ(empty->Answer().boolVal, VARIANT_TRUE);
  ASSERT_EQ(service->engine->calls.size(), 1u);
  EXPECT_TRUE(service->engine->calls[0].fromReply);
  EXPECT_EQ(service->engine->calls[0].text, u"[{\"forms\":[]}]");
  // A form found: no more.
  ScriptForm(document, PAGE_TYPE_LOGIN);
  EXPECT_EQ(fire(u"zuzAnalysis")->Answer().boolVal, VARIANT_FALSE);
  // A failed detection, and an engine without the extension's side: again.
  service->engine->answer = E_FAIL;
  EXPECT_EQ(fire(u"zuzAnalysis")->Answer().boolVal, VARIANT_TRUE);
  service->pageOnlyEngine = true;
  EXPECT_EQ(fire(u"zuzAnalysis")->Answer().boolVal, VARIANT_TRUE);
}

TEST_F(FormAnalysisTest, StopEndsEveryWatchTimerAndHook) {
  Open();
  CComPtr<CPageDocument> document = CompleteLoginPage();
  CComPtr<CFakeForm> form = ScriptForm(document, PAGE_TYPE_LOGIN);
  env->Pump(100);
  CComPtr<CFormAnalysis> analysis = instance->FindFormAnalysis(kFrame);
  ASSERT_EQ(form->ActiveWatchCount(), 1u);
  // Gives Stop a live timer to cancel, since the detection that found the form had left none.
  ASSERT_EQ(analysis->ScheduleRetry(true, nullptr, true), S_OK);  // a broadcast re-check
  EXPECT_NE(analysis->ScheduledTimerId(), 0u);
  const size_t pending = env->host->Scheduler().PendingCount();
  EXPECT_EQ(analysis->Stop(u"https://www.example.com/"), S_OK);
  EXPECT_EQ(analysis->ScheduledTimerId(), 0u);
  // Exactly one entry leaves the scheduler, so Stop cancels its own timer and touches no one
  // else's.
  EXPECT_EQ(env->host->Scheduler().PendingCount(), pending - 1);
  EXPECT_EQ(form->ActiveWatchCount(), 0u);
  EXPECT_EQ(hooks.unhookCount, 1);
  EXPECT_EQ(receiver.prunedUrls, std::vector<std::u16string>{u"https://www.example.com/"});
  EXPECT_TRUE(analysis->IsStopped());
  // Page-object detections are refused from now on; rule-data detections still run.
  EXPECT_EQ(analysis->RunDetection(FRAME_MSG_RETRY, document, nullptr), S_FALSE);
  // A stopped analysis answers S_FALSE, which still passes SUCCEEDED; a caller that must know
  // whether anything started has to compare the code.
  EXPECT_EQ(analysis->Start(document, nullptr), S_FALSE);
}

// The first argument picks the budget, page retries or script requests, and the third marks a
// broadcast. With one attempt already used, the page budget allows one retry and then answers
// S_FALSE with a final state; the script budget allows one and then fails.
TEST_F(FormAnalysisTest, ScheduleRetryFollowsItsCounters) {
  Open();
  CComPtr<CPageDocument> document = CompleteLoginPage();
  CComPtr<CFormAnalysis> analysis = instance->FindFormAnalysis(kFrame);
  CComPtr<CFakeFormResults> results = MakeFakeResults(document);
  EXPECT_EQ(analysis->RetryCount(), 1u);  // the first analysis used one attempt
  EXPECT_EQ(analysis->ScheduleRetry(false, results, false), S_OK);
  EXPECT_EQ(analysis->ScheduleRetry(false, results, false), S_FALSE);
  EXPECT_EQ(results->states, (std::vector<uint32_t>{RESULTS_STATE_RETRY, RESULTS_STATE_FINAL}));
  EXPECT_EQ(analysis->ScheduleRetry(true, results, false), S_OK);
  EXPECT_EQ(results->states.back(), uint32_t(RESULTS_STATE_RULES_RETRY));
  EXPECT_EQ(analysis->ScheduleRetry(true, results, false), E_FAIL);
  analysis->SetReanalysisRequested(true);
  EXPECT_EQ(analysis->ScheduleRetry(true, results, false), S_OK);  // ignored: nothing left
  EXPECT_EQ(analysis->ScheduleRetry(true, results, true), S_OK);  // a broadcast too
  // Still three states: the two calls made while a reanalysis was requested answered S_OK without
  // touching the results.
  EXPECT_EQ(results->states.size(), 3u);
  analysis->SetReanalysisRequested(false);
  // Once the request is cleared, a broadcast is scheduled although the script budget is spent, and
  // it marks the results as an ordinary retry.
  EXPECT_EQ(analysis->ScheduleRetry(true, results, true), S_OK);
  EXPECT_EQ(results->states.back(), uint32_t(RESULTS_STATE_RETRY));
  CComPtr<CFormAnalysis> fresh;
  ASSERT_EQ(CFormAnalysis::Create(99, instance, service, fresh), S_OK);
  EXPECT_EQ(fresh->ScheduleRetry(false, results, false), E_FAIL);  // no document
}

}  // namespace
