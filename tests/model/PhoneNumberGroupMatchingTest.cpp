// Phone numbers split over code, number and extension boxes, and the value operations that fit a
// stored number to a page's pattern.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/model/FieldGroupType.h"
#include "engine/model/PhoneNumberGroupMatching.h"
#include "tests/model/FakeRulesDataStore.h"
#include "tests/model/GroupRunFixtures.h"

namespace {

// Gives each test its own matcher, loaded with fake rule data and a limit of 48, the widest gap in
// pixels that still joins two boxes to a run.
class PhoneNumberGroupMatchingTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(phone.SetRuleData(CreateFrameworkObject<CFakeRulesDataStore>(), 48), S_OK); }

  // The case tables fill this struct by position, so the order of the fields matters. The index is
  // that of the last box in the run and stays 0 when no run is formed.
  struct Run {
    HRESULT result;
    uint32_t index;
    std::u16string pattern;
    std::vector<uint32_t> types;
  };
  // The vector is copied but its pointers are shared, so the types and spans set by the match are
  // also visible on the caller's inputs.
  Run Match(std::vector<CComPtr<CInputElementImpl>> inputs, uint32_t groupType,
            const std::vector<std::u16string>& patterns) {
    // The group type has to be set before matching, because it decides which kind the generic pn
    // blocks turn into.
    phone.SetGroupType(groupType);
    Run run{};
    run.result = phone.ApplyGroupPattern(GroupOf(inputs), StringList(patterns), 1, &run.index);
    run.pattern = phone.MatchedPattern();
    run.types = TypesOf(inputs);
    return run;
  }

  CPhoneNumberGroupMatching phone;
};

// Codes and extension (59 to 61) and whole numbers (62 to 67) adjoin without overlapping, and the
// data types are exactly the two together. Trying each type below 100 covers the neighbours 58 and
// 68 as well.
TEST_F(PhoneNumberGroupMatchingTest, PhoneTypes) {
  for (uint32_t t = 0; t < 100; ++t) {
    EXPECT_EQ(IsPhoneNumberType(t), t >= 62 && t <= 67) << t;
    EXPECT_EQ(IsPhonePartType(t), t >= 59 && t <= 61) << t;
    EXPECT_EQ(CPhoneNumberGroupMatching::IsPhoneDataType(t), t >= 59 && t <= 67) << t;
  }
}

TEST_F(PhoneNumberGroupMatchingTest, UntypedBoxesOfAKindsRunBecomeThatKindsBlocks) {
  // Entries come in pairs: the pattern to apply, then the layout that selects it, with x for an
  // untyped box. Types 59, 60, 0, 0 read as pncc-pnac-x-x, which equals entry 1, so entry 0 is
  // applied.
  const std::vector<std::u16string> patterns = {u"pncc-pnac-pn-pn2", u"pncc-pnac-x-x"};
  struct Case {
    uint32_t groupType;
    std::u16string pattern;
    std::vector<uint32_t> types;
  };
  // The codes keep their tokens while pn and pn2 take on the kind: for a work number pn becomes
  // pnw, type 63, and pn2 becomes pnw2, type 130.
  const Case cases[] = {
      {GROUP_TYPE_PHONE_NUMBER_WORK, u"pncc-pnac-pnw-pnw2", {59, 60, 63, 130}},
      {GROUP_TYPE_PHONE_NUMBER_HOME, u"pncc-pnac-pnh-pnh2", {59, 60, 65, 140}},
      {GROUP_TYPE_PHONE_NUMBER_FAX, u"pncc-pnac-pnf-pnf2", {59, 60, 66, 145}},
      {GROUP_TYPE_PHONE_NUMBER_WORK_FAX, u"pncc-pnac-pnwf-pnwf2", {59, 60, 64, 135}},
      {GROUP_TYPE_PHONE_NUMBER_CELL, u"pncc-pnac-pnc-pnc2", {59, 60, 67, 150}},
      {GROUP_TYPE_PHONE_NUMBER, u"pncc-pnac-pn-pn2", {59, 60, 62, 125}},
  };
  for (const Case& c : cases) {
    std::vector<CComPtr<CInputElementImpl>> inputs = Row({59, 60, 0, 0});
    const Run run = Match(inputs, c.groupType, patterns);
    EXPECT_EQ(run.result, S_OK) << c.groupType;
    EXPECT_EQ(run.index, 3u) << c.groupType;
    EXPECT_EQ(run.pattern, c.pattern) << c.groupType;
    EXPECT_EQ(run.types, c.types) << c.groupType;
    // The span is 4 because the run covers boxes 0 to 3. Both getters return their value directly
    // and accept a null out-pointer.
    EXPECT_EQ(inputs[0]->GetSpanCount(nullptr), 4u);
    EXPECT_EQ(inputs[0]->GetSpanGroupType(nullptr), c.groupType);
  }
}

