// The preferences sheet: per-site overrides of the page-parsing preferences, found by the 64-bit
// key of a site text (the browser's default record, the host, the host with the path) or by a
// pattern over the page's URL text, and written into a parse-preferences object.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/corelib/CriticalSection.h"
#include "engine/rules/LruCache.h"
#include "engine/rules/NumberCollection.h"
#include "engine/rules/ParsePreferences.h"
#include "engine/rules/PatternMatcher.h"
#include "engine/rules/PayloadReader.h"
#include "engine/rules/RuleData.h"
#include "engine/rules/Sheet.h"

class CDomainsSheet;

// The flags say which fields a record carries; the values are named by the preference they feed.
struct SitePreferenceRecord {
  enum : uint32_t {
    kHostExcluded = 0x2,  // not applied when reached by the bare host key
    kPattern = 0x4,
    kRule = 0x8,
    kLanguages = 0x10,
    kIdGroups = 0x20,
    kValue0 = 0x40,
    kValue1 = 0x80,
    kBrowserMask = 0x100,
    kValue19 = 0x200,
    kNumberList = 0x400,
    kValue2 = 0x800,
    kValues4And3 = 0x1000,
    kValues5To8 = 0x2000,
    kValues9To12 = 0x4000,
    kValues13To16 = 0x8000,
    kValues17And18 = 0x10000,
    kValue30 = 0x20000,
    kValue24 = 0x40000,
    kValues20And21 = 0x80000,
    kValues25And26 = 0x100000,
    kValues22And23 = 0x200000,
    kValues27And28 = 0x400000,
    kValue29 = 0x800000,
    kStoredFlags = 0x0FFFFFFF,
  };

  uint32_t flags = 0;
  CPatternMatcher pattern;  // pattern records only
  uint64_t idGroups = 0;    // up to sixteen 4-bit ids, the lowest first
  uint32_t value0 = 0;
  uint16_t value1 = 0;
  uint8_t browserMask = 0xFF;  // all browsers
  bool hostExcluded = false;
  uint32_t value2 = 0;
  uint32_t ruleId = 0;
  CComPtr<CRuleData> rule;  // looked up on first use
  uint16_t value4 = 0, value3 = 0;
  std::array<uint16_t, 4> values5To8{};
  std::array<uint16_t, 4> values9To12{};
  std::array<uint16_t, 4> values13To16{};
  uint16_t value17 = 0, value18 = 0;
  uint16_t value24 = 0;
  uint16_t value30 = 0;
  uint16_t value19 = 0;
  uint16_t value20 = 0, value21 = 0;
  uint16_t value22 = 0, value23 = 0;
  uint16_t value25 = 0, value26 = 0;
  uint16_t value27 = 0, value28 = 0;
  uint16_t value29 = 0;
  std::u16string languages;  // language-sheet names joined by ";"
  CComPtr<CNumberCollection> numbers;
};

class CPreferencesSheet : public CSheet {
 public:
  // URL texts whose pattern scan found nothing; the least recently seen goes first.
  static constexpr size_t kUnmatchedKeysSize = 4096;

  explicit CPreferencesSheet(CSheets* container) : CSheet(container, SHEET_TYPE_PREFERENCES) {}

  // u32 record count, then records laid out by their flag words. Needs the domains sheet (for the
  // language names); the payload must be consumed exactly.
  HRESULT Parse(const uint8_t* payload, size_t size, ISheetRowSink* rowSink, bool numericNames) override;
  HRESULT ParseWith(const uint8_t* payload, size_t size, CDomainsSheet* domains);

  // Applies the browser's default record, the host's record, then the first of the full-URL, the
  // before-";" and the pattern records that fits. Failures only end the run.
  void ApplySitePreferences(uint32_t browserType, std::u16string_view url, IParsePreferences* preferences);
  // Writes one record's fields (and its rule) unless its browser mask leaves the browser out.
  HRESULT ApplyRecord(uint32_t browserType, SitePreferenceRecord* record, IParsePreferences* preferences);

  size_t KeyedCount() const { return keyed_.size(); }
  size_t PatternCount() const { return patterns_.size(); }
  size_t UnmatchedCount();

 private:
  HRESULT ReadRecord(CPayloadReader& reader, CDomainsSheet* domains);
  SitePreferenceRecord* FindKeyed(std::u16string_view text);
  // The record of the full URL text, of its part before ";" or of the first pattern that fits;
  // remembers a text no pattern fits.
  SitePreferenceRecord* FindPageRecord(const std::u16string& full);

  // Taken inside the container's lock while parsing, so never held across a call into the
  // container.
  CFrameworkCriticalSection lock_;
  std::unordered_map<uint64_t, std::unique_ptr<SitePreferenceRecord>> keyed_;
  std::vector<std::unique_ptr<SitePreferenceRecord>> patterns_;
  CLruCache<uint64_t, bool> unmatched_{kUnmatchedKeysSize};
};
