/*
 * Drives form detection for one page document, from the first delayed look to the handling of a
 * submitted form. Start loads the preferences and schedules a frame message; OnFrameMessage turns
 * it into RunDetection, and the engine answers through OnDetectionResults, which stores and
 * watches the forms found or goes to ScheduleRetry when there are none. A rules script, an
 * extension reply and a failed submit capture lead into the same detection by other roads. The
 * roads share one pending timer, the retry counters and the one-byte flags that keep callbacks
 * from re-entering. Stop must release the instance last among the steps that use it.
 */
#include "plugin/FormAnalysis.h"

#include <new>

#include "engine/model/ElementCollection.h"
#include "engine/model/Form.h"
#include "engine/model/FormResults.h"
#include "engine/model/InputElement.h"
#include "engine/model/PageDocumentEvent.h"
#include "engine/rules/URLDataItem.h"
#include "framework/CatchConvention.h"
#include "framework/StringUtils.h"
#include "framework/Trace.h"
#include "framework/UrlCracker.h"
#include "platform/corelib/FrameworkString.h"
#include "platform/win32/TextConvert.h"
#include "plugin/KivoraFormReputation.h"
#include "plugin/KivoraPluginInstance.h"
#include "plugin/PageType.h"

namespace {
constexpr GUID kTraceId = MakeGuid("2B8E5F17-C3A4-4D96-B07E-8A1D6C49E523");
// Used when GetAnalysisDelay leaves the value it was given untouched.
constexpr UINT kDefaultAnalysisDelayMs = 50;
constexpr uint32_t kDefaultMinElementCount = 5;
constexpr uint32_t kPasswordRole = 2;
constexpr uint32_t kPasswordFieldType = 3;  // a text input typed as a password
constexpr UINT kWebMailRecheckMs = 1000;

// The category bit of the recorder for a page type that is exactly one kind.
uint32_t ReputationBitsOf(uint32_t flags) {
  // Matches the whole value, not single bits: flags with two page types set fall to the default
  // and add no category bit.
  switch (flags) {
    case PAGE_TYPE_CHANGE_PASSWORD: return FORM_BITS_CHANGE_PASSWORD;
    case PAGE_TYPE_PARTIAL_REGISTRATION: return FORM_BITS_PARTIAL_REGISTRATION;
    case PAGE_TYPE_REGISTRATION: return FORM_BITS_REGISTRATION;
    case PAGE_TYPE_PARTIAL_LOGIN:
    case PAGE_TYPE_MULTI_PAGE_LOGIN: return FORM_BITS_PARTIAL_LOGIN;
    case PAGE_TYPE_LOGIN: return FORM_BITS_LOGIN;
    default: return 0;
  }
}

CComPtr<IPageElement> PageElementOf(IUnknown* object) { return QueryAs<IPageElement>(object); }
}  // namespace

CFormAnalysis::CFormAnalysis(uint64_t frameKey, UINT instanceId) : frameKey_(frameKey), instanceId_(instanceId) {}

CFormAnalysis::~CFormAnalysis() = default;

HRESULT CFormAnalysis::Create(uint64_t frameKey, CKivoraPluginInstance* instance, IFormFillerService* service,
                              CComPtr<CFormAnalysis>& out) {
  // Cleared first and assigned only after Init succeeds, so a caller never sees a half-initialised
  // analysis or an earlier object on failure.
  out.Reset();
  if (frameKey == 0 || !instance || !service) return E_INVALIDARG;
  CComPtr<CFormAnalysis> analysis = CreateFrameworkObject<CFormAnalysis>(frameKey, instance->InstanceId());
  if (!analysis) return E_OUTOFMEMORY;
  HRESULT hr = analysis->Init(instance, service);
  if (FAILED(hr)) return hr;
  out = std::move(analysis);
  return S_OK;
}

HRESULT CFormAnalysis::Init(CKivoraPluginInstance* instance, IFormFillerService* service) {
  if (!instance || !service) return E_INVALIDARG;
  if (instanceId_ == 0) return E_FAIL;
  instance_ = instance;
  service_ = service;
  return S_OK;
}

