// Dates split over day, month and year selects or boxes: selects told apart by their options,
// runs typed from their signature or the language's date patterns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/model/DateGroupMatching.h"
#include "engine/model/FieldGroupType.h"
#include "tests/model/FakeRulesDataStore.h"
#include "tests/model/GroupRunFixtures.h"

namespace {

constexpr uint32_t kSelect = static_cast<uint32_t>(InputType::Select);
// Rows are stored by this name plus a list id. A test that swaps a row must use the same name, or
// its row would stand beside the one from SetUp instead of replacing it.
constexpr const char16_t* kLanguage = u"unitedstates";

const std::vector<std::u16string> kMonthNames = {u"january", u"february", u"march",     u"april",
                                                 u"may",     u"june",     u"july",      u"august",
                                                 u"september", u"october", u"november", u"december"};

// Both ends are included and nothing is padded: Numbers(1, 31) gives 31 options from "1" to "31".
// A first above last gives an empty list.
std::vector<std::u16string> Numbers(int first, int last) {
  std::vector<std::u16string> options;
  for (int n = first; n <= last; ++n) {
    const std::string text = std::to_string(n);
    // Widening the text unit by unit is enough because std::to_string yields nothing but ASCII for
    // an integer.
    options.emplace_back(text.begin(), text.end());
  }
  return options;
}

// Prompts go in front, where a page puts them. The place matters: counting stops at the second
// miss, so two leading prompts end it before one real option is seen.
std::vector<std::u16string> With(std::vector<std::u16string> options, std::vector<std::u16string> prompts) {
  options.insert(options.begin(), prompts.begin(), prompts.end());
  return options;
}

// Each test gets a fresh store and matcher. The store is handed over before its rows are filled,
// and one test swaps a row later still, so the matcher has to look rows up when it matches, not
// when SetRuleData runs.
class DateGroupMatchingTest : public testing::Test {
 protected:
  void SetUp() override {
    store = CreateFrameworkObject<CFakeRulesDataStore>();
    ASSERT_EQ(date.SetRuleData(store, 48), S_OK);
    // The three branches cover 1 to 9 with an optional leading zero, 10 to 29, and 30 and 31. An
    // option must match whole, so "32" fits none of them although it begins with a 3.
    store->rows[{kLanguage, PATTERN_LIST_DAYS}] = {u"0?[1-9]|[12][0-9]|3[01]"};
    store->rows[{kLanguage, PATTERN_LIST_MONTHS}] = {u"january|february|march|april|may|june|july|august|"
                                                     u"september|october|november|december"};
    store->rows[{kLanguage, PATTERN_LIST_YEARS}] = {u"(19|20)[0-9][0-9]"};
    // Date patterns come in pairs: the pattern to apply, then the run signature that selects it,
    // in which an x stands for a box without a usable part. The second pair reads a month followed
    // by an x as mmm-yyyy.
    store->rows[{kLanguage, PATTERN_LIST_DATES}] = {u"dd-mmm-yyyy", u"x-x-x", u"mmm-yyyy", u"mmm-x"};
  }

  // A select is 60 wide, so one placed at 170 starts 10 units right of the default one, which ends
  // at 160.
  static CComPtr<CInputElementImpl> SelectOf(const std::vector<std::u16string>& options, LONG left = 100) {
    CComPtr<CInputElementImpl> select = MakeInput(Rect(left, 100, left + 60, 124), 0, kSelect);
    select->SetOptions(StringList(options));
    return select;
  }

