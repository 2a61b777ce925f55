/*
 * Matches a split ZIP code using only the PATTERN_LIST_ZIP row of the group's language, then gives
 * DATA_TYPE_ZIP_CODE to the inputs of the matched run.
 */
#include "engine/model/ZipCodeGroupMatching.h"

#include "engine/model/FieldDataType.h"

HRESULT CZipCodeGroupMatching::MatchGroup(IElementCollection* group, uint8_t ignoreLabels, uint32_t* index) {
  if (!group || !index) return E_INVALIDARG;
  if (!ruleData_) return E_FAIL;
  std::u16string language;
  // The caller must set *index beforehand, as it is read here to find the language; an empty
  // language ends the match with E_FAIL.
  if (FAILED(GetGroupLanguage(group, *index, &language)) || language.empty()) return E_FAIL;
  CComPtr<IStringCollection> patterns;
  const HRESULT hr = ruleData_->GetLanguageRow(language.c_str(), PATTERN_LIST_ZIP, patterns.Put());
  if (FAILED(hr)) return hr;
  if (!patterns) return E_FAIL;
  return ApplyGroupPattern(group, patterns.Get(), ignoreLabels, index);
}

bool CZipCodeGroupMatching::AcceptsType(uint32_t dataType) { return dataType == DATA_TYPE_ZIP_CODE; }

HRESULT CZipCodeGroupMatching::AssignPatternParts(IElementCollection* group, uint32_t start,
                                                  const std::u16string& pattern) {
  return AssignUniformType(group, start, pattern, DATA_TYPE_ZIP_CODE);
}