// Safe to call repeatedly: existing preferences are kept, so a later call with another url does
// not reload them. A rules data store that could not be had is asked for again on the next call,
// and its absence is not a failure.
HRESULT CFormAnalysis::PreparePreferences(const char16_t* url) {
  if (!preferences_) {
    CComPtr<IParsePreferences> created;
    const HRESULT hr = service_->CreateParsePreferences(url, created.Put());
    // The pointer decides, not the result code: a failed code that still came with an object is
    // only traced below.
    if (!created) return E_FAIL;
    // Without a rules file the service still hands out the defaults; the page is analysed with them.
    if (FAILED(hr)) KV_TRACE_WARNING(kTraceId, 4, instanceId_, static_cast<uint32_t>(hr));
    preferences_ = created;
  }
  if (!rulesDataStore_) {
    CComPtr<IRulesDataStore> store;
    if (SUCCEEDED(service_->GetRulesDataStore(store.Put()))) rulesDataStore_ = store;
  }
  classifier_.Init(preferences_, rulesDataStore_);
  return S_OK;
}

HRESULT CFormAnalysis::Start(IPageDocument* document, IUnknown* ruleData) {
  CExceptionGuard guard;
  try {
    // Comes before every check, so an earlier scheduled message cannot fire beside the analysis
    // started here.
    CancelTimer();
    if (stopped_) return S_FALSE;
    if (!document) return E_INVALIDARG;
    if (!service_) return E_FAIL;
    CComBSTR url;
    document->GetUrl(&url.m_str);
    if (FAILED(PreparePreferences(url ? url.m_str : u""))) {
      KV_TRACE_ERROR(kTraceId, 1, instanceId_);
      return E_FAIL;
    }
    // Read only while still zero; the kPrefNoAnalysis test below therefore works on the flags of
    // an earlier successful read if there was one.
    if (preferenceFlags_ == 0) preferences_->GetFlags(&preferenceFlags_);
    if (preferenceFlags_ & kPrefNoAnalysis) {
      KV_TRACE_INFO(kTraceId, 2, instanceId_);
      return E_FAIL;
    }
    // Must be set before RunDetection, because OnDetectionResults reads it: an empty answer to
    // supplied rule data is not retried. OnDetectionResults clears it again.
    hasRuleData_ = ruleData ? 1 : 0;
    document_ = document;
    if (ruleData) {
      RunDetection(FRAME_MSG_WITH_RULE_DATA, document, ruleData);
      return S_OK;
    }
    preferences_->GetRetryTiming(&retryCount_, &retryDelay_);
    // The step keeps the configured delay while retryDelay_ grows with each retry. With a count of
    // 2 and a delay of 500, one retry remains after the decrement below; it waits 500 + 500 = 1000
    // ms, and the next empty answer is final.
    retryStep_ = retryDelay_;
    preferences_->GetRulesRetryTiming(&rulesRetryCount_, &rulesRetryDelay_);
    rulesRetryCountInitial_ = rulesRetryCount_;
    if (retryCount_ > 0) --retryCount_;  // the first analysis uses up one attempt
    uint32_t delay = kDefaultAnalysisDelayMs;
    preferences_->GetAnalysisDelay(&delay);
    // A positive delay comes back through OnFrameMessage; a delay of 0 runs the detection before
    // Start returns.
    if (delay > 0) {
      if (instance_) instance_->ScheduleFrameMessage(FRAME_MSG_FIRST, frameKey_, delay, &scheduledTimerId_);
    } else {
      RunDetection(FRAME_MSG_FIRST, document, nullptr);
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    RecordCurrentException(guard, CatchList::Standard, __FILE__, __LINE__);
  } catch (...) {
    RecordCurrentException(guard, CatchList::Standard, __FILE__, __LINE__);
  }
  TraceCaughtSummary(guard, kTraceId, 3);
  // Reached only after a caught exception, and returned for each kind of exception, not just for a
  // failed allocation.
  return E_OUTOFMEMORY;
}

HRESULT CFormAnalysis::OnFrameMessage(UINT messageId) {
  return RunGuarded(E_FAIL, kTraceId, 10, [&]() -> HRESULT {
    // With no document there is nothing to analyse, but the request flag still has to be cleared:
    // while it is set, OnPageEvent drops the page's events in browsers other than Internet
    // Explorer.
    if (messageId == FRAME_MSG_NONE || !document_) {
      reanalysisRequested_ = 0;
      return S_OK;
    }
    scheduledTimerId_ = 0;  // this message was the scheduled one
    CComPtr<IPageDocument> document = document_;
    // Covers a page that is not ready and an engine that could not be created. A stopped analysis
    // answers S_FALSE, which is no failure, so it schedules nothing. An empty but successful
    // answer is retried from OnDetectionResults instead.
    if (FAILED(RunDetection(messageId, document, nullptr))) ScheduleRetry(false, nullptr, false);
    if (!rulesStarted_) {
      rulesStarted_ = 1;  // a failed attempt is not repeated
      StartRulesScript();
    }
    reanalysisRequested_ = 0;
    return S_OK;
  });
}

// Does nothing when the preferences have no rules engine for the site. A missing data store is
// only traced, and the engine then runs without one.
void CFormAnalysis::StartRulesScript() {
  if (!preferences_ || !service_ || !document_) return;
  CComPtr<IRulesEngine> engine;
  if (FAILED(preferences_->GetSiteRulesEngine(engine.Put())) || !engine) return;
  CComPtr<IRulesDataStore> store;
  if (FAILED(service_->GetRulesDataStore(store.Put()))) KV_TRACE_WARNING(kTraceId, 11, instanceId_);
  if (FAILED(engine->Run(document_, store))) {
    KV_TRACE_ERROR(kTraceId, 12, instanceId_);
    return;
  }
  // Added before the script is called, so that a status it reports during the call reaches
  // OnScriptStatus.
  engine->AddListener(&rulesListener_);
  CComVariant result;
  engine->CallScript(1, &result);  // "zuzMain"; its answer is not used
}

// Any failure returned here makes OnFrameMessage try again later. The forms themselves do not come
// back as a result; the engine hands them to OnDetectionResults, as this object is the sink.
HRESULT CFormAnalysis::RunDetection(UINT messageId, IPageDocument* document, IUnknown* ruleData) {
  if (stopped_ && messageId != FRAME_MSG_WITH_RULE_DATA) return S_FALSE;
  if (messageId == FRAME_MSG_NONE || !document) return S_OK;
  if (!preferences_ || !service_) return E_FAIL;
  if (IsPageNotReady(preferences_, document)) {
    KV_TRACE_INFO(kTraceId, 20, instanceId_, messageId);
    return E_FAIL;
  }
  CComBSTR text;
  // The engine gets the address of the tab's page, which for a frame can differ from the address
  // of the document being analysed. The text stays empty when there is no tab object.
  if (instance_ && instance_->TabObject()) instance_->TabObject()->GetPageUrl(&text.m_str);
  CComPtr<IDetectionEngine> engine;
  if (FAILED(service_->CreateDetectionEngine(instanceId_, text ? text.m_str : u"", engine.Put())) || !engine) {
    KV_TRACE_ERROR(kTraceId, 21, instanceId_);
    return E_FAIL;
  }
  CComPtr<IPageElement> element;
  if (messageId == FRAME_MSG_WITH_RULE_DATA) element = PageElementOf(ruleData);
  CComPtr<CFormAnalysis> self(this);  // the answer may stop the analysis
  KV_TRACE_INFO(kTraceId, 22, instanceId_, messageId);
  return engine->Detect(document, static_cast<IDetectionResultSink*>(this), preferences_, element);
}

// Answers true whenever a check cannot be made, such as a missing body or an unreadable element
// list, so the caller waits instead of analysing a page in an unknown state. The two gates apply
// only when their preference flags are set.
bool CFormAnalysis::IsPageNotReady(IParsePreferences* preferences, IPageDocument* document) {
  if (!preferences || !document) return true;
  uint32_t flags = 0;
  preferences->GetFlags(&flags);
  if (flags & kPrefNoAnalysis) return true;
  if (flags & kPrefBodySizeGate) {
    CComPtr<IPageElement> body;
    if (FAILED(document->GetBody(body.Put())) || !body) return true;
    LONG left = 0, top = 0, right = 0, bottom = 0;
    body->GetRect(&left, &top, &right, &bottom);
    // Widened before subtracting so that extreme coordinates cannot overflow, and signed so that a
    // negative size compares as smaller than the minimum.
    const int64_t width = int64_t{right} - left, height = int64_t{bottom} - top;
    uint32_t minWidth = 0, minHeight = 0;
    preferences->GetMinBodySize(&minWidth, &minHeight);
    if (height != 0 && (height < minHeight || width < minWidth)) return true;  // a zero height passes
  }
  if (flags & kPrefElementCountGate) {
    CComPtr<IPageElementList> all;
    ULONG count = 0;
    if (FAILED(document->GetElementsByTagName(u"*", all.Put())) || !all || FAILED(all->Count(&count))) return true;
    uint32_t minimum = 0;
    preferences->GetMinElementCount(&minimum);
    // A minimum of 0 means the default: 4 elements are then too few and 5 are enough.
    if (minimum == 0) minimum = kDefaultMinElementCount;
    if (count < minimum) return true;
  }
  return false;
}

void CFormAnalysis::SetState(IFormResults* results, uint32_t state) {
  if (results) results->SetState(state);
}

// Three cases: a plain retry uses up retryCount_ and waits longer each time; a broadcast re-check
// waits one step and uses up no count; a request from the rules script uses up rulesRetryCount_
// with its own delay. The state written into the results tells which one applied.
HRESULT CFormAnalysis::ScheduleRetry(bool requested, IFormResults* results, bool broadcast) {
  if (!document_) return E_FAIL;
  UINT message = requested ? FRAME_MSG_REANALYSE : FRAME_MSG_RETRY;
  // The re-analysis already requested covers this one once the script's retries are used up.
  // Returning before CancelTimer leaves its timer running.
  if (reanalysisRequested_ && requested && rulesRetryCount_ == 0) return S_OK;
  // Only one timer id is kept, so the old timer has to go before a new one is scheduled. It goes
  // even when the retries turn out to be used up.
  CancelTimer();
  UINT delay = retryStep_;
  if (!requested) {
    if (retryCount_ == 0) {
      SetState(results, RESULTS_STATE_FINAL);
      return S_FALSE;
    }
    // Waits grow by one step each time: with a step of 500 and three retries left they are 1000,
    // 1500 and 2000 ms.
    retryDelay_ += retryStep_;
    delay = retryDelay_;
    --retryCount_;
    SetState(results, RESULTS_STATE_RETRY);
  } else if (broadcast) {
    message = FRAME_MSG_RETRY;
    delay = retryStep_;
    SetState(results, RESULTS_STATE_RETRY);
  } else {
    if (rulesRetryCount_ == 0) return E_FAIL;
    delay = rulesRetryDelay_;
    --rulesRetryCount_;
    SetState(results, RESULTS_STATE_RULES_RETRY);
  }
  if (instance_) instance_->ScheduleFrameMessage(message, frameKey_, delay, &scheduledTimerId_);
  return S_OK;
}

// Needs instance_ to stop the timer, so it has to run before that pointer is released.
void CFormAnalysis::CancelTimer() {
  if (scheduledTimerId_ && instance_) instance_->TimerClient().StopTimer(scheduledTimerId_);
  scheduledTimerId_ = 0;
}

HRESULT CFormAnalysis::OnDocumentCreated(IDocumentCreatedEventData* event) {
  if (!event) return E_INVALIDARG;
  return RunGuarded(E_FAIL, kTraceId, 30, [&]() -> HRESULT {
    CComBSTR name;
    CComPtr<IFrameworkString> payload;
    event->GetPayload(&name.m_str, payload.Put());
    // Only events whose name begins with this prefix, in any case, belong to this road; others
    // fail and get no answer set.
    if (!name || !WideStartsWithIgnoreCase(name.m_str, u"zuz") || !payload) return E_FAIL;
    const std::u16string reply = payload->GetText();
    CComPtr<IPageDocument> document;
    if (FAILED(event->GetDocument(document.Put())) || !document) return E_FAIL;
    // A mark left from an earlier reply would otherwise make this one ask for another send.
    rerunRequested_ = 0;
    reanalysisRequested_ = 0;
    if (!IsSameObject(document.Get(), document_.Get())) document_ = document;
    CComBSTR url;
    if (FAILED(document->GetUrl(&url.m_str)) || !url) return E_FAIL;
    if (!service_ || FAILED(PreparePreferences(url.m_str))) return E_FAIL;
    preferences_->GetFlags(&preferenceFlags_);
    // Stays true when no engine can be created or the engine lacks extension detection, so the
    // extension is then asked to send again.
    bool again = true;
    CComPtr<IDetectionEngine> engine;
    if (SUCCEEDED(service_->CreateDetectionEngine(instanceId_, url.m_str, engine.Put())) && engine) {
      if (CComPtr<IExtensionDetection> extension = QueryAs<IExtensionDetection>(engine.Get())) {
        CComPtr<CFormAnalysis> self(this);
        // Tells OnDetectionResults, called back during the detection, to record an empty answer in
        // rerunRequested_ instead of starting a timer. If no known form is found, the mark turns
        // the event's answer into VARIANT_TRUE.
        extensionDetectRunning_ = 1;
        const HRESULT hr = extension->DetectFromExtensionReply(document, reply.c_str(),
                                                               static_cast<IDetectionResultSink*>(this), preferences_,
                                                               nullptr);
        extensionDetectRunning_ = 0;
        again = FAILED(hr) || rerunRequested_;
        if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 31, instanceId_, static_cast<uint32_t>(hr));
      }
    }
    CComVariant answer;
    answer.vt = VT_BOOL;
    answer.boolVal = again ? VARIANT_TRUE : VARIANT_FALSE;
    event->SetAnswer(&answer);
    return S_OK;
  });
}


