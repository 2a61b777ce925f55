// The plug-in's object for one browser tab. The feature module creates one per instance id; it
// subscribes to the tab's nine browser events, receives its own messages and timers, and owns every
// per-tab object of the plug-in (form analyses, page results, submit handler, fill queue, popup
// manager, login and card cache, statistics listener, toolbar controller, infobar host).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/corelib/CriticalSection.h"
#include "plugin/FillAssistantStats.h"
#include "engine/filling/FillCallback.h"
#include "plugin/FillBarOffers.h"
#include "plugin/FillTaskQueue.h"
#include "plugin/FormAnalysis.h"
#include "plugin/FormAnalysisHooks.h"
#include "engine/detection/FormFillerService.h"
#include "plugin/FormSubmitHandler.h"
#include "platform/corelib/FrameworkNamedEvent.h"
#include "framework/FrameworkObject.h"
#include "platform/corelib/FrameworkThread.h"
#include "platform/host/HostEvents.h"
#include "framework/HostServices.h"
#include "framework/HostTimerClient.h"
#include "ui/InfoBarMode.h"
#include "plugin/KivoraFormReputation.h"
#include "framework/KivoraSettings.h"
#include "vault/LoginAndCardCache.h"
#include "vault/LoginCacheOwner.h"
#include "plugin/PageResultsHandler.h"
#include "platform/host/PageStatus.h"
#include "ui/PopupManager.h"
#include "framework/PublisherImpl.h"
#include "ui/FillAssistantOwner.h"
#include "ui/TabContext.h"
#include "platform/services/VaultStateNotifier.h"
#include "engine/detection/WAXStatistics.h"

class CKivoraInfoBarImpl;
struct IFillCallback;
class CKivoraUICtrlImpl;
struct IParsePreferences;

// The tab's page state: what the fill queue may do on the page.
enum PageState : DWORD {
  PAGE_STATE_UNKNOWN = 0,
  PAGE_STATE_SAFE = 1,
  PAGE_STATE_DOUBTFUL = 2,
  PAGE_STATE_UNRATED = 3,
  PAGE_STATE_NAVIGATED = 4,
};

// The instance's message and timer numbers.
enum PluginMessage : UINT {
  PLUGIN_MSG_FRAME_FIRST = 101,
  PLUGIN_MSG_FRAME_LAST = 104,
  PLUGIN_MSG_DEFERRED_FILL = 175,
  PLUGIN_MSG_PASSWORD_MANAGER = 176,
  PLUGIN_MSG_PAGE_STATE = 177,
  PLUGIN_MSG_SETUP_REMINDER = 178,
  PLUGIN_MSG_FILL_ASSISTANT = 179,
  PLUGIN_MSG_ELEMENT_EVENT = 182,
  PLUGIN_MSG_VAULT_LOGIN = 183,
  PLUGIN_MSG_VAULT_PASSWORD_CHECK = 184,
  PLUGIN_MSG_URL_RECHECK = 185,
};

// Bits of the filled kinds of the page.
enum FilledKinds : DWORD {
  FILLED_LOGIN = 0x2,
  FILLED_WALLET = 0x4,
};

// A page element's event on its way to its frame's analysis (message 182).
struct ElementEventRecord {
  CComPtr<IUnknown> event;
  uint64_t frameKey = 0;
};

// Process-wide state of the instances.
extern std::atomic<uint32_t> g_serviceForceLoadStarted;
extern std::atomic<uint8_t> g_setupReminderAnswered;
extern std::atomic<uint8_t> g_passwordManagerPromptChecked;

