#include "engine/rules/LanguageSheet.h"

#include <algorithm>

#include <climits>
#include <memory>
#include <vector>

#include "framework/CatchConvention.h"
#include "engine/rules/NumberCollection.h"
#include "engine/rules/RulesFile.h"
#include "engine/rules/Sheets.h"
#include "platform/win32/TextConvert.h"
#include "platform/win32/WideLowerBlocks.h"

namespace {

constexpr GUID kTraceId = MakeGuid("5B0E7C2A-93D4-4F61-A8B5-27E4C19D06F3");

constexpr char16_t kPhoneTokens[][5] = {u"pnw", u"pnwf", u"pnh", u"pnf", u"pnc"};

// The row key of a row name as _wtoi reads it: white space, a sign, the leading digits; past the
// range it stays at the limit.
uint32_t RowKeyOfName(std::u16string_view name) {
  size_t i = 0;
  while (i < name.size() && IsWideSpace(name[i])) ++i;
  bool negative = false;
  if (i < name.size() && (name[i] == u'+' || name[i] == u'-')) negative = name[i++] == u'-';
  int64_t value = 0;
  for (; i < name.size() && name[i] >= u'0' && name[i] <= u'9'; ++i) {
    value = value * 10 + (name[i] - u'0');
    if (value > INT_MAX) {
      value = negative ? -int64_t(INT_MIN) : INT_MAX;
      break;
    }
  }
  return static_cast<uint32_t>(static_cast<int32_t>(negative ? -value : value));
}

// The row key a kind of the three row queries reads; 0 for a kind without one.
uint32_t RowOfKind(const uint32_t* rows, size_t count, uint32_t kind) {
  return kind >= 1 && kind <= count ? rows[kind - 1] : 0;
}
constexpr uint32_t kRowKinds[] = {249, 250, 251, 252, 253, 254, 255, 256, 270};
constexpr uint32_t kSpecialRowKinds[] = {259, 260, 257, 258, 261, 262, 263, 264, 265, 266, 271, 272};
constexpr uint32_t kExtraRowKinds[] = {267, 269, 268, 273};

// Every non-overlapping occurrence of `from`, left to right, without rescanning what replaced it.
void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to) {
  std::u16string out;
  size_t start = 0;
  for (size_t at; (at = text.find(from, start)) != std::u16string::npos; start = at + from.size()) {
    out.append(text, start, at - start);
    out.append(to);
  }
  out.append(text, start, std::u16string::npos);
  text = std::move(out);
}

bool ReadItem(IStringCollection* list, uint32_t index, std::u16string& out) {
  CComBSTR item;
  if (FAILED(list->GetAt(index, &item)) || !item) return false;
  out = item.ToString();
  return true;
}

}  // namespace

bool CLanguageSheet::IsPatternRowKey(uint32_t key) {
  if (key == 79 || key == 10002) return true;
  if (key % 2 != 0) return false;
  if (key >= 2 && key <= 248) {
    switch (key) {
      case 18:
      case 80:
      case 118:
      case 120:
      case 122:
      case 144:
      case 146: return false;
      default: return true;
    }
  }
  return key >= 10004 && key <= 10144;
}

uint32_t CLanguageSheet::FieldValueOfKey(uint32_t key) {
  if (key >= 1 && key <= 248) return (key + 1) / 2;
  KV_TRACE_ERROR(kTraceId, 1, key);
  return 0;
}

uint32_t CLanguageSheet::WordRowKeyOf(uint32_t fieldType) {
  if (fieldType < 1 || fieldType > kMaxFieldType) return 0;
  return fieldType == 40 ? 80 : 2 * fieldType - 1;
}

uint32_t CLanguageSheet::PatternRowKeyOf(uint32_t fieldType) {
  if (fieldType < 1 || fieldType > kMaxFieldType) return 0;
  if (fieldType == 40) return 79;
  return IsPatternRowKey(2 * fieldType) ? 2 * fieldType : 0;
}