TEST_F(PhoneNumberGroupMatchingTest, CodesKeepTheirPlaceInTheRun) {
  struct Case {
    const char* what;
    std::vector<Box> boxes;
    std::vector<std::u16string> patterns;
    Run expected;
  };
  // Two pairs, one for three boxes and one for two, so the pattern chosen shows how long the run
  // was.
  const std::vector<std::u16string> blocks = {u"pnac-pn-pn2", u"x-x-x", u"pn-pn2", u"x-x"};
  // In the first case the area code stops the run after two boxes: their layout x-x selects
  // pn-pn2, the index is 1 and the third box keeps type 60. Where only one box remains, the result
  // is E_INVALIDARG. The gap runs from the end of one box to the start of the next: from 100 to
  // 208 are 108 pixels, 60 of box and 48 of gap.
  const Case cases[] = {
      {"an area code third after an untyped first ends the run", {{0, 100}, {0, 170}, {60, 240}}, blocks,
       {S_OK, 1, u"pn-pn2", {62, 125, 60}}},
      {"an area code right after an untyped first joins", {{0, 100}, {60, 170}}, {u"pn-pnac", u"x-pnac"},
       {S_OK, 1, u"pn-pnac", {62, 60}}},
      {"a country code after anything but one ends the run", {{60, 100}, {59, 170}}, {u"pnac-pncc", u"pnac-pncc"},
       {E_INVALIDARG, 0, u"", {60, 59}}},
      {"the extension closes the run with itself", {{60, 100}, {61, 170}, {0, 240}},
       {u"a-b-c", u"x-x-x-x", u"pnac-pne", u"pnac-pne"}, {S_OK, 1, u"pnac-pne", {60, 61, 0}}},
      // The fourth country code goes in untyped and leaves the previous type at 59, so the area
      // code after it still follows a country code.
      {"repeated country codes: x, and later untyped", {{59, 100}, {59, 170}, {59, 240}, {59, 310}, {60, 380}},
       {u"a-b-c-d-e", u"pncc-x-x-x-pnac"}, {S_OK, 4, u"a-b-c-d-e", {59, 59, 59, 59, 60}}},
      {"a country code labelled far away is untyped", {{59, 100}, {59, 170, 5}, {60, 240}},
       {u"a-b-c", u"pncc-x-pnac"}, {S_OK, 2, u"a-b-c", {59, 59, 60}}},
      {"a box 48 pixels on joins", {{62, 100}, {0, 208}}, {u"pn-pn2", u"pn-x"}, {S_OK, 1, u"pn-pn2", {62, 125}}},
      {"a box 49 pixels on ends the run", {{62, 100}, {0, 209}}, {u"pn-pn2", u"pn-x"},
       {E_INVALIDARG, 0, u"", {62, 0}}},
      // 32-bit edges subtracted would wrap to a small gap.
      {"a box at the far end of 32 bits ends the run", {{62, INT32_MIN + 10}, {0, INT32_MAX - 100}},
       {u"pn-pn2", u"pn-x"}, {E_INVALIDARG, 0, u"", {62, 0}}},
      {"a type of no phone ends the run", {{62, 100}, {30, 170}}, {u"pn-pn2", u"pn-x"},
       {E_INVALIDARG, 0, u"", {62, 30}}},
      {"a chosen na-na pattern is refused", {{0, 100}, {0, 170}}, {u"Na-NA-pn", u"x-x"}, {E_FAIL, 1, u"", {0, 0}}},
  };
  for (const Case& c : cases) {
    const Run run = Match(Boxes(c.boxes), GROUP_TYPE_PHONE_NUMBER, c.patterns);
    EXPECT_EQ(run.result, c.expected.result) << c.what;
    EXPECT_EQ(run.index, c.expected.index) << c.what;
    // One matcher runs all the cases, so an empty pattern after a failure also shows that the
    // previous match was cleared.
    EXPECT_EQ(run.pattern, c.expected.pattern) << c.what;
    // Boxes beyond the end of the run are compared too and must keep the type they came with.
    EXPECT_EQ(run.types, c.expected.types) << c.what;
  }
}

TEST_F(PhoneNumberGroupMatchingTest, AGroupOfOneIsNoRun) {
  uint32_t index = 0;
  // The layout pnac would fit this single box, yet a group of one is refused before that can
  // count.
  EXPECT_EQ(phone.ApplyGroupPattern(GroupOf(Row({60})), StringList({u"pnac-pn", u"pnac"}), 1, &index), E_FAIL);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(phone.ApplyGroupPattern(GroupOf(Row({60, 0})), StringList({}), 1, &index), E_FAIL) << "no entry 0";
  // A missing group is a bad argument, whereas a group too small or a list without entries is
  // E_FAIL.
  EXPECT_EQ(phone.ApplyGroupPattern(nullptr, StringList({u"pn"}), 1, &index), E_INVALIDARG);
}