class CKivoraPluginInstance
    : public CFrameworkObject<IPluginInstance, IFillCallback, ILoginCacheOwner, ITabContext, IFillAssistantOwner>,
      public IFillBarOffers {
 public:
  CKivoraPluginInstance();
  ~CKivoraPluginInstance() override;

  using CFrameworkObject::Initialize;
  // S_OK, or a failure after which the feature module tears the instance down.
  HRESULT Initialize(UINT instanceId);
  // Always S_OK; accepts whatever subset of members Initialize left, and running twice.
  HRESULT Uninitialize() override;

  // The nine browser events.
  HRESULT OnNavigation(IUnknown* data);
  HRESULT OnUrlChanged(IUnknown* data);
  HRESULT OnDocumentComplete(IUnknown* data);
  HRESULT OnFormSubmit(IUnknown* data);
  HRESULT OnDocumentCreated(IUnknown* data);
  HRESULT OnTabStateChanged(IUnknown* data);
  HRESULT OnDocumentChanged(IUnknown* data);
  HRESULT OnExtensionMessage(IUnknown* data);
  HRESULT OnDeferredFillEvent();

  // The instance's messages and timers.
  HRESULT OnPluginMessage(UINT message, uint64_t param);
  HRESULT OnHostMessage(UINT message, uint64_t param);

  // IPluginInstance: the vault service's call, from its own thread.
  HRESULT OnVaultStateChanged() override;
  // IFillCallback: a fill's mode is the kind of data filled, its submit the logging-status notice.
  HRESULT OnFillComplete(FillCompletionResult* result) override;
  HRESULT OnFillDone(uint8_t filled, uint32_t mode, uint8_t submit) override;
  // ILoginCacheOwner: the toolbar controller, which the cache tells when a page count changed.
  HRESULT GetToolbarNotify(IToolbarNotify** toolbar) override;
  // ITabContext: what the tab's user interface asks of the instance.
  UINT InstanceId() const override { return instanceId_; }
  IPageTab* TabObject() const override { return tab_; }
  HRESULT GetHostInstanceObject(IPageTab** object, UINT instanceId) override;
  const std::u16string& PageUrl() const override { return pageUrl_; }
  CPopupManager& PopupManager() override { return popups_; }
  // Creates the infobar host on first use.
  HRESULT GetInfoBar(CKivoraInfoBarImpl** infobar) override;
  HRESULT GetToolbar(CKivoraUICtrlImpl** toolbar) override;
  HRESULT SetPageResultsListener(IPageResultsListener* listener, bool remove) override;
  HRESULT GetCombinedPageFlags(DWORD* flags) override;
  // Runs the page-change responder, one for each decision.
  HRESULT OnPageChange(DWORD combinedFlags, BYTE kind, BYTE hideBar, BYTE responderFlag, InfoBarPtr& bar) override;
  void InvalidateLoginCache() override { loginCache_.Invalidate(); }
  void RequestFillCancel() override { fillTasks_.RequestCancel(); }

  // IFillBarOffers
  InfoBarPtr MakeFillFormBar(int32_t loginCount, int32_t dataCount, bool flag) override;
  InfoBarPtr MakeSetupKivoraBar() override;
  InfoBarPtr MakeValidatePasswordBar(bool flag) override;
  InfoBarPtr MakeSecurityOverrideBar() override;
  IFillBarOffers& FillBarOffers() { return fillBarOffers_ ? *fillBarOffers_ : *this; }
  // Another maker of those bars (null: the instance's own).
  void SetFillBarOffers(IFillBarOffers* offers) { fillBarOffers_ = offers; }
  // The engines report each fill to the instance.
  IFillCallback* FillCallback() { return static_cast<IFillCallback*>(this); }

  // Services to the other parts.
  HRESULT GetFormFillerService(IFormFillerService** service) override;
  // IFillAssistantOwner: the fill assistant's reads of the page results and its usage record.
  HRESULT GetAllFormResults(IObjectList** forms) override { return pageResults_.GetAllResults(forms); }
  HRESULT CountFillAssistantUse(const char16_t* fieldKey) override {
    return fillAssistantStats_.IncrementCounter(fieldKey);
  }
  void SetFillAssistantAutoHide() override { fillAssistantStats_.SetAutoHide(); }
  void StopAllFormAnalyses(const char16_t* reason);
  HRESULT HideInfobar() override;
  void SetSiteOption(const std::u16string& option) override { siteOption_ = option; }
  HRESULT BroadcastToFormAnalyses(bool flag) override;
  // The toolbar menu's needs (ITabContext).
  void LoadPageLogins() override;
  bool QueueLoginFills(const CPageLoginItem& login) override;
  void GetFillForms(std::vector<CComPtr<IFrameworkObject>>& forms) override;
  HRESULT QueueIdentityFill(IPropertyCollection* identity, IFrameworkObject* form) override;
  HRESULT RunQueuedFills() override;
  void ResetPageResults() override { pageResults_.Reset(false, false); }
  bool ShouldShowAccountToolbar() override;
  void SetFillQueueFlags(DWORD flags) override { fillTasks_.SetFlags(flags); }
  HRESULT QueueWalletFillTask(IPropertyCollection* chosenIdentity, IPropertyCollection* card,
                              IPropertyCollection* walletItem, IPropertyCollection* identityToFill,
                              IFrameworkObject* form) override;
  void GetAllForms(std::vector<CComPtr<IFrameworkObject>>& forms) override;
  void MarkFillFormOffered() override;
  bool IsAccountSignedIn() override;
  bool HasAccountVault() override;
  HRESULT ScheduleFrameMessage(UINT message, uint64_t frameKey, UINT delayMs, UINT* timerId);
  HRESULT GetFormReputation(CKivoraFormReputation** recorder);
  HRESULT NotifyChromePage(uint64_t value);
  HRESULT RunWebAnalysis(uint64_t frameKey, IPageDocument* document, const char16_t* url,
                         IDocumentCompleteEventData* data);
  HRESULT UpdatePageState(DWORD state, bool deferred);
  HRESULT OfferDisablePasswordManager();
  HRESULT OpenPromptMarker();
  HRESULT CreatePromptMarker();
  void TakeSiteOptionMessage(const char16_t* url);
  HRESULT StartServiceForceLoad();
  bool GetBrowserVersionText(std::u16string& text);
  // The vault bars' deferred step (messages 183 and 184): the message names the bar, which the
  // instance holds weakly, so a bar destroyed meanwhile is not reached.
  HRESULT ArmBarMessage(UINT message, const InfoBarPtr& bar) override;
  // The form analysis's element events in Internet Explorer (message 182), from any thread.
  HRESULT PostElementEvent(IUnknown* event, uint64_t frameKey);
  // Whether `host` is the configured sign-in host of a web-mail provider ("WebMailSignInHosts").
  bool IsWebMailSignInHost(const std::u16string& host);
  // Where the analyses hand submissions and element-event hooks (null: not handed on).
  void SetFormSubmitReceiver(IFormSubmitReceiver* receiver) { submitReceiver_ = receiver; }
  IFormSubmitReceiver* FormSubmitReceiver() const { return submitReceiver_; }
  void SetElementEventHooks(IElementEventHooks* hooks) { elementHooks_ = hooks; }
  IElementEventHooks* ElementEventHooks() const { return elementHooks_; }

  // Fields the other parts read.
  UINT BrowserType() const override { return browserType_; }
  DWORD BrowserPasswordManager() const { return browserPasswordManager_; }
  const std::u16string& DocumentText() const { return documentText_; }
  const std::u16string& SiteOption() const { return siteOption_; }
  DWORD PageState() const { return pageState_; }
  DWORD FilledKindsOfPage() const { return filledKinds_; }
  bool LastFillFailed() const { return lastFillFailed_ != 0; }
  void SetLastFillFailed(bool failed) { lastFillFailed_ = failed ? 1 : 0; }
  bool PageActedOn() const { return pageActedOn_ != 0; }
  void SetPageActedOn(bool acted) { pageActedOn_ = acted ? 1 : 0; }
  bool WebAnalysisOn() const { return webAnalysisOn_ != 0; }
  bool DocumentInfoPresent() const { return documentInfoPresent_ != 0; }
  uint16_t NavigationCounter() const { return navigationCounter_; }
  CKivoraUICtrlImpl* ToolbarController() const { return toolbar_; }
  // The infobar host when one was created (null otherwise).
  CKivoraInfoBarImpl* InfoBarIfCreated() const { return infobar_; }
  CPageResultsHandler& PageResults() { return pageResults_; }
  CLoginAndCardCache& LoginCache() override { return loginCache_; }
  CFillTaskQueue& FillTasks() { return fillTasks_; }
  CFillAssistantStats& FillAssistantStats() { return fillAssistantStats_; }
  CFormSubmitHandler& SubmitHandler() { return submitHandler_; }
  CHostTimerClient& TimerClient() { return timerClient_; }
  CWAXStatistics* StatisticsListener() const { return statistics_; }
  CFormAnalysis* FindFormAnalysis(uint64_t frameKey) const;
  CFormAnalysis* TopDocumentAnalysis() const { return topDocumentAnalysis_; }
  size_t FormAnalysisCount() const { return formAnalyses_.size(); }
  bool IsSubscribed() const { return publisher_ != nullptr; }
  bool VaultNotifierRegistered() const { return vaultNotifier_.IsRegistered(); }

  // Forgets what the processes' first instances did (tests start each case from a fresh process).
  static void ResetProcessState();

 private:
  HRESULT SubscriberInitialize();
  bool ReadDocumentInfo(IDocumentCompleteEventData* data);
  void SetupWebAnalysis();
  HRESULT CountFillSuccess(UINT kind);
  void RecordFill(UINT kind);
  HRESULT ArmTimer(UINT& timerId, UINT message, uint64_t param, UINT delayMs);
  void StopTimer(UINT& timerId);
  HRESULT BuildChromeAnalysisRequest(IParsePreferences* prefs, VARIANT* request);
  void QueryWcidOnce();
  HRESULT RunBarMessage(UINT message, uint64_t param);
  HRESULT HandleElementEventRecord(uint64_t param);
  HRESULT OnSetupReminder();
  HRESULT HandleFillResult(FillCompletionResult* result);
  HRESULT HandleFillCompleted(BOOL succeeded, UINT kind, BOOL showStatus);
  HRESULT QueueServiceForceLoad();
  // The toolbar controller, counted, for callers on other threads than the teardown's.
  CComPtr<CKivoraUICtrlImpl> Toolbar();

  UINT instanceId_ = 0;
  CFillAssistantStats fillAssistantStats_;
  CVaultStateNotifierRegistration vaultNotifier_;
  CComPtr<IBrowserHostInfo> browserInfo_;
  BYTE webAnalysisPrepared_ = 0;
  UINT browserType_ = 0;
  DWORD browserPasswordManager_ = BROWSER_PASSWORD_MANAGER_OFFER;
  CComPtr<IFormFillerService> service_;
  CComPtr<IHostPageStatus> pageStatus_;
  CComPtr<IPageTab> tab_;
  CComPtr<CKivoraUICtrlImpl> toolbar_;
  CComPtr<CKivoraInfoBarImpl> infobar_;
  CPageResultsHandler pageResults_;
  std::map<uint64_t, CComPtr<CFormAnalysis>> formAnalyses_;
  std::u16string siteOption_;
  std::u16string documentText_;
  std::u16string pageUrl_;
  BYTE documentInfoPresent_ = 0;
  DWORD pageState_ = PAGE_STATE_UNKNOWN;
  BYTE webAnalysisOn_ = 0;
  CFormSubmitHandler submitHandler_;
  CComPtr<CKivoraFormReputation> reputation_;
  CFillTaskQueue fillTasks_;
  CPopupManager popups_;
  CLoginAndCardCache loginCache_;
  uint16_t navigationCounter_ = 0;
  BYTE analysisStopGuard_ = 0;
  UINT fillAssistantTimer_ = 0;
  UINT setupReminderTimer_ = 0;
  UINT vaultPasswordCheckTimer_ = 0;
  UINT vaultLoginTimer_ = 0;
  UINT urlRecheckTimer_ = 0;
  CComPtr<CFormAnalysis> topDocumentAnalysis_;
  BYTE lastFillFailed_ = 0;
  BYTE pageActedOn_ = 0;
  CFrameworkNamedEvent promptMarker_;
  BYTE reminderArmed_ = 0;
  DWORD filledKinds_ = 0;
  BYTE awaitingFirstNavigation_ = 1;
  CFrameworkThread worker_;
  std::shared_ptr<CFrameworkEvent> forceLoadDone_;  // set while a queued force-load has not ended
  // Guards the lazy creation of the infobar host, the teardown's taking of the toolbar and the
  // infobar host, and the toolbar's reading by callbacks from other threads.
  CFrameworkCriticalSection uiLock_;
  CComPtr<CWAXStatistics> statistics_;
  // The bars messages 183 and 184 carry, by message.
  struct ArmedBar {
    std::weak_ptr<CInfoBarMode> bar;
    uint64_t serial = 0;
  };
  ArmedBar vaultLoginBar_, vaultPasswordCheckBar_;
  // Records posted as message 182 and not yet handled; posted from any thread, handled on the host's.
  // The lock is also held across the post and across the teardown's end of the queue.
  std::mutex elementEventsLock_;
  std::set<ElementEventRecord*> pendingElementEvents_;
  std::optional<std::vector<std::u16string>> webMailHosts_;
  CComPtr<CPublisherImpl> publisher_;
  IFormSubmitReceiver* submitReceiver_ = nullptr;
  IElementEventHooks* elementHooks_ = nullptr;
  IFillBarOffers* fillBarOffers_ = nullptr;
  CHostTimerClientOf<CKivoraPluginInstance> timerClient_;
};