HRESULT CFormAnalysis::AnalyseSuppliedResults(IPageDocument* page, IUnknown* resultsData, const char16_t* text) {
  CComPtr<IUnknown> data(resultsData);  // released on every path
  if (!page || !resultsData || !text) return E_INVALIDARG;
  return RunGuarded(E_FAIL, kTraceId, 40, [&]() -> HRESULT {
    CComBSTR url;
    if (FAILED(page->GetUrl(&url.m_str)) || !url) return E_FAIL;
    if (!service_) return E_FAIL;
    // Kept local: the preferences of the running analysis, with their rules engine, stay as they
    // are. This road also skips RunDetection and its page-readiness check.
    CComPtr<IParsePreferences> preferences;
    service_->CreateParsePreferences(url.m_str, preferences.Put());
    if (!preferences) return E_FAIL;
    CComPtr<IDetectionEngine> engine;
    if (FAILED(service_->CreateDetectionEngine(instanceId_, url.m_str, engine.Put())) || !engine) return E_FAIL;
    CComPtr<IExtensionDetection> extension = QueryAs<IExtensionDetection>(engine.Get());
    if (!extension) return E_FAIL;
    // Assigned only once everything needed is at hand, so an earlier failure leaves the old
    // document in place. ScheduleRetry needs it if the answer is empty.
    document_ = page;
    CComPtr<CFormAnalysis> self(this);
    return extension->DetectSubmittedForm(page, PageElementOf(data), text, preferences,
                                          static_cast<IDetectionResultSink*>(this));
  });
}