HRESULT CLanguageSheet::OnRow(const std::u16string& name, IFrameworkObject* list) {
  if (name.empty() || !list) {
    KV_TRACE_WARNING(kTraceId, 2, name);
    return S_OK;
  }
  const uint32_t key = RowKeyOfName(name);
  if (key == 0) return S_OK;
  RunGuardedVoid(kTraceId, 3, [&] {
    if (IsPatternRowKey(key) || (key >= kFirstStringRow && key <= kLastStringRow)) {
      CComPtr<IStringCollection> strings = QueryAs<IStringCollection>(list);
      if (!strings) {
        KV_TRACE_WARNING(kTraceId, 4, key);
        return;
      }
      if (IsPatternRowKey(key)) {
        AddPatternRow(key, strings);
        return;
      }
      if (key == kPhoneTemplateRow) {
        CComPtr<CStringCollection> expanded;
        if (SUCCEEDED(BuildPhonePatterns(strings, expanded)) && expanded) strings = expanded.Get();
      }
      if (!stringRows_.emplace(key, strings).second) KV_TRACE_WARNING(kTraceId, 5, key);
      return;
    }
    AddWordRow(key, list);
  });
  return S_OK;
}

void CLanguageSheet::AddPatternRow(uint32_t key, IStringCollection* list) {
  uint32_t count = 0;
  std::u16string pattern;
  if (FAILED(list->GetCount(&count)) || count == 0 || !ReadItem(list, 0, pattern)) return;
  if (count > 1) KV_TRACE_WARNING(kTraceId, 6, key, count);
  const uint32_t fieldType = FieldValueOfKey(key);
  if (FindPattern(fieldType) != patterns_.end()) return;  // the first pattern of a field type stays
  CPatternMatcher matcher;
  const HRESULT hr = matcher.Compile(pattern);
  // A pattern that does not compile keeps its place: the scan ends there.
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 7, key, static_cast<int32_t>(matcher.ErrorCode()), matcher.ErrorOffset());
  const auto place = std::lower_bound(patterns_.begin(), patterns_.end(), fieldType,
                                      [](const auto& entry, uint32_t type) { return entry.first < type; });
  // Room first, so that a pattern kept is always scanned: the steps below cannot throw.
  if (scan_.capacity() <= patterns_.size()) scan_.reserve(2 * (patterns_.size() + 1));
  // Rows come in key order, so a pattern nearly always goes last and the scan only grows.
  const bool last = place == patterns_.end();
  patterns_.emplace(place, fieldType, std::move(matcher));
  if (last)
    AddScanStep(patterns_.size() - 1);
  else
    RebuildScan();
}

void CLanguageSheet::AddScanStep(size_t at) {
  const auto& [type, matcher] = patterns_[at];
  // Field type 0 (the rows from 10002 up) names no field: a match there must not end the scan.
  if (type == 0 || matcher.Pattern().empty()) return;
  scan_.push_back(ScanStep{matcher.Jit(), type, static_cast<uint32_t>(at)});
  if (!scan_.back().jit.code) scanJitted_ = false;
}

void CLanguageSheet::RebuildScan() {
  scan_.clear();
  scanJitted_ = true;
  for (size_t i = 0; i < patterns_.size(); ++i) AddScanStep(i);
}

std::vector<std::pair<uint32_t, CPatternMatcher>>::const_iterator CLanguageSheet::FindPattern(uint32_t fieldType) const {
  const auto place = std::lower_bound(patterns_.begin(), patterns_.end(), fieldType,
                                      [](const auto& entry, uint32_t type) { return entry.first < type; });
  return place != patterns_.end() && place->first == fieldType ? place : patterns_.end();
}

void CLanguageSheet::AddWordRow(uint32_t key, IFrameworkObject* list) {
  CComPtr<INumberCollection> numbers = QueryAs<INumberCollection>(list);
  if (!numbers) {
    KV_TRACE_WARNING(kTraceId, 8, key);
    return;
  }
  const uint32_t value = FieldValueOfKey(key);
  // A word of no field type never matches, but kept first it would hide the word's real type
  // here and in the other languages' index.
  if (value == 0) return;
  const uint32_t sheetHash = HashSheetName(Name());
  uint32_t count = 0;
  if (FAILED(numbers->GetCount(&count))) return;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t word = 0;
    if (FAILED(numbers->GetAt(i, &word)) || word == 0) continue;
    if (words_.Contains(word)) {
      KV_TRACE_WARNING(kTraceId, 9, word, key);
      continue;
    }
    if (sheetHash != 0 && Container()) Container()->RegisterLanguageWord(sheetHash, word, value);
    words_.Insert(word, value);
  }
}