TEST_F(PhoneNumberGroupMatchingTest, PiecesTypeByTheirExactToken) {
  std::vector<CComPtr<CInputElementImpl>> inputs = Row({0, 0, 0, 60, 0});
  // Pieces go to the boxes in turn. PN is not the lower-case token, so box 0 stays untyped; the
  // empty piece between the two hyphens uses up no box, so pnh4 goes to box 2; pncc replaces the
  // 60 already in box 3; zip is unknown and leaves box 4 alone.
  EXPECT_EQ(phone.AssignPatternParts(GroupOf(inputs), 0, u"PN-pnwf3--pnh4-pncc-zip"), S_OK);
  // The numbers of a kind's later blocks follow each other: pnwf2 is 135, so pnwf3 is 136, and
  // pnh2 is 140, so pnh4 is 142.
  EXPECT_EQ(TypesOf(inputs), (std::vector<uint32_t>{0, 136, 142, 59, 0}));
  EXPECT_EQ(phone.AssignPatternParts(GroupOf(Row({0})), 0, u"pn"), E_FAIL);
  // With five inputs the last valid start is 4.
  EXPECT_EQ(phone.AssignPatternParts(GroupOf(inputs), 5, u"pn"), E_FAIL);
}

TEST_F(PhoneNumberGroupMatchingTest, PatternsNormaliseToGenericBlocks) {
  // The letters of the kind go and the block digit stays, so pnwf2 becomes pn2. Codes and the
  // extension are left as they are, PNCC keeps its capitals, and empty pieces vanish together with
  // their hyphens.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"pncc-pnac-pnwf-pnwf2-pne", u"pncc-pnac-pn-pn2-pne"},
      {u"pnw-pnh3-pnf4-pnc2", u"pn-pn3-pn4-pn2"},
      {u"PNCC--pnac-", u"PNCC-pnac"},
      {u"", u""},
  };
  for (const auto& [pattern, expected] : cases) {
    // The preset text shows that the result is replaced, even when the pattern is empty.
    std::u16string result = u"old";
    EXPECT_EQ(CPhoneNumberGroupMatching::NormalizePhonePattern(pattern.c_str(), &result), S_OK);
    EXPECT_EQ(result, expected) << std::string(pattern.begin(), pattern.end());
  }
  std::u16string result;
  EXPECT_EQ(CPhoneNumberGroupMatching::NormalizePhonePattern(nullptr, &result), E_INVALIDARG);
}

TEST_F(PhoneNumberGroupMatchingTest, DigitsAreKeptAlone) {
  std::u16string digits;
  EXPECT_EQ(CPhoneNumberGroupMatching::ExtractDigits(u"(1) 2-3", &digits), S_OK);
  EXPECT_EQ(digits, u"123");
  EXPECT_EQ(CPhoneNumberGroupMatching::ExtractDigits(u"+x", &digits), S_OK);
  // A text without digits is no error; it clears the "123" left by the call before.
  EXPECT_EQ(digits, u"");
  EXPECT_EQ(CPhoneNumberGroupMatching::ExtractDigits(nullptr, &digits), E_INVALIDARG);
}

TEST_F(PhoneNumberGroupMatchingTest, AValueLosesWhatTheTargetPatternLacks) {
  struct Case {
    const char* what;
    std::u16string target, source, value, expected;
  };
  // The source pattern names the components of the value. In the first case pnac is 1, pn is 23
  // and pn2 is 4; the target has no pn2, so its hyphen goes and 23 and 4 merge to 1-234. In the
  // last case pn2 joins 1 and 2 to 12, and pne finds no component left to remove.
  const Case cases[] = {
      {"a block the target lacks joins the previous one", u"pnac-pn", u"pnac-pn-pn2", u"1-23-4", u"1-234"},
      // Taking the value whole again after its first component would type 12-12-345.
      {"the last block the target lacks is dropped, never doubled", u"pnac", u"pnac-pn", u"12-345", u"12"},
      {"the same layout stays", u"pnac-pn-pn2", u"pnac-pn-pn2", u"1-23-4", u"1-23-4"},
      {"a code the target lacks goes", u"pn", u"pnac-pn", u"12-345", u"345"},
      {"at the start the value stays whole", u"x", u"pn", u"123", u"123"},
      {"a code past the last component", u"pn", u"pn-pn2-pne", u"1-2", u"12"},
  };
  for (const Case& c : cases) {
    // The value is rewritten in place, so each case works on a copy.
    std::u16string value = c.value;
    EXPECT_EQ(CPhoneNumberGroupMatching::AdaptValueToPattern(c.target.c_str(), c.source.c_str(), &value), S_OK)
        << c.what;
    EXPECT_EQ(value, c.expected) << c.what;
  }
  // An empty value or source pattern is refused just like a null target, since there is nothing to
  // adapt or to split by.
  std::u16string empty;
  EXPECT_EQ(CPhoneNumberGroupMatching::AdaptValueToPattern(u"pn", u"pn", &empty), E_INVALIDARG);
  std::u16string value = u"1";
  EXPECT_EQ(CPhoneNumberGroupMatching::AdaptValueToPattern(u"pn", u"", &value), E_INVALIDARG);
  EXPECT_EQ(CPhoneNumberGroupMatching::AdaptValueToPattern(nullptr, u"pn", &value), E_INVALIDARG);
}

}  // namespace
