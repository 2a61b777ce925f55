/*
 * Answers questions about numeric data types by scanning constant tables: a type's token, its
 * classes, whether an input kind may carry it, and what it becomes there. No state is kept between
 * calls. The permission check only says yes or no, while normalization changes the caller's number
 * through tables of its own, and neither calls the other. A new rule for one input kind may
 * therefore have to go into both.
 */
#include "engine/model/FieldDataType.h"

#include <algorithm>

#include "engine/model/ElementVocabulary.h"
#include "engine/model/FieldGroupType.h"

namespace {

// The rows are not sorted by number (104 follows 161), so a lookup has to scan them. Tokens
// repeat, as "fn" does for 14, 20 and 24, so a token alone does not tell the type. The groups
// agree with the ranges in FieldGroupType.cpp; a change belongs in both places.
constexpr FieldDataTypeRow kFieldDataTypes[] = {
    {1, u"", GROUP_TYPE_LOGIN_NAME},
    {2, u"", GROUP_TYPE_PASSWORD},
    {3, u"", GROUP_TYPE_UNKNOWN},
    {6, u"", GROUP_TYPE_UNKNOWN},
    {7, u"", GROUP_TYPE_UNKNOWN},
    {8, u"", GROUP_TYPE_UNKNOWN},
    {9, u"", GROUP_TYPE_UNKNOWN},
    {10, u"email", GROUP_TYPE_EMAIL_DOMAIN},
    {11, u"", GROUP_TYPE_EMAIL_DOMAIN},
    {12, u"", GROUP_TYPE_EMAIL_DOMAIN},
    {13, u"", GROUP_TYPE_NAME},
    {14, u"fn", GROUP_TYPE_NAME},
    {15, u"ln", GROUP_TYPE_NAME},
    {16, u"mn", GROUP_TYPE_NAME},
    {17, u"p", GROUP_TYPE_NAME},
    {18, u"s", GROUP_TYPE_NAME},
    {19, u"", GROUP_TYPE_NAME_PHONETIC},
    {20, u"fn", GROUP_TYPE_NAME_PHONETIC},
    {21, u"ln", GROUP_TYPE_NAME_PHONETIC},
    {22, u"mn", GROUP_TYPE_NAME_PHONETIC},
    {23, u"", GROUP_TYPE_NAME_ROMAN},
    {24, u"fn", GROUP_TYPE_NAME_ROMAN},
    {25, u"ln", GROUP_TYPE_NAME_ROMAN},
    {26, u"mn", GROUP_TYPE_NAME_ROMAN},
    {27, u"ssn", GROUP_TYPE_SSN},
    {28, u"", GROUP_TYPE_UNKNOWN},
    {29, u"", GROUP_TYPE_UNKNOWN},
    {30, u"", GROUP_TYPE_UNKNOWN},
    {36, u"zip", GROUP_TYPE_ZIP_CODE},
    {48, u"", GROUP_TYPE_BIRTH_DATE},
    {49, u"dd", GROUP_TYPE_BIRTH_DATE},
    {50, u"mmm", GROUP_TYPE_BIRTH_DATE},
    {51, u"yyyy", GROUP_TYPE_BIRTH_DATE},
    {52, u"", GROUP_TYPE_DATE},
    {53, u"dd", GROUP_TYPE_DATE},
    {54, u"mmm", GROUP_TYPE_DATE},
    {55, u"yyyy", GROUP_TYPE_DATE},
    {56, u"cc", GROUP_TYPE_ACCOUNT_NUMBER},
    {59, u"pncc", GROUP_TYPE_PHONE_NUMBER},
    {60, u"pnac", GROUP_TYPE_PHONE_NUMBER},
    {61, u"pne", GROUP_TYPE_UNKNOWN},
    {62, u"pn", GROUP_TYPE_PHONE_NUMBER},
    {63, u"pnw", GROUP_TYPE_PHONE_NUMBER_WORK},
    {64, u"pnwf", GROUP_TYPE_PHONE_NUMBER_WORK_FAX},
    {65, u"pnh", GROUP_TYPE_PHONE_NUMBER_HOME},
    {66, u"pnf", GROUP_TYPE_PHONE_NUMBER_FAX},
    {67, u"pnc", GROUP_TYPE_PHONE_NUMBER_CELL},
    {70, u"", GROUP_TYPE_GENDER},
    {71, u"", GROUP_TYPE_CREDIT_CARD},
    {74, u"", GROUP_TYPE_CREDIT_CARD_PAYMENT_METHOD},
    {75, u"cc", GROUP_TYPE_CREDIT_CARD},
    {76, u"", GROUP_TYPE_CREDIT_CARD_EXPIRATION_DATE},
    {77, u"mmm", GROUP_TYPE_CREDIT_CARD_EXPIRATION_DATE},
    {78, u"yyyy", GROUP_TYPE_CREDIT_CARD_EXPIRATION_DATE},
    {79, u"", GROUP_TYPE_CREDIT_CARD_EXPIRATION_DATE},
    {80, u"", GROUP_TYPE_CREDIT_CARD_START_DATE},
    {81, u"mmm", GROUP_TYPE_CREDIT_CARD_START_DATE},
    {82, u"yyyy", GROUP_TYPE_CREDIT_CARD_START_DATE},
    {83, u"", GROUP_TYPE_CREDIT_CARD_START_DATE},
    {88, u"", GROUP_TYPE_EMAIL_DOMAIN},
    {98, u"", GROUP_TYPE_UNKNOWN},
    {102, u"domain", GROUP_TYPE_UNKNOWN},
    {103, u"", GROUP_TYPE_UNKNOWN},
    {105, u"", GROUP_TYPE_UNKNOWN},
    {157, u"", GROUP_TYPE_UNKNOWN},
    {159, u"", GROUP_TYPE_UNKNOWN},
    {160, u"", GROUP_TYPE_UNKNOWN},
    {161, u"", GROUP_TYPE_UNKNOWN},
    {104, u"", GROUP_TYPE_UNKNOWN},
    {116, u"", GROUP_TYPE_UNKNOWN},
    {124, u"", GROUP_TYPE_UNKNOWN},
    {155, u"", GROUP_TYPE_GENDER},
    {156, u"", GROUP_TYPE_GENDER},
};

struct ClassRange {
  FieldDataTypeClass typeClass;
  DataTypeRange range;
};

// Classes overlap, so a type is tested against one class at a time: 62 is both PhoneNumber and
// Phone, 60 both PhonePart and Phone. 79 and 83 are in no date class, though they share the groups
// of 76 to 78 and 80 to 82.
constexpr ClassRange kClassRanges[] = {
    {FieldDataTypeClass::WholeDate, {48, 48}},    {FieldDataTypeClass::WholeDate, {52, 52}},
    {FieldDataTypeClass::WholeDate, {76, 76}},    {FieldDataTypeClass::WholeDate, {80, 80}},
    {FieldDataTypeClass::DatePart, {49, 51}},     {FieldDataTypeClass::DatePart, {53, 55}},
    {FieldDataTypeClass::DatePart, {77, 78}},     {FieldDataTypeClass::DatePart, {81, 82}},
    {FieldDataTypeClass::PhoneNumber, {62, 67}},  {FieldDataTypeClass::PhonePart, {59, 61}},
    {FieldDataTypeClass::Phone, {59, 67}},        {FieldDataTypeClass::AddressLike, {34, 47}},
    {FieldDataTypeClass::AddressLike, {89, 93}},  {FieldDataTypeClass::Action, {6, 8}},
    {FieldDataTypeClass::Action, {103, 103}},     {FieldDataTypeClass::Action, {105, 105}},
    {FieldDataTypeClass::Action, {157, 157}},     {FieldDataTypeClass::Action, {159, 161}},
    {FieldDataTypeClass::NamePart, {14, 18}},     {FieldDataTypeClass::NamePart, {20, 22}},
    {FieldDataTypeClass::NamePart, {24, 26}},
};

struct DatePartRewrite {
  uint32_t groupType;
  uint32_t from;
  uint32_t to;
};

// The two card groups have rows for 54 and 55 only: in an expiry group 54 becomes 77, but 53 stays
// 53.
constexpr DatePartRewrite kDatePartRewrites[] = {
    {GROUP_TYPE_BIRTH_DATE, 52, 48},
    {GROUP_TYPE_BIRTH_DATE, 53, 49},
    {GROUP_TYPE_BIRTH_DATE, 54, 50},
    {GROUP_TYPE_BIRTH_DATE, 55, 51},
    {GROUP_TYPE_CREDIT_CARD_EXPIRATION_DATE, 54, 77},
    {GROUP_TYPE_CREDIT_CARD_EXPIRATION_DATE, 55, 78},
    {GROUP_TYPE_CREDIT_CARD_START_DATE, 54, 81},
    {GROUP_TYPE_CREDIT_CARD_START_DATE, 55, 82},
};

// The input kinds that carry the action types.
constexpr uint32_t kButtonInputTypes[] = {4, 5, 6, 13};

// The only types a Select and a Radio input may carry.
constexpr DataTypeRange kSelectDataTypes[] = {
    {9, 9},   {17, 18}, {34, 38}, {48, 55}, {59, 60}, {68, 68},   {70, 70},   {74, 74},
    {76, 78}, {80, 82}, {87, 87}, {90, 93}, {96, 96}, {101, 101}, {102, 102},
};
constexpr DataTypeRange kRadioDataTypes[] = {{56, 56}, {70, 70}, {74, 74}, {155, 156}};

// Rewriting per input kind: the listed runs go to `to` (kKeep: unchanged), every other type is
// kept or cleared as the rule says.
constexpr uint32_t kKeep = 0xFFFFFFFF;

// A `to` of 0 clears the type. kKeep matters under a rule that clears the rest, where being listed
// is what saves a type.
struct DataTypeRewrite {
  DataTypeRange from;
  uint32_t to;
};

// This rule clears whatever is not listed, so a number added to the Action class needs a run here
// too, or buttons lose it.
constexpr DataTypeRewrite kButtonRewrites[] = {
    {{1, 1}, 6},           {{95, 95}, 157},       {{106, 106}, 159},     {{110, 110}, 160},
    {{111, 111}, 161},     {{6, 8}, kKeep},       {{103, 103}, kKeep},   {{105, 105}, kKeep},
    {{157, 157}, kKeep},   {{159, 161}, kKeep},
};
// The reverse of the button's rewriting for 6, which goes back to 1; the other action types are
// cleared. Types not listed stay as they are.
constexpr DataTypeRewrite kTextRewrites[] = {
    {{6, 6}, 1},     {{2, 2}, 3},     {{116, 116}, 3}, {{7, 8}, 0},
    {{103, 103}, 0}, {{105, 105}, 0}, {{157, 157}, 0}, {{159, 161}, 0},
};
// 74 is in the list of types a Select may carry, while 71 and 75 are not.
constexpr DataTypeRewrite kSelectRewrites[] = {{{71, 71}, 74}, {{75, 75}, 74}};
constexpr DataTypeRewrite kTextAreaRewrites[] = {{{28, 33}, kKeep}, {{89, 89}, kKeep}};
constexpr DataTypeRewrite kPasswordRewrites[] = {{{6, 8}, 2}, {{105, 105}, 2}, {{160, 161}, 2}};

constexpr uint32_t kTextInputTypes[] = {1};
constexpr uint32_t kSelectInputTypes[] = {12};
constexpr uint32_t kTextAreaInputTypes[] = {2};
constexpr uint32_t kPasswordInputTypes[] = {3};

// The spans only point at the constant arrays above, so those must keep static storage.
struct NormalizationRule {
  std::span<const uint32_t> inputTypes;
  std::span<const DataTypeRewrite> rewrites;
  bool clearOthers;
};

// No input kind stands under two rules, so the order of the rules does not matter. A kind under no
// rule keeps its type.
constexpr NormalizationRule kNormalizationRules[] = {
    {kButtonInputTypes, kButtonRewrites, true},
    {kTextInputTypes, kTextRewrites, false},
    {kSelectInputTypes, kSelectRewrites, false},
    {kTextAreaInputTypes, kTextAreaRewrites, true},
    {kPasswordInputTypes, kPasswordRewrites, false},
};

bool IsButtonInput(uint32_t inputType) {
  return std::find(std::begin(kButtonInputTypes), std::end(kButtonInputTypes), inputType) !=
         std::end(kButtonInputTypes);
}

}  // namespace

