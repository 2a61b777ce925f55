/*
 * Gathers counters and flags for one page and submits them as a single statistics record.
 * IncrementCounter and SetSiteUrl fill the state; Flush has BuildAndSend turn it into name and
 * value lists and then clears it for the next page. BuildAndSend reads that state without changing
 * it, so the clearing must come after it.
 */
#include "plugin/FillAssistantStats.h"

#include <optional>

#include "framework/CatchConvention.h"
#include "framework/ProductInfo.h"
#include "framework/StatsSubmitter.h"
#include "framework/Trace.h"
#include "framework/UrlCracker.h"
#include "platform/win32/Format.h"
#include "platform/win32/TextConvert.h"
#include "plugin/KivoraPluginInstance.h"

namespace {

constexpr GUID kTraceId = MakeGuid("AA3353E2-923A-464E-B3CE-15CA2EB52E45");
constexpr DWORD kCrackFlags = 3;

// Ends the build at the first pair that cannot be added.
class CRecord {
 public:
  // The first refused pair, or a value whose formatting failed, clears ok_ for good and later
  // calls do nothing. The caller can therefore add pairs unchecked and ask Ok() once.
  bool Add(const char16_t* name, const std::optional<std::u16string>& value) {
    if (!ok_) return false;
    ok_ = value && CStatsSubmitter::AddNameValue(names, values, name, value->c_str());
    if (!ok_) KV_TRACE_ERROR(kTraceId, 20, name);
    return ok_;
  }
  bool Ok() const { return ok_; }
  StatsTextList names, values;

 private:
  bool ok_ = true;
};

}  // namespace

CFillAssistantStats::~CFillAssistantStats() { ReleaseOwner(); }

HRESULT CFillAssistantStats::IncrementCounter(const char16_t* name) {
  if (!name || !*name) {
    KV_TRACE_WARNING(kTraceId, 1);
    return S_OK;
  }
  if (!counted_) counted_ = 1;
  return RunGuarded(E_UNEXPECTED, kTraceId, 2, [&]() -> HRESULT {
    // Names that differ just in case share one counter.
    const std::u16string lower = ToLowerWide(name);
    if (lower.empty()) {
      KV_TRACE_WARNING(kTraceId, 3);
      return S_OK;
    }
    ++counters_[lower];
    return S_OK;
  });
}

HRESULT CFillAssistantStats::SetSiteUrl(const char16_t* url) {
  if (!url) {
    // A null address clears the stored one, while an address refused further down leaves it as it
    // was.
    siteUrl_.clear();
    KV_TRACE_WARNING(kTraceId, 10);
    return E_INVALIDARG;
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 11, [&]() -> HRESULT {
    CUrlCracker cracker;
    if (!cracker.CrackUrl(url, kCrackFlags)) {
      KV_TRACE_ERROR(kTraceId, 12);
      return E_FAIL;
    }
    const UrlScheme scheme = cracker.GetScheme();
    if (scheme != URL_SCHEME_HTTP && scheme != URL_SCHEME_HTTPS && scheme != URL_SCHEME_FILE) {
      KV_TRACE_WARNING(kTraceId, 13, static_cast<int32_t>(scheme));
      return E_FAIL;
    }
    // The path begins with "/", so the statistics service gets two slashes after the host.
    std::optional<std::u16string> site =
        TryFormatWide(u"%s://%s/%s", cracker.GetSchemeName(), cracker.GetHostName(), cracker.GetUrlPath());
    if (!site) return E_OUTOFMEMORY;
    siteUrl_ = std::move(*site);
    return S_OK;
  });
}

HRESULT CFillAssistantStats::BuildAndSend() {
  // A record needs a site address and either a counter or a failed fill; otherwise success is
  // returned with nothing sent.
  if (siteUrl_.empty() || (counters_.empty() && !fillFailed_)) return S_OK;
  CRecord record;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 21, [&]() -> HRESULT {
    record.Add(u"a", siteUrl_);
    // The value 1 stands when there is no owner. With an owner the value starts at 0 and comes
    // from the page results.
    DWORD pageTypes = 1;
    if (owner_) {
      pageTypes = 0;
      // The page results' combined page-type flags (through the results store's interface).
      if (FAILED(owner_->PageResults().GetCombinedFlags(&pageTypes))) KV_TRACE_WARNING(kTraceId, 22);
    }
    record.Add(u"b", TryFormatWide(u"%ld", pageTypes));
    if (!counters_.empty()) {
      record.Add(u"c", std::u16string(counted_ ? u"2" : u"1"));
      std::u16string used;
      for (const auto& [name, count] : counters_) {
        // Empty names and zero counts are left out. Counts a=2, b=0 and c=1 give "a:2,c:1".
        if (name.empty() || count == 0) continue;
        std::optional<std::u16string> item = TryFormatWide(u"%s:%ld", name, count);
        if (!item) return E_OUTOFMEMORY;
        if (!used.empty()) used += u',';
        used += *item;
      }
      record.Add(u"d", used);
    }
    std::u16string layout;
    // The layout is optional: if it cannot be read or is empty, the pair is left out and the
    // record is still sent.
    if (SUCCEEDED(CProductInfo::Instance().GetLayoutCode(&layout)) && !layout.empty()) record.Add(u"e", layout);
    record.Add(u"f", std::u16string(fillFailed_ ? u"1" : u"0"));
    record.Add(u"g", std::u16string(autoHide_ ? u"1" : u"0"));
    if (!record.Ok()) return E_FAIL;  // nothing sent; traced where the pair was refused
    CStatsSubmitter submitter;
    const HRESULT hr = submitter.SubmitLists(FILL_ASSISTANT_STATS_EVENT, 0, record.names, record.values, 1, 1);
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 23, static_cast<uint32_t>(hr));
    return hr;
  });
}

HRESULT CFillAssistantStats::Flush() {
  // The result is kept so that the reset below runs after a failure too, and the caller still
  // learns of it.
  const HRESULT hr = BuildAndSend();
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 30, static_cast<uint32_t>(hr));
  // Counts never carry over to the next page, whatever became of this record.
  counters_.clear();
  siteUrl_.clear();
  fillFailed_ = autoHide_ = counted_ = 0;
  return hr;
}

void CFillAssistantStats::SetOwner(CKivoraPluginInstance* owner) { owner_ = owner; }
// Also called by the destructor. Records built after this use the page-type value for a missing
// owner.
void CFillAssistantStats::ReleaseOwner() { owner_.Reset(); }
