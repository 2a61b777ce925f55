/*
 * Shows the vault's logins, the current page's logins and the site's ignore state in the main
 * popup, and carries out its clicks, keys and menu commands. OnDocumentComplete queues a load: the
 * worker fills the lists and a result, then posts a message, and RenderLoad draws them on the
 * popup's thread. Until then loading_ leaves the lists to the worker, and OnEvent and OnKey turn
 * input away. The flags closing_ and loading_ and the posted result are guarded by lock_. StopLoad
 * must end the worker before the lists or the popup go.
 */
#include "ui/PopupKivoraMain.h"

#include <algorithm>

#include "framework/CatchConvention.h"
#include "framework/ClipboardText.h"
#include "framework/Trace.h"
#include "platform/corelib/ObjectFactory.h"
#include "platform/win32/Format.h"
#include "platform/win32/TextConvert.h"
#include "ui/IgnorePageBar.h"
#include "ui/KivoraInfoBarImpl.h"
#include "ui/KivoraMenu.h"
#include "ui/MainUiPages.h"
#include "ui/MessageBoxes.h"
#include "ui/PopupManager.h"
#include "ui/TabContext.h"
#include "ui/Utf8TextBuffer.h"
#include "vault/LoginAndCardCache.h"
#include "vault/ProfileServerCommands.h"
#include "vault/ProfileServerWrappers.h"
#include "vault/SharedVaultCrypto.h"
#include "vault/SiteLists.h"