HRESULT CFormAnalysis::OnPageEvent(IPageEvent* event) {
  if (!event) return E_INVALIDARG;
  if (!instance_) return E_FAIL;
  // Internet Explorer delivers on a thread of its own: the event goes through the instance's queue
  // untouched, and its gate is checked where it is handled.
  if (instance_->BrowserType() == BROWSER_TYPE_IE) return instance_->PostElementEvent(event, frameKey_);
  // Other browsers' events are handled at once, but one that arrives while a re-analysis is
  // already requested is dropped, as the page will be looked at again anyway.
  if (reanalysisRequested_ || !AcceptsElementEvents()) return S_OK;
  return HandleElementEvent(event);
}

void CFormAnalysis::RecordForm(IForm* form, uint32_t flags, CKivoraFormReputation* recorder) {
  recorder->AddForm(form);
  // A newly found form counts as not yet submitted; OnFormSubmission sets this to 1.
  recorder->submitted = 0;
  recorder->pageType = static_cast<int32_t>(flags);
  // The bits add up over the forms of a page while pageType is overwritten. A login form followed
  // by a registration form leaves pageType at registration, but both category bits set.
  recorder->categoryBits |= ReputationBitsOf(flags);
  recorder->SetPageInfo(form);
  if (!rulesDataStore_ || recorder->SiteUrl().empty()) return;
  CComPtr<IURLDataItem> item;
  if (FAILED(rulesDataStore_->LookupUrlBasedData(recorder->SiteUrl().c_str(), item.Put())) || !item) {
    KV_TRACE_VERBOSE(kTraceId, 50, instanceId_);
    return;
  }
  recorder->urlDataFlag = item->GetFlagBit2() != 0;
}

