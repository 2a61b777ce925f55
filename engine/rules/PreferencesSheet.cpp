#include "engine/rules/PreferencesSheet.h"

#include "framework/CatchConvention.h"
#include "engine/rules/CountedRecords.h"
#include "engine/rules/DomainsSheet.h"
#include "platform/win32/Format.h"
#include "engine/rules/ParsePreferencesImpl.h"
#include "engine/rules/RulesFile.h"
#include "engine/rules/RulesSheet.h"
#include "engine/rules/Sheets.h"
#include "engine/rules/SiteUrlText.h"
#include "framework/StringUtils.h"
#include "engine/rules/WideStringHash.h"

namespace {

constexpr GUID kTraceId = MakeGuid("C62F8D13-7A5E-4B94-A0D7-E13B58F26C09");

using Record = SitePreferenceRecord;

uint16_t Low16(uint32_t v) { return static_cast<uint16_t>(v); }
uint16_t High16(uint32_t v) { return static_cast<uint16_t>(v >> 16); }
uint8_t Low8(uint16_t v) { return static_cast<uint8_t>(v); }
uint8_t High8(uint16_t v) { return static_cast<uint8_t>(v >> 8); }

// The bit of a browser type in a record's browser mask; 0 for a type the mask cannot name.
uint8_t BrowserBit(uint32_t browserType) {
  switch (browserType) {
    case 1: return 0x1;  // Internet Explorer
    case 2: return 0x2;  // Firefox
    case 3: return 0x4;  // Chrome
    case 5: return 0x8;  // Safari
    default: return 0;
  }
}

// Reads the fields of four u16 values stored as two u32 words.
bool ReadFour(CPayloadReader& reader, std::array<uint16_t, 4>& values) {
  uint32_t a = 0, b = 0;
  if (!reader.ReadU32(a) || !reader.ReadU32(b)) return false;
  values = {Low16(a), High16(a), Low16(b), High16(b)};
  return true;
}

}  // namespace

HRESULT CPreferencesSheet::Parse(const uint8_t* payload, size_t size, ISheetRowSink* rowSink, bool /*numericNames*/) {
  if (!payload || !rowSink) return E_INVALIDARG;
  if (!Container()) return E_FAIL;
  // Fetched before our lock is taken: the container may load the domains sheet now.
  CComPtr<CDomainsSheet> domains;
  if (FAILED(Container()->GetDomainsSheet(domains)) || !domains) return E_FAIL;
  return ParseWith(payload, size, domains);
}

HRESULT CPreferencesSheet::ParseWith(const uint8_t* payload, size_t size, CDomainsSheet* domains) {
  if (!payload || !domains) return E_INVALIDARG;
  CFrameworkScopedLock lock(lock_);
  CPayloadReader reader(payload, size);
  return ReadCountedRecords(reader, kTraceId, [&](CPayloadReader& at) { return ReadRecord(at, domains); });
}

