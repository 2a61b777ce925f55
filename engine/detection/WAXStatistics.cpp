/*
 * Keeps per-user counts of the kinds of pages met and of form fills in the settings store, each up
 * to a configured cap. Initialize must succeed first: it finds the user's key, subscribes to the
 * engine's events and reads the caps. OnEngineEvent then sorts fills from page results. Each page
 * address is cut down to a plain form and hashed into the name of an entry, and only an address
 * without an entry raises a counter. In the counting methods true means refused, whether by the
 * cap or by a failure.
 */
#include "engine/detection/WAXStatistics.h"

#include <span>

#include "engine/model/ElementVocabulary.h"
#include "engine/model/FormResults.h"
#include "engine/rules/RulesDataStore.h"
#include "engine/rules/URLDataItem.h"
#include "engine/rules/WideStringHash.h"
#include "framework/CatchConvention.h"
#include "framework/PluginHostRef.h"
#include "framework/SettingsReader.h"
#include "framework/Trace.h"
#include "framework/UrlCracker.h"
#include "platform/page/PageObjects.h"
#include "platform/win32/AccessToken.h"
#include "platform/win32/Format.h"
#include "platform/win32/LastError.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr GUID kTraceId = MakeGuid("0B7C5E2A-61F4-4D8B-9A3E-C25D17F08B64");

constexpr char16_t kInstallOptionsKey[] = u"Dynamic\\KPX\\Settings\\InstOps";
constexpr char16_t kStatisticsRoot[] = u"Dynamic\\KPX\\Settings\\Statistics";

// The counters of one family, in the order they are incremented, with their bits.
struct FamilyCounter {
  CWAXStatistics::Counter counter;
  const char16_t* name;
  uint32_t bits;
};
// CountPageType takes a family's answer from the last row it increments, so changing the order of
// the rows can change that answer.
constexpr FamilyCounter kLoginCounters[] = {
    {CWAXStatistics::COUNTER_LOGIN, u"LoginCount", PAGE_CATEGORY_LOGIN},
    {CWAXStatistics::COUNTER_PARTIAL_LOGIN, u"PartialLoginCount", PAGE_CATEGORY_PARTIAL_LOGIN},
    {CWAXStatistics::COUNTER_MULTI_PAGE_LOGIN, u"MultiPageLoginCount", PAGE_CATEGORY_MULTI_PAGE_LOGIN},
    {CWAXStatistics::COUNTER_CHANGE_PASSWORD, u"ChangePasswordPageCount",
     PAGE_CATEGORY_CHANGE_PASSWORD | PAGE_CATEGORY_PARTIAL_CHANGE_PASSWORD | PAGE_CATEGORY_LIMITED_CHANGE_PASSWORD},
};
// COUNTER_FILLS is in neither table, as CountPageType handles fills on a path of their own.
constexpr FamilyCounter kOtherCounters[] = {
    {CWAXStatistics::COUNTER_CARDS, u"CardsPageCount", PAGE_CATEGORY_CARDS},
    {CWAXStatistics::COUNTER_REGISTRATION, u"RegistrationPageCount", PAGE_CATEGORY_REGISTRATION},
    {CWAXStatistics::COUNTER_OTHER, u"OtherCount", PAGE_CATEGORY_PARTIAL_CARDS | PAGE_CATEGORY_PARTIAL_REGISTRATION},
};

// The effective token of the calling thread: its impersonation token, else the process's.
bool ReadUserSid(std::u16string& sid) {
  AccessToken token;
  if (!OpenThreadToken(&token)) {
    // Only ERROR_NO_TOKEN says that the thread impersonates nobody. After any other failure the
    // process's user could be the wrong one, so no SID is given.
    if (GetLastError() != ERROR_NO_TOKEN) return false;
    if (!OpenProcessToken(&token)) return false;
  }
  return GetTokenUserSidString(token, &sid) && !sid.empty();
}

}  // namespace

CWAXStatistics::CWAXStatistics(UINT sourceId) : CWAXStatistics(sourceId, ProductSettingsManager) {}

CWAXStatistics::CWAXStatistics(UINT sourceId, SettingsManagerSource managers)
    : sourceId_(sourceId), managers_(std::move(managers)) {}

CWAXStatistics::~CWAXStatistics() {
  recordedUrls_.clear();
  ReleaseServices();
}

