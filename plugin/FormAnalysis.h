// The analysis of one document of a tab: asks the engine's detection for the page's forms, waits
// and retries while the page is not ready or shows nothing, stores the forms in the tab's page
// results, watches the submission of login forms and hands it to the submit handler, feeds the
// form-reputation recorder and starts the site's rules script. The instance keeps one per
// document, keyed by the 64-bit frame key.
#pragma once

#include <set>
#include <vector>

#include "engine/detection/DetectionEngine.h"
#include "engine/detection/FormFillerService.h"
#include "engine/model/ElementClassifier.h"
#include "engine/model/FormSubmissionSink.h"
#include "engine/model/FormWatch.h"
#include "engine/model/RulesEngine.h"
#include "engine/rules/ParsePreferences.h"
#include "engine/rules/RulesDataStore.h"
#include "framework/FrameworkObject.h"
#include "platform/host/HostEvents.h"
#include "platform/page/PageObjects.h"

class CKivoraPluginInstance;
struct IElementEventHooks;

// The element-event hooks every analysis uses (the instance hands them out).
IElementEventHooks& PageElementEventHooks();

// The frame key of the top document's analysis that a form submission rebuilds.
constexpr uint64_t kTopDocumentFrameKey = 0xFFFFFFFF;

// Frame messages of an analysis.
enum FrameMessage : UINT {
  FRAME_MSG_NONE = 100,          // only clears the re-analysis request
  FRAME_MSG_REANALYSE = 101,     // asked for by the rules script, a user interaction or a broadcast
  FRAME_MSG_FIRST = 102,         // the first analysis after Start
  FRAME_MSG_RETRY = 103,         // after an empty answer, or a broadcast re-check
  FRAME_MSG_WITH_RULE_DATA = 104,  // never posted, run at once
};

// States written back into the results.
enum ResultsState : uint32_t {
  RESULTS_STATE_RETRY = 1,
  RESULTS_STATE_FINAL = 2,
  RESULTS_STATE_RULES_RETRY = 3,
};

// Preference flags the analysis reads.
constexpr uint32_t kPrefHookElementEvents = 0x4000;
constexpr uint32_t kPrefBodySizeGate = 0x8000;
constexpr uint32_t kPrefNoAnalysis = 0x800000;
constexpr uint32_t kPrefWaitForRulesOnDetectedSubmit = 0x4000000;
constexpr uint32_t kPrefElementCountGate = 0x8000000;

class CFormAnalysis : public CFrameworkObject<IPageEventSink, IDetectionResultSink, IFormSubmissionSink> {
 public:
  CFormAnalysis(uint64_t frameKey, UINT instanceId);
  ~CFormAnalysis() override;

  // E_INVALIDARG for a zero key or a missing object; E_OUTOFMEMORY; Init's failure.
  static HRESULT Create(uint64_t frameKey, CKivoraPluginInstance* instance, IFormFillerService* service,
                        CComPtr<CFormAnalysis>& out);
  // E_INVALIDARG for a missing object; E_FAIL without an instance id.
  HRESULT Init(CKivoraPluginInstance* instance, IFormFillerService* service);
  // The first analysis of a document (ruleData: the submit road's data, or null).
  HRESULT Start(IPageDocument* document, IUnknown* ruleData);
  HRESULT OnFrameMessage(UINT messageId);
  HRESULT ScheduleRetry(bool requested, IFormResults* results, bool broadcast);
  HRESULT RunDetection(UINT messageId, IPageDocument* document, IUnknown* ruleData);
  static bool IsPageNotReady(IParsePreferences* preferences, IPageDocument* document);
  // The extension-reply road: answers the event VT_BOOL true when the extension is to send again.
  HRESULT OnDocumentCreated(IDocumentCreatedEventData* event);
  HRESULT OnDocumentChanged(IDocumentChangedEventData* event);
  // The Chrome submit road.
  HRESULT AnalyseSuppliedResults(IPageDocument* page, IUnknown* resultsData, const char16_t* text);
  HRESULT HandleElementEvent(IUnknown* event);
  // Element events of the page (page-object browsers): the document for clicks and focus, the
  // radio and select inputs that carry a choice for changes.
  HRESULT HookElementEvents(IFormResults* results);
  // Ends every element connection (the caller keeps the re-entry guard).
  void DetachElementHooks();
  bool AcceptsElementEvents();
  // May offer the fill-form bar or ask the toolbar to look at the page again; clears `reanalyse`
  // when the click landed in a text input.
  HRESULT ChooseBar(IPageElement* element, bool& reanalyse, IPageElement* associatedElement);
  HRESULT FindElementAtPoint(IPageElement* element, IPageElement* associatedElement, CComPtr<IInputElement>& found);
  HRESULT HitTestForms(IPageElement* element, const RECT& rect, bool loginMode, IObjectList* forms,
                       CComPtr<IInputElement>& found);
  static bool IsTrackedFieldType(int32_t fieldType);
  bool FillFormBarDecided() const { return fillFormBarDecided_ != 0; }
  void SetFillFormBarDecided(bool decided) { fillFormBarDecided_ = decided ? 1 : 0; }
  size_t ElementConnectionCount() const { return elementConnections_.size(); }
  bool HasDocumentConnection() const { return documentConnection_ != nullptr; }
  DWORD LastEventTick() const { return lastEventTick_; }
  void CancelTimer();
  HRESULT Stop(const char16_t* url);
  HRESULT Uninitialize() override;