namespace {

constexpr GUID kTraceId = MakeGuid("0F6C2E51-7A3B-4D84-9E16-B25C8A4D7F30");
// The one failure that ReadSortOrder turns into order 0; any other result goes back to its caller
// as it is.
constexpr HRESULT kNoSavedOrder = MakeHr(0x80070002);
constexpr UINT kEditLabelTextId = 393;
constexpr DWORD kMainUiEditLogin = 9;
constexpr DWORD kMainUiDeleteLogin = 21;
// These numbers are the property ids under which a login record keeps its values; they are passed
// to the GetString and SetString of CVaultRecordRef.
constexpr DWORD kFieldLoginId = 0;
constexpr DWORD kFieldUserName = 100;
constexpr DWORD kFieldPassword = 101;
constexpr DWORD kFieldUrl = 2000;
constexpr DWORD kFieldSiteName = 2003;

constexpr UINT kKeyEnter = 0x0D, kKeyShift = 0x10, kKeyCtrl = 0x11, kKeyEscape = 0x1B;
constexpr UINT kKeyLeft = 0x25, kKeyUp = 0x26, kKeyRight = 0x27, kKeyDown = 0x28;

// The C runtime's case-insensitive wide order.
int CompareWideNoCase(std::u16string_view a, std::u16string_view b) {
  // Only the shared length is compared first. If it is equal, the shorter text comes first, so
  // "Mail" stands before "mailbox".
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = ToLowerWide(a[i]), y = ToLowerWide(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A prefix test that ignores case, so an id with an index, such as "editButton_4", still matches
// "editButton". In OnEvent's chains the first match wins, so a name that begins another name has
// to be tested after the longer one.
bool Matches(std::u16string_view id, std::u16string_view name) { return WideStartsWithIgnoreCase(id, name); }
// Finds the name anywhere in the id, but with exact case.
bool Contains(std::u16string_view id, std::u16string_view name) { return id.find(name) != std::u16string_view::npos; }

// Compared as signed 64-bit numbers, larger first. An item without an entry ranks equal to
// everything, which gives no usable order for a mixed list; TakeCacheLists puts in only items that
// have one.
bool CompareLastUsedNewestFirst(const CMainPopupLoginItem& a, const CMainPopupLoginItem& b) {
  if (!a.entry || !b.entry) return false;
  return static_cast<int64_t>(b.entry->number10003) < static_cast<int64_t>(a.entry->number10003);
}
bool CompareTitleAscending(const CMainPopupLoginItem& a, const CMainPopupLoginItem& b) {
  if (!a.entry || !b.entry) return false;
  return CompareWideNoCase(a.entry->siteName, b.entry->siteName) < 0;
}
// Swaps the arguments instead of negating the ascending test: equal titles must give false both
// ways, or std::sort would get an invalid order.
bool CompareTitleDescending(const CMainPopupLoginItem& a, const CMainPopupLoginItem& b) {
  if (!a.entry || !b.entry) return false;
  return CompareWideNoCase(b.entry->siteName, a.entry->siteName) < 0;
}
bool CompareModifiedNewestFirst(const CMainPopupLoginItem& a, const CMainPopupLoginItem& b) {
  if (!a.entry || !b.entry) return false;
  return static_cast<int64_t>(b.entry->number1) < static_cast<int64_t>(a.entry->number1);
}

// The page's name for a saved order. The numbers must agree with the positions in kOrders and with
// kSorts in OnEvent. An unknown order gives null, and the page then keeps its present mark.
const char16_t* SelectionOf(DWORD order) {
  switch (order) {
    case 0: return u"sort_recent";
    case 1: return u"title-az";
    case 2: return u"title-za";
    case 3: return u"moddate";
    default: return nullptr;
  }
}

std::string Escaped(std::u16string_view text) { return EscapeHtmlToUtf8(std::u16string(text).c_str()); }

// The values of one list item, as they go into its fragments.
struct ItemValues {
  // These are views only: the strings behind them must outlive the call of AppendItemHtml.
  std::u16string_view title, userName, id, url, icon;
  bool secure = false;
};

// One item of the login list (`fillList` false) or of the page's list, its values escaped.
void AppendItemHtml(std::string& out, const ItemValues& v, int32_t position, int32_t batchIndex, bool fillList,
                    const std::string& editLabel) {
  // A login without an icon and one that names the default icon are drawn alike, with the built-in
  // image and its own class.
  const bool defaultIcon = v.icon.empty() || WideEqualsIgnoreCase(v.icon, kDefaultLoginIcon);
  const std::string iconClass = defaultIcon ? "default_logins_favicon" : "logins_favicon";
  const std::string iconPath = defaultIcon ? "icon_logins16.png" : Escaped(v.icon);
  // Titles, names and ids are vault data that goes into both attributes and text, so each is
  // escaped before it is joined to the markup.
  const std::string title = Escaped(v.title), user = Escaped(v.userName), id = Escaped(v.id);
  const std::string detailsId =
      Escaped(CPopupKivoraMain::FormatIndexedId(u"a_recent_login_details_click", batchIndex));

  // The fragments share their div elements: the one opened here is closed in edit, after the
  // details paragraph, and the one opened in site is closed at the end of name. Changing one alone
  // unbalances the item.
  std::string icon = "<div class=\"horizontalDiv\"><img class=\"" + iconClass + "\" src=\"" + iconPath + "\" />";
  std::string site = "<div class=\"verticalDiv\"><p id=\"p_login_sitename\" class=\"p_loginsitename\" title=\"" +
                     title + "\"> " + title + " </p>";
  std::string name = "<p id=\"p_login_usrname\" class=\"p_loginusrname\" title=\"" + user + "\">" +
                     (fillList ? user : "(" + user + ")") + "</p></div>";
  // SendLoginCommand reads "loginid" from this button. It finds "secure" two parents up, on the
  // list item, so the depth of the button matters.
  std::string edit = "<div id=\"editButton\" loginid=\"" + id + "\">" + (fillList ? std::string("edit") : editLabel) +
                     "</div><p id=\"" + detailsId +
                     "\" class=\"a_recent_login_details_click\" title=\"View Login\" sid=\"" + id +
                     "\" href=\"\"></p></div><div id=\"" + id + "\" class=\"div_logins_details\"></div>";
  // The ids and attributes written here are what the handlers look for: OnEvent matches the item
  // ids, and OpenLoginSite reads "sid" and "surl".
  out += fillList ? "<li listitm id=\"fill_login_list_itm\" action=\"loginlistitm_clk\" sid=\""
                  : "<li recentlistitm id=\"loginlistitm\" action=\"loginlistitm_clk\" listitm sid=\"";
  out += id;
  out += "\" surl=\"";
  out += Escaped(v.url);
  out += fillList ? "\" listid=\"saved" : "\" listid=\"recent";
  // position counts within the whole list, while the details id above uses batchIndex, which
  // starts at 0 in each batch. If a batch began at 10, its third item would get "recent12" and a
  // details id ending in "_2".
  out += std::to_string(position);
  out += v.secure ? "\" secure=\"true\" displaymode=\"normal\"> " : "\" secure=\"false\" displaymode=\"normal\"> ";
  out += icon + " " + site + " " + name + " " + edit + " </li>";
}

// A missing attribute gives an empty string. Callers that must tell it from an empty one pass
// result: it is S_OK only when there is a string, E_FAIL for a success without one and E_POINTER
// for a null element.
std::u16string AttributeOf(IHtmlElement* element, const char* name, HRESULT* result = nullptr) {
  std::u16string out;
  CComPtr<IHtmlString> value;
  const HRESULT hr = element ? element->GetAttribute(name, value.Put()) : E_POINTER;
  if (result) *result = FAILED(hr) ? hr : (value && value->GetWideText() ? S_OK : E_FAIL);
  if (SUCCEEDED(hr) && value && value->GetWideText()) out = value->GetWideText();
  return out;
}

bool HasAttribute(IHtmlElement* element, const char* name) {
  HRESULT hr = E_FAIL;
  AttributeOf(element, name, &hr);
  return hr == S_OK;
}

// Null for a null pointer and for an object that is no HTML element; callers test the pointer, not
// a result code.
CComPtr<IHtmlElement> AsElement(IUnknown* unknown) {
  CComPtr<IHtmlElement> element;
  if (unknown) unknown->QueryInterface(IHtmlElement::iid, reinterpret_cast<void**>(element.Put()));
  return element;
}

// A vault whose user never chose an order has none saved: it lists by last use.
HRESULT ReadLoginSortOrder(DWORD* order) { return CPopupKivoraMain::ReadSortOrder(kSortClassLogins, order); }

// A shorter set than the one GetElementValue trims: form feed and vertical tab stay in the search
// text.
bool IsTrimmedSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

}  // namespace

CPopupKivoraMain::CPopupKivoraMain(CPopupManager* manager)
    : CPopupKivoraBase(manager), timer_(this, static_cast<IKivoraPopup*>(this)) {
  ITabContext* tab = nullptr;
  if (!manager || FAILED(manager->GetInstance(&tab)) || !tab) {
    KV_TRACE_ERROR(kTraceId, 1);
    return;
  }
  instance_.Attach(tab);
  const HRESULT hr = timer_.Connect(instance_->InstanceId());
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 2, static_cast<uint32_t>(hr));
  // A plain pointer into the tab object, valid because instance_ holds that object.
  loginCache_ = &instance_->LoginCache();
}

// The worker fills these lists, so it must have ended before they are cleared. After Uninitialize
// the repeated StopLoad finds the worker already stopped.
CPopupKivoraMain::~CPopupKivoraMain() {
  StopLoad();
  fillList_.clear();
  loginList_.clear();
  tagList_.clear();
}

HRESULT CPopupKivoraMain::Uninitialize() {
  // Before the object comes apart, so the worker never meets a half-destroyed popup.
  StopLoad();
  return CPopupKivoraBase::Uninitialize();
}

void CPopupKivoraMain::StopLoad() {
  {
    // Held for the flag and the timer client only. It is released before the wait below, since
    // LoadVaultLists needs it to finish; waiting with it held would block both threads.
    CFrameworkScopedLock lock(lock_);
    closing_ = true;  // no load starts and the worker posts nothing from now on
    timer_.Unregister();
  }
  // The worker never waits for this thread, so the unbounded wait ends.
  if (worker_.IsStarted() && worker_.IsRunning()) {
    worker_.SignalStop();
    worker_.WaitForEnd(INFINITE);
  }
}

// The gate for the lists, which have no lock of their own: while this is true they belong to the
// worker, afterwards to the popup's thread.
bool CPopupKivoraMain::IsLoading() {
  CFrameworkScopedLock lock(lock_);
  return loading_;
}

void CPopupKivoraMain::SetLoading(bool loading) {
  CFrameworkScopedLock lock(lock_);
  loading_ = loading;
}

// For the name "p_UserName_data" and index 2 this gives "p_UserName_data_2".
std::u16string CPopupKivoraMain::FormatIndexedId(const char16_t* name, int32_t index) {
  return FormatWide(u"%ls_%d", name, index);
}

HRESULT CPopupKivoraMain::ReadSortOrder(DWORD list, DWORD* order) {
  const HRESULT hr = ProfileServerGetSortOption(list, order);
  if (hr != kNoSavedOrder) return hr;
  *order = 0;
  return S_OK;
}

// Widens character by character, so it is meant for plain ASCII ids; id must not be null.
CComPtr<IHtmlElement> CPopupKivoraMain::FindElementA(const char* id) {
  std::u16string wide;
  for (const char* p = id; *p; ++p) wide.push_back(static_cast<char16_t>(*p));
  return FindElement(wide.c_str());
}

// ---- the load ----

HRESULT CPopupKivoraMain::OnDocumentComplete(IHtmlDocument* document) {
  if (!document) return E_INVALIDARG;
  if (!HasWindow() || !Site()) return E_FAIL;
  HRESULT hr = CPopupKivoraBase::OnDocumentComplete(document);
  if (FAILED(hr)) return hr;
  // The loading view is put up before the job is queued, so the page shows it while the worker
  // reads.
  viewState_ = kViewLoading;
  ApplyViewMode();
  CFrameworkScopedLock lock(lock_);
  if (closing_) return S_OK;
  // Set with pageUrl_ before the job is queued, because the worker reads the URL without asking
  // the tab. Both failure paths below reset the flag; otherwise the popup would ignore input from
  // then on.
  loading_ = true;
  pageUrl_ = instance_ ? instance_->PageUrl() : std::u16string();
  if (!worker_.IsRunning() && !worker_.Start()) {
    loading_ = false;
    return E_FAIL;
  }
  if (!worker_.QueueJob(this, 0, false)) {
    loading_ = false;
    return E_FAIL;
  }
  return S_OK;
}

void CPopupKivoraMain::Run(CFrameworkEvent* stopEvent) { LoadVaultLists(stopEvent); }

void CPopupKivoraMain::LoadVaultLists(CFrameworkEvent* stopEvent) {
  // Wait(0) only polls. The stop is tested before the load and again before publishing, so a stop
  // raised in between takes effect after the current reading step.
  if (stopEvent && stopEvent->Wait(0) == WAIT_OBJECT_0) return;
  ReloadVaultData();
  CMainPopupLoadResult result;
  ReadLoadState(result);
  OnVaultDataRead();
  if (stopEvent && stopEvent->Wait(0) == WAIT_OBJECT_0) return;
  // The check of closing_, the stored result and the post share one hold of the lock. StopLoad
  // therefore comes either before, and nothing is posted, or after, and unregisters the client.
  CFrameworkScopedLock lock(lock_);
  if (closing_) return;
  loaded_ = result;
  // The page belongs to the popup's thread: the rendering runs there.
  const HRESULT hr = timer_.Post(kMessageLoadDone, 0, false);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 10, static_cast<uint32_t>(hr));
    // No message will come to end the load, so it ends here and input is accepted again; the lists
    // stay undrawn.
    loading_ = false;
  }
}

