// The wording lists the fill side and the rules engine choose select options and page-script
// option patterns from: per language sheet and field data type, entries of ";"-separated
// alternatives (month names, gender words, payment methods, regions).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/win32/WinTypes.h"

struct IRulesDataStore;
struct IStringCollection;

// The word-list category of a data type: 17 gives 7, 18 8, 37 1, 38 2, 49 and 53 3, 50, 54, 77 and
// 81 4, 59 9, 70, 155 and 156 5, 74 6, 96 12; 0 for every other type.
uint32_t PatternCategoryForDataType(uint32_t dataType);

// The store's word list of that category for the language. E_INVALIDARG for a null language or a
// type without a category; E_FAIL without a store; else the store's answer.
HRESULT GetPatternForDataType(IRulesDataStore* store, const char16_t* language, uint32_t dataType,
                              IStringCollection** list);

// Not empty, and every unit one of the ten ASCII digits.
bool IsAllDigits(std::u16string_view text);
