// The kinds of sheet a rules file holds, with the directory names that select them.
#pragma once

#include <cstdint>
#include <string_view>

enum SheetType : uint32_t {
  SHEET_TYPE_NONE = 0,
  SHEET_TYPE_LANGUAGE = 1,
  SHEET_TYPE_DOMAINS = 2,
  SHEET_TYPE_PREFERENCES = 3,
  SHEET_TYPE_GLOBAL = 4,
  SHEET_TYPE_DATA = 5,
  SHEET_TYPE_RULES = 6,
  SHEET_TYPE_URL_BASED_DATA = 7,
};

constexpr std::u16string_view kDefaultLanguageSheetName = u"unitedstates";

// The directory name of a kind ("language" ... "urlbaseddata"); empty for a number outside 1..7.
std::u16string_view SheetTypeName(uint32_t type);

// The kind a directory name makes: a name that begins with a kind's name (compared without regard
// to case, in the order domains, preferences, data, rules, global, urlbaseddata) is of that kind,
// any other name is a language sheet.
SheetType SheetTypeForName(std::u16string_view name);