void CPopupKivoraMain::ReadLoadState(CMainPopupLoadResult& result) {
  // The order is read here on the worker and kept with its result code, so RenderLoad need not ask
  // the profile server on the popup's thread.
  result.sortResult = ReadLoginSortOrder(&result.sortOrder);
  if (!instance_) {
    KV_TRACE_ERROR(kTraceId, 11);
    return;
  }
  IVaultCrypto* shared = GetSharedVaultCrypto();
  size_t items = 0;
  // One item from any of the three queries is enough for the footer; a query that fails adds
  // nothing.
  for (auto query : {GetAllIdentities, GetAllWalletItems4, GetAllWalletItems13}) {
    CComPtr<IObjectList> list;
    if (SUCCEEDED(query(shared, list.Put())) && list) items += list->GetCount();
  }
  result.footerAvailable = items > 0;
  bool in0 = false, in2 = false, in1 = false;
  if (FAILED(IsSiteInList(pageUrl_, 0, &in0))) KV_TRACE_WARNING(kTraceId, 12);
  IsSiteInList(pageUrl_, 2, &in2);
  IsSiteInList(pageUrl_, 1, &in1);
  result.ignoreChecked = true;
  result.inList0 = in0;
  // A URL in list 1 only gives inList0 false and inAnyList true. ApplyIgnoreState then offers
  // "ignore" for the site and "removeignore" for the infobar.
  result.inAnyList = in0 || in1 || in2;
}

HRESULT CPopupKivoraMain::OnHostMessage(UINT message, uint64_t param) {
  if (message == kTimerAppendLogins) {
    // This timer has fired, so its id is forgotten and RestartAppendTimer does not try to stop it.
    // The message's parameter is the mode for the list.
    timerId_ = 0;
    return BuildRecentLoginList(param);
  }
  if (message == kMessageLoadDone) RenderLoad();
  return 0;
}

void CPopupKivoraMain::RenderLoad() {
  CMainPopupLoadResult result;
  {
    // The result is copied out under the lock and drawn without it, so the drawing does not hold
    // the lock.
    CFrameworkScopedLock lock(lock_);
    if (closing_) return;
    result = loaded_;
  }
  RenderFillLoginList();
  RenderCounts();
  // Mode 1 replaces the list with its first batch. If the order could not be read or the page is
  // missing, the footer and ignore state stay as they were too.
  if (SUCCEEDED(BuildRecentLoginListWith(1, result.sortResult, result.sortOrder))) {
    footerAvailable_ = result.footerAvailable;
    ApplyFooterState(result.footerAvailable);
    if (result.ignoreChecked) {
      siteIgnored_ = result.inList0;
      ApplyIgnoreState(result.inList0, result.inAnyList);
    }
  }
  if (IHtmlPopupWindow* window = Window()) window->Refresh(0);
  else KV_TRACE_ERROR(kTraceId, 13);
  // Cleared last: until here OnEvent and OnKey drop input that could change the lists during the
  // drawing.
  CFrameworkScopedLock lock(lock_);
  loading_ = false;
}

// Makes the crypto object on first need and keeps it. It reaches crypto_ only after Initialize has
// succeeded, so a non-null crypto_ is ready for use and a failed attempt is repeated at the next
// call.
bool CPopupKivoraMain::EnsureCrypto() {
  if (crypto_) return true;
  CComPtr<IObjectFactory> factory = GetObjectFactory();
  if (!factory) return false;
  CComPtr<IVaultCrypto> made;
  HRESULT hr = factory->CreateObject(CLSID_VaultCrypto, IVaultCrypto::iid, made.Out());
  if (SUCCEEDED(hr) && made) hr = made->Initialize(0);
  if (FAILED(hr) || !made) {
    KV_TRACE_ERROR(kTraceId, 20, static_cast<uint32_t>(hr));
    return false;
  }
  crypto_ = std::move(made);
  return true;
}

// Runs on the worker during a load and on the popup's thread after a click on "loginsPopup", when
// no load is under way. It empties the page's own list without filling it again;
// RenderFillLoginList has to follow for that.
void CPopupKivoraMain::ReloadVaultData() {
  RunGuarded(0, kTraceId, 21, [&] {
    firstBatch_ = kFirstLoginBatch;
    loginCount_ = 0;
    fillList_.clear();
    loginList_.clear();
    tagList_.clear();
    viewState_ = kViewLogins;
    if (!EnsureCrypto() && GetObjectFactory()) return 0;
    if (!instance_ || !loginCache_) {
      KV_TRACE_ERROR(kTraceId, 22);
      return 0;
    }
    TakeCacheLists();
    return 0;
  });
}

// The login and tag lists point into the cache's entries, which a rebuild replaces: every rebuild
// is followed by taking them again.
void CPopupKivoraMain::TakeCacheLists() {
  loginCount_ = 0;
  loginList_.clear();
  tagList_.clear();
  if (!loginCache_) return;
  // Held across both builds and the taking of the pointers, so that no other holder of this lock
  // can rebuild the lists in between.
  CFrameworkScopedLock lists(loginCache_->ListLock());
  loginCache_->BuildLoginList();
  // Must be a reference: the addresses of its elements are stored in loginList_, and a copy would
  // leave them dangling after this method.
  const auto& entries = loginCache_->AllLogins().entries;
  // Limited to the range of int because the count is printed with "%d" and the positions of the
  // items are cast to int32_t.
  loginCount_ = static_cast<uint64_t>(CLoginAndCardCache::ClampCountToInt(entries));
  for (size_t i = 0; i < loginCount_; ++i) loginList_.push_back({&entries[i]});
  loginCache_->BuildCardList();
  for (const CLoginListGroup& group : loginCache_->TagGroups()) tagList_.push_back(&group);
}