  CComPtr<CFakeRulesDataStore> store;
  CDateGroupMatching date;
};

// The date types form four blocks, 48 to 51, 52 to 55, 76 to 78 and 80 to 82, each opening with
// its whole date. Sweeping 0 to 99 also checks the neighbours: 79 and 83, for example, are no
// dates and belong to group 0.
TEST_F(DateGroupMatchingTest, DateTypesAndTheirGroups) {
  for (uint32_t t = 0; t < 100; ++t) {
    const bool whole = t == 48 || t == 52 || t == 76 || t == 80;
    const bool part = (t >= 49 && t <= 51) || (t >= 53 && t <= 55) || t == 77 || t == 78 || t == 81 || t == 82;
    EXPECT_EQ(IsFullDateType(t), whole) << t;
    EXPECT_EQ(IsDatePartType(t), part) << t;
    EXPECT_EQ(CDateGroupMatching::IsDateDataType(t), whole || part) << t;
    const uint32_t group = t >= 48 && t <= 51   ? 1
                           : t >= 52 && t <= 55 ? 2
                           : t >= 76 && t <= 78 ? 13
                           : t >= 80 && t <= 82 ? 14
                                                : 0;
    EXPECT_EQ(CDateGroupMatching::DateGroupTypeForDataType(t), group) << t;
  }
  // The card groups 12 to 15 reach further than the two, 13 and 14, that a date type can lead to.
  for (uint32_t g = 0; g < 25; ++g) EXPECT_EQ(CDateGroupMatching::IsCardGroupType(g), g >= 12 && g <= 15) << g;
}

TEST_F(DateGroupMatchingTest, OptionsCountWholeTrimmedAndStopAtTheSecondMiss) {
  struct Case {
    const char* what;
    std::u16string expression;
    std::vector<std::u16string> options;
    uint32_t matched, missed;
  };
  // Worked through for "a", "1", "b", "2", "3" against one digit: miss, match, miss, stop, which
  // gives 1 and 2 although two more options would match. An expression that does not compile
  // reports 100 misses, far more than the single miss a list may have.
  const Case cases[] = {
      {"trimmed options match whole", u"[0-9]+", {u" 1 ", u"22\t", u"x"}, 2, 1},
      {"a part of an option is no match", u"[0-9]", {u"12", u"3"}, 1, 1},
      {"empty options count as neither", u"[0-9]", {u"", u"  ", u"4"}, 1, 0},
      {"counting stops at the second miss", u"[0-9]", {u"a", u"1", u"b", u"2", u"3"}, 1, 2},
      {"case-sensitive", u"may", {u"May", u"may"}, 1, 1},
      {"an expression that does not compile", u"(unclosed", {u"1", u"2"}, 0, 100},
      {"no options", u"[0-9]", {}, 0, 0},
  };
  for (const Case& c : cases) {
    // Starting at 7 shows that both counts are set afresh even when nothing is counted, as with no
    // options.
    uint32_t matched = 7, missed = 7;
    date.CountRegexMatches(c.expression, StringList(c.options), &matched, &missed);
    EXPECT_EQ(matched, c.matched) << c.what;
    EXPECT_EQ(missed, c.missed) << c.what;
  }
}

TEST_F(DateGroupMatchingTest, OptionListTestsTakeTheFirstExpressionThatFits) {
  // The first expression does not compile. The second misses "Day" for its capital and then "1",
  // so it is given up too. The third misses just "Day" and matches the 31 numbers.
  const auto days = StringList({u"(unclosed", u"[a-z]+", u"0?[1-9]|[12][0-9]|3[01]"});
  EXPECT_TRUE(date.IsDayOptionList(days, StringList(With(Numbers(1, 31), {u"Day"}))));
  EXPECT_FALSE(date.IsDayOptionList(days, StringList(With(Numbers(1, 31), {u"Day", u"--"})))) << "two prompts";
  // All 27 options match without a miss, so it is the number of matches that refuses this list.
  EXPECT_FALSE(date.IsDayOptionList(days, StringList(Numbers(1, 27)))) << "too few days";
  EXPECT_TRUE(date.IsMonthOptionList(StringList({u"[a-z]+"}), StringList(With(kMonthNames, {u"Month"}))));
  EXPECT_FALSE(date.IsMonthOptionList(StringList({u"[a-z]+"}), StringList({u"a", u"b"}))) << "not 12";
  EXPECT_TRUE(date.IsYearOptionList(StringList({u"[0-9]{4}"}), StringList({u"2024", u"2025"})));
  EXPECT_FALSE(date.IsYearOptionList(StringList({u"[0-9]{4}"}), StringList({u"2024"})));
  // Without expressions, whether the list is null or empty, the answer is no even for options that
  // look like years.
  EXPECT_FALSE(date.IsYearOptionList(nullptr, StringList({u"2024", u"2025"})));
  EXPECT_FALSE(date.IsYearOptionList(StringList({}), StringList({u"2024", u"2025"})));
}

TEST_F(DateGroupMatchingTest, ASelectIsTypedByItsOptionsElseByTheirNumber) {
  struct Case {
    const char* what;
    std::vector<std::u16string> options;
    uint32_t groupType, dataType;
    HRESULT result;
    uint32_t typed;
  };
  // Single letters fit no day, month or year expression, so their number, 12, is left to decide.
  const std::vector<std::u16string> unmatched12 = {u"a", u"b", u"c", u"d", u"e", u"f",
                                                   u"g", u"h", u"i", u"j", u"k", u"l"};
  std::vector<std::u16string> unmatched32;
  // Gives "ox", "oxx" and so on: 32 distinct options no expression takes. 32 is the size of a list
  // of 31 days and one prompt.
  for (int i = 0; i < 32; ++i) unmatched32.push_back(u"o" + std::u16string(size_t(i + 1), u'x'));
  const std::vector<std::u16string> years = Numbers(2020, 2029);
  // The group chooses among the types of one part: a month list becomes 50, 54, 77 or 81 for
  // groups 1, 2, 13 and 14. If no expression fits, 12 options still make a month and 32 a day;
  // other counts leave the type alone, yet the call succeeds.
  const Case cases[] = {
      {"card expiry month: 12 names and a prompt", With(kMonthNames, {u"Month"}), 13, 0, S_OK, 77},
      {"card start month", kMonthNames, 14, 0, S_OK, 81},
      {"birth month", kMonthNames, 1, 0, S_OK, 50},
      {"month of a date", kMonthNames, 2, 0, S_OK, 54},
      {"card expiry year of 10 years", years, 13, 0, S_OK, 78},
      {"card start year", years, 14, 0, S_OK, 82},
      {"birth year", years, 1, 0, S_OK, 51},
      {"31 days and a prompt in a date", With(Numbers(1, 31), {u"Day"}), 2, 0, S_OK, 53},
      {"31 days and a prompt in a birth date", With(Numbers(1, 31), {u"Day"}), 1, 0, S_OK, 49},
      // Both prompts come first: every list stops at the second miss, and 33 is no count of a part.
      {"31 days and two prompts are no day list", With(Numbers(1, 31), {u"Day", u"--"}), 1, 0, S_OK, 0},
      {"32 options no expression takes: a day whatever the group", unmatched32, 1, 0, S_OK, 53},
      {"12 unmatched options in a birth date", unmatched12, 1, 0, S_OK, 50},
      {"12 unmatched options in a card expiry", unmatched12, 13, 0, S_OK, 77},
      {"12 unmatched options elsewhere", unmatched12, 12, 0, S_OK, 54},
      {"any other count keeps the type", {u"a", u"b", u"c"}, 1, 48, S_OK, 48},
      {"a whole date is settled", kMonthNames, 1, 48, S_OK, 50},
      {"a type that is no date", kMonthNames, 1, 30, E_INVALIDARG, 30},
      {"a date part is refused", kMonthNames, 1, 50, E_INVALIDARG, 50},
      {"no options", {}, 1, 0, E_FAIL, 0},
  };
  for (const Case& c : cases) {
    CComPtr<CInputElementImpl> select = SelectOf(c.options);
    // The type the select comes in with decides whether it may be matched at all: 0 and 48 are
    // open to change, while 30 and 50 are refused and stay as they were.
    select->SetFieldType(c.dataType);
    EXPECT_EQ(date.MatchDateParts(select, c.groupType), c.result) << c.what;
    EXPECT_EQ(select->GetFieldType(nullptr), c.typed) << c.what;
    // Success marks the select with step 11 even when no type was found, as for the list with two
    // prompts.
    if (c.result == S_OK) {
      EXPECT_EQ(select->GetMatchStep(nullptr), 11u) << c.what;
    }
  }
  EXPECT_EQ(date.MatchDateParts(nullptr, 1), E_INVALIDARG);
  CComPtr<CInputElementImpl> box = MakeInput(Rect(0, 0, 60, 20));
  EXPECT_EQ(date.MatchDateParts(box, 1), E_INVALIDARG) << "only selects";
  // This matcher never got SetRuleData, so a valid select fails with E_FAIL, not with the
  // E_INVALIDARG of a wrong argument.
  CDateGroupMatching withoutRules;
  EXPECT_EQ(withoutRules.MatchDateParts(SelectOf(kMonthNames), 1), E_FAIL);
}

TEST_F(DateGroupMatchingTest, AMalformedExpressionAnswersNoForItsWholeList) {
  store->rows[{kLanguage, PATTERN_LIST_MONTHS}] = {u"(january"};
  CComPtr<CInputElementImpl> select = SelectOf({u"january", u"february"});
  EXPECT_EQ(date.MatchDateParts(select, 1), S_OK);
  EXPECT_EQ(select->GetFieldType(nullptr), 0u) << "2 options: no year, no month list, no count";
}

TEST_F(DateGroupMatchingTest, ACardExpiryOfTwoSelectsIsItsOwnPattern) {
  std::vector<CComPtr<CInputElementImpl>> inputs = {SelectOf(With(kMonthNames, {u"Month"}), 100),
                                                    SelectOf(Numbers(2025, 2034), 170)};
  date.SetGroupType(GROUP_TYPE_CREDIT_CARD_EXPIRATION_DATE);
  uint32_t index = 0;
  // The list passed in holds nothing but a three-part pattern, so mmm-yyyy cannot come from it.
  // The index ends on the last input of the run, not past it, hence 1 for two selects.
  EXPECT_EQ(date.ApplyGroupPattern(GroupOf(inputs), StringList({u"dd-mmm-yyyy", u"x-x-x"}), 1, &index), S_OK);
  EXPECT_EQ(date.MatchedPattern(), u"mmm-yyyy");
  EXPECT_EQ(TypesOf(inputs), (std::vector<uint32_t>{77, 78}));
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(inputs[0]->GetSpanCount(nullptr), 2u);
  EXPECT_EQ(inputs[0]->GetSpanGroupType(nullptr), 13u);
}

TEST_F(DateGroupMatchingTest, RunsEndAtPartsTakenTwiceAndAtWholeDates) {
  struct Case {
    const char* what;
    uint32_t groupType;
    std::vector<Box> boxes;
    std::vector<std::u16string> patterns;
    HRESULT result;
    // How far the index moves from the first input: 2 for a run of three boxes, 0 for a lone one.
    // On success the span count of the first input is one more.
    uint32_t advance;
    std::u16string pattern;
    std::vector<uint32_t> typed;
  };
  // Pattern and signature alternate. A month followed by an x finds "mmm-x" and so gets "mmm-mmm",
  // which types the second box as a month as well.
  const std::vector<std::u16string> dates = {u"dd-mmm-yyyy", u"x-x-x", u"mmm-mmm", u"mmm-x"};
  const Case cases[] = {
      {"three untyped boxes of a birth date", 1, {{0, 100}, {0, 170}, {0, 240}}, dates, S_OK, 2, u"dd-mmm-yyyy",
       {49, 50, 51}},
      {"a lone month", 2, {{54, 100}}, dates, S_OK, 0, u"mmm", {54}},
      {"a whole date 76 after a month part ends the run", 2, {{54, 100}, {76, 170}}, dates, S_OK, 0, u"mmm",
       {54, 76}},
      {"a whole date 52 after a day part does not", 2, {{53, 100}, {52, 170}}, {u"dd-x", u"dd-x"}, S_OK, 1,
       u"dd-x", {53, 52}},
      {"two months close together: the second is an x", 2, {{54, 100}, {54, 170}}, dates, S_OK, 1, u"mmm-mmm",
       {54, 54}},
      {"two months far apart: the second ends the run", 2, {{54, 100}, {54, 300}}, dates, S_OK, 0, u"mmm",
       {54, 54}},
      // 32-bit edges subtracted would wrap and make the far month a repeat.
      {"a month at the far end of 32 bits ends the run", 2, {{54, INT32_MIN + 10}, {54, INT32_MAX - 100}}, dates,
       S_OK, 0, u"mmm", {54, 54}},
      {"a type of no date ends the run", 2, {{53, 100}, {30, 170}}, dates, S_OK, 0, u"dd", {53, 30}},
      {"entry 0 limits the run", 1, {{0, 100}, {0, 170}, {0, 240}}, {u"dd-mmm", u"x-x"}, S_OK, 1, u"dd-mmm",
       {49, 50, 0}},
      {"no pattern for the signature", 1, {{0, 100}, {0, 170}}, {u"dd-mmm-yyyy", u"x-x-x"}, E_FAIL, 1, u"", {0, 0}},
  };
  // One matcher serves the cases in turn, so the empty pattern of the last one also shows that a
  // failed run clears what the run before it matched. That failure still moves the index to the
  // end of the run.
  for (const Case& c : cases) {
    std::vector<CComPtr<CInputElementImpl>> inputs = Boxes(c.boxes);
    date.SetGroupType(c.groupType);
    uint32_t index = 0;
    EXPECT_EQ(date.ApplyGroupPattern(GroupOf(inputs), StringList(c.patterns), 1, &index), c.result) << c.what;
    EXPECT_EQ(index, c.advance) << c.what;
    EXPECT_EQ(date.MatchedPattern(), c.pattern) << c.what;
    EXPECT_EQ(TypesOf(inputs), c.typed) << c.what;
    if (c.result == S_OK) {
      EXPECT_EQ(inputs[0]->GetSpanCount(nullptr), c.advance + 1) << c.what;
    }
  }
}

// Both boxes come in as days with the same name and step. The repeated day counts as an x, so
// "dd-x" selects "dd-mmm" and the second box turns from 53 into 54.
TEST_F(DateGroupMatchingTest, OneLabelOverSeveralBoxesSaysNothingOfEach) {
  std::vector<CComPtr<CInputElementImpl>> inputs = Row({53, 53});
  for (auto& input : inputs) {
    input->SetName(u"Date of travel");
    input->SetMatchStep(4);
  }
  date.SetGroupType(GROUP_TYPE_DATE);
  uint32_t index = 0;
  EXPECT_EQ(date.ApplyGroupPattern(GroupOf(inputs), StringList({u"dd-mmm", u"dd-x"}), 1, &index), S_OK);
  EXPECT_EQ(date.MatchedPattern(), u"dd-mmm") << "the second box went in as an x";
  EXPECT_EQ(TypesOf(inputs), (std::vector<uint32_t>{53, 54}));
}

TEST_F(DateGroupMatchingTest, PiecesTypeForTheRunsGroupAndGiveTheLanguage) {
  std::vector<CComPtr<CInputElementImpl>> inputs = Row({0, 0, 0, 0});
  inputs[0]->SetValue(u"english");
  date.SetGroupType(GROUP_TYPE_BIRTH_DATE);
  // Pieces are read in any case and the empty one between the two hyphens uses up no box, so mmm
  // still lands on the second. The x leaves the fourth box untyped but, as checked below, with the
  // language of the first.
  EXPECT_EQ(date.AssignPatternParts(GroupOf(inputs), 0, u"DD--mmm-yyyy-x"), S_OK);
  EXPECT_EQ(TypesOf(inputs), (std::vector<uint32_t>{49, 50, 51, 0}));
  BSTR language = nullptr;
  inputs[3]->GetValue(&language);
  EXPECT_EQ(Taken(language), u"english");
  // Without a group type of its own the run takes that of its first typed input.
  std::vector<CComPtr<CInputElementImpl>> card = Row({77, 0});
  date.SetGroupType(0);
  // 77 belongs to group 13, so yyyy becomes 78, the year of that group, and not 51 or 55.
  EXPECT_EQ(date.AssignPatternParts(GroupOf(card), 0, u"mmm-yyyy"), S_OK);
  EXPECT_EQ(TypesOf(card), (std::vector<uint32_t>{77, 78}));
  // The run would start at index 2 of a group of two, past its end.
  EXPECT_EQ(date.AssignPatternParts(GroupOf(card), 2, u"mmm"), E_FAIL);
  EXPECT_EQ(date.AssignPatternParts(nullptr, 0, u"mmm"), E_INVALIDARG);
}

}  // namespace
