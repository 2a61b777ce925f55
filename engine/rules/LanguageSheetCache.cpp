/*
 * Answers the labels that the inline MatchText cannot match on the first kept sheet.
 * MatchTextFetching gets the language's sheet from SheetOf, which searches the kept ones before it
 * asks the store, and matches on it; a store of another class is passed the whole question. Reset
 * has to name a store first, or each label ends in E_FAIL.
 */
#include "engine/rules/LanguageSheetCache.h"

#include "framework/CatchConvention.h"

namespace {
constexpr GUID kTraceId = MakeGuid("8C3D5E21-6A4F-4B7E-9D10-3F2A7C94B6E5");
}  // namespace

void CLanguageSheetCache::Reset(IRulesDataStore* store) {
  sheets_.clear();
  store_ = store;
  // Null for a null store or one of another class; otherwise a plain pointer that stays valid
  // because store_ holds the reference.
  rules_ = dynamic_cast<CRulesDataStore*>(store);
}

const CLanguageSheet* CLanguageSheetCache::SheetOf(const std::u16string& languageName, HRESULT* result) {
  for (const Entry& entry : sheets_)
    if (SameName(entry.name, languageName)) return entry.sheet.Get();
  CComPtr<CLanguageSheet> sheet;
  *result = rules_->GetLanguageSheet(languageName.c_str(), sheet);
  if (FAILED(*result)) return nullptr;
  // A name without a sheet is asked again next time, as the store would: only sheets are kept.
  const bool kept = RunGuardedVoid(kTraceId, 1, [&] { sheets_.push_back(Entry{languageName, sheet}); });
  if (!kept) *result = E_OUTOFMEMORY;
  // Without match data of its own the sheet takes the thread's.
  if (kept && !matchData_) matchData_ = CPatternMatcher::NewFullMatchData();
  return kept ? sheets_.back().sheet.Get() : nullptr;
}

HRESULT CLanguageSheetCache::MatchTextFetching(const std::u16string& languageName, const char16_t* text,
                                               bool allowPatterns, uint32_t* fieldType) {
  if (!rules_) {
    if (!store_) {
      if (!fieldType) return E_POINTER;
      *fieldType = 0;
      return E_FAIL;
    }
    return store_->MatchLanguageText(languageName.c_str(), text, allowPatterns ? 1 : 0, fieldType);
  }
  if (!fieldType) return E_POINTER;
  *fieldType = 0;
  // Checked before SheetOf, so an empty label does not fetch a sheet.
  if (!text || !*text) return E_INVALIDARG;
  HRESULT hr = S_OK;
  const CLanguageSheet* sheet = SheetOf(languageName, &hr);
  if (!sheet) return hr;
  return sheet->MatchText(text, allowPatterns, fieldType, matchData_.get());
}