// Fills fillList_ with the page's logins in title order; without a URL, tab or cache the list is
// left empty.
void CPopupKivoraMain::LoadFillList() {
  fillList_.clear();
  if (pageUrl_.empty() || !instance_ || !loginCache_) return;
  CFrameworkScopedLock lists(loginCache_->ListLock());
  instance_->LoadPageLogins();  // the page's own logins, found over its page results
  for (const auto& login : loginCache_->PageLogins()) {
    CMainPopupFillItem item;
    item.record = CVaultRecordRef(login->Record().GetCollection(), login->Record().GetCrypto());
    CStringW site;
    item.record.GetString(kFieldSiteName, site);
    // The name is read once and kept with the record, so the sort compares plain strings and need
    // not read the record for each comparison.
    item.siteName = std::u16string(site.ToView());
    fillList_.push_back(std::move(item));
  }
  std::sort(fillList_.begin(), fillList_.end(), [](const CMainPopupFillItem& a, const CMainPopupFillItem& b) {
    return CompareWideNoCase(a.siteName, b.siteName) < 0;  // CompareSiteNameAscending
  });
}

void CPopupKivoraMain::RenderFillLoginList() {
  RunGuarded(0, kTraceId, 30, [&] {
    // The page results belong to the tab's thread, so the page's logins are looked up here.
    LoadFillList();
    const bool show = !pageUrl_.empty() && !fillList_.empty();
    SetElementAttribute("#fill_recent_login_container", "fill_loginmode", show ? u"show" : u"hide");
    std::string html;
    for (size_t n = 0; n < fillList_.size(); ++n) {
      const CVaultRecordRef& record = fillList_[n].record;
      // Declared inside the loop because ItemValues below only points into them; they live until
      // the item's markup has been appended.
      CStringW user, id, url, icon;
      record.GetString(kFieldUserName, user);
      record.GetString(kFieldLoginId, id);
      record.GetString(kFieldUrl, url);
      record.GetExpandedField9000(icon);
      bool secure = false;
      record.GetFlag2001(&secure);
      ItemValues v{fillList_[n].siteName, {user, static_cast<size_t>(user.GetLength())},
                   {id, static_cast<size_t>(id.GetLength())}, {url, static_cast<size_t>(url.GetLength())},
                   {icon, static_cast<size_t>(icon.GetLength())}, secure};
      // This list is drawn in one go, so position and batch index are both n. The label is empty
      // because the button of this list has a fixed text.
      AppendItemHtml(html, v, static_cast<int32_t>(n), static_cast<int32_t>(n), true, {});
    }
    // Also written when html is empty, so the entries of an earlier drawing disappear.
    if (CComPtr<IHtmlElement> list = FindElementA("ul_fill_login_list"))
      list->SetInnerHtml(html.c_str(), static_cast<UINT>(html.size()));
    return 0;
  });
}

// Shows the counts taken by the last ReloadVaultData and must therefore run after it.
void CPopupKivoraMain::RenderCounts() {
  if (CComPtr<IHtmlElement> logins = FindElementA("loginsCountDiv"))
    logins->SetText(FormatWide(u"%d", static_cast<int32_t>(loginCount_)).c_str());
  if (CComPtr<IHtmlElement> tags = FindElementA("tagsCountDiv"))
    tags->SetText(FormatWide(u"%d", CLoginAndCardCache::ClampCountToInt(tagList_)).c_str());
}

// For redraws outside a load: the saved order is read afresh here, while RenderLoad passes on the
// one the worker has read.
HRESULT CPopupKivoraMain::BuildRecentLoginList(uint64_t mode) {
  DWORD order = 0;
  const HRESULT hr = ReadLoginSortOrder(&order);
  return BuildRecentLoginListWith(mode, hr, order);
}

HRESULT CPopupKivoraMain::BuildRecentLoginListWith(uint64_t mode, HRESULT sortResult, DWORD sortOrder) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 40, [&]() -> HRESULT {
    if (FAILED(sortResult)) {
      KV_TRACE_ERROR(kTraceId, 41, static_cast<uint32_t>(sortResult));
      return sortResult;
    }
    // Taken over before the markup is built, since BuildRecentLoginHtml sorts by this member.
    sortOrder_ = sortOrder;
    CComPtr<IHtmlDocument> document;
    HRESULT hr = GetDocument(document);
    if (FAILED(hr)) return hr;
    if (!document) return E_FAIL;
    if (const char16_t* selection = SelectionOf(sortOrder_))
      SetElementAttribute("#div_recentlogintitle_container", "selection", selection);
    const std::string batch = BuildRecentLoginHtml(mode);
    // In mode 0 an empty batch means that the first one already held every login, so there is
    // nothing to append.
    if (batch.empty()) return S_OK;
    if (CComPtr<IHtmlElement> list = FindElementA("ul_recent_login_list")) {
      // Mode 0 adds behind the items already shown; every other mode replaces them.
      hr = mode == 0 ? list->AppendHtml(batch.c_str(), static_cast<UINT>(batch.size()))
                     : list->SetInnerHtml(batch.c_str(), static_cast<UINT>(batch.size()));
      if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 42, static_cast<uint32_t>(hr));
    }
    viewState_ = kViewLogins;
    ApplyViewMode();
    return S_OK;
  });
}

void SortPopupLoginItems(std::vector<CMainPopupLoginItem>& items, DWORD order) {
  using Compare = bool (*)(const CMainPopupLoginItem&, const CMainPopupLoginItem&);
  // The saved order number is the index, so entries must not be moved. Order 1 picks the ascending
  // titles; a number from 4 up leaves the items as they are.
  static constexpr Compare kOrders[] = {CompareLastUsedNewestFirst, CompareTitleAscending, CompareTitleDescending,
                                        CompareModifiedNewestFirst};
  if (order < std::size(kOrders)) std::sort(items.begin(), items.end(), kOrders[order]);
}

std::string FormatPopupLoginItems(const std::vector<CMainPopupLoginItem>& items, size_t from, size_t to,
                                  const std::u16string& editLabel) {
  std::string html;
  const std::string label = Escaped(editLabel);
  // The range excludes its end and stops at the last item. From 10 to 13 gives positions 10, 11
  // and 12 with batch indexes 0, 1 and 2; an item without an entry is left out but keeps its
  // number.
  for (size_t i = from; i < std::min(to, items.size()); ++i) {
    const CLoginListEntry* e = items[i].entry;
    if (!e) continue;
    ItemValues v{e->siteName, e->userName.ToView(), e->id, e->url, e->icon, e->secure};
    AppendItemHtml(html, v, static_cast<int32_t>(i), static_cast<int32_t>(i - from), false, label);
  }
  return html;
}