// S_OK with the record filed; S_FALSE when the payload ends inside it; a failure ends the parse.
HRESULT CPreferencesSheet::ReadRecord(CPayloadReader& reader, CDomainsSheet* domains) {
  uint32_t word = 0;
  if (!reader.ReadU32(word)) return S_FALSE;
  auto record = std::make_unique<Record>();
  record->flags = word & Record::kStoredFlags;
  const uint32_t f = record->flags;
  record->hostExcluded = (f & Record::kHostExcluded) != 0;
  uint64_t key = 0;
  const bool isPattern = (f & Record::kPattern) != 0;
  if (!isPattern) {
    if (!reader.ReadU64(key)) return S_FALSE;
    // A keyed record stores no rule id of its own: its key's low half is the id.
    if (f & Record::kRule) record->ruleId = static_cast<uint32_t>(key);
  } else {
    if (reader.Remaining() < 2) return S_FALSE;
    if (FAILED(ReadSitePattern(reader, record->pattern, kTraceId))) return E_FAIL;
    if ((f & Record::kRule) && !reader.ReadU32(record->ruleId)) return S_FALSE;
  }
  if (f & Record::kLanguages) {
    uint8_t n = 0;
    if (!reader.ReadU8(n) || !reader.Has(uint64_t(n) * 4)) return S_FALSE;
    for (uint8_t i = 0; i < n; ++i) {
      uint32_t hash = 0;
      reader.ReadU32(hash);
      if (!record->languages.empty()) record->languages += u';';
      std::u16string name;
      if (SUCCEEDED(domains->GetLanguageNameByHash(hash, &name))) record->languages += name;
    }
  }
  if ((f & Record::kIdGroups) && !reader.ReadU64(record->idGroups)) return S_FALSE;
  if ((f & Record::kValue0) && !reader.ReadU32(record->value0)) return S_FALSE;
  if ((f & Record::kValue1) && !reader.ReadU16(record->value1)) return S_FALSE;
  if ((f & Record::kBrowserMask) && !reader.ReadU8(record->browserMask)) return S_FALSE;
  if ((f & Record::kValue19) && !reader.ReadU16(record->value19)) return S_FALSE;
  if (f & Record::kNumberList) {
    uint8_t m = 0;
    if (!reader.ReadU8(m) || !reader.Has(m)) return S_FALSE;
    std::vector<uint32_t> numbers;
    for (uint8_t i = 0; i < m; ++i) {
      uint8_t v = 0;
      reader.ReadU8(v);
      numbers.push_back(v);
    }
    if (FAILED(CreateNumberCollection(numbers, record->numbers))) return E_OUTOFMEMORY;
  }
  if ((f & Record::kValue2) && !reader.ReadU32(record->value2)) return S_FALSE;
  if (f & Record::kValues4And3) {
    uint32_t v = 0;
    if (!reader.ReadU32(v)) return S_FALSE;
    record->value4 = Low16(v), record->value3 = High16(v);
  }
  if ((f & Record::kValues5To8) && !ReadFour(reader, record->values5To8)) return S_FALSE;
  if ((f & Record::kValues9To12) && !ReadFour(reader, record->values9To12)) return S_FALSE;
  if ((f & Record::kValues13To16) && !ReadFour(reader, record->values13To16)) return S_FALSE;
  if (f & Record::kValues17And18) {
    uint16_t v = 0;
    if (!reader.ReadU16(v)) return S_FALSE;
    record->value17 = Low8(v), record->value18 = High8(v);
  }
  if ((f & Record::kValue30) && !reader.ReadU16(record->value30)) return S_FALSE;
  if ((f & Record::kValue24) && !reader.ReadU16(record->value24)) return S_FALSE;
  if (f & Record::kValues20And21) {
    uint32_t v = 0;
    if (!reader.ReadU32(v)) return S_FALSE;
    record->value20 = Low16(v), record->value21 = High16(v);
  }
  if (f & Record::kValues25And26) {
    uint16_t v = 0;
    if (!reader.ReadU16(v)) return S_FALSE;
    record->value25 = static_cast<uint16_t>(Low8(v) * 16), record->value26 = static_cast<uint16_t>(High8(v) * 16);
  }
  if (f & Record::kValues22And23) {
    uint32_t v = 0;
    if (!reader.ReadU32(v)) return S_FALSE;
    record->value22 = Low16(v), record->value23 = High16(v);
  }
  if (f & Record::kValues27And28) {
    uint16_t v = 0;
    if (!reader.ReadU16(v)) return S_FALSE;
    // The high byte gives the first value.
    record->value27 = static_cast<uint16_t>(High8(v) * 8), record->value28 = static_cast<uint16_t>(Low8(v) * 8);
  }
  if ((f & Record::kValue29) && !reader.ReadU16(record->value29)) return S_FALSE;

  if (isPattern)
    patterns_.push_back(std::move(record));
  else
    keyed_[key] = std::move(record);  // a later record of the same key replaces the earlier
  return S_OK;
}

size_t CPreferencesSheet::UnmatchedCount() {
  CFrameworkScopedLock lock(lock_);
  return unmatched_.Size();
}

SitePreferenceRecord* CPreferencesSheet::FindKeyed(std::u16string_view text) {
  auto it = keyed_.find(HashWideString64(text));
  return it == keyed_.end() ? nullptr : it->second.get();
}

void CPreferencesSheet::ApplySitePreferences(uint32_t browserType, std::u16string_view url,
                                             IParsePreferences* preferences) {
  if (browserType == 0 || url.empty() || !preferences) return;
  // Records are found under our lock and applied outside it: applying may fetch the rules sheet,
  // and normalising the host the domains sheet, from the container, which takes our lock while
  // it loads this sheet. Records stay where the parse put them for the sheet's life.
  RunGuardedVoid(kTraceId, 5, [&] {
    SitePreferenceRecord* defaults = nullptr;
    {
      CFrameworkScopedLock lock(lock_);
      defaults = FindKeyed(FormatWide(u"default_%d", browserType));
      if (!defaults) defaults = FindKeyed(u"default");
    }
    if (defaults) ApplyRecord(browserType, defaults, preferences);

    CUrlCracker cracked;
    if (!CrackUrl(cracked, url, URL_NO_ENCODE)) return;
    std::u16string host = cracked.GetHostName();
    NormalizeHostName(host);
    if (auto* impl = dynamic_cast<CParsePreferencesImpl*>(preferences)) impl->SetSiteText(host.c_str());
    const SiteUrlTexts texts = FormSiteUrlTexts(host, cracked, url);

    SitePreferenceRecord* site = nullptr;
    {
      CFrameworkScopedLock lock(lock_);
      site = FindKeyed(texts.site);
    }
    if (site && !site->hostExcluded) ApplyRecord(browserType, site, preferences);
    if (SitePreferenceRecord* page = FindPageRecord(texts.full)) ApplyRecord(browserType, page, preferences);
  });
}

