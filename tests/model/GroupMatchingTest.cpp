// The group-matcher base: the signature vocabulary, the pattern search over signatures, the run
// assembly, the option-list matcher and the helpers the matchers share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/model/CollectionImpl.h"
#include "engine/model/FieldGroupType.h"
#include "engine/model/GroupMatching.h"
#include "tests/model/FakeRulesDataStore.h"
#include "tests/model/PageModelFixtures.h"

namespace {

constexpr uint32_t kSelectInput = static_cast<uint32_t>(InputType::Select);
// The token table below gives this type the token "ssn". It is the one type CUniformMatcher
// accepts, so an input typed with anything else is foreign to its runs.
constexpr uint32_t kSsn = 27;

// The creation is checked with EXPECT rather than ASSERT because ASSERT can only return from a
// void function. After a failure the caller therefore goes on with whatever pointer the call left,
// and the test is already marked as failed.
CComPtr<IElementCollection> Group(const std::vector<CComPtr<CInputElementImpl>>& inputs) {
  std::vector<CComPtr<IInputElement>> members(inputs.begin(), inputs.end());
  CComPtr<IElementCollection> group;
  EXPECT_EQ(CCollectionImpl::Create(members, group.Put()), S_OK);
  return group;
}

// Untyped text inputs of one row, 60 wide, each `gaps[i]` right of the one before.
std::vector<CComPtr<CInputElementImpl>> Row(const std::vector<LONG>& gaps) {
  std::vector<CComPtr<CInputElementImpl>> inputs;
  LONG left = 100;
  // The first gap is an offset from x = 100, the others are distances between neighbours. Row({0,
  // 10, 40}) gives inputs starting at 100, 170 and 270: the second starts 10 after the right edge
  // at 160, the third 40 after the one at 230.
  for (LONG gap : gaps) {
    left += gap;
    inputs.push_back(MakeInput(Rect(left, 100, left + 60, 124)));
    left += 60;
  }
  return inputs;
}

CComPtr<CInputElementImpl> SelectWith(const std::vector<std::u16string>& options) {
  CComPtr<CInputElementImpl> select = MakeInput(Rect(100, 100, 200, 124), 0, kSelectInput);
  select->SetOptions(StringList(options));
  return select;
}

// A matcher of one part type, as the SSN and ZIP matchers are.
class CUniformMatcher : public CGroupMatching {
 public:
  // This decides whether an input that already has a type may stay in a run. Type 27 is let in,
  // while type 14, used below, ends the run.
  bool AcceptsType(uint32_t dataType) override { return dataType == kSsn; }
  // The type comes from the constant and not from the tokens in the pattern. The override is what
  // makes typing possible at all: the same run on a plain CGroupMatching gives E_NOTIMPL.
  HRESULT AssignPatternParts(IElementCollection* group, uint32_t start, const std::u16string& pattern) override {
    return AssignUniformType(group, start, pattern, kSsn);
  }
};

class GroupMatchingTest : public testing::Test {
 protected:
  void SetUp() override {
    store = CreateFrameworkObject<CFakeRulesDataStore>();
    // The gap of 32 is what the distances in the rows below are measured against: neighbours 0 or
    // 10 apart belong together, while 40 or 100 separates untyped inputs. Changing it changes the
    // expected end of several runs.
    ASSERT_EQ(matcher.SetRuleData(store, 32), S_OK);
  }

  // The list holds pairs, the resulting pattern first and the expression searched for in the
  // signature second. The output is cleared beforehand, so after a failure an empty string shows
  // that the search left no pattern behind.
  HRESULT Find(const std::vector<std::u16string>& pairs, std::u16string_view signature, std::u16string* found) {
    found->clear();
    return matcher.FindPattern(StringList(pairs), signature, found);
  }