  // IDetectionResultSink
  HRESULT OnDetectionResults(IFormResults* results) override;
  // IFormSubmissionSink
  HRESULT OnFormSubmission(IPageDocumentEvent* record) override;
  // IPageEventSink: element events of the hooked elements.
  HRESULT OnPageEvent(IPageEvent* event) override;
  // The rules script's status (1 re-analyse, 2 done with the rule data as context).
  HRESULT OnScriptStatus(uint32_t status, void* context);
  IRulesEngineListener* RulesListener() { return &rulesListener_; }

  uint64_t FrameKey() const { return frameKey_; }
  bool IsStarted() const { return document_ != nullptr; }
  bool IsStopped() const { return stopped_ != 0; }
  UINT ScheduledTimerId() const { return scheduledTimerId_; }
  UINT RetryCount() const { return retryCount_; }
  bool RulesFinished() const { return rulesFinished_ != 0; }
  bool ReanalysisRequested() const { return reanalysisRequested_ != 0; }
  void SetReanalysisRequested(bool requested) { reanalysisRequested_ = requested ? 1 : 0; }
  size_t SubmitWatchCount() const { return submitConnections_.size(); }
  IPageDocument* Document() const { return document_; }
  IParsePreferences* Preferences() const { return preferences_; }

 private:
  // The rules engine's listener: counted with the analysis, answers no interface.
  class CRulesListener : public IRulesEngineListener {
   public:
    explicit CRulesListener(CFormAnalysis& owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID, void** out) override {
      if (out) *out = nullptr;
      return FW_E_NOINTERFACE;
    }
    ULONG AddRef() override { return owner_.AddRef(); }
    ULONG Release() override { return owner_.Release(); }
    HRESULT OnScriptStatus(uint32_t status, void* context) override { return owner_.OnScriptStatus(status, context); }

   private:
    CFormAnalysis& owner_;
  };

  HRESULT PreparePreferences(const char16_t* url);
  void StartRulesScript();
  void RecordForm(IForm* form, uint32_t flags, class CKivoraFormReputation* recorder);
  void StopSubmitWatches();
  void UnhookElementEvents();
  void SetState(IFormResults* results, uint32_t state);
  // The field-type checks and the re-analysis that follow an accepted event.
  HRESULT RequestReanalysis(uint32_t fieldType, DWORD flags, bool checkFieldType);

  uint64_t frameKey_;
  UINT instanceId_;
  UINT scheduledTimerId_ = 0;
  UINT retryCount_ = 2;
  UINT retryDelay_ = 500;
  UINT retryStep_ = 500;
  UINT rulesRetryCount_ = 1;
  UINT rulesRetryDelay_ = 750;
  UINT rulesRetryCountInitial_ = 1;
  DWORD lastEventTick_ = 0;
  uint32_t preferenceFlags_ = 0;
  CComPtr<IPageDocument> document_;
  CComPtr<IFormFillerService> service_;
  CComPtr<IParsePreferences> preferences_;
  CComPtr<IRulesDataStore> rulesDataStore_;
  CComPtr<CKivoraPluginInstance> instance_;
  std::vector<CComPtr<IFormWatch>> submitConnections_;
  std::vector<CComPtr<IPageEventConnection>> elementConnections_;
  CComPtr<IPageEventConnection> documentConnection_;
  CComPtr<IInputElement> lastHitElement_;
  CElementClassifier classifier_;
  CRulesListener rulesListener_{*this};
  uint8_t hasRuleData_ = 0;
  uint8_t rulesStarted_ = 0;
  uint8_t stopped_ = 0;
  uint8_t detachingElementHooks_ = 0;
  uint8_t detachingSubmitHooks_ = 0;
  uint8_t submitRedetectAllowed_ = 1;
  uint8_t rulesFinished_ = 0;
  uint8_t rerunRequested_ = 0;
  uint8_t extensionDetectRunning_ = 0;
  uint8_t reanalysisRequested_ = 0;
  uint8_t fillFormBarDecided_ = 0;
};