// Inline: a label's match is a few calls deep already, and this one is on every label.
[[gnu::always_inline]] inline HRESULT CLanguageSheet::MatchLowered(std::u16string_view lower, uint32_t lowerHash,
                                                                   bool allowPatterns, uint32_t* fieldType,
                                                                   CPatternMatcher::MatchData* data) const {
  if (const uint32_t value = words_.Find(lowerHash); value != 0) {
    *fieldType = value;
    return S_OK;
  }
  if (!allowPatterns) return E_FAIL;
  // One look-up of the thread's match data for the whole scan, when the caller keeps none.
  if (!data) data = CPatternMatcher::ThreadFullMatchData();
  if (scanJitted_ && data) {
    // Every step has JIT code: each costs the JIT's call alone, as a loop of bare PCRE2 calls does.
    const auto* units = reinterpret_cast<const uint16_t*>(lower.data());  // never empty here
    for (const ScanStep& step : scan_) {
      const int rc = pcre2_jit_match_16(step.jit.code, units, lower.size(), 0, 0, data, nullptr);
      if (rc == CPatternMatcher::kNoMatchCode) continue;
      if (rc >= 0) {
        *fieldType = step.type;
        return S_FALSE;
      }
      KV_TRACE_ERROR(kTraceId, 11, step.type, static_cast<int32_t>(patterns_[step.at].second.ErrorCode()));
      break;
    }
    return E_FAIL;
  }
  for (const ScanStep& step : scan_) {
    const PatternResult match = step.jit.code && data ? CPatternMatcher::JitFullMatch(step.jit, lower, data)
                                                      : patterns_[step.at].second.FullMatch(lower, data);
    if (match == PatternResult::Match) {
      *fieldType = step.type;
      return S_FALSE;
    }
    if (match == PatternResult::Error) {
      // As an invalid pattern always did: the scan ends here.
      KV_TRACE_ERROR(kTraceId, 11, step.type, static_cast<int32_t>(patterns_[step.at].second.ErrorCode()));
      break;
    }
  }
  return E_FAIL;
}

HRESULT CLanguageSheet::MatchText(std::u16string_view text, bool allowPatterns, uint32_t* fieldType) const {
  if (!fieldType) return E_POINTER;
  *fieldType = 0;
  if (text.empty()) return E_INVALIDARG;
  // Labels are short: lower-cased on the stack, a long one on the heap.
  char16_t local[kLocalLabelUnits];
  std::unique_ptr<char16_t[]> heap;
  char16_t* units = local;
  if (text.size() > kLocalLabelUnits) {
    if (!RunGuardedVoid(kTraceId, 10, [&] { heap.reset(new char16_t[text.size()]); })) return E_OUTOFMEMORY;
    units = heap.get();
  }
  ToLowerWide(text, units);
  const std::u16string_view lower(units, text.size());
  return MatchLowered(lower, HashSheetName(lower), allowPatterns, fieldType, nullptr);
}

HRESULT CLanguageSheet::MatchText(const char16_t* text, bool allowPatterns, uint32_t* fieldType,
                                  CPatternMatcher::MatchData* data) const {
  if (!fieldType) return E_POINTER;
  *fieldType = 0;
  char16_t local[kLocalLabelUnits + kLowerBlockSlack];
  // The word hash is the sum the lowering makes on its way (HashSheetName of the lowered text).
  uint32_t hash = 0;
  const size_t length = ToLowerWideTerminatedInBlocks(text, local, kLocalLabelUnits, &hash);
  if (length == 0) return E_INVALIDARG;
  if (length <= kLocalLabelUnits)
    return MatchLowered(std::u16string_view(local, length), hash, allowPatterns, fieldType, data);
  return MatchText(std::u16string_view(text), allowPatterns, fieldType);
}