// Sorts the whole list, then cuts out one range. If firstBatch_ were 20, then with 50 logins modes
// 1 and 2 would give items 0 to 19 and mode 0 items 20 to 49. With 15 logins, mode 0 would start
// past the end and give an empty string, as an unknown mode does.
std::string CPopupKivoraMain::BuildRecentLoginHtml(uint64_t mode) {
  SortPopupLoginItems(loginList_, sortOrder_);
  uint64_t from = 0, to = 0;
  if (mode == 1 || mode == 2) {
    from = 0, to = firstBatch_;
  } else if (mode == 0) {
    from = firstBatch_, to = loginCount_;
  }
  to = std::min<uint64_t>(to, loginCount_);
  if (from >= to) return {};
  std::u16string label;
  // Without the text the list is still built; only the label of the edit buttons suffers.
  if (!LoadUiString(kEditLabelTextId, &label)) KV_TRACE_WARNING(kTraceId, 43);
  return FormatPopupLoginItems(loginList_, static_cast<size_t>(from), static_cast<size_t>(to), label);
}

void CPopupKivoraMain::ApplyFooterState(bool available) {
  if (!instance_) {
    KV_TRACE_ERROR(kTraceId, 50);
    return;
  }
  SetElementAttributeW(u"footervault_autofillassistant", "formitemtofill", available ? u"yes" : u"no");
}

void CPopupKivoraMain::ApplyIgnoreState(bool inList0, bool inAnyList) {
  if (!instance_) {
    KV_TRACE_ERROR(kTraceId, 51);
    return;
  }
  // The two attributes can differ: the first follows list 0 alone, the second any of the three
  // lists.
  SetElementAttribute("#p_ignore_page", "ignorestate", inList0 ? u"removeignore" : u"ignore");
  SetElementAttribute("#p_ignore_page", "ignorestate_infobar", inAnyList ? u"removeignore" : u"ignore");
}

// Passes viewState_ on to the page, so it has to be called after each change of that member that
// should be seen. States other than search details and loading show as "logins". Clearing "listid"
// also resets what OnKey uses to tell a search result from a page login.
void CPopupKivoraMain::ApplyViewMode() {
  SetElementAttribute("body", "toolbar_uimode", u"main_popuparea");
  SetElementAttribute("#login_fill_container", "listid", u"");
  SetElementAttribute("#MainContentArea", "logins_uimode",
                      viewState_ == kViewDetailsFromSearch ? u"search"
                      : viewState_ == kViewLoading         ? u"loading"
                                                           : u"logins");
}

// ---- events ----

HRESULT CPopupKivoraMain::OnEvent(IUnknown* sourceUnknown, IUnknown* elementUnknown, const char16_t* elementId,
                                  UINT type, uint64_t value, BOOL* handled) {
  // Null or foreign objects are refused. After that the result is S_OK whatever a command returns,
  // because the guarded block's result is not passed on; a failure shows only in the traces.
  CComPtr<IHtmlElement> source = AsElement(sourceUnknown), element = AsElement(elementUnknown);
  if (!source || !element || !elementId) {
    KV_TRACE_ERROR(kTraceId, 60);
    return E_INVALIDARG;
  }
  CComPtr<IKivoraPopup> self(this);  // a close from here must not free the popup under the handler
  CPopupKivoraBase::OnEvent(sourceUnknown, elementUnknown, elementId, type, value, handled);
  // The lists are the worker's until its load is rendered.
  if (IsLoading()) return S_OK;
  const std::u16string_view id(elementId);
  RunGuarded(E_OUTOFMEMORY, kTraceId, 61, [&]() -> HRESULT {
    struct Command {
      UINT type;
      const char16_t* name;
    };
    // The menu's commands arrive as event types of their own and are settled first; each one
    // returns from inside the loop and never reaches the id tests below.
    static constexpr Command kCommands[] = {
        {0x1003, u"Menu_LaunchUrl"},  {0x1004, u"Menu_LaunchUrl_NewTab"}, {0x1005, u"Menu_CopyPassword"},
        {0x1006, u"Menu_CopyUName"},  {0x1007, u"Menu_CopyUrl"},          {0x1008, u"Menu_EditLogin"},
        {0x1009, u"Menu_DeleteLogin"}, {0x100A, u"Menu_CloseVault"}};
    for (const Command& command : kCommands) {
      if (command.type != type) continue;
      Telemetry().RecordHit(command.name);
      CVaultRecordRef record;
      CWipingString text;
      switch (type) {
        case 0x1003: return OpenLoginSite(element, handled, false);
        // The popups close even if the login could not be opened, while command 0x1003 leaves them
        // as they are.
        case 0x1004: OpenLoginSite(element, handled, true); return ClosePopups();
        case 0x1005:
        case 0x1006:
        case 0x1007: {
          // If the item cannot be loaded, the record stays without a collection and an empty
          // string is passed to the clipboard call.
          LoadItemRecord(source, record);
          const DWORD field = type == 0x1005 ? kFieldPassword : type == 0x1006 ? kFieldUserName : kFieldUrl;
          if (record.GetCollection()) record.GetString(field, text);
          CopyToClipboard(record.GetCollection() ? static_cast<const char16_t*>(text) : u"");
          return S_OK;
        }
        case 0x1008: RequestEditLogin(source, element); return S_OK;
        case 0x1009:
          RequestEditLogin(source, element);
          RequestDeleteLogin(source, element);
          return S_OK;
        // Only 0x100A is left at this point; a new table entry needs its own case, or it would log
        // the user out.
        default: return CloseVault();
      }
    }
    if (type == 0 || type == 1 || type == 7) {
      // Details clicks in the fill list are counted under one name, without the index in their
      // ids.
      Telemetry().RecordHit(type == 0 && Contains(id, u"a_fill_login_details_click") ? u"a_fill_login_details_click"
                                                                                      : elementId);
    }
    if (type == 0) {
      if (Contains(id, u"a_fill_login_details_click")) {
        ShowFillItemDetails(source);
        SetElementAttribute("#login_fill_container", "screen_mode", u"details_view");
      } else if (Matches(id, u"loginsPopup")) {
        viewState_ = kViewLogins;
        // The order counts: the reload empties fillList_ and takes new counts, the next call
        // refills and draws that list, and only then do the shown counts fit.
        ReloadVaultData();
        RenderFillLoginList();
        RenderCounts();
        RestartAppendTimer();
      } else if (Matches(id, u"a_closeVault")) {
        CloseVault();
      } else if (Matches(id, u"a_userclipboardcopy")) {
        const std::u16string index = AttributeOf(source, "index");
        std::u16string target;
        if (HasAttribute(source, "index")) {
          // An index of "2" leads to "p_UserName_data_2", and a text that is no number counts as
          // 0. Without the attribute, target stays empty and CopyElementText copies an empty text.
          const int32_t number = static_cast<int32_t>(std::strtol(Utf16ToUtf8(index).c_str(), nullptr, 10));
          target = FormatIndexedId(u"p_UserName_data", number);
        }
        CopyElementText(source, target);
      } else if (Matches(id, u"a_pwdclipboardcopy")) {
        CComPtr<IHtmlElement> item;
        std::u16string sid;
        // The button carries no login id, so the search climbs to the list item, where
        // AppendItemHtml has put it as "sid".
        if (SUCCEEDED(source->Closest("li[id=\"fill_login_list_itm\"]", 0, item.Put())) && item &&
            HasAttribute(item, "sid")) {
          sid = AttributeOf(item, "sid");
          CopyLoginPassword(sid.c_str());
        } else {
          KV_TRACE_ERROR(kTraceId, 62);
        }
      } else if (Matches(id, u"a_username_clpcopy")) {
        CopyElementText(source, u"p_user_name");
      } else if (Matches(id, u"a_password_clpcopy")) {
        CopyElementText(source, u"p_password");
      } else if (Contains(id, u"a_recent_login_details_click")) {
        ShowRecentItemDetails(source);
      } else if (Matches(id, u"a_closesearch")) {
        SetSearchBoxText(nullptr);
        viewState_ = kViewLogins;
        ApplyViewMode();
        if (IHtmlPopupWindow* window = Window()) window->Refresh(0);
        else KV_TRACE_ERROR(kTraceId, 63);
      } else if (Matches(id, u"a_search_login_click")) {
        ShowSearchItemDetails(source);
      } else if (Matches(id, u"fill_login_list_itm") || Matches(id, u"loginlistitm") || Matches(id, u"searchlist")) {
        OpenLoginSite(element, handled, false);
      } else if (Matches(id, u"editButton")) {
        RequestEditLogin(source, element);
      } else if (Matches(id, u"ignore_site_opt")) {
        ToggleIgnoreSite();
      }
      // "report_site_opt" acts on its type-1 event only.
      return S_OK;
    }
    if (type == 1) {
      struct SortChoice {
        const char16_t* id;
        DWORD order;
      };
      // The second value is what gets saved and also the index into kOrders, so both tables have
      // to change together.
      static constexpr SortChoice kSorts[] = {
          {u"title_za", 2}, {u"title_az", 1}, {u"mod_date", 3}, {u"recently_used", 0}};
      for (const SortChoice& sort : kSorts) {
        if (!Matches(id, sort.id)) continue;
        // Saved before the list is rebuilt, because BuildRecentLoginList reads the order back from
        // the profile server. If the save fails, the old order is read and replaces sortOrder_
        // again.
        SaveLoginSortOrder(sort.order);
        sortOrder_ = sort.order;
        return BuildRecentLoginList(2);
      }
      if (Matches(id, u"footervault_autofillassistant")) {
        // The page's attribute alone does not stop the click, so the state from the last load is
        // checked here too.
        if (!footerAvailable_) {
    KV_TRACE_WARNING(kTraceId, 64);
    return S_OK;
  }
        // The popups close before the assistant opens. The self reference above keeps this object,
        // and with it instance_, alive for the next line.
        ClosePopups();
        if (instance_) instance_->PopupManager().OpenFillAssistant(true, false);
      } else if (Matches(id, u"a_launchmainui")) {
        CComPtr<IPropertyCollection> payload = CreatePropertyCollection();
        if (payload && payload->SetGuid(1, kMainUiOfferPage)) SendMainUiProperties(payload);
      } else if (Matches(id, u"ignore_site_opt")) {
        ToggleIgnoreSite();
      } else if (Matches(id, u"ignore_infobar_opt")) {
        ToggleIgnoreInfobar();
      } else if (Matches(id, u"report_site_opt")) {
        // The event after a report only clears the flag; the one after that reports again. Both
        // rely on this popup object still being there.
        if (reportPending_) {
          reportPending_ = false;
        } else {
          ClosePopups();
          reportPending_ = true;
          const HRESULT hr = ReportSite();
          if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 65, static_cast<uint32_t>(hr));
        }
      } else if (Matches(id, u"tagNameSort_az")) {
        SaveTagSortOrder(0);
        BuildTagView();
      } else if (Matches(id, u"tagNameSort_za")) {
        SaveTagSortOrder(1);
        BuildTagView();
      }
      return S_OK;
    }
    if (type == 4 && Matches(id, u"text_search_vault")) RunVaultSearch(element);
    if (type == 7 && Matches(id, u"loginsPopup")) RestartAppendTimer();
    if (type == 7 && Matches(id, u"tagsPopup")) BuildTagView();
    if (type == 17 && Matches(id, u"ignore_site_list")) {
      if (IHtmlPopupWindow* window = Window()) window->Refresh(0);
    }
    return S_OK;
  });
  return S_OK;
}

