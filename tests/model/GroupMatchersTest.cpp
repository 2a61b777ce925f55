// The small group matchers: name parts over title, first, middle and last name boxes; gender
// radios from the gender word list; ZIP codes and SSNs of one part type; e-mail user box and
// domain select.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/model/CollectionImpl.h"
#include "engine/model/EmailDomainGroupMatching.h"
#include "engine/model/FieldGroupType.h"
#include "engine/model/GenderGroupMatching.h"
#include "engine/model/NameGroupMatching.h"
#include "engine/model/NameValueCollectionImpl.h"
#include "engine/model/SSNGroupMatching.h"
#include "engine/model/ZipCodeGroupMatching.h"
#include "tests/model/FakeRulesDataStore.h"
#include "tests/model/GroupRunFixtures.h"
#include "tests/model/PageModelFixtures.h"

namespace {

// The input helpers take the kind as a plain number, so the enum values are converted once here.
constexpr uint32_t kSelect = static_cast<uint32_t>(InputType::Select);
constexpr uint32_t kRadio = static_cast<uint32_t>(InputType::Radio);

// The matchers keep a language name in the input's value. A missing value is read as an empty
// text, so tests can compare with u"" where no language was set.
std::u16string LanguageOf(CInputElementImpl* input) {
  CComBSTR language;
  input->GetValue(&language);
  return language ? language.ToString() : u"";
}

using Attributes = std::vector<std::pair<std::u16string_view, std::u16string_view>>;

CComPtr<CInputElementImpl> RadioWith(const Attributes& attributes, uint32_t dataType = 70) {
  CComPtr<CInputElementImpl> radio = MakeInput(Rect(100, 100, 116, 116), 0, kRadio);
  std::vector<NameValuePair> pairs;
  for (auto [name, value] : attributes) pairs.emplace_back(name, value);  // texts, not BSTRs
  CComPtr<INameValueCollection> collection;
  // An expectation, because the asserting macros return without a value and cannot be used in a
  // function that returns the radio.
  EXPECT_EQ(CreateNameValueCollection(std::move(pairs), collection.Put()), S_OK);
  radio->SetAttributes(collection);
  radio->SetFieldType(dataType);
  return radio;
}

// Five matchers share one fake store. A test puts pattern rows for a language into it, writes that
// language into the first input's value and runs a matcher over the group. The matcher reduces the
// inputs to tokens, looks for a fitting pattern and gives the untyped inputs their types. The
// index it returns is the number of inputs it moved past the first, so 1 means a run of two.
class GroupMatchersTest : public testing::Test {
 protected:
  void SetUp() override {
    store = CreateFrameworkObject<CFakeRulesDataStore>();
    for (CGroupMatching* matcher : std::initializer_list<CGroupMatching*>{&name, &gender, &zip, &ssn, &email})
      ASSERT_EQ(matcher->SetRuleData(store, 48), S_OK);
    // The position in the list decides the type: words of the first entry give 155, words of the
    // second 156. Semicolons part the words.
    store->specialRows[{u"english", WORD_LIST_GENDER}] = {u"male;m;man;mr", u"female;f;woman;mrs;ms"};
  }