  CComPtr<CFakeRulesDataStore> store;
  // A new matcher belongs to each test because gtest builds a fixture object per test. Group type,
  // language and claimed types set in one test therefore never reach another.
  CUniformMatcher matcher;
};

TEST_F(GroupMatchingTest, TokensAreThoseOfTheDataTypeTable) {
  struct Case {
    uint32_t dataType;
    std::u16string_view token;  // empty: none
  };
  // Types 0, 1 and 52 have no token, and two different types, 56 and 75, share "cc". A token can
  // therefore not always be turned back into one data type.
  const Case cases[] = {{0, u""},      {1, u""},      {17, u"p"},       {18, u"s"},      {20, u"fn"},
                        {26, u"mn"},   {25, u"ln"},   {53, u"dd"},      {81, u"mmm"},    {78, u"yyyy"},
                        {59, u"pncc"}, {61, u"pne"},  {64, u"pnwf"},    {36, u"zip"},    {27, u"ssn"},
                        {56, u"cc"},   {75, u"cc"},   {10, u"email"},   {102, u"domain"}, {52, u""}};
  for (const Case& c : cases) {
    // The seed makes a write visible: for a type without a token the method has to return false
    // and also leave the caller's string alone.
    std::u16string token = u"unchanged";
    EXPECT_EQ(matcher.TokenForDataType(c.dataType, &token), !c.token.empty()) << c.dataType;
    EXPECT_EQ(token, c.token.empty() ? u"unchanged" : c.token) << c.dataType;
  }
  // List kinds are mapped to the type their inputs receive, so kind 7 gives 17, which the
  // option-list test below expects for name prefixes. Kinds 3 and 10 have no type and give 0.
  for (auto [kind, dataType] : std::vector<std::pair<uint32_t, uint32_t>>{{1, 37}, {2, 38}, {5, 70}, {7, 17}, {8, 18},
                                                                          {3, 0}, {10, 0}})
    EXPECT_EQ(matcher.DataTypeForListKind(kind), dataType) << kind;
}

TEST_F(GroupMatchingTest, PatternSearchTakesTheFirstSubMatchWithThePatternsSeparators) {
  struct Case {
    const char* what;
    std::vector<std::u16string> pairs;
    std::u16string_view signature;
    HRESULT result;
    std::u16string_view pattern;
  };
  // A pair fits when the whole match or one of its captures has as many inner separators as the
  // pattern. For x(-x-x-)x on x-x-x-x the whole match has three, but the capture, without its
  // outer separators, is x-x with one, as in a-b. The error codes differ on purpose: E_FAIL for no
  // fitting pair or an odd list, E_INVALIDARG for a signature of fewer than two inputs,
  // E_OUTOFMEMORY for a broken expression, even when a later pair would fit.
  const Case cases[] = {
      {"the whole match x-x fits fn-ln although three inputs were looked at", {u"fn-ln", u"x-x"}, u"x-x-x", S_OK,
       u"fn-ln"},
      {"a capture -x-x- counts as x-x", {u"a-b", u"x(-x-x-)x"}, u"x-x-x-x", S_OK, u"a-b"},
      {"the expression is searched for anywhere", {u"p-fn", u"fn-x"}, u"p-fn-x-ln", S_OK, u"p-fn"},
      {"a pattern without a separator is passed over", {u"fn", u"x-x", u"fn-ln", u"x-x"}, u"x-x", S_OK, u"fn-ln"},
      {"too many separators in every sub-match: the next pair", {u"a-b-c", u"x-x", u"a-b", u"x-x"}, u"x-x", S_OK,
       u"a-b"},
      {"a capture that took no part is passed over", {u"a-b", u"(-y)?x(-x-x)"}, u"x-x-x", S_OK, u"a-b"},
      {"the match is case-sensitive", {u"a-b", u"X-X"}, u"x-x", E_FAIL, u""},
      {"no pair fits", {u"a-b-c", u"x-x-x"}, u"x-x", E_FAIL, u""},
      {"an odd list", {u"a-b", u"x-x", u"c-d"}, u"x-x", E_FAIL, u""},
      {"one input never forms a group", {u"a-b", u"x"}, u"x", E_INVALIDARG, u""},
      {"no input", {u"a-b", u"x-x"}, u"", E_INVALIDARG, u""},
      {"an expression that does not compile ends the search", {u"a-b", u"x-(", u"c-d", u"x-x"}, u"x-x", E_OUTOFMEMORY,
       u""},
  };
  for (const Case& c : cases) {
    std::u16string found;
    EXPECT_EQ(Find(c.pairs, c.signature, &found), c.result) << c.what;
    EXPECT_EQ(found, c.pattern) << c.what;
  }
}

TEST_F(GroupMatchingTest, AnExpressionThatGivesUpIsAFailedExpression) {
  // Nested repeats over a long signature backtrack beyond the match limit (the "y" it needs is
  // there, only not where it would fit).
  std::u16string signature;
  // Forty repeats of "x-" can be divided among the nested groups in 2^39 ways, and each ends
  // before "z" where the expression wants "y". The engine would have to try them all to prove that
  // nothing fits, which is why it gives up first.
  for (int i = 0; i < 40; ++i) signature += u"x-";
  signature += u"zy";
  std::u16string found;
  // The second pair would match at the very start of the signature. Getting an error and no
  // pattern shows that giving up ends the whole search, just like an expression that does not
  // compile.
  EXPECT_EQ(Find({u"a-b", u"((x-)+)+y", u"c-d", u"x-x"}, signature, &found), E_OUTOFMEMORY);
  EXPECT_TRUE(found.empty());
  // A later search with the same expression fails the same way: the failure is no state.
  EXPECT_EQ(Find({u"a-b", u"((x-)+)+y"}, signature, &found), E_OUTOFMEMORY);
  // The cheap expression succeeds on the same long signature, so it is the expression that causes
  // the failure and not the length of the text.
  EXPECT_EQ(Find({u"c-d", u"x-x"}, signature, &found), S_OK);
}

TEST_F(GroupMatchingTest, TheRunEndsAtAnInputBeyondTheGapAndTheIndexAdvancesBySeparators) {
  // Both expressions are anchored, so they accept only a signature of exactly three or two inputs.
  // With the third input cut off the signature is x-x, and the first pair cannot match a part of
  // it by accident.
  const std::vector<std::u16string> pairs{u"ssn-ssn-ssn", u"^x-x-x$", u"ssn-ssn", u"^x-x$"};
  // The third input lies 40 right of the second: more than the gap of 32.
  std::vector<CComPtr<CInputElementImpl>> inputs = Row({0, 10, 40});
  CComPtr<IElementCollection> group = Group(inputs);
  matcher.SetGroupType(GROUP_TYPE_SSN);
  uint32_t index = 0;
  EXPECT_EQ(matcher.ApplyGroupPattern(group, StringList(pairs), 0, &index), S_OK);
  // The index ends on the last input of the group and not behind it: start 0 plus the one
  // separator in ssn-ssn is 1. A caller that steps on by one then reaches the first input outside
  // the group.
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(matcher.MatchedPattern(), u"ssn-ssn");
  EXPECT_EQ(inputs[0]->GetFieldType(nullptr), kSsn);
  EXPECT_EQ(inputs[1]->GetFieldType(nullptr), kSsn);
  EXPECT_EQ(inputs[2]->GetFieldType(nullptr), 0u);
  // The span is recorded on the first input of the group and counts the two inputs that were
  // typed, not the three in the collection.
  EXPECT_EQ(inputs[0]->GetSpanCount(nullptr), 2u);
  EXPECT_EQ(inputs[0]->GetSpanGroupType(nullptr), GROUP_TYPE_SSN);

  // The base matcher has no parts to give: nothing typed, the index advances all the same.
  CGroupMatching base;
  base.SetRuleData(store, 32);
  std::vector<CComPtr<CInputElementImpl>> fresh = Row({0, 10, 40});
  index = 0;
  // The pattern was found and the index moved before the parts were to be assigned, so a failing
  // result does not mean that the index is unchanged.
  EXPECT_EQ(base.ApplyGroupPattern(Group(fresh), StringList(pairs), 0, &index), E_NOTIMPL);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(fresh[0]->GetFieldType(nullptr), 0u);
}

TEST_F(GroupMatchingTest, WhatEndsARun) {
  // The first pattern has three parts, and that sets the longest run: of four adjacent inputs
  // starting at 0 only three are taken, which leaves the index at 2. A shorter run falls through
  // to the second pair, as from start 2, where one separator gives index 3.
  const std::vector<std::u16string> pairs{u"ssn-ssn-ssn", u"x-x-x|ssn-x-x", u"ssn-ssn", u"x-x|ssn-x"};
  struct Case {
    const char* what;
    std::vector<CComPtr<CInputElementImpl>> inputs;
    uint32_t start;
    HRESULT result;
    uint32_t index;  // after the run
  };
  std::vector<CComPtr<CInputElementImpl>> typedOther = Row({0, 0, 0});
  // All three inputs touch, so only the type can end this run. It is left with one input, which is
  // below the minimum for a signature and gives E_INVALIDARG.
  typedOther[1]->SetFieldType(14);  // not a part this matcher takes
  // The second input starts 100 after the first, far beyond the gap of 32. Its type is one
  // AcceptsType takes, and that is what lets it join in spite of the distance.
  std::vector<CComPtr<CInputElementImpl>> accepted = Row({0, 100, 0});
  accepted[1]->SetFieldType(kSsn);
  std::vector<CComPtr<CInputElementImpl>> withButton = Row({0, 0, 0});
  // The button starts at 170, only 10 after the first input ends at 160. The distance would allow
  // it, so the end of the run is due to its input type alone.
  withButton[1] = MakeInput(Rect(170, 100, 230, 124), 0, static_cast<uint32_t>(InputType::Submit));
  const Case cases[] = {
      {"one input: no signature with a separator, nothing moves", Row({0}), 0, E_INVALIDARG, 0},
      {"entry 0 lets three inputs in at most", Row({0, 0, 0, 0}), 0, S_OK, 2},
      {"a run from the middle", Row({0, 0, 0, 0}), 2, S_OK, 3},
      {"a type of another kind ends the run", typedOther, 0, E_INVALIDARG, 0},
      {"a typed part of the matcher's own kind joins past the gap (x-ssn-x)", accepted, 0, S_OK, 2},
      {"a button ends the run", withButton, 0, E_INVALIDARG, 0},
  };
  for (const Case& c : cases) {
    // The index is both input and output: it goes in as the start of the run and comes back as its
    // last input, or unchanged when no group was formed.
    uint32_t index = c.start;
    EXPECT_EQ(matcher.ApplyGroupPattern(Group(c.inputs), StringList(pairs), 0, &index), c.result) << c.what;
    EXPECT_EQ(index, c.index) << c.what;
  }
  uint32_t index = 4;
  // A start beyond the two inputs gives E_FAIL, which keeps it apart from the E_INVALIDARG of a
  // run that is merely too short.
  EXPECT_EQ(matcher.ApplyGroupPattern(Group(Row({0, 0})), StringList(pairs), 0, &index), E_FAIL);  // past the end
}

TEST_F(GroupMatchingTest, SeparatelyLabelledFieldsOfOneKindAreNoRun) {
  // The first two labels are separate objects with equal text, the third differs in text only. The
  // check needs all of this: two label objects, the same words and the same nonzero data type on
  // both inputs.
  CComPtr<CTextElementImpl> first = MakeText(1, Rect(10, 100, 90, 124), u"SSN");
  CComPtr<CTextElementImpl> second = MakeText(1, Rect(200, 100, 290, 124), u"SSN");
  CComPtr<CTextElementImpl> other = MakeText(1, Rect(200, 100, 290, 124), u"Spouse SSN");
  auto labelled = [](uint32_t dataType, ITextElement* label) {
    CComPtr<CInputElementImpl> input = MakeInput(Rect(100, 100, 160, 124));
    input->SetFieldType(dataType);
    // The label is offered for position 3 and that position is then selected. Both calls use the
    // same number so that the offered label is the one the input reports.
    input->OfferLabel(3, label);
    input->SetLabelPosition(3);
    return input;
  };
  EXPECT_TRUE(CGroupMatching::HasSameLabelText(labelled(kSsn, first), labelled(kSsn, second)));
  // One label shared by two boxes suggests that they are parts of a single value, so the result is
  // false and such boxes may still form a run.
  EXPECT_FALSE(CGroupMatching::HasSameLabelText(labelled(kSsn, first), labelled(kSsn, first)));  // one label
  EXPECT_FALSE(CGroupMatching::HasSameLabelText(labelled(kSsn, first), labelled(kSsn, other)));
  EXPECT_FALSE(CGroupMatching::HasSameLabelText(labelled(kSsn, first), labelled(36, second)));
  EXPECT_FALSE(CGroupMatching::HasSameLabelText(labelled(0, first), labelled(0, second)));
  CComPtr<CInputElementImpl> unlabelled = MakeInput(Rect(100, 100, 160, 124));
  unlabelled->SetFieldType(kSsn);
  EXPECT_FALSE(CGroupMatching::HasSameLabelText(labelled(kSsn, first), unlabelled));

  // In a run the second of two such fields starts no part of the first's value.
  std::vector<CComPtr<CInputElementImpl>> inputs{labelled(kSsn, first), labelled(kSsn, second)};
  uint32_t index = 0;
  const std::vector<std::u16string> pairs{u"ssn-ssn", u"ssn-ssn"};
  // Both inputs have the same rectangle, so distance cannot separate them. The equal labels cut
  // the second one off, one input remains, and that is too few for a signature. Passing 1 as the
  // third argument below turns this check off, and the same two inputs then match.
  EXPECT_EQ(matcher.ApplyGroupPattern(Group(inputs), StringList(pairs), 0, &index), E_INVALIDARG);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(matcher.ApplyGroupPattern(Group(inputs), StringList(pairs), 1, &index), S_OK);  // labels ignored
  EXPECT_EQ(index, 1u);
}

TEST_F(GroupMatchingTest, MatchGroupReadsTheListOfTheGroupTypeOrOfAFallbackLanguage) {
  // Only Germany has an SSN list. The first input's language is French, whose fallback list names
  // Spain first, so the search has to pass over a language without a list before it gets here. The
  // upper-case names in the fallback list still lead to this lower-case row.
  store->rows[{u"germany", PATTERN_LIST_SSN}] = {u"ssn-ssn", u"x-x"};
  store->specialRows[{u"french", WORD_LIST_FALLBACK_LANGUAGES}] = {u"SPAIN", u"GERMANY"};
  std::vector<CComPtr<CInputElementImpl>> inputs = Row({0, 0});
  // The value of an input carries its language here, which is why SetValue is used to make the run
  // French.
  inputs[0]->SetValue(u"french");
  CComPtr<IElementCollection> group = Group(inputs);
  uint32_t index = 0;
  matcher.SetGroupType(GROUP_TYPE_SSN);
  EXPECT_EQ(matcher.MatchGroup(group, 0, &index), S_OK);
  EXPECT_EQ(matcher.MatchedPattern(), u"ssn-ssn");
  EXPECT_EQ(inputs[1]->GetFieldType(nullptr), kSsn);
  EXPECT_EQ(index, 1u);

  // These group types lead to no pattern list, so the match fails although rules are present and
  // the group is the one matched above.
  for (uint32_t groupType : {0u, 12u, 16u, 20u}) {
    matcher.SetGroupType(groupType);
    index = 0;
    EXPECT_EQ(matcher.MatchGroup(group, 0, &index), E_FAIL) << groupType;
  }
  matcher.SetGroupType(GROUP_TYPE_ZIP_CODE);  // no list of that kind anywhere
  EXPECT_EQ(matcher.MatchGroup(group, 0, &index), E_FAIL);
  CGroupMatching withoutRules;
  withoutRules.SetGroupType(GROUP_TYPE_SSN);
  EXPECT_EQ(withoutRules.MatchGroup(group, 0, &index), E_FAIL);
  // A null store is refused before the gap is taken over: the 5 passed with it is dropped and the
  // default remains.
  EXPECT_EQ(withoutRules.SetRuleData(nullptr, 5), E_INVALIDARG);
  EXPECT_EQ(withoutRules.MaxGap(), CGroupMatching::kDefaultMaxGap);
}

TEST_F(GroupMatchingTest, AnOptionListIsTypedByAWholeWordOfAnEntry) {
  struct Case {
    const char* what;
    std::vector<std::u16string> entries;
    std::vector<std::u16string> options;
    HRESULT result;
  };
  // One option more than the largest list still accepted. Together with the case of 25 it fixes
  // the limit from both sides.
  std::vector<std::u16string> many(26, u"mr");
  // E_FAIL means that the comparison could not be made, because of too many options, no options or
  // no word list. S_FALSE means it was made and no option was a word of the list. In "mr;r" the
  // first "r" lies inside "mr", and that decides the result for the option "R".
  const Case cases[] = {
      {"a blank-padded option with its period", {u"mr;mrs;ms;dr"}, {u"please choose", u" Mrs. "}, S_OK},
      {"the entry's case does not count", {u"MR;Mrs"}, {u"mrs"}, S_OK},
      {"a later entry", {u"jr;sr", u"mr;mrs"}, {u"mrs"}, S_OK},
      {"the first occurrence lies inside another word", {u"mr;r"}, {u"R"}, S_FALSE},
      {"no option is a word of the list", {u"mr;mrs"}, {u"m", u"sir"}, S_FALSE},
      {"25 options are still a word list", {u"mr"}, std::vector<std::u16string>(25, u"mr"), S_OK},
      {"26 options are none", {u"mr"}, many, E_FAIL},
      {"no options", {u"mr"}, {}, E_FAIL},
  };
  for (const Case& c : cases) {
    // Each case replaces the row of the same language and kind, so nothing of the previous word
    // list remains. The inputs have no language of their own, which makes unitedstates the
    // language looked up.
    store->specialRows[{u"unitedstates", WORD_LIST_NAME_PREFIXES}] = c.entries;
    CComPtr<CInputElementImpl> select = SelectWith(c.options);
    EXPECT_EQ(matcher.MatchOptionList(select, WORD_LIST_NAME_PREFIXES), c.result) << c.what;
    // Type, match step and language are written together and only on a match. A list that matched
    // nothing has to stay untyped so that it remains open to other matchers.
    EXPECT_EQ(select->GetFieldType(nullptr), c.result == S_OK ? 17u : 0u) << c.what;
    EXPECT_EQ(select->GetMatchStep(nullptr), c.result == S_OK ? 11u : 0u) << c.what;
    if (c.result == S_OK) {
      BSTR language = nullptr;
      select->GetValue(&language);
      EXPECT_EQ(Taken(language), u"unitedstates") << c.what;
    }
  }
  CComPtr<CInputElementImpl> text = MakeInput(Rect(0, 0, 10, 10));
  // The method refuses an input that is not a select and one that already has a type. The second
  // rule keeps an earlier decision, here type 70, from being overwritten even though "mr" would
  // match.
  EXPECT_EQ(matcher.MatchOptionList(text, WORD_LIST_NAME_PREFIXES), E_INVALIDARG);
  CComPtr<CInputElementImpl> typed = SelectWith({u"mr"});
  typed->SetFieldType(70);
  EXPECT_EQ(matcher.MatchOptionList(typed, WORD_LIST_NAME_PREFIXES), E_INVALIDARG);
  EXPECT_EQ(matcher.MatchOptionList(SelectWith({u"mr"}), WORD_LIST_GENDER), E_FAIL);  // no such list
  // The owner's language overrides the input's own.
  matcher.SetLanguage(u"germany");
  store->specialRows[{u"germany", WORD_LIST_NAME_SUFFIXES}] = {u"jr"};
  EXPECT_EQ(matcher.MatchOptionList(SelectWith({u"Jr."}), WORD_LIST_NAME_SUFFIXES), S_OK);
}

TEST_F(GroupMatchingTest, LanguagesOfARunAndOfAnInput) {
  std::vector<CComPtr<CInputElementImpl>> inputs = Row({0, 0});
  inputs[1]->SetValue(u"germany");
  CComPtr<IElementCollection> group = Group(inputs);
  std::u16string language;
  // A run does not fall back on a default language: without an owner's language the input at the
  // start has to supply one. A single input is treated differently below, where the same input
  // without a language yields unitedstates.
  EXPECT_EQ(matcher.GetGroupLanguage(group, 0, &language), E_FAIL);  // the first has none
  EXPECT_EQ(matcher.GetGroupLanguage(group, 1, &language), S_OK);
  EXPECT_EQ(language, u"germany");
  EXPECT_EQ(matcher.GetElementLanguage(inputs[0], &language), S_OK);
  EXPECT_EQ(language, u"unitedstates");
  matcher.SetLanguage(u"france");
  EXPECT_EQ(matcher.GetGroupLanguage(group, 0, &language), S_OK);
  EXPECT_EQ(language, u"france");
  EXPECT_EQ(matcher.GetGroupLanguage(group, 0, nullptr), E_POINTER);

  // Uniform typing gives untyped inputs the type and the run's language; typed ones keep theirs.
  matcher.SetLanguage(u"");
  inputs[0]->SetFieldType(36);
  // Leading and doubled separators make no parts of their own, so "-zip--zip" stands for two
  // inputs. The tokens only count them: the second input becomes 27 from the argument although the
  // text says zip, and the first keeps its 36.
  EXPECT_EQ(matcher.AssignUniformType(group, 0, u"-zip--zip", kSsn), S_OK);
  EXPECT_EQ(inputs[0]->GetFieldType(nullptr), 36u);
  EXPECT_EQ(inputs[1]->GetFieldType(nullptr), kSsn);
  EXPECT_EQ(matcher.AssignUniformType(group, 2, u"zip", kSsn), E_FAIL);

  // A claim succeeds once per data type and is refused until the claims are cleared, so a caller
  // can tell whether a type has already been given out.
  EXPECT_TRUE(matcher.ClaimDataType(14));
  EXPECT_FALSE(matcher.ClaimDataType(14));
  matcher.ClearClaimedTypes();
  EXPECT_TRUE(matcher.ClaimDataType(14));
}

}  // namespace
