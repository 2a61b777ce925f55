// The URL-based data sheet: 16-bit flag words for sites and pages, found by the 64-bit key of a
// host suffix with the page's path, of the suffix alone, or by a pattern over that text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/corelib/CriticalSection.h"
#include "engine/rules/LruCache.h"
#include "engine/rules/PatternMatcher.h"
#include "engine/rules/PayloadReader.h"
#include "engine/rules/Sheet.h"
#include "engine/rules/URLDataItem.h"

class CDomainsSheet;

struct URLDataRecord {
  static constexpr uint16_t kNotForSiteKey = 0x1;  // found by a site key: no result at all
  static constexpr uint16_t kPatternRecord = 0x2;
  uint16_t flags = 0;
  CPatternMatcher pattern;  // pattern records only
};

class CURLBasedDataSheet : public CSheet {
 public:
  // URL texts whose pattern scan found nothing, kept so that the scan is not repeated; the least
  // recently seen goes first.
  static constexpr size_t kUnmatchedKeysSize = 4096;

  explicit CURLBasedDataSheet(CSheets* container) : CSheet(container, SHEET_TYPE_URL_BASED_DATA) {}

  // u32 record count, then records: u32 word (flags in bits 16-31), then a u64 key or (flags bit
  // 1) a counted pattern text. The payload must be consumed exactly.
  HRESULT Parse(const uint8_t* payload, size_t size, ISheetRowSink* rowSink, bool numericNames) override;
  // The item of the record that fits the URL best; E_FAIL when none does.
  HRESULT LookupUrl(std::u16string_view url, IURLDataItem** item);
  // The same with the domains sheet given.
  HRESULT LookupUrlWith(std::u16string_view url, CDomainsSheet* domains, IURLDataItem** item);

  size_t KeyedCount() const { return keyed_.size(); }
  size_t PatternCount() const { return patterns_.size(); }
  size_t UnmatchedCount();

 private:
  HRESULT ReadRecord(CPayloadReader& reader);

  // Taken inside the container's lock while parsing, so never held across a call into the
  // container or the domains sheet.
  CFrameworkCriticalSection lock_;
  std::unordered_map<uint64_t, std::unique_ptr<URLDataRecord>> keyed_;
  std::vector<std::unique_ptr<URLDataRecord>> patterns_;
  CLruCache<uint64_t, bool> unmatched_{kUnmatchedKeysSize};
};
