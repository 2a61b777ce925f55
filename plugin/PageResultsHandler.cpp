/*
 * Keeps the analysed forms of a page and decides when listeners hear about them. AddFormResult
 * turns a form into a key, stores it and compares the combined page types and entry count with
 * those last announced; a relevant change only sets a mark. NotifyListeners delivers that mark
 * later, so a batch of added forms can end in one call. Reset empties the store and may leave it
 * disarmed, in which case the next added form raises no mark.
 */
#include "plugin/PageResultsHandler.h"

#include <new>
#include <vector>

#include "framework/CatchConvention.h"
#include "framework/StringUtils.h"
#include "framework/Trace.h"
#include "framework/UrlCracker.h"
#include "platform/page/PageObjects.h"
#include "platform/win32/Format.h"
#include "platform/win32/TextConvert.h"

namespace {
constexpr GUID kTraceId = MakeGuid("6D2A9C41-7B3E-4F58-A1C6-90E4B2D7F315");

// The initial value stands when the form is null or the call writes nothing: 0 makes AddFormResult
// refuse the form, while 1 counts it as Unknown when reading the store.
uint32_t CategoryOf(IForm* form, uint32_t initial) {
  uint32_t category = initial;
  if (form) form->GetCategory(&category);
  return category;
}
}  // namespace

uint32_t HashResultKey(std::u16string_view text) {
  uint32_t h = 0;
  // Unsigned arithmetic wraps by definition. For "ab" the steps are 97, then 97 * 33 + 98 = 3299.
  for (char16_t c : text) h = h * 33 + c;
  return h;
}

CPageResultsHandler::CPageResultsHandler() = default;

CPageResultsHandler::~CPageResultsHandler() = default;

HRESULT CPageResultsHandler::SetListener(IPageResultsListener* listener, bool remove) {
  if (!listener) {
    KV_TRACE_ERROR(kTraceId, 1);
    return E_INVALIDARG;
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 2, [&]() -> HRESULT {
    // Adding a present listener or removing an absent one changes nothing and still returns S_OK.
    const bool present = listeners_.count(listener) != 0;
    if (!present && !remove) listeners_.insert(listener);
    else if (present && remove) listeners_.erase(listener);
    return S_OK;
  });
}

HRESULT CPageResultsHandler::BuildResultKey(IForm* form, std::u16string& key) {
  key.clear();
  if (!form) return E_INVALIDARG;
  RECT rect{};
  if (FAILED(form->GetRect(&rect))) return E_FAIL;
  // Forms with this all -1 rectangle share one key text, so only the index added by AddFormResult
  // keeps them apart.
  if (rect.left == -1 && rect.top == -1 && rect.right == -1 && rect.bottom == -1) {
    key = u"-1";
    return S_OK;
  }
  CComPtr<INameValueCollection> attributes;
  if (SUCCEEDED(form->GetAttributes(attributes.Put())) && attributes) {
    ULONG count = 0;
    attributes->GetCount(&count);
    for (ULONG i = 0; i < count; ++i) {
      CComBSTR name, value;
      if (FAILED(attributes->GetAt(i, &name.m_str, &value.m_str)) || !value || !*value.m_str) continue;
      // Only values enter the key, joined without a separator in collection order; attribute names
      // play no part.
      key += value.m_str;
    }
    key = ToLowerWide(key);
  }
  // Without any usable attribute value the position identifies the form, for example
  // "10,20,110,60".
  if (key.empty()) {
    std::optional<std::u16string> text = TryFormatWide(u"%d,%d,%d,%d", rect.left, rect.top, rect.right, rect.bottom);
    if (!text) return E_FAIL;
    key = std::move(*text);
  }
  return S_OK;
}

// A URL that cannot be read or parsed counts as new. The first readable one is remembered until
// Reset; a differing one is reported as new but does not replace it.
bool CPageResultsHandler::IsNewPageUrl(IFormResults* results) {
  CComPtr<IPageDocument> document;
  if (FAILED(results->GetDocument(document.Put())) || !document) return true;
  CComBSTR url;
  if (FAILED(document->GetUrl(&url.m_str)) || !url) return true;
  CUrlCracker cracked;
  if (!CrackUrl(cracked, url.m_str, 0)) return true;
  std::optional<std::u16string> text =
      TryFormatWide(u"%s://%s%s", cracked.GetSchemeName(), cracked.GetHostName(), cracked.GetUrlPath());
  if (!text) return true;
  if (pageUrl_.empty()) {
    pageUrl_ = std::move(*text);
    return true;
  }
  return *text != pageUrl_;
}