void CWAXStatistics::ReleaseServices() {
  // events_ is set only at the end of a successful Initialize, so it also tells whether there is a
  // subscription to undo. Without this the service could call an object that is gone.
  if (events_) {
    events_->Unsubscribe(sourceId_, static_cast<IZuzEventListener*>(this));
    events_.Reset();
  }
  rulesStore_.Reset();
  settings_.Reset();
}

HRESULT CWAXStatistics::Initialize(IFormFillerService* service, const char16_t* browserName) {
  if (!service || !browserName) return E_INVALIDARG;
  if (!RunGuardedVoid(kTraceId, 1, [&] { browserName_ = browserName; })) return E_OUTOFMEMORY;
  std::u16string path;
  if (FAILED(GetStatsKeyPath(path)) || path.empty()) return E_FAIL;
  CComPtr<ISettingsManager> manager;
  if (!managers_ || managers_(manager) < 0 || !manager) return E_FAIL;
  // Set before ReadStatCaps, which reads the caps through it.
  settings_ = manager;
  CComPtr<IFormFillerEvents> events = QueryAs<IFormFillerEvents>(service);
  if (!events) return E_NOINTERFACE;
  CComPtr<IRulesDataStore> store;
  const HRESULT storeHr = service->GetRulesDataStore(store.Put());
  if (FAILED(storeHr)) return storeHr;
  if (!store) return E_POINTER;
  rulesStore_ = store;
  IZuzEventListener* self = this;
  HRESULT hr = events->Subscribe(sourceId_, self);
  if (FAILED(hr)) return hr;
  hr = ReadStatCaps();
  // events_ is not set yet, so ReleaseServices would not undo the subscription; it has to be
  // undone here.
  if (FAILED(hr)) {
    events->Unsubscribe(sourceId_, self);
    return hr;
  }
  events_ = std::move(events);
  return S_OK;
}

HRESULT CWAXStatistics::Uninitialize() {
  ReleaseServices();
  recordedUrls_.clear();
  return S_OK;
}

HRESULT CWAXStatistics::OnEngineEvent(UINT eventId, IFrameworkObject* data) {
  if (optionBits_ == 0) return S_OK;
  if (eventId == ZUZ_EVENT_FILL_RESULT) {
    // In Chrome the fill arrives as message text, elsewhere as an object. The search is
    // case-sensitive and finds the word anywhere in the name.
    if (browserName_.find(u"Chrome") != std::u16string::npos) {
      CComPtr<IPageMessage> message = QueryAs<IPageMessage>(data);
      const char16_t* text = nullptr;
      if (message && SUCCEEDED(message->GetText(&text)) && text)
        RunGuardedVoid(kTraceId, 2, [&] { RecordExtensionFill(std::u16string(text)); });
    } else {
      // The page-object fill engine reports its fill as this object.
      CComPtr<FillCompletionResult> result = QueryAs<FillCompletionResult>(data);
      RecordDomFill(result);
    }
  } else if (eventId == ZUZ_EVENT_PAGE_INFO) {
    CComPtr<IFormResults> results = QueryAs<IFormResults>(data);
    RecordPageInfo(results);
  }
  return S_OK;
}

// The path is built once and kept, so the user of the first successful call counts for this
// object's whole life, even if a later call runs under another token. The SID S-1-5-18 gives
// Dynamic\KPX\Settings\Statistics\S-1-5-18\ZUZ. A failure is not kept, and the next call tries
// again.
HRESULT CWAXStatistics::GetStatsKeyPath(std::u16string& path) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 3, [&]() -> HRESULT {
    if (!statsKeyPath_.empty()) {
      path = statsKeyPath_;
      return S_OK;
    }
    std::u16string sid;
    if (!ReadUserSid(sid)) return E_FAIL;
    std::optional<std::u16string> built = TryFormatWide(u"%ls\\%s\\ZUZ", kStatisticsRoot, sid);
    if (!built) return E_OUTOFMEMORY;
    statsKeyPath_ = std::move(*built);
    path = statsKeyPath_;
    return S_OK;
  });
}