// An empty list contains nothing, which is why group rows without data types match no number.
bool InRanges(std::span<const DataTypeRange> ranges, uint32_t dataType) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const DataTypeRange& r) { return r.Contains(dataType); });
}

std::span<const FieldDataTypeRow> FieldDataTypeTable() { return kFieldDataTypes; }

std::u16string_view FieldDataTypeToken(uint32_t dataType) {
  for (const FieldDataTypeRow& row : kFieldDataTypes)
    if (row.dataType == dataType) return row.token;
  return {};
}

// Class and range must fit in the same row: 50 is a DatePart through the run 49 to 51, but no
// WholeDate, whose runs hold one number each.
bool IsDataTypeOfClass(FieldDataTypeClass typeClass, uint32_t dataType) {
  return std::any_of(std::begin(kClassRanges), std::end(kClassRanges), [&](const ClassRange& c) {
    return c.typeClass == typeClass && c.range.Contains(dataType);
  });
}

bool IsNameDataType(uint32_t dataType) { return IsDataTypeOfClass(FieldDataTypeClass::NamePart, dataType); }

// No result appears as a `from` in the table, so a second call with the same group changes nothing
// more.
uint32_t SpecializeDatePart(uint32_t groupType, uint32_t dataType) {
  for (const DatePartRewrite& rewrite : kDatePartRewrites)
    if (rewrite.groupType == groupType && rewrite.from == dataType) return rewrite.to;
  return dataType;
}

