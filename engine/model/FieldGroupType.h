// Field group types: the families of field data types whose inputs may form one multi-input value
// (a date over three selects, a phone number over four boxes ...), with the names the engine traces.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/model/FieldDataType.h"

enum FieldGroupType : uint32_t {
  GROUP_TYPE_UNKNOWN = 0,
  GROUP_TYPE_BIRTH_DATE = 1,
  GROUP_TYPE_DATE = 2,
  GROUP_TYPE_NAME = 3,
  GROUP_TYPE_NAME_PHONETIC = 4,
  GROUP_TYPE_NAME_ROMAN = 5,
  GROUP_TYPE_PHONE_NUMBER = 6,
  GROUP_TYPE_PHONE_NUMBER_WORK = 7,
  GROUP_TYPE_PHONE_NUMBER_HOME = 8,
  GROUP_TYPE_PHONE_NUMBER_FAX = 9,
  GROUP_TYPE_PHONE_NUMBER_CELL = 10,
  GROUP_TYPE_PHONE_NUMBER_WORK_FAX = 11,
  GROUP_TYPE_CREDIT_CARD = 12,
  GROUP_TYPE_CREDIT_CARD_EXPIRATION_DATE = 13,
  GROUP_TYPE_CREDIT_CARD_START_DATE = 14,
  GROUP_TYPE_CREDIT_CARD_PAYMENT_METHOD = 15,
  GROUP_TYPE_GENDER = 16,
  GROUP_TYPE_SSN = 17,
  GROUP_TYPE_ZIP_CODE = 18,
  GROUP_TYPE_EMAIL_DOMAIN = 19,
  GROUP_TYPE_SPLIT_LABEL = 20,  // spans found by one split label; no name
  GROUP_TYPE_LOGIN_NAME = 21,
  GROUP_TYPE_PASSWORD = 22,
  GROUP_TYPE_ACCOUNT_NUMBER = 23,
};

struct FieldGroupTypeRow {
  FieldGroupType groupType;
  std::u16string_view name;  // empty for a group without a name
  std::span<const DataTypeRange> dataTypes;
};

// One row per group type, in group-type order; every data type outside the rows is Unknown.
std::span<const FieldGroupTypeRow> FieldGroupTypeTable();

// The group's traced name; empty for 20 and for numbers outside the table.
std::u16string_view FieldGroupTypeName(uint32_t groupType);

// The group a data type falls into (Unknown for most); traces the data type, the group type and
// the group's name at information level.
uint32_t GetFieldGroupTypeForDataType(uint32_t dataType);