HRESULT CWAXStatistics::ReadStatCaps() {
  std::u16string path;
  if (FAILED(GetStatsKeyPath(path)) || path.empty() || !settings_) return E_FAIL;
  CComPtr<ISettingsKey> key;
  if (settings_->OpenKey(kInstallOptionsKey, key.Put()) < 0 || !key) return E_FAIL;
  auto read = [&](const char16_t* name) {
    DWORD value = 0;
    if (key->GetDword(name, &value) < 0) value = 0;
    return value;
  };
  if (const DWORD login = read(u"ZUZMaxLoginInfo")) {
    // Three caps of 10 bits share one value: 0x500C05 gives 5 for logins, 3 for partial logins and
    // 5 for multi-page logins. A missing or zero value leaves all three as they were.
    caps_[COUNTER_LOGIN] = static_cast<uint16_t>(login & 0x3FF);
    caps_[COUNTER_PARTIAL_LOGIN] = static_cast<uint16_t>((login >> 10) & 0x3FF);
    caps_[COUNTER_MULTI_PAGE_LOGIN] = static_cast<uint16_t>((login >> 20) & 0x3FF);
  }
  if (const DWORD card = read(u"ZUZMaxCardInfo")) {
    // The fields are 9, 8, 8 and 7 bits wide and fill the 32 bits, so the highest caps are 511,
    // 255, 255 and 127.
    caps_[COUNTER_CARDS] = static_cast<uint16_t>(card & 0x1FF);
    caps_[COUNTER_CHANGE_PASSWORD] = static_cast<uint16_t>((card >> 9) & 0xFF);
    caps_[COUNTER_REGISTRATION] = static_cast<uint16_t>((card >> 17) & 0xFF);
    caps_[COUNTER_OTHER] = static_cast<uint16_t>((card >> 25) & 0x7F);
  }
  // Unlike the two above, this cap is set even when the value is missing; it is then 0, and no new
  // fill entry is made.
  caps_[COUNTER_FILLS] = static_cast<uint16_t>(read(u"ZUZMaxFillInfo") & 0xFFFF);
  return S_OK;
}

bool CWAXStatistics::IncrementStatCounter(const char16_t* name, uint16_t cap) {
  if (!name || cap == 0) return true;
  std::u16string path;
  if (FAILED(GetStatsKeyPath(path)) || path.empty()) return true;
  // A manager of its own: the counter is read and written back at once, whatever else is open.
  CComPtr<ISettingsManager> manager;
  if (!managers_ || managers_(manager) < 0 || !manager) return true;
  CComPtr<ISettingsKey> key;
  if (manager->OpenKey(path.c_str(), key.Put()) == FW_E_NOT_FOUND) manager->CreateKey(path.c_str(), key.Put());
  if (!key) return true;
  DWORD value = 0;
  if (key->GetDword(name, &value) < 0) value = 0;
  const DWORD next = value + 1;
  // The cap itself can still be reached: with a cap of 3, a stored 2 becomes 3 and gives false;
  // the next call would make 4, writes nothing and gives true.
  if (next > cap) return true;
  if (key->SetDword(name, next) < 0 || manager->SaveKey(key) < 0) {
    KV_TRACE_ERROR(kTraceId, 4, name);
    return true;
  }
  return false;
}

// Once true, whether from the cap or a failed write, the mark makes CountPageType pass over this
// counter without reading the settings.
bool CWAXStatistics::IncrementAndMark(Counter counter, const char16_t* name) {
  full_[counter] = IncrementStatCounter(name, caps_[counter]);
  return full_[counter];
}

bool CWAXStatistics::CountPageType(uint32_t bits, bool fill) {
  if (!settings_) return true;
  // Fills do not use full_, so each new one reads the stored counter again.
  if (fill) return IncrementStatCounter(u"FormFillingCount", caps_[COUNTER_FILLS]);
  if (!(bits & kLoginFamilyCategories) && !(bits & kOtherFamilyCategories)) return true;
  auto allFull = [&](std::span<const FamilyCounter> counters) {
    for (const FamilyCounter& c : counters)
      if (!full_[c.counter]) return false;
    return true;
  };
  // A family's result is its last increment; full when none was made or its bits are absent.
  auto countFamily = [&](std::span<const FamilyCounter> counters) {
    bool result = true;
    for (const FamilyCounter& c : counters)
      if (!full_[c.counter] && (bits & c.bits)) result = IncrementAndMark(c.counter, c.name);
    return result;
  };
  bool loginFull = true, otherFull = true;
  if (bits & kLoginFamilyCategories) {
    if (allFull(kLoginCounters)) return true;
    loginFull = countFamily(kLoginCounters);
  }
  if (bits & kOtherFamilyCategories) {
    // Refused whatever the login family counted.
    if (allFull(kOtherCounters)) return true;
    otherFull = countFamily(kOtherCounters);
  }
  // A page in both families is refused only if both say so: a login that was counted beside cards
  // at their cap still gets its entry. A family the page does not belong to stays true and has no
  // say.
  return loginFull && otherFull;
}