  CComPtr<CFakeRulesDataStore> store;
  CNameGroupMatching name;
  CGenderGroupMatching gender;
  CZipCodeGroupMatching zip;
  CSSNGroupMatching ssn;
  CEmailDomainGroupMatching email;
};

// ---------------------------------------------------------------------------------------------
// Names.

TEST_F(GroupMatchersTest, NamePartsAreTheFirstLastMiddleTitleAndSuffixTypes) {
  for (uint32_t dataType = 0; dataType < 130; ++dataType) {
    // 19 and 23 are gaps in the ranges: they are whole names in another script, not parts, just as
    // 13 is a whole name.
    const bool part = (dataType >= 14 && dataType <= 18) || (dataType >= 20 && dataType <= 22) ||
                      (dataType >= 24 && dataType <= 26);
    EXPECT_EQ(CNameGroupMatching::IsNameDataType(dataType), part) << dataType;
  }
}

TEST_F(GroupMatchersTest, ANameRunTakesEachPartOnceAndATitleOnlyFirst) {
  struct Case {
    const char* what;
    std::vector<uint32_t> types;
    std::vector<std::u16string> pairs;
    HRESULT result;
    uint32_t advance;
    std::vector<uint32_t> typed;
  };
  // The entries come in pairs, a pattern to assign and then the expression that the run's tokens
  // must match. A typed title and two untyped boxes read p-x-x, which picks p-fn-ln and gives 17,
  // 14, 15.
  const std::vector<std::u16string> kFirstLast = {u"p-fn-mn-ln-s", u"^x$", u"p-fn-ln", u"p-x-x", u"fn-ln", u"x-x"};
  // A run cut down to one input is refused, even where a lone x would fit "^x$". The whole name 13
  // counts as x and is typed over with 15, while the typed last name 15 keeps its type under the
  // piece fn. The pieces a, b and c name no part, so they type nothing. In the last row entry 0
  // has two pieces, and the third box is left out.
  const Case cases[] = {
      {"a typed title, then untyped boxes", {17, 0, 0}, kFirstLast, S_OK, 2, {17, 14, 15}},
      {"a second first name ends the run", {14, 14, 0}, kFirstLast, E_INVALIDARG, 0, {14, 14, 0}},
      {"a title after a first name starts another name", {14, 17, 0}, kFirstLast, E_INVALIDARG, 0, {14, 17, 0}},
      {"a type of no name part ends the run", {0, 30, 0}, kFirstLast, E_INVALIDARG, 0, {0, 30, 0}},
      {"a whole name after another first input is an x", {0, 13}, kFirstLast, S_OK, 1, {14, 15}},
      {"phonetic and romanised wholes join untested", {19, 23, 0}, {u"a-b-c", u"x-x-x"}, S_OK, 2, {19, 23, 0}},
      {"a typed part keeps its type", {15, 0}, {u"fn-ln", u"ln-x"}, S_OK, 1, {15, 15}},
      {"entry 0 limits the run", {0, 0, 0}, {u"fn-ln", u"x-x"}, S_OK, 1, {14, 15, 0}},
  };
  for (const Case& c : cases) {
    std::vector<CComPtr<CInputElementImpl>> inputs = Row(c.types);
    inputs.front()->SetValue(u"english");
    uint32_t index = 0;
    name.SetGroupType(GROUP_TYPE_NAME);
    EXPECT_EQ(name.ApplyGroupPattern(GroupOf(inputs), StringList(c.pairs), 0, &index), c.result) << c.what;
    EXPECT_EQ(index, c.advance) << c.what;
    EXPECT_EQ(TypesOf(inputs), c.typed) << c.what;
    if (c.result == S_OK) {
      // The first input carries the size of the run: an advance of 2 means a span of 3.
      EXPECT_EQ(inputs.front()->GetSpanCount(nullptr), c.advance + 1) << c.what;
    }
  }
}

TEST_F(GroupMatchersTest, WholeNamesFarApartStayOneRunOnlyWhileTheirLabelsKeepTheirPlace) {
  struct Case {
    const char* what;
    std::vector<Box> boxes;
    uint32_t advance;
  };
  // Each box gives type, left edge and label place: 3 and 5 are beside the box, 10 and 12 above
  // it, 0 is no label. Boxes at 100 and 170 are near enough to join despite different places. At
  // 100 and 360 they join only if both labels are beside or both above, so a missing label ends
  // the run.
  const Case cases[] = {
      {"near: no label test", {{13, 100, 3}, {13, 170, 10}}, 1},
      {"far, both labels beside", {{13, 100, 3}, {13, 360, 5}}, 1},
      {"far, beside then above", {{13, 100, 3}, {13, 360, 10}}, 0},
      {"far, above then above", {{13, 100, 10}, {13, 360, 12}}, 1},
      {"far, the first without a label", {{13, 100, 0}, {13, 360, 0}}, 0},
      // 32-bit edges subtracted would wrap to a small difference and skip the label test.
      {"at the limits of 32 bits", {{13, INT32_MIN + 10, 3}, {13, INT32_MAX - 100, 10}}, 0},
      {"at the limits of 32 bits, labels beside", {{13, INT32_MIN + 10, 3}, {13, INT32_MAX - 100, 5}}, 1},
  };
  for (const Case& c : cases) {
    std::vector<CComPtr<CInputElementImpl>> inputs = Boxes(c.boxes);
    inputs.front()->SetValue(u"english");
    uint32_t index = 0;
    name.ApplyGroupPattern(GroupOf(inputs), StringList({u"a-b", u"x-x"}), 0, &index);
    EXPECT_EQ(index, c.advance) << c.what;
  }
}

TEST_F(GroupMatchersTest, NamePiecesTypeUntypedInputsAndGiveTheLanguage) {
  std::vector<CComPtr<CInputElementImpl>> inputs = Row({0, 0, 0, 16, 0, 30});
  inputs.front()->SetValue(u"english");
  // Pieces are read without regard to case, and the empty piece between the two dashes uses up no
  // input, so s falls on the fifth box. Type 16 is already a name part and stays under ln, while
  // 30 is none and becomes 16 through mn.
  EXPECT_EQ(name.AssignPatternParts(GroupOf(inputs), 0, u"P-X-fn-ln--s-mn"), S_OK);
  EXPECT_EQ(TypesOf(inputs), (std::vector<uint32_t>{17, 0, 14, 16, 18, 16}));
  EXPECT_EQ(LanguageOf(inputs[1]), u"english") << "a piece x sets only the language";
  EXPECT_EQ(LanguageOf(inputs[3]), u"") << "a typed part keeps its language";
  // The group has six inputs, so a start of 6 is just past its end.
  EXPECT_EQ(name.AssignPatternParts(GroupOf(inputs), 6, u"fn"), E_FAIL);
  EXPECT_EQ(name.AssignPatternParts(nullptr, 0, u"fn"), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// Gender.

TEST_F(GroupMatchersTest, AGenderRadioIsFoundInTheWordListOfItsLanguages) {
  struct Case {
    const char* what;
    Attributes attributes;
    uint32_t dataType;
    HRESULT result;
    uint32_t typed;
  };
  // Radios of type 70 or 0 may be typed, and a refused one keeps the type it had. Only the part of
  // a name after its last $ is compared, so ctl00$main$woman is read as woman. Words must match
  // whole, as fem shows.
  const Case cases[] = {
      {"a value of the second entry in any case", {{u"value", u"F"}}, 70, S_OK, 156},
      {"a value of the first entry", {{u"value", u"Mr"}}, 0, S_OK, 155},
      {"the name after its control prefix", {{u"name", u"ctl00$main$woman"}}, 70, S_OK, 156},
      {"the id", {{u"id", u"male"}}, 70, S_OK, 155},
      // The answer is that of the last text tried: the radio's own text, here missing.
      {"no word", {{u"value", u"other"}}, 70, E_INVALIDARG, 70},
      {"a part of a word is none", {{u"value", u"fem"}}, 70, E_INVALIDARG, 70},
      {"a radio typed 74 is refused", {{u"value", u"f"}}, 74, E_INVALIDARG, 74},
  };
  for (const Case& c : cases) {
    CComPtr<CInputElementImpl> radio = RadioWith(c.attributes, c.dataType);
    // The store has no words for German, so the search has to go on to the second language; the
    // radio is then marked with the one that matched.
    CComPtr<IStringCollection> languages = StringList({u"german", u"english"});
    EXPECT_EQ(gender.MatchListGroup(languages, radio), c.result) << c.what;
    EXPECT_EQ(radio->GetFieldType(nullptr), c.typed) << c.what;
    EXPECT_EQ(LanguageOf(radio), c.result == S_OK ? u"english" : u"") << c.what;
  }
  CComPtr<CInputElementImpl> label = RadioWith({});
  label->SetName(u"Woman");
  EXPECT_EQ(gender.MatchListGroup(StringList({u"english"}), label), S_OK) << "the label text";
  EXPECT_EQ(label->GetFieldType(nullptr), 156u);
  CComPtr<CInputElementImpl> own = RadioWith({{u"value", u"other"}});
  own->SetText(u"nobody");
  // The own text is tried last and sets the result: a text that is no listed word gives E_FAIL, a
  // missing one E_INVALIDARG as in the cases above.
  EXPECT_EQ(gender.MatchListGroup(StringList({u"english"}), own), E_FAIL) << "an own text of no word";
  CComPtr<CInputElementImpl> text = MakeInput(Rect(0, 0, 10, 10));
  EXPECT_EQ(gender.MatchListGroup(StringList({u"english"}), text), E_INVALIDARG) << "no radio";
  EXPECT_EQ(gender.MatchListGroup(StringList({}), RadioWith({})), E_FAIL);
}

TEST_F(GroupMatchersTest, TheGenderListNeedsTwoEntriesAndOnlyTheFirstOccurrenceCounts) {
  struct Case {
    std::vector<std::u16string> entries;
    const char16_t* text;
    HRESULT result;
    uint32_t dataType;
  };
  // In the third row "male;" is first met inside "female;", where it does not start a word, and
  // the rest of that entry is not searched. The second entry then supplies the hit and so 156. In
  // the fourth row FEMALE gives 155 because it is in the first entry: the position counts, not the
  // meaning.
  const Case cases[] = {
      {{u"male;m"}, u"male", E_FAIL, 0},
      {{u"male", u"female", u"other"}, u"male", E_FAIL, 0},
      {{u"female;male", u"man;male"}, u"male", S_OK, 156},  // "male;" first stands inside "female;"
      {{u"Female;Male", u"x"}, u"FEMALE", S_OK, 155},
      {{u"a", u"b"}, nullptr, E_INVALIDARG, 0},
  };
  for (const Case& c : cases) {
    // Starts as 99 to show that a failed search also writes the output, with 0.
    uint32_t dataType = 99;
    EXPECT_EQ(CGenderGroupMatching::FindInPairList(c.text, StringList(c.entries), &dataType), c.result);
    EXPECT_EQ(dataType, c.dataType);
  }
}

TEST_F(GroupMatchersTest, AGenderGroupTypesEveryRadioWithoutMovingOrSettingLanguages) {
  std::vector<CComPtr<CInputElementImpl>> radios = {RadioWith({{u"value", u"m"}}, 0), RadioWith({{u"value", u"f"}}, 0)};
  radios.front()->SetValue(u"english");
  uint32_t index = 0;
  // No group type has been set yet, so the group is refused before its radios are typed.
  EXPECT_EQ(gender.MatchRadioGroup(GroupOf(radios), &index), E_INVALIDARG) << "group type 16 only";
  gender.SetGroupType(GROUP_TYPE_GENDER);
  EXPECT_EQ(gender.MatchRadioGroup(GroupOf(radios), &index), S_OK);
  EXPECT_EQ(TypesOf(radios), (std::vector<uint32_t>{155, 156}));
  // The index stays at 0 although both radios were typed, so a caller cannot take the size of the
  // group from it.
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(LanguageOf(radios[1]), u"");
  EXPECT_EQ(gender.MatchRadioGroup(GroupOf({radios[0]}), &index), E_FAIL) << "one radio";
}

// ---------------------------------------------------------------------------------------------
// ZIP codes and SSNs.

TEST_F(GroupMatchersTest, ZipAndSsnRunsTakeTheirOwnTypeAndStopAtTheOther) {
  // Again a pattern followed by its expression: types 36 and 0 read zip-x, which fits "(zip|x)-x",
  // so zip-zip gives the second box 36.
  store->rows[{u"english", PATTERN_LIST_ZIP}] = {u"zip-zip", u"(zip|x)-x"};
  store->rows[{u"english", PATTERN_LIST_SSN}] = {u"ssn-ssn", u"(ssn|x)-x"};
  struct Case {
    const char* what;
    CGroupMatching* matcher;
    uint32_t groupType;
    std::vector<uint32_t> types;
    HRESULT result;
    std::vector<uint32_t> typed;
  };
  // The ZIP rows leave the group type at 0 because that matcher does not look at it. Each matcher
  // stops at the other's type, so a ZIP run cannot swallow a box already known as part of an SSN.
  const Case cases[] = {
      {"36 joins a ZIP run", &zip, 0, {36, 0}, S_OK, {36, 36}},
      {"27 stops a ZIP run", &zip, 0, {27, 0}, E_INVALIDARG, {27, 0}},
      {"27 joins an SSN run", &ssn, GROUP_TYPE_SSN, {27, 0}, S_OK, {27, 27}},
      {"36 stops an SSN run", &ssn, GROUP_TYPE_SSN, {36, 0}, E_INVALIDARG, {36, 0}},
  };
  for (const Case& c : cases) {
    std::vector<CComPtr<CInputElementImpl>> inputs = Row(c.types);
    inputs.front()->SetValue(u"english");
    c.matcher->SetGroupType(c.groupType);
    uint32_t index = 0;
    EXPECT_EQ(c.matcher->MatchGroup(GroupOf(inputs), 0, &index), c.result) << c.what;
    EXPECT_EQ(TypesOf(inputs), c.typed) << c.what;
    if (c.result == S_OK) {
      // The second input takes over the language that the first one brought in.
      EXPECT_EQ(LanguageOf(inputs[1]), u"english") << c.what;
    }
  }
  EXPECT_TRUE(zip.AcceptsType(36));
  EXPECT_FALSE(zip.AcceptsType(27));
  EXPECT_TRUE(ssn.AcceptsType(27));
  EXPECT_FALSE(ssn.AcceptsType(36));
}

TEST_F(GroupMatchersTest, TheZipMatcherReadsOnlyItsLanguagesZipPatterns) {
  // French names English as its fallback, and English has patterns that would fit. The failure
  // below therefore shows that the fallback list is not followed.
  store->specialRows[{u"french", WORD_LIST_FALLBACK_LANGUAGES}] = {u"English"};
  store->rows[{u"english", PATTERN_LIST_ZIP}] = {u"zip-zip", u"x-x"};
  std::vector<CComPtr<CInputElementImpl>> inputs = Row({0, 0});
  inputs.front()->SetValue(u"french");
  uint32_t index = 0;
  zip.SetGroupType(GROUP_TYPE_ZIP_CODE);
  EXPECT_EQ(zip.MatchGroup(GroupOf(inputs), 0, &index), E_INVALIDARG) << "no fallback languages";
  EXPECT_EQ(TypesOf(inputs), (std::vector<uint32_t>{0, 0}));
  inputs.front()->SetValue(u"english");
  zip.SetGroupType(GROUP_TYPE_NAME);  // the group type is not read
  EXPECT_EQ(zip.MatchGroup(GroupOf(inputs), 0, &index), S_OK);
  EXPECT_EQ(TypesOf(inputs), (std::vector<uint32_t>{36, 36}));
  // This matcher was never given a store through SetRuleData, so it has no patterns to read.
  CZipCodeGroupMatching unset;
  EXPECT_EQ(unset.MatchGroup(GroupOf(inputs), 0, &index), E_FAIL) << "no rules data";
}

// ---------------------------------------------------------------------------------------------
// E-mail and domain.

TEST_F(GroupMatchersTest, EmailDomainTypesTheUserBoxOnlyForItsParenthesisedToken) {
  for (uint32_t dataType = 0; dataType < 130; ++dataType)
    EXPECT_EQ(email.AcceptsType(dataType), dataType == 10 || dataType == 11 || dataType == 12 || dataType == 88 ||
                                               dataType == 102)
        << dataType;
  struct Case {
    const char* what;
    std::vector<uint32_t> types;
    std::u16string pattern;
    uint32_t start;
    HRESULT result;
    std::vector<uint32_t> typed;
  };
  // Only "email)" with its closing parenthesis gives type 10; plain email uses up its input
  // without typing it. A typed first input uses up its token too, so the next box still gets
  // domain and 102. The domain token does nothing on the first input. Tokens are counted from the
  // start position, so with start 1 the box of type 88 is left alone.
  const Case cases[] = {
      {"email) then domain", {0, 0}, u"email)-domain", 0, S_OK, {10, 102}},
      {"email without its parenthesis", {0, 0}, u"email-domain", 0, S_OK, {0, 102}},
      {"a typed input keeps its type and uses its token", {11, 0}, u"email)-domain", 0, S_OK, {11, 102}},
      {"domain only after the first input", {0, 0}, u"domain-domain", 0, S_OK, {0, 102}},
      {"from a start inside the group", {88, 0, 0}, u"email)-domain", 1, S_OK, {88, 10, 102}},
      {"start at the count", {0, 0}, u"email)-domain", 2, E_FAIL, {0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<CComPtr<CInputElementImpl>> inputs = Row(c.types);
    EXPECT_EQ(email.AssignPatternParts(GroupOf(inputs), c.start, c.pattern), c.result) << c.what;
    EXPECT_EQ(TypesOf(inputs), c.typed) << c.what;
  }
}

TEST_F(GroupMatchersTest, AnEmailDomainRunIsMatchedFromTheLanguagesPatterns) {
  // Two untyped inputs read x-x, which the second entry accepts, so the first entry gives them 10
  // and 102.
  store->rows[{u"english", PATTERN_LIST_EMAIL_DOMAIN}] = {u"email)-domain", u"(email|x)-(domain|x)"};
  // The third input has a type this matcher refuses, which shows that the run ends by itself
  // before the group does.
  std::vector<CComPtr<CInputElementImpl>> inputs = Row({0, 0, 9});
  inputs[1]->SetInputType(kSelect);
  inputs.front()->SetValue(u"english");
  email.SetGroupType(GROUP_TYPE_EMAIL_DOMAIN);
  uint32_t index = 0;
  EXPECT_EQ(email.MatchGroup(GroupOf(inputs), 0, &index), S_OK);
  EXPECT_EQ(TypesOf(inputs), (std::vector<uint32_t>{10, 102, 9}));
  EXPECT_EQ(index, 1u) << "type 9 is not accepted and ends the run";
  EXPECT_EQ(LanguageOf(inputs[1]), u"") << "no language is set";
}

}  // namespace