void CPopupKivoraMain::RestartAppendTimer() {
  CFrameworkScopedLock lock(lock_);
  if (closing_) return;
  // At most one timer is under way: a new request stops the old one, so two events in quick
  // succession lead to one append. As closing_ is tested under the same lock, none starts once
  // StopLoad has set it.
  if (timerId_ != 0) {
    timer_.StopTimer(timerId_);
    timerId_ = 0;
  }
  const HRESULT hr = timer_.StartTimer(kTimerAppendLogins, 0, kAppendLoginsDelayMs, &timerId_);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 66, static_cast<uint32_t>(hr));
}

HRESULT CPopupKivoraMain::OnKey(IUnknown* sourceUnknown, IUnknown* elementUnknown, const HtmlKeyInfo* key,
                                BOOL* handled) {
  if (handled) *handled = FALSE;
  if (!key) return S_FALSE;
  // The view state and the crypto object are the worker's until its load is rendered.
  if (IsLoading()) return S_FALSE;
  // Shift, Escape and a pressed Ctrl are left to others before the page is looked at.
  if ((key->virtualKey == kKeyCtrl && key->keyDown) || key->virtualKey == kKeyShift ||
      key->virtualKey == kKeyEscape)
    return S_FALSE;
  CComPtr<IHtmlDocument> document;
  if (FAILED(GetDocument(document)) || !document) return E_FAIL;
  CComPtr<IHtmlElement> container;
  if (FAILED(document->QuerySelector("#login_fill_container", container.Put())) || !container) return S_FALSE;
  HRESULT read = E_FAIL;
  const std::u16string mode = AttributeOf(container, "screen_mode", &read);
  // Needs the container's "screen_mode" and acts on the press only, so releasing a key does not
  // repeat its action.
  if (read != S_OK || !key->keyDown) return S_FALSE;
  // Opening a login can lead to the popup being closed; this reference keeps it alive until the
  // handler is done.
  CComPtr<IKivoraPopup> self(this);
  CComPtr<IHtmlElement> source = AsElement(sourceUnknown), element = AsElement(elementUnknown);
  BOOL opened = FALSE;
  if (mode == u"list_view") {
    switch (key->virtualKey) {
      case kKeyUp:
      case kKeyDown:
        // The page function is called without arguments, so the direction has to be on the
        // container before the call.
        SetElementAttribute("#login_fill_container", "dir_flag", key->virtualKey == kKeyUp ? u"up" : u"down");
        document->CallPageFunction("key_navigate");
        break;
      case kKeyRight:
        // A "listid" that contains "search" means that the selection is in the search results,
        // whose details are shown by another method.
        if (AttributeOf(container, "listid").find(u"search") != std::u16string::npos) {
          Telemetry().RecordHit(u"a_search_login_click");
          ShowSearchItemDetails(source);
        } else {
          Telemetry().RecordHit(u"a_fill_login_details_click");
          ShowFillItemDetails(source);
        }
        SetElementAttribute("#login_fill_container", "screen_mode", u"details_view");
        break;
      case kKeyEnter: OpenLoginSite(element, &opened, false); break;
      default: break;
    }
  } else if (mode == u"details_view" && key->virtualKey == kKeyLeft) {
    // The way back from the details: the attribute and view state change first, then the page's
    // own back handling runs.
    SetElementAttribute("#login_fill_container", "screen_mode", u"list_view");
    viewState_ = kViewLogins;
    ApplyViewMode();
    document->CallPageFunction("handle_back_button_from_details");
  }
  // Only Enter with a login actually opened counts as handled. The other keys return S_FALSE even
  // when they changed the page.
  if (handled) *handled = opened;
  return opened ? S_OK : S_FALSE;
}