// Runs inside the engine's call and returns S_OK even after an exception, so a failure here does
// not look like a failed detection to the engine.
HRESULT CFormAnalysis::OnDetectionResults(IFormResults* results) {
  if (!results || !instance_) return S_OK;
  CExceptionGuard guard;
  try {
    CComPtr<CFormAnalysis> self(this);
    CComPtr<CKivoraPluginInstance> instance = instance_;
    CComPtr<CKivoraFormReputation> recorder;
    instance->GetFormReputation(recorder.Put());
    CComPtr<IElementCollection> forms;
    if (FAILED(results->GetForms(forms.Put())) || !forms) return S_OK;
    uint8_t timedOut = 0;
    results->IsTimedOut(&timedOut);
    // A timed-out answer still has its forms stored below, but it installs no hooks and, if empty,
    // starts no retry.
    if (!timedOut) {
      if (instance->BrowserType() == BROWSER_TYPE_CHROME) {
        if (CComPtr<IChromePageObject> page = QueryAs<IChromePageObject>(instance->TabObject())) page->WatchFrame(frameKey_);
      } else if (IElementEventHooks* hooks = instance->ElementEventHooks()) {
        hooks->HookElementEvents(*this, results);  // the page-change responder's hooks
      }
    }
    bool nothingFound = true, changed = false;
    uint32_t count = 0;
    forms->Count(&count);
    for (uint32_t i = 0; i < count; ++i) {
      CComPtr<IFrameworkObject> item;
      if (FAILED(forms->Item(i, item.Put())) || !item) continue;
      CComPtr<IForm> form = QueryAs<IForm>(item.Get());
      if (!form) continue;
      // 1 is the value kept if the category cannot be read; such a form is not recorded, since the
      // recorder takes only values above 1.
      uint32_t flags = 1;
      form->GetCategory(&flags);
      if (flags & KNOWN_PAGE_TYPES) {
        CComPtr<IFormWatch> watch;
        // A failed watch is only traced: the form is still stored and still counts as found.
        if (SUCCEEDED(form->WatchSubmission(static_cast<IFormSubmissionSink*>(this), watch.Put())) && watch)
          submitConnections_.push_back(watch);
        else
          KV_TRACE_ERROR(kTraceId, 60, instanceId_, i);
        bool replaced = false;
        // With supplied rule data, a form that merely replaces a stored one does not count as a
        // change; without it, each stored form does.
        if (SUCCEEDED(instance->PageResults().AddFormResult(results, form, i, hasRuleData_ != 0, &replaced)) &&
            (!hasRuleData_ || !replaced))
          changed = true;
        nothingFound = false;
      }
      if (flags > 1 && recorder) RecordForm(form, flags, recorder);
    }
    // Called on each answer that carries a form list, even when nothing changed; the flag tells
    // the listeners which it was.
    instance->PageResults().NotifyListeners(changed);
    if (recorder) recorder->CollectFieldKinds();
    if (!nothingFound) SetState(results, RESULTS_STATE_FINAL);
    if (!timedOut && nothingFound && !hasRuleData_) {
      if (extensionDetectRunning_) {
        rerunRequested_ = 1;
        extensionDetectRunning_ = 0;
      } else {
        ScheduleRetry(false, results, false);
      }
    }
    // Cleared after its last use, so that answers to later detections can be retried again.
    hasRuleData_ = 0;
    uint32_t state = 0;
    results->GetState(&state);
    KV_TRACE_INFO(kTraceId, 62, instanceId_, state, static_cast<uint32_t>(instance->PageResults().ResultCount()));
    return S_OK;
  } catch (const std::bad_alloc&) {
    RecordCurrentException(guard, CatchList::Standard, __FILE__, __LINE__);
  } catch (...) {
    RecordCurrentException(guard, CatchList::Standard, __FILE__, __LINE__);
  }
  TraceCaughtSummary(guard, kTraceId, 61);
  return S_OK;
}

