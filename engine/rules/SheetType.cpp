/*
 * Translates between sheet kinds and directory names; SheetTypeForName compares against the texts
 * SheetTypeName returns, so the two directions stay in step.
 */
#include "engine/rules/SheetType.h"

#include "platform/win32/TextConvert.h"

std::u16string_view SheetTypeName(uint32_t type) {
  switch (type) {
    case SHEET_TYPE_LANGUAGE: return u"language";
    case SHEET_TYPE_DOMAINS: return u"domains";
    case SHEET_TYPE_PREFERENCES: return u"preferences";
    case SHEET_TYPE_GLOBAL: return u"global";
    case SHEET_TYPE_DATA: return u"data";
    case SHEET_TYPE_RULES: return u"rules";
    case SHEET_TYPE_URL_BASED_DATA: return u"urlbaseddata";
    default: return {};
  }
}

SheetType SheetTypeForName(std::u16string_view name) {
  static constexpr SheetType kOrder[] = {SHEET_TYPE_DOMAINS, SHEET_TYPE_PREFERENCES, SHEET_TYPE_DATA,
                                         SHEET_TYPE_RULES,   SHEET_TYPE_GLOBAL,      SHEET_TYPE_URL_BASED_DATA};
  const std::u16string lower = ToLowerWide(name);
  for (SheetType type : kOrder) {
    std::u16string_view kind = SheetTypeName(type);
    // "Rules2" begins with "rules" and is a rules sheet, while "rule" is too short to match.
    // "language" is missing from kOrder because the fallback below already covers it.
    if (lower.size() >= kind.size() && std::u16string_view(lower).substr(0, kind.size()) == kind) return type;
  }
  return SHEET_TYPE_LANGUAGE;
}