HRESULT CPopupKivoraMain::OnClose() {
  KV_TRACE_INFO(kTraceId, 70);
  CPopupKivoraBase::OnClose();
  return S_OK;
}

// ---- actions ----

HRESULT CPopupKivoraMain::OpenLoginSite(IHtmlElement* idElement, BOOL* handled, bool newTab) {
  // The element must carry both "surl" and "sid", as the list items do; if either is missing,
  // nothing is changed or opened.
  if (!idElement) return E_INVALIDARG;
  if (!crypto_ || !Site() || !instance_) return E_POINTER;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 80, [&]() -> HRESULT {
    HRESULT hr = E_FAIL;
    const std::u16string url = AttributeOf(idElement, "surl", &hr);
    if (hr != S_OK) {
    KV_TRACE_ERROR(kTraceId, 81);
    return hr;
  }
    const std::u16string sid = AttributeOf(idElement, "sid", &hr);
    if (hr != S_OK) {
    KV_TRACE_ERROR(kTraceId, 82);
    return hr;
  }
    // A new collection that holds just the login id is enough for the update and for
    // NavigateToLogin, which reads the id back from it.
    CComPtr<IPropertyCollection> fields = CreatePropertyCollection();
    if (!fields) return E_OUTOFMEMORY;
    CVaultRecordRef record(fields, crypto_);
    if (!record.SetString(kFieldLoginId, sid.c_str())) return E_FAIL;
    // The time of use is stored before the page is opened, and a failure here also prevents the
    // navigation.
    hr = UpdateLoginLastUsed(fields);
    if (FAILED(hr)) {
      KV_TRACE_ERROR(kTraceId, 83, static_cast<uint32_t>(hr));
      return hr;
    }
    hr = NavigateToLogin(record, url.c_str(), newTab);
    // Set on success only and otherwise left alone, so the caller has to start it at FALSE, as
    // OnKey does.
    if (SUCCEEDED(hr) && handled) *handled = TRUE;
    return hr;
  });
}

HRESULT CPopupKivoraMain::NavigateToLogin(const CVaultRecord& record, const char16_t* url, bool newTab) {
  if (!Site() || !instance_) {
    KV_TRACE_ERROR(kTraceId, 85);
    return E_POINTER;
  }
  CStringW id;
  record.GetString(kFieldLoginId, id);
  // The tab is given the login's id before the navigation starts, so it is already there when the
  // new page begins to load.
  instance_->SetSiteOption(std::u16string(id.ToView()));
  // Flag 2 asks for a new tab, 0 for the current one; a null URL is passed as an empty string.
  const HRESULT hr = Site()->Navigate(url ? url : u"", newTab ? 2 : 0, 0, 0, 0);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 86, static_cast<uint32_t>(hr), std::u16string(url ? url : u""));
  return hr;
}

void CPopupKivoraMain::CopyElementText(IHtmlElement* source, const std::u16string& elementId) {
  if (!source || !instance_) {
    KV_TRACE_ERROR(kTraceId, 90);
    return;
  }
  CWipingString text;
  std::u16string read;
  // With an empty id, or an element that is not found, read stays empty and an empty text is
  // copied.
  if (!elementId.empty()) GetElementText(elementId.c_str(), read);
  text = read.c_str();
  // The element can be the password field, so the plain string is overwritten. This must come
  // after text has taken its copy.
  std::fill(read.begin(), read.end(), u'\0');
  const HRESULT hr = CopyTextToClipboard(text);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 91, static_cast<uint32_t>(hr));
}

// Takes the password from the vault by login id, not from the page. When the login or its password
// cannot be read, nothing is copied and the clipboard is left alone.
void CPopupKivoraMain::CopyLoginPassword(const char16_t* loginId) {
  if (!crypto_) {
    KV_TRACE_ERROR(kTraceId, 92);
    return;
  }
  CComPtr<IPropertyCollection> login;
  HRESULT hr = GetLoginById(loginId, crypto_, login.Put());
  if (FAILED(hr) || !login) {
    KV_TRACE_ERROR(kTraceId, 93, static_cast<uint32_t>(hr));
    return;
  }
  CVaultRecordRef record(login, crypto_);
  CWipingString password;
  if (!record.GetString(kFieldPassword, password)) {
    KV_TRACE_ERROR(kTraceId, 94);
    return;
  }
  hr = CopyTextToClipboard(password);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 95, static_cast<uint32_t>(hr));
}

void CPopupKivoraMain::LoadItemRecord(IHtmlElement* source, CVaultRecordRef& record) {
  HRESULT hr = E_FAIL;
  const std::u16string sid = AttributeOf(source, "sid", &hr);
  // On failure the caller's record stays as it was passed in, and OnEvent tests its collection to
  // find out.
  if (hr != S_OK) {
    KV_TRACE_ERROR(kTraceId, 96);
    return;
  }
  CComPtr<IPropertyCollection> login;
  hr = GetLoginById(sid.c_str(), crypto_, login.Put());
  if (FAILED(hr) || !login) {
    KV_TRACE_ERROR(kTraceId, 97, static_cast<uint32_t>(hr));
    return;
  }
  record = CVaultRecordRef(login, crypto_);
}

void CPopupKivoraMain::CopyToClipboard(const char16_t* text) {
  // Null is refused with a trace, while an empty string is passed on.
  if (!text) {
    KV_TRACE_ERROR(kTraceId, 98);
    return;
  }
  const HRESULT hr = CopyTextToClipboard(text);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 99, static_cast<uint32_t>(hr));
}

void CPopupKivoraMain::RequestEditLogin(IHtmlElement* source, IHtmlElement* idElement) {
  SendLoginCommand(source, idElement, kMainUiEditLogin);
}

void CPopupKivoraMain::RequestDeleteLogin(IHtmlElement* source, IHtmlElement* idElement) {
  SendLoginCommand(source, idElement, kMainUiDeleteLogin);
}