HRESULT CLanguageSheet::GetRow(uint32_t kind, IStringCollection** list) const {
  if (!list) return E_POINTER;
  *list = nullptr;
  if (kind == 0) return E_INVALIDARG;
  if (GetSheetType() != SHEET_TYPE_LANGUAGE) return E_FAIL;
  auto it = stringRows_.find(RowOfKind(kRowKinds, std::size(kRowKinds), kind));
  if (it == stringRows_.end()) return E_INVALIDARG;
  if (!it->second) return E_FAIL;
  *list = CComPtr<IStringCollection>(it->second).Detach();
  return S_OK;
}

HRESULT CLanguageSheet::GetSpecialRow(uint32_t kind, IStringCollection** list) const {
  if (!list) return E_POINTER;
  *list = nullptr;
  if (kind == 0) return E_INVALIDARG;
  if (GetSheetType() != SHEET_TYPE_LANGUAGE) return E_FAIL;
  return GetStringRow(RowOfKind(kSpecialRowKinds, std::size(kSpecialRowKinds), kind), list);
}

HRESULT CLanguageSheet::GetExtraRow(uint32_t kind, IStringCollection** list) const {
  if (!list) return E_POINTER;
  *list = nullptr;
  if (kind == 0) return E_INVALIDARG;
  if (GetSheetType() != SHEET_TYPE_LANGUAGE) return E_FAIL;
  return GetStringRow(RowOfKind(kExtraRowKinds, std::size(kExtraRowKinds), kind), list);
}

HRESULT CLanguageSheet::GetStringRow(uint32_t rowKey, IStringCollection** list) const {
  if (!list) return E_POINTER;
  *list = nullptr;
  if (!IsPatternRowKey(rowKey) && (rowKey < kFirstStringRow || rowKey > kLastStringRow)) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 12, [&]() -> HRESULT {
    auto it = stringRows_.find(rowKey);
    if (it == stringRows_.end() || !it->second) return E_INVALIDARG;
    *list = CComPtr<IStringCollection>(it->second).Detach();
    return S_OK;
  });
}

bool CLanguageSheet::ExpandPhoneTemplate(std::u16string_view token, std::u16string_view pattern, PhoneForm form,
                                         std::u16string& out) {
  if (token.empty() || pattern.empty()) return false;
  // The appended character lets a placeholder at the very end be found; it is dropped again.
  std::u16string text(pattern);
  const std::u16string name(token);
  if (form == PhoneForm::First) {
    text += u'-';
    ReplaceAll(text, u"pn-", name + u"-");
    ReplaceAll(text, u"pn2-", name + u"2-");
  } else {
    text += u')';
    ReplaceAll(text, u"pn)", name + u")");
  }
  text.pop_back();
  out = std::move(text);
  return true;
}

HRESULT CLanguageSheet::BuildPhonePatterns(IStringCollection* templates, CComPtr<CStringCollection>& expanded) {
  expanded.Reset();
  uint32_t count = 0;
  if (!templates || FAILED(templates->GetCount(&count)) || count == 0) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 13, [&]() -> HRESULT {
    std::vector<std::u16string> items;
    for (uint32_t i = 0; i + 1 < count; i += 2) {
      std::u16string first, second;
      if (!ReadItem(templates, i, first) || !ReadItem(templates, i + 1, second)) continue;
      items.push_back(first);
      items.push_back(second);
      for (const char16_t* token : kPhoneTokens) {
        std::u16string text;
        if (ExpandPhoneTemplate(token, first, PhoneForm::First, text)) items.push_back(text);
        if (ExpandPhoneTemplate(token, second, PhoneForm::Second, text)) items.push_back(text);
      }
    }
    return CreateStringCollection(items, expanded);
  });
}

bool CLanguageSheet::GetPattern(uint32_t fieldType, std::u16string* pattern) const {
  auto it = FindPattern(fieldType);
  if (it == patterns_.end()) return false;
  if (pattern) *pattern = it->second.Pattern();
  return true;
}

uint32_t CLanguageSheet::GetWordFieldType(std::u16string_view word) const {
  return words_.Find(HashSheetName(ToLowerWide(word)));
}