HRESULT CWAXStatistics::OpenUrlStatsEntry(const char16_t* url, const char16_t* category, uint32_t bits,
                                          CComPtr<ISettingsKey>& key) {
  key.Reset();
  if (!url || !category || bits == 0) return E_INVALIDARG;
  if (!settings_) return E_FAIL;
  // At least one of bits 1 to 10 has to be set; bit 0 or higher bits alone are refused.
  if (!(bits & 0x7FE)) return E_FAIL;
  const uint64_t hash = HashWideString64(url);
  if (hash == 0) return E_FAIL;
  std::u16string statsPath;
  if (FAILED(GetStatsKeyPath(statsPath)) || statsPath.empty()) return E_FAIL;
  std::optional<std::u16string> path = TryFormatWide(u"%ls\\%ls\\%I64u", statsPath, category, hash);
  if (!path) return E_FAIL;
  // An address that already has an entry is returned without counting, so repeated visits do not
  // use up the cap.
  if (settings_->OpenKey(path->c_str(), key.Put()) >= 0 && key) return S_OK;
  key.Reset();
  // A new URL: counted before its entry exists, so a full counter leaves no entry.
  const std::u16string_view categoryView(category);
  // Only the first 13 characters are compared, so a longer category name with the same start also
  // counts as a fill.
  const bool fill = categoryView.size() >= 13 && WideEqualsIgnoreCase(categoryView.substr(0, 13), kFillEntries);
  if (CountPageType(bits, fill)) return E_FAIL;
  if (settings_->CreateKey(path->c_str(), key.Put()) < 0 || !key) {
    key.Reset();
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CWAXStatistics::FormatStatsUrl(const char16_t* url, std::u16string& text) {
  if (!url) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 5, [&]() -> HRESULT {
    CUrlCracker cracker;
    if (!cracker.CrackUrl(url)) return E_FAIL;
    const UrlScheme scheme = cracker.GetScheme();
    if (scheme != URL_SCHEME_HTTP && scheme != URL_SCHEME_HTTPS) return E_FAIL;
    std::optional<std::u16string> built =
        TryFormatWide(u"%ls://%s%s", scheme == URL_SCHEME_HTTPS ? u"https" : u"http", cracker.GetHostName(),
                      cracker.GetUrlPath());
    // Slashes at the end are cut next, so that the paths "/login/" and "/login" share one hash and
    // one entry.
    if (!built) return E_OUTOFMEMORY;
    while (!built->empty() && built->back() == u'/') built->pop_back();
    text = std::move(*built);
    return S_OK;
  });
}

HRESULT CWAXStatistics::GetResultsPageUrl(IFormResults* results, std::u16string& text) {
  if (!results) return E_INVALIDARG;
  CComBSTR name;
  // The results' name is read as the page's address, so without a name there is no URL.
  if (FAILED(results->GetName(&name)) || !name) return E_FAIL;
  return FormatStatsUrl(name.m_str, text);
}

HRESULT CWAXStatistics::GetTabPageUrl(std::u16string& text) {
  CComPtr<IPageTab> tab;
  if (FAILED(GetHostInstanceTab(sourceId_, tab.Put())) || !tab) return E_FAIL;
  CComBSTR url;
  if (FAILED(tab->GetPageUrl(&url)) || !url) return E_FAIL;
  return FormatStatsUrl(url.m_str, text);
}

HRESULT CWAXStatistics::GetUrlDataFlags(const char16_t* url, uint16_t& flags) {
  flags = 0;
  if (!rulesStore_) return E_POINTER;
  CComPtr<IURLDataItem> item;
  if (FAILED(rulesStore_->LookupUrlBasedData(url, item.Put())) || !item) return E_FAIL;
  // The result is not checked: S_OK means that an item was found, and the flags may still be 0.
  item->GetFlags(&flags);
  return S_OK;
}