HRESULT CPopupKivoraMain::SendLoginCommand(IHtmlElement* source, IHtmlElement* idElement, DWORD action) {
  if (!source || !idElement) {
    KV_TRACE_ERROR(kTraceId, 100);
    return E_INVALIDARG;
  }
  CComPtr<IPropertyCollection> payload = CreatePropertyCollection();
  if (!payload) {
    KV_TRACE_ERROR(kTraceId, 101);
    return E_OUTOFMEMORY;
  }
  // Property 1 names the page, 100 the action and 101 the login; 102, the secure flag, is added
  // for an edit only.
  if (!payload->SetGuid(1, kMainUiOfferPage) || !payload->SetDword(100, action)) return E_FAIL;
  HRESULT read = E_FAIL;
  // An edit button carries the id as "loginid", a list item as "sid"; with neither, nothing is
  // sent and the result is S_FALSE.
  std::u16string loginId = AttributeOf(idElement, "loginid", &read);
  if (read != S_OK) loginId = AttributeOf(idElement, "sid", &read);
  if (read != S_OK) return S_FALSE;
  payload->SetString(101, loginId.c_str());
  if (action == kMainUiEditLogin) {
    std::u16string secure = AttributeOf(idElement, "secure", &read);
    if (read != S_OK) {
      CComPtr<IHtmlElement> parent, item;
      // From the edit button, the first parent is the "horizontalDiv" and the second the list item
      // that holds "secure". A list item used directly has already answered above.
      if (SUCCEEDED(idElement->GetParent(parent.Put())) && parent && SUCCEEDED(parent->GetParent(item.Put())) && item)
        secure = AttributeOf(item, "secure", &read);
    }
    if (read != S_OK) return S_FALSE;
    payload->SetString(102, secure.c_str());
  }
  return SendMainUiProperties(payload);
}

// The popups close only after a successful logout. When the logout is refused, the user gets a
// message and the popup stays open.
HRESULT CPopupKivoraMain::CloseVault() {
  const HRESULT hr = ProfileServerLogoutProfile();
  if (SUCCEEDED(hr)) return ClosePopups();
  if (hr == kLogoutRefused) ShowLogoutRefused(instance_);
  return hr;
}

// This popup can be among those closed, so a caller that goes on using its members must hold a
// reference, as OnEvent does.
HRESULT CPopupKivoraMain::ClosePopups() {
  if (!instance_) {
    KV_TRACE_ERROR(kTraceId, 110);
    return E_FAIL;
  }
  return instance_->PopupManager().CloseAllPopups(false);
}

void CPopupKivoraMain::RunVaultSearch(IHtmlElement* element) {
  if (!element) {
    KV_TRACE_ERROR(kTraceId, 120);
    return;
  }
  SetElementAttribute("#MainContentArea", "logins_uimode", u"search");
  SetElementAttribute("#login_fill_container", "listid", u"");
  // The switch to the search view is laid out before the text is read and the results are built.
  if (IHtmlPopupWindow* window = Window()) window->UpdateLayout();
  std::u16string text;
  CComPtr<IHtmlString> value;
  if (SUCCEEDED(element->GetText(value.Put())) && value && value->GetWideText()) text = value->GetWideText();
  size_t begin = 0, end = text.size();
  while (begin < end && IsTrimmedSpace(text[begin])) ++begin;
  while (end > begin && IsTrimmedSpace(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
  // Compared after trimming, so adding a space to "mail" does not start a new search.
  if (text == searchText_) return;
  searchText_ = text;
  BuildSearchResults(searchText_);
}

// Null stands for "clear the box": it becomes an empty string because SetElementValue ignores a
// null text.
void CPopupKivoraMain::SetSearchBoxText(const char16_t* text) { SetElementValue(u"text_search_vault", text ? text : u""); }

void CPopupKivoraMain::SaveLoginSortOrder(DWORD order) {
  const HRESULT hr = ProfileServerSaveSortOption(kSortClassLogins, order);
  // A failed save is only traced, so the caller goes on without knowing that the old order is
  // still stored.
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 130, static_cast<uint32_t>(hr));
}

void CPopupKivoraMain::SaveTagSortOrder(DWORD order) {
  const HRESULT hr = ProfileServerSaveSortOption(kSortClassTags, order);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 131, static_cast<uint32_t>(hr));
}

void CPopupKivoraMain::ToggleIgnoreSite() {
  if (!instance_) {
    KV_TRACE_ERROR(kTraceId, 140);
    return;
  }
  // The tab's present URL is used, not pageUrl_, which dates from the load.
  const std::u16string url = instance_->PageUrl();
  // The flag is turned first and then decides for all three lists: from false, the site is added
  // to 0, 1 and 2; from true, it is removed from each.
  siteIgnored_ = !siteIgnored_;
  for (DWORD list : {0u, 1u, 2u}) {
    if (siteIgnored_) AddSiteToList(url, list);
    else RemoveSiteFromList(url, list);
  }
  ShowIgnoreBar(siteIgnored_);
}

void CPopupKivoraMain::ToggleIgnoreInfobar() {
  if (!instance_) {
    KV_TRACE_ERROR(kTraceId, 141);
    return;
  }
  const std::u16string url = instance_->PageUrl();
  bool in2 = false, in1 = false;
  IsSiteInList(url, 2, &in2);
  IsSiteInList(url, 1, &in1);
  // Adding touches lists 1 and 2 only, so the site itself is not ignored. Removing clears list 0
  // as well, which is why siteIgnored_ becomes false. A URL in list 1 alone takes the removing
  // branch.
  const bool neither = !in2 && !in1;
  if (neither) {
    AddSiteToList(url, 1);
    AddSiteToList(url, 2);
  } else {
    siteIgnored_ = false;
    for (DWORD list : {0u, 1u, 2u}) RemoveSiteFromList(url, list);
  }
  ShowIgnoreBar(neither);
}

HRESULT CPopupKivoraMain::ShowIgnoreBar(bool ignored) {
  if (!instance_) return E_FAIL;
  CComPtr<CKivoraInfoBarImpl> infobar;
  if (FAILED(instance_->GetInfoBar(infobar.Put())) || !infobar) return E_FAIL;
  // The close below can end this popup, so the tab and the infobar are held by locals and no
  // member is read afterwards.
  CComPtr<ITabContext> tab = instance_;
  tab->PopupManager().CloseAllPopups(false);
  std::shared_ptr<CIgnorePageBar> bar;
  try {
    // The new bar is made before the old one is hidden, so running out of memory leaves the
    // present bar standing.
    bar = std::make_shared<CIgnorePageBar>(ignored);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  infobar->HideBar(false, false);
  const HRESULT hr = infobar->ShowBar(std::move(bar), true);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 142, static_cast<uint32_t>(hr));
  return hr;
}

// OnEvent calls this after closing the popups and depends on its own reference for Site() and
// instance_.
HRESULT CPopupKivoraMain::ReportSite() {
  if (!Site() || !instance_) {
    KV_TRACE_ERROR(kTraceId, 150);
    return E_POINTER;
  }
  std::u16string address;
  // The page URL goes in encoded, so its "&" and "#" stay inside the one parameter.
  if (!BuildResourceAddress(kReportSiteTextId, instance_->PageUrl(), address)) return E_FAIL;
  // Opens the address in a new tab through flag 2, as NavigateToLogin does, so the reported page
  // stays open.
  const HRESULT hr = Site()->Navigate(address.c_str(), 2, 0, 0, 0);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 151, static_cast<uint32_t>(hr));
  return hr;
}