HRESULT CPageResultsHandler::AddFormResult(IFormResults* results, IForm* form, uint32_t index, bool hasRuleData,
                                           bool* replaced) {
  if (replaced) *replaced = false;
  if (!results || !form) {
    KV_TRACE_ERROR(kTraceId, 10);
    return E_INVALIDARG;
  }
  CExceptionGuard guard;
  try {
    const bool wasArmed = armed_ != 0;
    // Armed again before the form is checked, so even a refused form uses up the quiet state left
    // by Reset.
    armed_ = 1;
    const uint32_t category = CategoryOf(form, 0);
    // The two masks together are 0x1FE, so a form whose only type is 1, 512 or 1024 is refused.
    if ((category & (LOGIN_PAGE_TYPES | FILL_PAGE_TYPES)) == 0) {
      KV_TRACE_INFO(kTraceId, 11, category);
      return E_INVALIDARG;
    }
    std::u16string key;
    if (FAILED(BuildResultKey(form, key))) {
      KV_TRACE_ERROR(kTraceId, 12);
      return E_FAIL;
    }
    // The index is part of the identity: equal forms at index 0 and 1 are two entries, while the
    // same form analysed again at its old index replaces its entry.
    std::optional<std::u16string> keyText = TryFormatWide(u"%ls, index: %ld", key, static_cast<int32_t>(index));
    if (!keyText) {
      KV_TRACE_ERROR(kTraceId, 13);
      return E_FAIL;
    }
    const uint32_t hash = HashResultKey(*keyText);
    if (hash == 0) {
      KV_TRACE_ERROR(kTraceId, 14);
      return E_FAIL;
    }
    auto slot = std::make_pair(hash, std::move(*keyText));
    bool wasReplaced = false;
    if (auto it = results_.find(slot); it != results_.end()) {
      results_.erase(it);
      wasReplaced = true;
    }
    if (replaced) *replaced = wasReplaced;
    const bool urlChanged = IsNewPageUrl(results);
    CComBSTR id;
    form->GetAttributeValue(u"id", &id.m_str);
    KV_TRACE_INFO(kTraceId, 16, key, category, id ? id.m_str : u"");
    results_[std::move(slot)] = Entry{CComPtr<IForm>(form), CComPtr<IFormResults>(results)};

    if (!wasArmed) return S_OK;  // the first result after a reset that kept a login page quiet
    // Login forms that come with rule data are stored but do not mark a change themselves.
    if (hasRuleData && (category & LOGIN_PAGE_TYPES)) return S_OK;
    if (listeners_.empty()) return S_OK;
    DWORD combined = 0;
    GetCombinedFlags(&combined);
    // Two change-password forms show the cases: the first gives flags 64 and count 1 and is
    // announced; the second gives count 2, yet 64 was already announced, so it is not significant.
    // A second plain login form would be, since its type is not among the three exempted here.
    bool significant = true;
    if (combined == lastNotifiedFlags_ && results_.size() == lastNotifiedCount_) {
      significant = false;
    } else if ((category == PAGE_TYPE_PARTIAL_CARDS || category == PAGE_TYPE_CARDS ||
                category == PAGE_TYPE_CHANGE_PASSWORD) &&
               (combined & category) && (lastNotifiedFlags_ & category)) {
      significant = false;  // a further form of a kind already announced
    }
    // A replacement with unchanged flags and count gets this far too, but marks a change only if
    // the URL is new.
    if (combined != 0 && (wasReplaced || significant)) {
      lastNotifiedFlags_ = combined;
      lastNotifiedCount_ = results_.size();
      if (significant || urlChanged) {
        for (IPageResultsListener* listener : listeners_)
          if (listener) dirty_ = 1;
      }
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    RecordCurrentException(guard, CatchList::Standard, __FILE__, __LINE__);
    TraceCaughtSummary(guard, kTraceId, 15);
    return E_OUTOFMEMORY;
  } catch (...) {
    RecordCurrentException(guard, CatchList::Standard, __FILE__, __LINE__);
    TraceCaughtSummary(guard, kTraceId, 15);
    return E_FAIL;
  }
}

void CPageResultsHandler::NotifyListeners(bool changed) {
  if (!changed && !dirty_) {
    KV_TRACE_VERBOSE(kTraceId, 20);
    return;
  }
  // Cleared before the calls, so a mark set by a listener during its callback survives for the
  // next round.
  dirty_ = 0;
  DWORD combined = 0;
  GetCombinedFlags(&combined);
  // Iterating over a copy lets a callback add or remove listeners without invalidating the loop.
  const std::vector<IPageResultsListener*> listeners(listeners_.begin(), listeners_.end());
  for (IPageResultsListener* listener : listeners)
    if (listener) listener->OnResultsChanged(combined);
}

HRESULT CPageResultsHandler::GetCombinedFlags(DWORD* flags) const {
  if (!flags) return E_POINTER;
  DWORD combined = 0;
  for (const auto& [key, entry] : results_) combined |= CategoryOf(entry.form, 1);
  *flags = combined;
  return S_OK;
}

HRESULT CPageResultsHandler::GetResultList(uint32_t kind, IObjectList** list) const {
  if (!list) return E_POINTER;
  *list = nullptr;
  CComPtr<IObjectList> created = CreateObjectList();
  if (!created) {
    KV_TRACE_ERROR(kTraceId, 30, kind);
    return E_OUTOFMEMORY;
  }
  for (const auto& [key, entry] : results_) {
    if (!entry.form) continue;
    const uint32_t category = CategoryOf(entry.form, 1);
    // Any kind above 2 matches nothing and yields an empty list.
    const bool wanted = kind == 0 || (kind == 1 && (category & LOGIN_PAGE_TYPES)) ||
                        (kind == 2 && (category & FILL_PAGE_TYPES));
    if (wanted) created->Append(entry.form);
  }
  *list = created.Detach();
  return S_OK;
}

void CPageResultsHandler::Reset(bool notify, bool force) {
  // Must read the announced flags before they are cleared below. If login forms were announced, an
  // unforced reset withholds the 0 from the listeners and disarms the next result.
  if (!force && notify && (lastNotifiedFlags_ & LOGIN_PAGE_TYPES)) {
    armed_ = 0;
    notify = false;
  } else {
    armed_ = 1;
  }
  lastNotifiedFlags_ = 0;
  std::map<std::pair<uint32_t, std::u16string>, Entry> released;
  released.swap(results_);  // released after the store is consistent again
  pageUrl_.clear();
  if (!notify) return;
  const std::vector<IPageResultsListener*> listeners(listeners_.begin(), listeners_.end());
  for (IPageResultsListener* listener : listeners)
    if (listener) listener->OnResultsChanged(0);
}
