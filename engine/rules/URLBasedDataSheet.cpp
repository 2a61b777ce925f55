/*
 * Parses flag records into a map by 64-bit key and a list of patterns, then finds the record for a
 * URL. A lookup gets the host's suffixes from the domains sheet and tries each in the order given:
 * full text, text before a ";", site alone, then the patterns. The first hit ends the search. The
 * sheet's lock guards the records and the remembered misses, and is taken only after the domains
 * sheet has answered.
 */
#include "engine/rules/URLBasedDataSheet.h"

#include "framework/CatchConvention.h"
#include "engine/rules/CountedRecords.h"
#include "engine/rules/DomainsSheet.h"
#include "engine/rules/RulesFile.h"
#include "engine/rules/Sheets.h"
#include "engine/rules/SiteUrlText.h"
#include "framework/StringUtils.h"
#include "engine/rules/WideStringHash.h"

namespace {

constexpr GUID kTraceId = MakeGuid("3E9D1B76-C4A2-4E08-B5F3-81A6D02C9E45");

}  // namespace

// The item gets its own copy of the flags, so it doesn't depend on the record after this call.
HRESULT CreateUrlDataItem(const URLDataRecord* record, IURLDataItem** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  if (!record) return E_INVALIDARG;
  CComPtr<CURLDataItem> created = CreateFrameworkObject<CURLDataItem>(record->flags);
  if (!created) return E_OUTOFMEMORY;
  *item = created.Detach();
  return S_OK;
}

HRESULT CURLBasedDataSheet::Parse(const uint8_t* payload, size_t size, ISheetRowSink* rowSink, bool /*numericNames*/) {
  if (!payload || !rowSink) return E_INVALIDARG;
  CFrameworkScopedLock lock(lock_);
  if (!Container()) return E_FAIL;
  CPayloadReader reader(payload, size);
  return ReadCountedRecords(reader, kTraceId, [&](CPayloadReader& at) { return ReadRecord(at); });
}

// S_OK with the record filed; S_FALSE when the payload ends inside it; a failure ends the parse.
HRESULT CURLBasedDataSheet::ReadRecord(CPayloadReader& reader) {
  uint32_t word = 0;
  if (!reader.ReadU32(word)) return S_FALSE;
  auto record = std::make_unique<URLDataRecord>();
  // The flags are the upper half of the word: 0x00020000 gives flags 0x2, a pattern record with no
  // key after the word.
  record->flags = static_cast<uint16_t>(word >> 16);
  if (!(record->flags & URLDataRecord::kPatternRecord)) {
    uint64_t key = 0;
    if (!reader.ReadU64(key)) return S_FALSE;
    keyed_[key] = std::move(record);  // a later record of the same key replaces the earlier
    return S_OK;
  }
  // A pattern text starts with a 16-bit header. Without room for it the payload counts as ended,
  // while a bad text after it is a failure.
  if (reader.Remaining() < 2) return S_FALSE;
  if (FAILED(ReadSitePattern(reader, record->pattern, kTraceId))) return E_FAIL;
  // Patterns keep their payload order, and the lookup takes the first one that matches.
  patterns_.push_back(std::move(record));
  return S_OK;
}

size_t CURLBasedDataSheet::UnmatchedCount() {
  CFrameworkScopedLock lock(lock_);
  return unmatched_.Size();
}

HRESULT CURLBasedDataSheet::LookupUrl(std::u16string_view url, IURLDataItem** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  if (url.empty()) return E_FAIL;
  // Not under our lock: the container takes ours while it loads this sheet. The link is fixed
  // at creation.
  CComPtr<CDomainsSheet> domains;
  if (!Container() || FAILED(Container()->GetDomainsSheet(domains)) || !domains) return E_FAIL;
  return LookupUrlWith(url, domains, item);
}

HRESULT CURLBasedDataSheet::LookupUrlWith(std::u16string_view url, CDomainsSheet* domains, IURLDataItem** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  if (url.empty() || !domains) return E_FAIL;
  return RunGuarded(E_FAIL, kTraceId, 5, [&]() -> HRESULT {
    CUrlCracker cracked;
    if (!CrackUrl(cracked, url, URL_NO_ENCODE)) return E_FAIL;
    std::vector<std::u16string> suffixes;
    if (FAILED(domains->GetHostSuffixes(cracked.GetHostName(), suffixes)) || suffixes.empty()) return E_FAIL;
    for (const std::u16string& suffix : suffixes) {
      const SiteUrlTexts texts = FormSiteUrlTexts(suffix, cracked, url);
      const uint64_t key = HashWideString64(texts.full);
      // Taken anew for each suffix and released before the next, once the domains sheet has been
      // called.
      CFrameworkScopedLock lock(lock_);
      if (auto it = keyed_.find(key); it != keyed_.end()) return CreateUrlDataItem(it->second.get(), item);
      // With no record for "example.com/a;b=1", the key of "example.com/a" is tried. A text that
      // starts with ";" is not cut, as nothing would be left.
      if (const size_t cut = texts.full.find(u';'); cut != std::u16string::npos && cut > 0) {
        auto it = keyed_.find(HashWideString64(std::u16string_view(texts.full).substr(0, cut)));
        if (it != keyed_.end()) return CreateUrlDataItem(it->second.get(), item);
      }
      if (auto it = keyed_.find(HashWideString64(texts.site)); it != keyed_.end()) {
        // This ends the whole lookup: neither the patterns nor the remaining suffixes are tried.
        if (it->second->flags & URLDataRecord::kNotForSiteKey) return E_FAIL;
        return CreateUrlDataItem(it->second.get(), item);
      }
      // The remembered misses spare only the pattern scan: the site key above differs from
      // suffix to suffix even where the text does not.
      if (patterns_.empty() || unmatched_.Contains(key)) continue;
      for (const auto& record : patterns_) {
        const PatternResult match = record->pattern.FullMatch(texts.full);
        if (match == PatternResult::Match) return CreateUrlDataItem(record.get(), item);
        if (match == PatternResult::Error) {
          KV_TRACE_ERROR(kTraceId, 6, static_cast<int32_t>(record->pattern.ErrorCode()));
          return E_FAIL;
        }
      }
      // Reached only when every pattern was tried without a match or an error, so a text whose
      // scan broke off is never remembered as a miss.
      unmatched_.Insert(key, true);
    }
    return E_FAIL;
  });
}
