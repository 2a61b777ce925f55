// The main vault popup under the toolbar's vault button: the page's own logins, every login of the
// vault in the user's sort order (rendered in two batches), the tags, the counts, the footer and
// ignore states, and what the user can do with them.
//
// Threads: the vault is read on the popup's own worker; the page is written only on the popup's
// thread, from the message the worker posts to the popup's timer client when its reads are done.
// The lock guards the loading and closing flags and the timer client's calls.
#pragma once

#include <string>
#include <vector>

#include "framework/HostTimerClient.h"
#include "platform/corelib/CriticalSection.h"
#include "platform/corelib/FrameworkThread.h"
#include "platform/services/VaultCrypto.h"
#include "ui/PopupKivoraBase.h"
#include "vault/LoginListEntry.h"
#include "vault/LoginListGroup.h"
#include "vault/VaultRecordRef.h"

class CLoginAndCardCache;
struct ITabContext;

// A login of the page in the tab.
struct CMainPopupFillItem {
  std::u16string siteName;  // field 2003
  CVaultRecordRef record;
};

// A login of the vault: the cache's entry, valid while the cache's login list is not rebuilt.
struct CMainPopupLoginItem {
  const CLoginListEntry* entry = nullptr;
};

// The login list in an order (0 last used, 1 title A-Z, 2 title Z-A, 3 modified; others leave it),
// and the list's items [from, to) as page markup, every value escaped, details ids from 0.
void SortPopupLoginItems(std::vector<CMainPopupLoginItem>& items, DWORD order);
std::string FormatPopupLoginItems(const std::vector<CMainPopupLoginItem>& items, size_t from, size_t to,
                                  const std::u16string& editLabel);

// What the worker read for the page, applied on the popup's thread.
struct CMainPopupLoadResult {
  HRESULT sortResult = E_FAIL;
  DWORD sortOrder = 0;
  bool footerAvailable = false;
  bool ignoreChecked = false;
  bool inList0 = false;
  bool inAnyList = false;
};

constexpr UINT kTimerAppendLogins = 300;
constexpr UINT kAppendLoginsDelayMs = 500;
// The worker's reads are done: render them.
constexpr UINT kMessageLoadDone = 301;
constexpr uint64_t kFirstLoginBatch = 50;

// The list orders of the profile server's sort options.
constexpr DWORD kSortClassLogins = 1;
constexpr DWORD kSortClassTags = 15;

enum MainPopupViewState : UINT {
  kViewLoading = 0,
  kViewLogins = 1,
  kViewSearchResults = 2,
  kViewDetailsFromList = 3,
  kViewDetailsFromSearch = 4,
};

class CPopupKivoraMain : public CPopupKivoraBase, private IFrameworkThreadJob {
 public:
  explicit CPopupKivoraMain(CPopupManager* manager);
  ~CPopupKivoraMain() override;
  // At the last release: stops and waits for the worker.
  HRESULT Uninitialize() override;

  const char16_t* GetPageUrl() const override { return u"res://kvdPopupKivoraMain.html"; }
  HRESULT OnDocumentComplete(IHtmlDocument* document) override;
  HRESULT OnEvent(IUnknown* source, IUnknown* element, const char16_t* elementId, UINT type, uint64_t value,
                  BOOL* handled) override;
  HRESULT OnKey(IUnknown* source, IUnknown* element, const HtmlKeyInfo* key, BOOL* handled) override;
  HRESULT OnClose() override;

  // Whether its data load still runs (the manager leaves it alone meanwhile).
  bool IsLoading();
  // Tests: marks a load as running or ended.
  void SetLoading(bool loading);

  // The timer client's messages: 300 appends the rest of the login list, 301 renders a finished load.
  HRESULT OnHostMessage(UINT message, uint64_t param);

  HRESULT BuildRecentLoginList(uint64_t mode);
  // Sorts the login list and formats the batch of the mode (1 or 2 the first, 0 the rest).
  std::string BuildRecentLoginHtml(uint64_t mode);
  // Empties the lists and rereads the logins and tags from the cache (vault reads only); the page's
  // own logins are read where they are rendered.
  void ReloadVaultData();
  void ApplyViewMode();

  // ---- actions ----
  HRESULT OpenLoginSite(IHtmlElement* idElement, BOOL* handled, bool newTab);
  HRESULT NavigateToLogin(const CVaultRecord& record, const char16_t* url, bool newTab);
  void CopyElementText(IHtmlElement* source, const std::u16string& elementId);
  void CopyLoginPassword(const char16_t* loginId);
  void LoadItemRecord(IHtmlElement* source, CVaultRecordRef& record);
  void CopyToClipboard(const char16_t* text);
  void RequestEditLogin(IHtmlElement* source, IHtmlElement* idElement);
  void RequestDeleteLogin(IHtmlElement* source, IHtmlElement* idElement);
  HRESULT CloseVault();
  HRESULT ClosePopups();
  void RunVaultSearch(IHtmlElement* element);
  void SetSearchBoxText(const char16_t* text);
  void SaveLoginSortOrder(DWORD order);
  void SaveTagSortOrder(DWORD order);
  void ToggleIgnoreSite();
  void ToggleIgnoreInfobar();
  HRESULT ShowIgnoreBar(bool ignored);
  HRESULT ReportSite();

