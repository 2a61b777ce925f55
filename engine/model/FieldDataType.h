// Field data types: the number that says what an input asks for. The numbers come from the rules
// data (language sheets map texts to them, rule records assign them); those named here have a
// meaning in the engine's own code, every other number is carried as the rules give it. Also the
// rules that say which data type an input kind may carry and how a data type is rewritten for one.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

enum FieldDataType : uint32_t {
  DATA_TYPE_NONE = 0,
  DATA_TYPE_USER_NAME = 1,      // on a button it becomes the login action
  DATA_TYPE_PASSWORD = 2,
  DATA_TYPE_PASSWORD_LIKE = 3,  // what a visible Text input typed as a password becomes
  DATA_TYPE_LOGIN_ACTION = 6,
  DATA_TYPE_TEXT_OR_SELECT = 9,  // only Text and Select inputs may carry it
  DATA_TYPE_EMAIL = 10,
  DATA_TYPE_NAME = 13,
  DATA_TYPE_FIRST_NAME = 14,
  DATA_TYPE_LAST_NAME = 15,
  DATA_TYPE_MIDDLE_NAME = 16,
  DATA_TYPE_NAME_PREFIX = 17,
  DATA_TYPE_NAME_SUFFIX = 18,
  DATA_TYPE_SSN = 27,
  DATA_TYPE_ADDRESS_LINE_1 = 28,
  DATA_TYPE_ADDRESS_LINE_2 = 29,
  DATA_TYPE_ADDRESS_LINE_3 = 30,
  DATA_TYPE_ZIP_CODE = 36,
  DATA_TYPE_BIRTH_DATE = 48,
  DATA_TYPE_BIRTH_DAY = 49,
  DATA_TYPE_BIRTH_MONTH = 50,
  DATA_TYPE_BIRTH_YEAR = 51,
  DATA_TYPE_DATE = 52,
  DATA_TYPE_DATE_DAY = 53,
  DATA_TYPE_DATE_MONTH = 54,
  DATA_TYPE_DATE_YEAR = 55,
  DATA_TYPE_ACCOUNT_NUMBER = 56,
  DATA_TYPE_PHONE_COUNTRY_CODE = 59,
  DATA_TYPE_PHONE_AREA_CODE = 60,
  DATA_TYPE_PHONE_EXTENSION = 61,
  DATA_TYPE_PHONE_NUMBER = 62,
  DATA_TYPE_PHONE_WORK = 63,
  DATA_TYPE_PHONE_WORK_FAX = 64,
  DATA_TYPE_PHONE_HOME = 65,
  DATA_TYPE_PHONE_FAX = 66,
  DATA_TYPE_PHONE_CELL = 67,
  DATA_TYPE_GENDER = 70,
  DATA_TYPE_CARD = 71,
  DATA_TYPE_CARD_PAYMENT_METHOD = 74,
  DATA_TYPE_CARD_NUMBER = 75,
  DATA_TYPE_CARD_EXPIRY = 76,
  DATA_TYPE_CARD_EXPIRY_MONTH = 77,
  DATA_TYPE_CARD_EXPIRY_YEAR = 78,
  DATA_TYPE_CARD_FORM_TWIN = 79,  // twin of 98 inside card forms
  DATA_TYPE_CARD_START = 80,
  DATA_TYPE_CARD_START_MONTH = 81,
  DATA_TYPE_CARD_START_YEAR = 82,
  DATA_TYPE_CARD_START_OTHER = 83,
  DATA_TYPE_EMAIL_DOMAIN_KIND = 88,
  DATA_TYPE_OTHER_FORM_TWIN = 98,  // twin of 79 outside card forms
  DATA_TYPE_EMAIL_DOMAIN = 102,
  DATA_TYPE_NO_MATCH = 104,  // label matching reads it as no type
  DATA_TYPE_CONFIRM_PASSWORD = 116,
  DATA_TYPE_NOT_A_FIELD = 124,  // any input may carry it; ends the label search
  DATA_TYPE_GENDER_FIRST = 155,
  DATA_TYPE_GENDER_SECOND = 156,
};

// An inclusive run of data types.
struct DataTypeRange {
  uint32_t first;
  uint32_t last;
  constexpr bool Contains(uint32_t dataType) const { return dataType >= first && dataType <= last; }
};
bool InRanges(std::span<const DataTypeRange> ranges, uint32_t dataType);

// The data types with a meaning of their own, one row each, in the order of the data-type table:
// the pattern token of the group matchers (empty for none) and the group the type falls into.
// The phone-number block types 125 to 152 and their tokens belong to the phone-number matcher.
struct FieldDataTypeRow {
  uint32_t dataType;
  std::u16string_view token;
  uint32_t groupType;  // FieldGroupType
};
std::span<const FieldDataTypeRow> FieldDataTypeTable();
// The pattern token of a data type ("fn", "pnac", "yyyy" ...); empty when it has none here.
std::u16string_view FieldDataTypeToken(uint32_t dataType);

// Classes of data types that several stages test.
enum class FieldDataTypeClass {
  WholeDate,
  DatePart,
  PhoneNumber,
  PhonePart,
  Phone,
  AddressLike,
  Action,  // only buttons carry these
  NamePart,  // the parts of a person's name, not the wholes
};
bool IsDataTypeOfClass(FieldDataTypeClass typeClass, uint32_t dataType);
// The name parts: first, last and middle names of the three name families, title and suffix.
bool IsNameDataType(uint32_t dataType);

// A generic date part whose labels show the date it belongs to, rewritten for that date's group
// (birth date, card expiry, card start date); other types and groups come back unchanged.
uint32_t SpecializeDatePart(uint32_t groupType, uint32_t dataType);

// Whether an input of `inputType` (InputType) may carry the data type. `allowAnyType` is the field
// mapping's switch of that name (off unless the preferences turn it on).
bool IsDataTypeAllowedForInput(uint32_t inputType, uint32_t dataType, bool allowAnyType = false);

// Rewrites the data type for the input kind, or clears it to 0; 0, 104 and 124 never change.
void NormalizeDataTypeForInput(uint32_t inputType, uint32_t& dataType);