// Status 1 asks for one more look after the rules delay. Status 2 ends the script: the waiting
// timer is dropped because the detection with the script's data takes its place, and
// rulesFinished_ lifts the hold in OnFormSubmission.
HRESULT CFormAnalysis::OnScriptStatus(uint32_t status, void* context) {
  if (status == 1) return ScheduleRetry(true, nullptr, false);
  if (status != 2) return S_OK;
  CancelTimer();
  rulesFinished_ = 1;
  if (context && document_) {
    CComPtr<IPageDocument> document = document_;
    RunDetection(FRAME_MSG_WITH_RULE_DATA, document, static_cast<IUnknown*>(context));
  }
  return S_OK;
}

HRESULT CFormAnalysis::OnFormSubmission(IPageDocumentEvent* record) {
  if (!record) return S_OK;
  return RunGuarded(S_OK, kTraceId, 70, [&]() -> HRESULT {
    CComPtr<CFormAnalysis> self(this);
    uint32_t kind = 0;
    record->GetKind(&kind);
    if (kind == 0) return S_OK;
    // With this preference set, submissions whose kind has bit 1 are ignored until the rules
    // script reports that it is done.
    if (!rulesFinished_ && (kind & 1) && (preferenceFlags_ & kPrefWaitForRulesOnDetectedSubmit)) return S_OK;
    CComPtr<CKivoraPluginInstance> instance = instance_;
    if (!instance) return S_OK;
    IFormSubmitReceiver* receiver = instance->FormSubmitReceiver();
    CComPtr<IForm> form;
    record->GetForm(form.Put());
    if (form) {
      uint32_t category = 1;
      form->GetCategory(&category);
      if (kind != kSubmissionOtherSubmit && (category & SUBMIT_PAGE_TYPES)) {
        instance->SetPageActedOn(true);
        // The form-submit handler's capture and save decision.
        const HRESULT hr = receiver ? receiver->OnSubmit(record) : E_NOTIMPL;
        // A failed or missing capture leads to one new detection, limited to the form's own
        // element. The flag is cleared first so that a submission reported during that detection
        // does not start another, and only a form with a real password field qualifies.
        if (FAILED(hr) && submitRedetectAllowed_) {
          submitRedetectAllowed_ = 0;
          CComPtr<IInputElement> password;
          record->GetElementByRole(kPasswordRole, password.Put());
          uint32_t fieldType = 0;
          if (password && password->GetFieldType(&fieldType) == kPasswordFieldType) {
            CComPtr<IPageElement> element;
            form->GetPageElement(element.Put());
            if (receiver) receiver->SetLastDecisionTime(0);
            CComPtr<IPageDocument> document = document_;
            RunDetection(FRAME_MSG_WITH_RULE_DATA, document, element);
          }
        }
        submitRedetectAllowed_ = 1;
        CComBSTR url;
        CUrlCracker cracked;
        // The comparison is exact, so a form with further page types does not qualify. The order
        // matters too: the address must be fetched and cracked before its host name can be asked
        // for.
        if (category == PAGE_TYPE_MULTI_PAGE_LOGIN && instance->BrowserType() == BROWSER_TYPE_IE && document_ &&
            SUCCEEDED(document_->GetUrl(&url.m_str)) && url && CrackUrl(cracked, url.m_str, 0) &&
            instance->IsWebMailSignInHost(cracked.GetHostName())) {
          CComPtr<IInputElement> password;
          // No password was in the submitted step, so the page is looked at again after 1000 ms
          // for the next one. Scheduling directly with the instance leaves retryCount_ untouched.
          if (FAILED(record->GetElementByRole(kPasswordRole, password.Put())) && !password) {
            if (receiver) receiver->SetLastDecisionTime(0);
            CancelTimer();
            instance->ScheduleFrameMessage(FRAME_MSG_RETRY, frameKey_, kWebMailRecheckMs, &scheduledTimerId_);
          }
        }
      }
    }
    CComPtr<CKivoraFormReputation> recorder;
    if (SUCCEEDED(instance->GetFormReputation(recorder.Put())) && recorder) {
      // Reached for each submission that passes the checks at the top, including those without a
      // form or with a category the receiver is not given.
      recorder->submitted = 1;
      recorder->RecordSubmission();
    }
    return S_OK;
  });
}

