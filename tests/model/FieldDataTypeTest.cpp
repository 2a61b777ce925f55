/*
 * Checks how numeric field data types are fitted to input kinds, sorted into groups and classes,
 * and turned into tokens. The expectations are plain numbers, so renumbering a type or an input
 * kind shows up here. Normalising and the allowed check are tested apart and then in sequence, as
 * the second is meant to judge what the first leaves. The group table and the data type table are
 * also compared with each other, so a change to one usually needs the same change in the other.
 */
#include <gtest/gtest.h>

#include <set>

#include "engine/model/ElementVocabulary.h"
#include "engine/model/FieldDataType.h"
#include "engine/model/FieldGroupType.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/fixtures/TraceCapture.h"

namespace {

// 9 and 10 have no name here, but the loop over all input kinds up to kEventObject still covers
// them.
constexpr uint32_t kText = 1, kTextArea = 2, kPassword = 3, kSubmit = 4, kImage = 5, kButton = 6, kCheckbox = 7,
                   kRadio = 8, kHidden = 11, kSelect = 12, kEventObject = 13;

// A type that does not suit the input is either replaced by a related one or set to 0. Type 6
// shows how far this depends on the input: it becomes 1 on text, 2 on a password and stays 6 on a
// hidden field.
TEST(FieldDataTypeTest, NormalizesDataTypesForTheInputKind) {
  struct Case {
    uint32_t inputType, dataType, normalized;
  };
  // On the button kinds 1, 95, 106, 110 and 111 turn into the action types 6, 157, 159, 160 and
  // 161, while an ordinary type such as 10 becomes 0. On a select both 71 and 75 become 74.
  const Case cases[] = {
      {kText, 2, 3},     {kText, 116, 3},     {kText, 6, 1},       {kText, 7, 0},       {kText, 8, 0},
      {kText, 103, 0},   {kText, 161, 0},     {kText, 10, 10},     {kText, 75, 75},     {kPassword, 6, 2},
      {kPassword, 7, 2}, {kPassword, 8, 2},   {kPassword, 105, 2}, {kPassword, 160, 2}, {kPassword, 161, 2},
      {kPassword, 103, 103}, {kPassword, 1, 1}, {kSelect, 75, 74},  {kSelect, 71, 74},   {kSelect, 77, 77},
      {kSubmit, 1, 6},   {kImage, 95, 157},   {kButton, 106, 159}, {kEventObject, 110, 160}, {kSubmit, 111, 161},
      {kSubmit, 7, 7},   {kButton, 103, 103}, {kImage, 159, 159},  {kSubmit, 10, 0},    {kButton, 2, 0},
      {kTextArea, 28, 28}, {kTextArea, 33, 33}, {kTextArea, 89, 89}, {kTextArea, 34, 0}, {kTextArea, 1, 0},
      {kRadio, 1, 1},    {kHidden, 6, 6},     {kCheckbox, 2, 2},
      // Never changed, whatever the input.
      {kSubmit, 0, 0},   {kSubmit, 104, 104}, {kSubmit, 124, 124}, {kTextArea, 124, 124}, {kText, 104, 104},
  };
  for (const Case& c : cases) {
    // The function rewrites its argument in place, so it gets a copy and the row stays intact for
    // the failure message.
    uint32_t dataType = c.dataType;
    NormalizeDataTypeForInput(c.inputType, dataType);
    EXPECT_EQ(dataType, c.normalized) << "input " << c.inputType << " type " << c.dataType;
  }
}

// The check takes the type as given and does not normalise it. A select refuses 75 but accepts 74,
// which is what normalising makes of 75, so calling the two in the wrong order would lose the
// field.
TEST(FieldDataTypeTest, AllowsDataTypesByInputKind) {
  struct Case {
    uint32_t inputType, dataType;
    bool allowed;
  };
  // The rows for input 0 show that 124 is accepted and 1 refused even when the input kind is not
  // one of the named ones. For a select, 38 and 50 are in while 39 and 61 are out, so its types
  // are not one unbroken range.
  const Case cases[] = {
      {kCheckbox, 124, true}, {0, 124, true},        {kCheckbox, 1, false},   {0, 1, false},
      {kText, 0, false},      {kRadio, 27, false},   {kRadio, 56, true},      {kRadio, 70, true},
      {kRadio, 155, true},    {kRadio, 156, true},   {kRadio, 74, true},      {kSelect, 9, true},
      {kPassword, 9, false},  {kText, 9, true},      {kHidden, 9, false},     {kSubmit, 6, true},
      {kImage, 105, true},    {kEventObject, 161, true}, {kText, 6, false}, {kPassword, 7, false},
      {kSelect, 8, false},    {kTextArea, 74, false}, {kTextArea, 28, true}, {kText, 74, true},
      {kSelect, 75, false},   {kSelect, 74, true},   {kSelect, 102, true},    {kSelect, 17, true},
      {kSelect, 38, true},    {kSelect, 39, false},  {kSelect, 50, true},     {kSelect, 1, false},
      {kSelect, 61, false},   {kPassword, 2, true},  {kSubmit, 10, true},     {kText, 3, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsDataTypeAllowedForInput(c.inputType, c.dataType), c.allowed)
        << "input " << c.inputType << " type " << c.dataType;
  // The field mapping's allow-any-type switch; off unless given.
  EXPECT_TRUE(IsDataTypeAllowedForInput(kCheckbox, 1, true));
  // The same pair with and without the switch: only the third argument lets 27 through on a radio
  // button.
  EXPECT_TRUE(IsDataTypeAllowedForInput(kRadio, 27, true));
  EXPECT_FALSE(IsDataTypeAllowedForInput(kRadio, 27));
}

TEST(FieldDataTypeTest, AnActionTypeOnlySurvivesOnAButton) {
  // What field mapping does with every type it finds: normalise, then test.
  for (uint32_t inputType = 0; inputType <= kEventObject; ++inputType) {
    // The same nine types as the Action class further down; a new action type belongs in both
    // lists.
    for (uint32_t dataType : {6u, 7u, 8u, 103u, 105u, 157u, 159u, 160u, 161u}) {
      uint32_t normalized = dataType;
      NormalizeDataTypeForInput(inputType, normalized);
      const bool button = inputType == kSubmit || inputType == kImage || inputType == kButton || inputType == kEventObject;
      // Either step may stop the type. On a password 6 turns into 2 and so no longer equals the
      // original, whereas 103 passes normalising unchanged and has to be refused by the allowed
      // check.
      if (IsDataTypeAllowedForInput(inputType, normalized) && normalized == dataType) {
        // Works in one direction only: a button that refuses an action type does not fail this
        // test.
        EXPECT_TRUE(button) << "input " << inputType << " type " << dataType;
      }
    }
  }
}

TEST(FieldGroupTypeTest, GroupTypesAndNamesAreTheTable) {
  struct Row {
    uint32_t groupType;
    std::u16string_view name;
    std::vector<uint32_t> dataTypes;
  };
  // Position matters, because row i is compared with table entry i. Group 20 has an entry but an
  // empty name and no data types, and it keeps the later numbers in step.
  const Row rows[] = {
      {0, u"Unknown", {}},
      {1, u"BirthDate", {48, 49, 50, 51}},
      {2, u"Date", {52, 53, 54, 55}},
      {3, u"Name", {13, 14, 15, 16, 17, 18}},
      {4, u"NamePhonetic", {19, 20, 21, 22}},
      {5, u"NameRoman", {23, 24, 25, 26}},
      {6, u"PhoneNumber", {59, 60, 62}},
      {7, u"PhoneNumberWork", {63}},
      {8, u"PhoneNumberHome", {65}},
      {9, u"PhoneNumberFax", {66}},
      {10, u"PhoneNumberCell", {67}},
      {11, u"PhoneNumberWorkFax", {64}},
      {12, u"CreditCard", {71, 75}},
      {13, u"CreditCardExpirationDate", {76, 77, 78, 79}},
      {14, u"CreditCardStartDate", {80, 81, 82, 83}},
      {15, u"CreditCardPaymentMethod", {74}},
      {16, u"Gender", {70, 155, 156}},
      {17, u"SSN", {27}},
      {18, u"ZipCode", {36}},
      {19, u"EmailDomain", {10, 11, 12, 88}},
      {20, u"", {}},
      {21, u"LoginName", {1}},
      {22, u"Password", {2}},
      {23, u"AccountNumber", {56}},
  };
  // Stops the test on a size mismatch, since the loop below indexes both tables with the same i.
  ASSERT_EQ(FieldGroupTypeTable().size(), std::size(rows));
  std::set<uint32_t> grouped;
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(FieldGroupTypeTable()[i].groupType, rows[i].groupType);
    EXPECT_EQ(FieldGroupTypeName(rows[i].groupType), rows[i].name) << rows[i].groupType;
    for (uint32_t dataType : rows[i].dataTypes) {
      EXPECT_EQ(GetFieldGroupTypeForDataType(dataType), rows[i].groupType) << "type " << dataType;
      // Remembers which types have a group, so that the sweep below can demand group 0 for the
      // rest.
      grouped.insert(dataType);
    }
  }
  // Everything else, 57, 58, 61, 68, 69, 72, 73 and 84 upward included, is Unknown.
  for (uint32_t dataType = 0; dataType < 400; ++dataType)
    if (!grouped.count(dataType)) {
      EXPECT_EQ(GetFieldGroupTypeForDataType(dataType), 0u) << "type " << dataType;
    }
  // The largest 32-bit value must fall back to Unknown as well, without being used as an index
  // past the table.
  EXPECT_EQ(GetFieldGroupTypeForDataType(0xFFFFFFFF), 0u);
  // 24 is the first number past the table. Its name is empty, unlike group 0, which is named
  // Unknown.
  EXPECT_EQ(FieldGroupTypeName(24), u"");
}

TEST(FieldGroupTypeTest, TracesTheGroupOfADataType) {
  CTraceCapture trace(TRACE_LEVEL_INFORMATION);
  EXPECT_EQ(GetFieldGroupTypeForDataType(59), 6u);
  // One lookup writes exactly one record. The assertion also guards the index on the next line.
  ASSERT_EQ(trace.Records().size(), 1u);
  // Kept as a copy, so the checks on it do not depend on the record list, which grows with the
  // second lookup.
  const TraceRecord record = trace.Records()[0];
  EXPECT_EQ(record.level, TRACE_LEVEL_INFORMATION);
  // The arguments are, in order, the data type, its group and the group's name; their count is
  // asserted before they are read.
  ASSERT_EQ(record.args.size(), 3u);
  EXPECT_EQ(record.U32(0), 59u);
  EXPECT_EQ(record.U32(1), 6u);
  EXPECT_EQ(record.WideText(2), u"PhoneNumber");
  EXPECT_EQ(GetFieldGroupTypeForDataType(61), 0u);  // the extension belongs to no group
  // A lookup that finds no group is traced too, so the newest record is the one for 61.
  EXPECT_EQ(trace.Records().back().WideText(2), u"Unknown");
}

TEST(FieldDataTypeTest, TokensAndGroupsOfTheDataTypes) {
  struct Token {
    uint32_t dataType;
    std::u16string_view token;
  };
  // Tokens are not unique: fn stands for 14, 20 and 24, and cc for both 56 and 75. A token
  // therefore cannot be turned back into one data type. Type 61 has a token although it belongs to
  // no group.
  const Token tokens[] = {
      {10, u"email"}, {14, u"fn"},   {15, u"ln"},   {16, u"mn"},   {17, u"p"},     {18, u"s"},    {20, u"fn"},
      {21, u"ln"},    {22, u"mn"},   {24, u"fn"},   {25, u"ln"},   {26, u"mn"},    {27, u"ssn"},  {36, u"zip"},
      {49, u"dd"},    {50, u"mmm"},  {51, u"yyyy"}, {53, u"dd"},   {54, u"mmm"},   {55, u"yyyy"}, {56, u"cc"},
      {59, u"pncc"},  {60, u"pnac"}, {61, u"pne"},  {62, u"pn"},   {63, u"pnw"},   {64, u"pnwf"}, {65, u"pnh"},
      {66, u"pnf"},   {67, u"pnc"},  {75, u"cc"},   {77, u"mmm"},  {78, u"yyyy"},  {81, u"mmm"},  {82, u"yyyy"},
      {102, u"domain"},
  };
  for (const Token& t : tokens) EXPECT_EQ(FieldDataTypeToken(t.dataType), t.token) << "type " << t.dataType;
  // Having a group does not imply having a token: 1, 2, 13, 48, 70, 71 and 76 are all grouped, yet
  // their token is empty.
  for (uint32_t untokened : {1u, 2u, 13u, 48u, 70u, 71u, 76u, 124u, 200u}) EXPECT_EQ(FieldDataTypeToken(untokened), u"");

  // The two tables agree: every data type row names the group the group table gives it.
  std::set<uint32_t> seen;
  for (const FieldDataTypeRow& row : FieldDataTypeTable()) {
    // insert reports false in second when the value was already there, so a data type listed twice
    // fails here.
    EXPECT_TRUE(seen.insert(row.dataType).second) << "type " << row.dataType << " twice";
    EXPECT_EQ(GetFieldGroupTypeForDataType(row.dataType), row.groupType) << "type " << row.dataType;
  }
}

TEST(FieldDataTypeTest, ClassesOfDataTypes) {
  struct Row {
    FieldDataTypeClass typeClass;
    std::vector<uint32_t> dataTypes;
  };
  // Classes may overlap: Phone is PhoneNumber and PhonePart together, so 59 is in two of them. 79
  // and 83 sit in the card date groups but are neither WholeDate nor DatePart.
  const Row rows[] = {
      {FieldDataTypeClass::WholeDate, {48, 52, 76, 80}},
      {FieldDataTypeClass::DatePart, {49, 50, 51, 53, 54, 55, 77, 78, 81, 82}},
      {FieldDataTypeClass::PhoneNumber, {62, 63, 64, 65, 66, 67}},
      {FieldDataTypeClass::PhonePart, {59, 60, 61}},
      {FieldDataTypeClass::Phone, {59, 60, 61, 62, 63, 64, 65, 66, 67}},
      {FieldDataTypeClass::AddressLike, {34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 89, 90, 91, 92, 93}},
      {FieldDataTypeClass::Action, {6, 7, 8, 103, 105, 157, 159, 160, 161}},
      // Not 13, 19 or 23: the whole names.
      {FieldDataTypeClass::NamePart, {14, 15, 16, 17, 18, 20, 21, 22, 24, 25, 26}},
  };
  for (const Row& row : rows) {
    const std::set<uint32_t> members(row.dataTypes.begin(), row.dataTypes.end());
    // Runs over every type below 200 and not just the members, so a type wrongly added to a class
    // fails too. The highest member is 161; a type of 200 or more would need a higher limit.
    for (uint32_t dataType = 0; dataType < 200; ++dataType) {
      EXPECT_EQ(IsDataTypeOfClass(row.typeClass, dataType), members.count(dataType) == 1)
          << "class " << static_cast<int>(row.typeClass) << " type " << dataType;
      // IsNameDataType has to give the same answer as the NamePart class for each type in the
      // range.
      if (row.typeClass == FieldDataTypeClass::NamePart) {
        EXPECT_EQ(IsNameDataType(dataType), members.count(dataType) == 1) << "type " << dataType;
      }
    }
  }
}

// Turns a general date type into the matching one of a specific date once its group is known.
TEST(FieldDataTypeTest, DatePartsSpecialiseByTheirDate) {
  struct Case {
    uint32_t groupType, dataType, specialised;
  };
  // Birth dates shift by 4 down, so 54 becomes 50. Expiration parts shift by 23 up, 54 to 77, and
  // start parts by 27 up, 54 to 81. A type outside 52 to 55, such as 10, stays as it is even in a
  // birth date group.
  const Case cases[] = {
      {GROUP_TYPE_BIRTH_DATE, 52, 48}, {GROUP_TYPE_BIRTH_DATE, 53, 49}, {GROUP_TYPE_BIRTH_DATE, 54, 50},
      {GROUP_TYPE_BIRTH_DATE, 55, 51}, {GROUP_TYPE_CREDIT_CARD_EXPIRATION_DATE, 54, 77},
      {GROUP_TYPE_CREDIT_CARD_EXPIRATION_DATE, 55, 78}, {GROUP_TYPE_CREDIT_CARD_START_DATE, 54, 81},
      {GROUP_TYPE_CREDIT_CARD_START_DATE, 55, 82},
      // A card date has no day and no whole-date rewrite; other groups change nothing.
      {GROUP_TYPE_CREDIT_CARD_EXPIRATION_DATE, 53, 53}, {GROUP_TYPE_CREDIT_CARD_START_DATE, 52, 52},
      {GROUP_TYPE_DATE, 54, 54}, {GROUP_TYPE_BIRTH_DATE, 10, 10},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SpecializeDatePart(c.groupType, c.dataType), c.specialised) << c.groupType << "/" << c.dataType;
}

}  // namespace
