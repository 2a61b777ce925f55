#include "engine/model/FillPatterns.h"

#include <algorithm>

#include "engine/rules/RulesDataStore.h"
#include "engine/rules/StringCollection.h"

uint32_t PatternCategoryForDataType(uint32_t dataType) {
  switch (dataType) {
    case 17: return 7;
    case 18: return 8;
    case 37: return 1;
    case 38: return 2;
    case 49:
    case 53: return 3;
    case 50:
    case 54:
    case 77:
    case 81: return 4;
    case 59: return 9;
    case 70:
    case 155:
    case 156: return 5;
    case 74: return 6;
    case 96: return 12;
    default: return 0;
  }
}

HRESULT GetPatternForDataType(IRulesDataStore* store, const char16_t* language, uint32_t dataType,
                              IStringCollection** list) {
  if (!list) return E_POINTER;
  *list = nullptr;
  if (!language) return E_INVALIDARG;
  if (!store) return E_FAIL;
  const uint32_t category = PatternCategoryForDataType(dataType);
  if (category == 0) return E_INVALIDARG;
  return store->GetLanguageSpecialRow(language, category, list);
}

bool IsAllDigits(std::u16string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}