// The list is swapped out before the loop, so a callback from StopWatching that adds or stops
// watches cannot disturb the iteration; the flag turns a nested call into a no-op.
void CFormAnalysis::StopSubmitWatches() {
  if (detachingSubmitHooks_) return;
  detachingSubmitHooks_ = 1;
  std::vector<CComPtr<IFormWatch>> watches;
  watches.swap(submitConnections_);
  for (CComPtr<IFormWatch>& watch : watches)
    if (watch) watch->StopWatching();
  detachingSubmitHooks_ = 0;
}

void CFormAnalysis::UnhookElementEvents() {
  if (detachingElementHooks_) {
    KV_TRACE_VERBOSE(kTraceId, 90, instanceId_);
    return;
  }
  // The hooks are reached through the instance, so callers have to unhook before releasing it.
  if (!instance_) return;
  detachingElementHooks_ = 1;
  if (IElementEventHooks* hooks = instance_->ElementEventHooks()) hooks->UnhookElementEvents(*this);
  detachingElementHooks_ = 0;
}

HRESULT CFormAnalysis::Stop(const char16_t* url) {
  // Releasing the watches and the rules engine may drop the last outside reference; this one keeps
  // the object alive until the end.
  CComPtr<CFormAnalysis> self(this);
  // Set first, so that a frame message handled during the teardown neither detects nor schedules a
  // retry.
  stopped_ = 1;
  StopSubmitWatches();
  UnhookElementEvents();
  if (CComPtr<CKivoraPluginInstance> instance = instance_) {
    if (IFormSubmitReceiver* receiver = instance->FormSubmitReceiver()) receiver->PruneRecentSubmissions(url);
    CancelTimer();
    instance_.Reset();
  }
  service_.Reset();
  preferences_.Reset();  // its rules engine holds this analysis as its listener
  return S_OK;
}

// Also drops the document and the rules data store, which Stop keeps. A frame message that arrives
// afterwards finds no document and does nothing. After Stop the instance is already gone, so the
// unhooking returns early.
HRESULT CFormAnalysis::Uninitialize() {
  StopSubmitWatches();
  UnhookElementEvents();
  document_.Reset();
  service_.Reset();
  preferences_.Reset();
  rulesDataStore_.Reset();
  instance_.Reset();
  return S_OK;
}