  static std::u16string FormatIndexedId(const char16_t* name, int32_t index);
  // The saved order of a list (data class `list`); a vault whose user never chose one has none
  // saved and gets order 0.
  static HRESULT ReadSortOrder(DWORD list, DWORD* order);

  // What tests and the simulator read.
  DWORD SortOrder() const { return sortOrder_; }
  const std::vector<CMainPopupFillItem>& FillList() const { return fillList_; }
  const std::vector<CMainPopupLoginItem>& LoginList() const { return loginList_; }
  bool FooterAvailable() const { return footerAvailable_; }
  bool SiteIgnored() const { return siteIgnored_; }
  const std::u16string& SearchText() const { return searchText_; }
  UINT TimerId() const { return timerId_; }
  ITabContext* Instance() const { return instance_.Get(); }

  // ---- search results, tag view and login details (PopupKivoraMainViews.cpp) ----
  // Rebuilds "ul_searchresults_list" from the vault search, the text bolded where it matches.
  HRESULT BuildSearchResults(const std::u16string& searchText);
  // Sorts the tags by the saved tag order and rebuilds "tagsviewlist" from the page's templates.
  HRESULT BuildTagView();
  // The details of the item whose details link is `source`: fill list and login list or tags
  // (view state 3), search results (view state 4).
  void ShowFillItemDetails(IHtmlElement* source);
  void ShowRecentItemDetails(IHtmlElement* source);
  void ShowSearchItemDetails(IHtmlElement* source);
  HRESULT ShowLoginDetails(const std::u16string& loginId, IHtmlElement* source);
  HRESULT FillDetailsTemplate(const std::u16string& loginId);
  // Cuts a display URL before its first "--", trimmed; one without is left as it is.
  static void TrimDisplayUrl(std::u16string& url);
  void SetElementText(const char* id, const char16_t* text);
  void SetElementChecked(const char* id, bool checked);
  UINT ViewState() const { return viewState_; }
  // The tags shown (the login cache's tag groups), in the order the last sort left.
  std::vector<const CLoginListGroup*>& TagList() { return tagList_; }

 protected:
  // Between the worker's reads and their rendering (tests of the teardown hold the worker here).
  virtual void OnVaultDataRead() {}

 private:
  void StopLoad();
  void Run(CFrameworkEvent* stopEvent) override;  // the load job, on the worker
  void LoadVaultLists(CFrameworkEvent* stopEvent);
  void RenderLoad();
  void ReadLoadState(CMainPopupLoadResult& result);
  HRESULT BuildRecentLoginListWith(uint64_t mode, HRESULT sortResult, DWORD sortOrder);
  // Rebuilds the cache's login and tag lists when stale and points the popup's lists at them.
  void TakeCacheLists();
  void LoadFillList();
  void RenderFillLoginList();
  void RenderCounts();
  void ApplyFooterState(bool available);
  void ApplyIgnoreState(bool inList0, bool inAnyList);
  void RestartAppendTimer();
  HRESULT SendLoginCommand(IHtmlElement* source, IHtmlElement* idElement, DWORD action);
  CComPtr<IHtmlElement> FindElementA(const char* id);
  bool EnsureCrypto();

  CHostTimerClientOf<CPopupKivoraMain> timer_;
  CFrameworkThread worker_;
  CFrameworkCriticalSection lock_;
  bool closing_ = false;  // under lock_
  bool loading_ = false;  // under lock_
  bool cryptoFailed_ = false;

  CComPtr<ITabContext> instance_;
  CLoginAndCardCache* loginCache_ = nullptr;  // the instance's; the instance outlives the popup
  std::u16string pageUrl_;                    // taken at the page's load, for the worker
  std::vector<CMainPopupFillItem> fillList_;
  std::vector<CMainPopupLoginItem> loginList_;
  std::vector<const CLoginListGroup*> tagList_;
  CComPtr<IVaultCrypto> crypto_;
  CMainPopupLoadResult loaded_;
  UINT viewState_ = kViewLoading;
  DWORD sortOrder_ = 0;
  std::u16string searchText_;
  bool footerAvailable_ = false;
  bool siteIgnored_ = false;
  bool reportPending_ = false;
  uint64_t firstBatch_ = kFirstLoginBatch;
  uint64_t loginCount_ = 0;
  UINT timerId_ = 0;
};