bool IsDataTypeAllowedForInput(uint32_t inputType, uint32_t dataType, bool allowAnyType) {
  if (allowAnyType) return true;
  // Comes before the checkbox test, so 124 is the one type a checkbox may carry while allowAnyType
  // is off.
  if (dataType == DATA_TYPE_NOT_A_FIELD) return true;
  if (inputType == 0 || dataType == 0 || inputType == static_cast<uint32_t>(InputType::Checkbox)) return false;
  // Decided before the defaults: without this step a Text input would be allowed 6, since
  // byDefault refuses only 9.
  if (IsDataTypeOfClass(FieldDataTypeClass::Action, dataType)) return IsButtonInput(inputType);
  // False only for 9 on an input that is neither Text nor Select. Select and Radio do not read it,
  // as their lists decide alone.
  const bool byDefault = dataType != DATA_TYPE_TEXT_OR_SELECT || inputType == static_cast<uint32_t>(InputType::Text) ||
                         inputType == static_cast<uint32_t>(InputType::Select);
  switch (static_cast<InputType>(inputType)) {
    case InputType::Select: return InRanges(kSelectDataTypes, dataType);
    case InputType::Radio: return InRanges(kRadioDataTypes, dataType);
    case InputType::TextArea:
      if (dataType == DATA_TYPE_CARD_PAYMENT_METHOD) return false;
      return byDefault;
    default: return byDefault;
  }
}

void NormalizeDataTypeForInput(uint32_t inputType, uint32_t& dataType) {
  // 104 and 124 are in no rewrite list, so without this return the rules that clear the rest would
  // set them to 0 on buttons and text areas.
  if (dataType == 0 || dataType == DATA_TYPE_NO_MATCH || dataType == DATA_TYPE_NOT_A_FIELD) return;
  for (const NormalizationRule& rule : kNormalizationRules) {
    if (std::find(rule.inputTypes.begin(), rule.inputTypes.end(), inputType) == rule.inputTypes.end()) continue;
    for (const DataTypeRewrite& rewrite : rule.rewrites) {
      if (!rewrite.from.Contains(dataType)) continue;
      if (rewrite.to != kKeep) dataType = rewrite.to;
      // The first run that fits ends the work, so a result is not rewritten again: 1 on a button
      // becomes 6 and stays 6.
      return;
    }
    // Reached when no run fitted: 10 on a button ends as 0, while on a Text input, whose rule does
    // not clear, it stays 10.
    if (rule.clearOthers) dataType = 0;
    return;
  }
}
