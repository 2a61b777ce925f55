/*
 * Sorts data types into group families through one constant table, whose rows pair a group with
 * its name and its runs of data types. The lookup by data type scans the runs and falls back to
 * Unknown. It then uses the lookup by group to find the name for its trace, so both answers come
 * from the same rows.
 */
#include "engine/model/FieldGroupType.h"

#include "framework/Trace.h"

namespace {

constexpr GUID kTraceId = MakeGuid("5E0B8C31-7A4F-4D26-9C1E-A83F62D4B907");

constexpr DataTypeRange kBirthDate[] = {{48, 51}};
constexpr DataTypeRange kDate[] = {{52, 55}};
constexpr DataTypeRange kName[] = {{13, 18}};
constexpr DataTypeRange kNamePhonetic[] = {{19, 22}};
constexpr DataTypeRange kNameRoman[] = {{23, 26}};
// 61 is left out and so falls to Unknown, while 63 to 67 each have a group of their own.
constexpr DataTypeRange kPhoneNumber[] = {{59, 60}, {62, 62}};
constexpr DataTypeRange kPhoneWork[] = {{63, 63}};
constexpr DataTypeRange kPhoneHome[] = {{65, 65}};
constexpr DataTypeRange kPhoneFax[] = {{66, 66}};
constexpr DataTypeRange kPhoneCell[] = {{67, 67}};
constexpr DataTypeRange kPhoneWorkFax[] = {{64, 64}};
constexpr DataTypeRange kCreditCard[] = {{71, 71}, {75, 75}};
constexpr DataTypeRange kCardExpiry[] = {{76, 79}};
constexpr DataTypeRange kCardStart[] = {{80, 83}};
constexpr DataTypeRange kCardPaymentMethod[] = {{74, 74}};
constexpr DataTypeRange kGender[] = {{70, 70}, {155, 156}};
constexpr DataTypeRange kSsn[] = {{27, 27}};
constexpr DataTypeRange kZipCode[] = {{36, 36}};
// 102 is not among these, so the select of an e-mail pair counts as Unknown here although the
// e-mail matcher accepts it.
constexpr DataTypeRange kEmailDomain[] = {{10, 12}, {88, 88}};
constexpr DataTypeRange kLoginName[] = {{1, 1}};
constexpr DataTypeRange kPassword[] = {{2, 2}};
constexpr DataTypeRange kAccountNumber[] = {{56, 56}};

// No number lies in two rows, so their order does not decide a result; if runs overlapped, the
// earlier row would win. The rows without runs, Unknown and 20, are never found by data type.
constexpr FieldGroupTypeRow kFieldGroupTypes[] = {
    {GROUP_TYPE_UNKNOWN, u"Unknown", {}},
    {GROUP_TYPE_BIRTH_DATE, u"BirthDate", kBirthDate},
    {GROUP_TYPE_DATE, u"Date", kDate},
    {GROUP_TYPE_NAME, u"Name", kName},
    {GROUP_TYPE_NAME_PHONETIC, u"NamePhonetic", kNamePhonetic},
    {GROUP_TYPE_NAME_ROMAN, u"NameRoman", kNameRoman},
    {GROUP_TYPE_PHONE_NUMBER, u"PhoneNumber", kPhoneNumber},
    {GROUP_TYPE_PHONE_NUMBER_WORK, u"PhoneNumberWork", kPhoneWork},
    {GROUP_TYPE_PHONE_NUMBER_HOME, u"PhoneNumberHome", kPhoneHome},
    {GROUP_TYPE_PHONE_NUMBER_FAX, u"PhoneNumberFax", kPhoneFax},
    {GROUP_TYPE_PHONE_NUMBER_CELL, u"PhoneNumberCell", kPhoneCell},
    {GROUP_TYPE_PHONE_NUMBER_WORK_FAX, u"PhoneNumberWorkFax", kPhoneWorkFax},
    {GROUP_TYPE_CREDIT_CARD, u"CreditCard", kCreditCard},
    {GROUP_TYPE_CREDIT_CARD_EXPIRATION_DATE, u"CreditCardExpirationDate", kCardExpiry},
    {GROUP_TYPE_CREDIT_CARD_START_DATE, u"CreditCardStartDate", kCardStart},
    {GROUP_TYPE_CREDIT_CARD_PAYMENT_METHOD, u"CreditCardPaymentMethod", kCardPaymentMethod},
    {GROUP_TYPE_GENDER, u"Gender", kGender},
    {GROUP_TYPE_SSN, u"SSN", kSsn},
    {GROUP_TYPE_ZIP_CODE, u"ZipCode", kZipCode},
    {GROUP_TYPE_EMAIL_DOMAIN, u"EmailDomain", kEmailDomain},
    {GROUP_TYPE_SPLIT_LABEL, u"", {}},
    {GROUP_TYPE_LOGIN_NAME, u"LoginName", kLoginName},
    {GROUP_TYPE_PASSWORD, u"Password", kPassword},
    {GROUP_TYPE_ACCOUNT_NUMBER, u"AccountNumber", kAccountNumber},
};

}  // namespace

std::span<const FieldGroupTypeRow> FieldGroupTypeTable() { return kFieldGroupTypes; }

std::u16string_view FieldGroupTypeName(uint32_t groupType) {
  for (const FieldGroupTypeRow& row : kFieldGroupTypes)
    if (row.groupType == groupType) return row.name;
  return {};
}

uint32_t GetFieldGroupTypeForDataType(uint32_t dataType) {
  uint32_t groupType = GROUP_TYPE_UNKNOWN;
  for (const FieldGroupTypeRow& row : kFieldGroupTypes) {
    if (InRanges(row.dataTypes, dataType)) {
      groupType = row.groupType;
      break;
    }
  }
  // Traced after the loop so that a type outside the rows is reported too: 61 gives 0 and
  // "Unknown", 60 gives 6 and "PhoneNumber".
  KV_TRACE_INFO(kTraceId, 1, dataType, groupType, std::u16string(FieldGroupTypeName(groupType)));
  return groupType;
}