SitePreferenceRecord* CPreferencesSheet::FindPageRecord(const std::u16string& full) {
  CFrameworkScopedLock lock(lock_);
  const uint64_t fullKey = HashWideString64(full);
  if (unmatched_.Contains(fullKey)) return nullptr;
  if (SitePreferenceRecord* page = FindKeyed(full)) return page;
  if (const size_t cut = full.find(u';'); cut != std::u16string::npos && cut > 0) {
    if (SitePreferenceRecord* page = FindKeyed(std::u16string_view(full).substr(0, cut))) return page;
  }
  if (patterns_.empty()) return nullptr;
  for (const auto& record : patterns_) {
    const PatternResult match = record->pattern.FullMatch(full);
    if (match == PatternResult::Match) return record.get();
    if (match == PatternResult::Error) {
      // As an invalid pattern always did: the run ends here, and the URL is not marked.
      KV_TRACE_ERROR(kTraceId, 6, static_cast<int32_t>(record->pattern.ErrorCode()));
      return nullptr;
    }
  }
  unmatched_.Insert(fullKey, true);
  return nullptr;
}

HRESULT CPreferencesSheet::ApplyRecord(uint32_t browserType, SitePreferenceRecord* record,
                                       IParsePreferences* preferences) {
  if (browserType == 0 || !record || !preferences) return E_INVALIDARG;
  if (record->browserMask != 0xFF && !(record->browserMask & BrowserBit(browserType))) return S_OK;
  const uint32_t f = record->flags;
  IParsePreferences* p = preferences;
  // Each setter's own refusal (a second string list, an id of 0) is the object's business.
  if ((f & Record::kLanguages) && !record->languages.empty()) p->SetStringList(record->languages.c_str());
  if (f & Record::kIdGroups) {
    p->ClearIdList();
    for (uint64_t groups = record->idGroups; groups != 0; groups >>= 4) p->AddId(static_cast<uint32_t>(groups & 0xF));
  }
  if (f & Record::kValue0) p->SetFlags(record->value0);
  if (f & Record::kValue1) p->SetPreference1(record->value1);
  if (f & Record::kValue19) p->SetAnalysisDelay(record->value19);
  if ((f & Record::kNumberList) && record->numbers) p->SetNumberList(record->numbers);
  if (f & Record::kValue2) p->SetMinElementCount(record->value2);
  if (f & Record::kValues4And3) p->SetTextLengthLimits(record->value4, record->value3);
  if (f & Record::kValues5To8) {
    const auto& v = record->values5To8;
    p->SetPreferences5To8(v[0], v[1], v[2], v[3]);
  }
  if (f & Record::kValues9To12) {
    const auto& v = record->values9To12;
    p->SetPreferences9To12(v[0], v[1], v[2], v[3]);
  }
  if (f & Record::kValues13To16) {
    const auto& v = record->values13To16;
    p->SetPreferences13To16(v[0], v[1], v[2], v[3]);
  }
  if (f & Record::kValues17And18) p->SetPreferences17To18(record->value17, record->value18);
  if (f & Record::kValue30) p->SetPreference30(record->value30);
  if (f & Record::kValue24) p->SetPreference24(record->value24);
  if (f & Record::kValues20And21) p->SetRetryTiming(record->value20, record->value21);
  if (f & Record::kValues25And26) p->SetPreferences25To26(record->value25, record->value26);
  if (f & Record::kValues22And23) p->SetRulesRetryTiming(record->value22, record->value23);
  if (f & Record::kValues27And28) p->SetMinBodySize(record->value27, record->value28);
  if (f & Record::kValue29) p->SetPreference29(record->value29);

  if (f & Record::kRule) {
    CComPtr<CRuleData> rule;
    {
      CFrameworkScopedLock lock(lock_);
      rule = record->rule;
    }
    // Looked up without our lock (the container takes it while loading this sheet); of two
    // lookups side by side the first one kept wins.
    if (!rule && record->ruleId != 0 && Container()) {
      CComPtr<CRulesSheet> rules;
      CComPtr<CRuleData> found;
      // A rule id the rules sheet lacks leaves the record without a rule.
      if (SUCCEEDED(Container()->GetRulesSheet(rules)) && rules &&
          SUCCEEDED(rules->GetRuleById(record->ruleId, found)) && found) {
        CFrameworkScopedLock lock(lock_);
        if (!record->rule) record->rule = found;
        rule = record->rule;
      }
    }
    if (rule)
      if (auto* impl = dynamic_cast<CParsePreferencesImpl*>(preferences)) impl->AttachRule(rule);
  }
  return S_OK;
}
