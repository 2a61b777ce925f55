// Values split over neighbouring inputs of a row: the span groups field mapping records (card
// boxes, passwords, user names, dates, phones, one label over several address boxes), the label
// splitting and separators they rely on, and the candidates of a lone address input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/model/FieldSetGroupImpl.h"
#include "engine/model/HorizontalInputGroupImpl.h"
#include "engine/rules/NumberCollection.h"
#include "tests/detection/FieldMappingFixtures.h"

namespace {

constexpr uint32_t kText = U(InputType::Text);
constexpr uint32_t kPassword = U(InputType::Password);
constexpr uint32_t kSelect = U(InputType::Select);
// The row number under which the store keeps a language's label separators. Together with the
// language it forms the key used by Separators below.
constexpr uint32_t kSeparatorWords = 11;

// What a recorded span group says.
struct Span {
  // Equality compares all four fields, so a span with the right boxes but the wrong language fails
  // a test too.
  std::u16string name;
  uint32_t groupType = 0;
  std::u16string language;
  uint32_t inputs = 0;
  bool operator==(const Span&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Span& span) {
  // The name is copied character by character into a narrow string, which is enough for the plain
  // ASCII names spans have here.
  return out << std::string(span.name.begin(), span.name.end()) << " type " << span.groupType << " over "
             << span.inputs;
}

class MultiInputGroupsTest : public FieldMappingTest {
 protected:
  // Inputs of one row, 60 wide, `gap` pixels apart, typed as given.
  std::vector<CComPtr<CInputElementImpl>> AddRow(const std::vector<uint32_t>& types, uint32_t inputType = kText,
                                                 LONG gap = 10, LONG top = 300) {
    std::vector<CComPtr<CInputElementImpl>> inputs;
    LONG left = 100;
    for (uint32_t type : types) {
      CComPtr<CInputElementImpl> input = AddInput(inputType, Rect(left, top, left + 60, top + 24));
      input->SetFieldType(type);
      inputs.push_back(input);
      // With the default gap the boxes start at x 100, 170 and 240. The gap is the free space
      // between two boxes, not the distance between their left edges, so it can be compared
      // directly with the limit the mapping applies. A type of 0 in the list leaves its box
      // untyped.
      left += 60 + gap;
    }
    return inputs;
  }

  // The span groups of the page form's field sets, after MapGroups swapped them in.
  std::vector<Span> Spans() {
    std::vector<Span> spans;
    CComPtr<IElementCollection> groups;
    // A form without groups yields an empty list, so a test expecting no spans doesn't need a
    // separate path.
    if (FAILED(PageForm()->GetGroups(groups.Put())) || !groups) return spans;
    uint32_t count = 0;
    groups->Count(&count);
    for (uint32_t g = 0; g < count; ++g) {
      CComPtr<IFrameworkObject> item;
      groups->Item(g, item.Put());
      CComPtr<IElementCollection> members = QueryAs<IElementCollection>(item.Get());
      uint32_t memberCount = 0;
      if (!members || FAILED(members->Count(&memberCount))) continue;
      for (uint32_t m = 0; m < memberCount; ++m) {
        CComPtr<IFrameworkObject> member;
        members->Item(m, member.Put());
        CComPtr<IHorizontalInputGroup> row = QueryAs<IHorizontalInputGroup>(member.Get());
        // A field set can hold plain inputs next to span groups. Members that are no horizontal
        // group are skipped, so inputs outside a span don't show up here.
        if (!row) continue;
        Span span;
        BSTR text = nullptr;
        row->GetSpanName(&text);
        span.name = Taken(text);
        row->GetLanguage(&text);
        span.language = Taken(text);
        span.groupType = row->GetGroupType(nullptr);
        row->Count(&span.inputs);
        spans.push_back(span);
      }
    }
    return spans;
  }

  HRESULT MapGroups() {
    // Initialises the fixture's mapping once, on the first call. Tests that change the preferences
    // midway use NewMapping instead, because this mapping would keep its earlier setup.
    if (!mapping.IsInitialized()) {
      HRESULT hr = Initialize();
      if (FAILED(hr)) return hr;
    }
    return mapping.MapGroups(results.Get());
  }

  void Separators(std::u16string entry, std::u16string language = kLanguage) {
    // Replaces the language's whole row with one entry, so a second call doesn't add to the list
    // but overrides it.
    store->specialRows[{language, kSeparatorWords}] = {std::move(entry)};
  }

  static std::vector<std::pair<uint32_t, std::u16string>> CandidatesOf(IInputElement* input) {
    std::vector<std::pair<uint32_t, std::u16string>> candidates;
    CComPtr<INumberList> types;
    CComPtr<IStringCollection> texts;
    if (FAILED(input->GetCandidateValues(types.Put(), texts.Put()))) return candidates;
    uint32_t count = 0;
    types->GetCount(&count);
    const std::vector<std::u16string> separators = ReadStrings(texts.Get());
    // Types and separators come as two parallel lists, where position i in one belongs to position
    // i in the other. The loop ends with the shorter list, so a length mismatch shows up as
    // missing pairs.
    for (uint32_t i = 0; i < count && i < separators.size(); ++i) {
      uint32_t type = 0;
      types->GetAt(i, &type);
      candidates.emplace_back(type, separators[i]);
    }
    return candidates;
  }
};

TEST_F(MultiInputGroupsTest, CardBoxesBecomeOneSpanSwappedIntoTheirFieldSet) {
  std::vector<CComPtr<CInputElementImpl>> boxes = AddRow({75, 75, 75, 75});
  ASSERT_EQ(MapGroups(), S_OK);
  // The name repeats the part once for each box, so four boxes give "cc-cc-cc-cc".
  EXPECT_EQ(Spans(), (std::vector<Span>{{u"cc-cc-cc-cc", 12, kLanguage, 4}}));
  EXPECT_EQ(boxes[0]->GetSpanCount(nullptr), 4u);
  EXPECT_EQ(boxes[0]->GetSpanGroupType(nullptr), 12u);
  CComPtr<IFrameworkObject> owner;
  // Asking for the owner of the last box, not the first, shows that the entire run was moved into
  // the span group.
  ASSERT_EQ(PageForm()->GetGroup(boxes[3].Get(), owner.Put()), S_OK);
  CComPtr<IHorizontalInputGroup> span = QueryAs<IHorizontalInputGroup>(owner.Get());
  ASSERT_TRUE(span) << "the last box is held by the span group";
  BSTR name = nullptr;
  span->GetSpanName(&name);
  EXPECT_EQ(Taken(name), u"cc-cc-cc-cc");
}

TEST_F(MultiInputGroupsTest, SameKindSpansAreNamedByTheirKind) {
  // One row of boxes with its expected spans. The limit for the gap is inclusive: at 48 pixels two
  // boxes starting at 100 and 208 form a span, at 49 they don't. In {75, 75, 30} the third box
  // ends the run but the two before it are still recorded.
  struct Case {
    const char* what;
    std::vector<uint32_t> types;
    uint32_t inputType;
    LONG gap;
    std::vector<Span> spans;
  };
  const Case cases[] = {
      {"a password over three boxes", {2, 2, 2}, kPassword, 10, {{u"GenericPasswordMultiSpan", 22, kLanguage, 3}}},
      {"a user name over two boxes", {1, 1}, kText, 10, {{u"GenericUsernameMultiSpan", 21, kLanguage, 2}}},
      {"an account number", {56, 56, 56}, kText, 10, {{u"cc-cc-cc", 23, kLanguage, 3}}},
      {"boxes 48 pixels apart are one span", {75, 75}, kText, 48, {{u"cc-cc", 12, kLanguage, 2}}},
      {"boxes 49 pixels apart are none", {75, 75}, kText, 49, {}},
      {"a box of another kind ends the span", {75, 75, 30}, kText, 10, {{u"cc-cc", 12, kLanguage, 2}}},
      {"a lone box is no span", {75}, kText, 10, {}},
  };
  for (const Case& c : cases) {
    NewPreferences();
    AddRow(c.types, c.inputType, c.gap);
    // The result is not checked, because a page where no span can be found may answer a failure.
    // What counts is the list of spans.
    NewMapping()->MapGroups(results.Get());
    EXPECT_EQ(Spans(), c.spans) << c.what;
  }
}

// 32-bit edges subtracted would wrap to a small gap and make the two boxes one card number.
TEST_F(MultiInputGroupsTest, BoxesAtTheEndsOfThe32BitRangeAreNoSpan) {
  CComPtr<CInputElementImpl> left = AddInput(kText, Rect(INT32_MIN + 10, 300, INT32_MIN + 70, 324));
  // The real gap from INT32_MIN + 70 to INT32_MAX - 100 is 4294967125 pixels. In 32 bits it would
  // wrap to -171, which passes a test for "at most 48".
  CComPtr<CInputElementImpl> right = AddInput(kText, Rect(INT32_MAX - 100, 300, INT32_MAX - 40, 324));
  left->SetFieldType(75);
  right->SetFieldType(75);
  ASSERT_EQ(Initialize(), S_OK);
  mapping.MapGroups(results.Get());
  EXPECT_TRUE(Spans().empty());
  EXPECT_EQ(left->GetSpanCount(nullptr), 0u);
}

TEST_F(MultiInputGroupsTest, AccountBoxesOfBothKindsAreTwoSpans) {
  // An account number typed in a text box and in password boxes: the kind of input must agree.
  std::vector<CComPtr<CInputElementImpl>> text = AddRow({56}, kText);
  // Placed by hand to continue the row: the text box ends at 160, so this box at 170 and the next
  // at 240 keep the usual gap of 10. Only the kind of input separates them from the text box.
  CComPtr<CInputElementImpl> hidden = AddInput(kPassword, Rect(170, 300, 230, 324));
  hidden->SetFieldType(56);
  CComPtr<CInputElementImpl> hiddenToo = AddInput(kPassword, Rect(240, 300, 300, 324));
  hiddenToo->SetFieldType(56);
  ASSERT_EQ(MapGroups(), S_OK);
  EXPECT_EQ(Spans(), (std::vector<Span>{{u"cc-cc", 23, kLanguage, 2}}));
  // The text box is left alone at the start of the row, and a single box makes no span, so just
  // the two password boxes are recorded.
  EXPECT_EQ(text[0]->GetSpanCount(nullptr), 0u);
  EXPECT_EQ(hidden->GetSpanCount(nullptr), 2u);
}

TEST_F(MultiInputGroupsTest, DatesAndPhonesAreSpansOfTheirPatterns) {
  // The first string names the parts and the second is its counterpart used in matching, where x
  // stands in for a part. Two boxes typed 77 and 78 cover the end of the date pattern, so the span
  // is named "mmm-yyyy" and not after the full pattern.
  store->rows[{kLanguage, 4}] = {u"dd-mmm-yyyy", u"x-x-x"};
  store->rows[{kLanguage, 6}] = {u"pncc-pnac-pn-pn2", u"pncc-pnac-x-x"};
  std::vector<CComPtr<CInputElementImpl>> expiry = AddRow({77, 78}, kSelect, 10, 300);
  // The phone's last two boxes have no type yet. The pattern has x at these places, so the boxes
  // match and receive 62 and 125 from it.
  std::vector<CComPtr<CInputElementImpl>> phone = AddRow({59, 60, 0, 0}, kText, 10, 400);
  ASSERT_EQ(MapGroups(), S_OK);
  EXPECT_EQ(Spans(), (std::vector<Span>{{u"mmm-yyyy", 13, kLanguage, 2}, {u"pncc-pnac-pn-pn2", 6, kLanguage, 4}}));
  EXPECT_EQ(expiry[0]->GetSpanCount(nullptr), 2u);
  EXPECT_EQ(expiry[0]->GetSpanGroupType(nullptr), 13u);
  EXPECT_EQ(phone[2]->GetFieldType(nullptr), 62u);
  EXPECT_EQ(phone[3]->GetFieldType(nullptr), 125u);
}

TEST_F(MultiInputGroupsTest, OneSplitLabelTypesEachBoxFromItsPart) {
  Word(u"city", 40);
  Word(u"state", 41);
  struct Case {
    const char* what;
    std::u16string separators;
    uint32_t secondType;
    std::vector<Span> spans;
    std::vector<uint32_t> typed;
  };
  // The list ", ; / " holds two separators, ", " and " / ", divided by a semicolon. The label
  // "City, State" splits at the first and types the boxes 40 and 41, although the second box came
  // in as 40. In the last case the comma stands alone and is ignored, and " / " does not occur in
  // the label, so nothing is split and the types stay.
  const Case cases[] = {
      {"two boxes typed alike", u", ; / ", 40, {{u"GenericMultiSpan", 20, kLanguage, 2}}, {40, 41}},
      {"the second box untyped ends the walk", u", ; / ", 0, {}, {40, 0}},
      {"a separator of one character is ignored", u",; / ", 40, {}, {40, 40}},
  };
  for (const Case& c : cases) {
    NewPreferences();
    Separators(c.separators);
    std::vector<CComPtr<CInputElementImpl>> boxes = AddRow({40, c.secondType});
    // The label typed the boxes it names; an untyped box keeps no label text.
    for (auto& box : boxes) {
      // Leaving the untyped box without a name matters for the second case, where the walk has to
      // end at that box.
      if (box->GetFieldType(nullptr) == 0) continue;
      box->SetName(u"City, State");
      box->SetLabelPosition(9);
    }
    NewMapping()->MapGroups(results.Get());
    EXPECT_EQ(Spans(), c.spans) << c.what;
    EXPECT_EQ((std::vector<uint32_t>{boxes[0]->GetFieldType(nullptr), boxes[1]->GetFieldType(nullptr)}), c.typed)
        << c.what;
  }
}

TEST_F(MultiInputGroupsTest, ALoneAddressInputGetsACandidatePerPartOfItsLabel) {
  Word(u"street", 34);
  Word(u"city", 40);
  Word(u"state", 41);
  Separators(u", ; / ");
  CComPtr<CInputElementImpl> lone = AddInput(kText, Rect(100, 300, 400, 324));
  lone->SetFieldType(34);
  // The label has three parts and two different separators, which shows that each part keeps the
  // separator that follows it. The last part has none behind it and repeats the one before.
  lone->SetName(u"Street, City / State");
  CComPtr<CInputElementImpl> unlabelled = AddInput(kText, Rect(100, 400, 400, 424));
  unlabelled->SetFieldType(34);
  CComPtr<CInputElementImpl> notAddress = AddInput(kText, Rect(100, 500, 400, 524));
  notAddress->SetFieldType(10);
  notAddress->SetName(u"Street, City / State");
  // Candidates are recorded even though the call fails, so the result speaks for the spans alone
  // and callers must not take it to mean that nothing changed.
  ASSERT_EQ(MapGroups(), E_FAIL) << "no row, no span finder ran";
  EXPECT_EQ(CandidatesOf(lone), (std::vector<std::pair<uint32_t, std::u16string>>{
                                    {34, u", "}, {40, u" / "}, {41, u" / "}}));
  EXPECT_EQ(lone->GetFieldType(nullptr), 34u) << "its own type stays";
  // An address type without a label text gives nothing to split, and a label that splits well is
  // not used for a type outside the address, here 10.
  EXPECT_TRUE(CandidatesOf(unlabelled).empty());
  EXPECT_TRUE(CandidatesOf(notAddress).empty());
}

TEST_F(MultiInputGroupsTest, LabelsSplitAtTheListedSeparatorsInTextOrder) {
  struct Case {
    const char* what;
    std::u16string separators;
    std::u16string text;
    bool trim;
    HRESULT result;
    std::vector<std::pair<std::u16string, std::u16string>> parts;
  };
  // The parts come back in lower case, ready to be looked up as words. A separator must have at
  // least two characters as listed, before any trimming: ", " is accepted and, when trimmed, also
  // splits "City,State", while a listed "," is dropped.
  const Case cases[] = {
      {"two characters, untrimmed", u", ; / ", u"City, State", false, S_OK, {{u"city", u", "}, {u"state", u", "}}},
      {"two characters, trimmed", u", ; / ", u"City,State", true, S_OK, {{u"city", u","}, {u"state", u","}}},
      {"untrimmed needs the blank", u", ; / ", u"City,State", false, E_FAIL, {}},
      {"in the order of the text", u" / ;, ", u"North / South, East", false, S_OK,
       {{u"north", u" / "}, {u"south", u", "}, {u"east", u", "}}},
      {"one character is no separator", u",;/", u"North,South/East", false, E_FAIL, {}},
      {"empty parts are dropped", u", ", u", City, ", false, S_OK, {{u"city", u", "}}},
      {"no separator in the text", u", ", u"City", false, E_FAIL, {}},
  };
  for (const Case& c : cases) {
    // Each case needs a new mapping because a mapping keeps its separator list once it has been
    // built, and would go on using the first case's list.
    CFieldMapping fresh;
    store->specialRows.clear();
    Separators(c.separators);
    if (!results) MakeResults();
    preferences->SetStringList(kLanguage);
    ASSERT_EQ(fresh.Initialize(results.Get(), store.Get()), S_OK);
    std::vector<CFieldMapping::LabelPart> parts;
    EXPECT_EQ(fresh.SplitLabelText(c.text.c_str(), c.trim, &parts), c.result) << c.what;
    std::vector<std::pair<std::u16string, std::u16string>> got;
    for (const auto& part : parts) got.emplace_back(part.text, part.separator);
    EXPECT_EQ(got, c.parts) << c.what;
  }
  std::vector<CFieldMapping::LabelPart> full = {{u"x", u"y"}};
  // The text itself would split at the comma, so the refusal comes from the entry already in the
  // output.
  EXPECT_EQ(mapping.SplitLabelText(u"a, b", false, &full), E_INVALIDARG) << "the output must be empty";
  EXPECT_EQ(mapping.SplitLabelText(nullptr, false, &full), E_INVALIDARG);
}

TEST_F(MultiInputGroupsTest, TheSeparatorListJoinsThePageLanguagesAndIsKept) {
  preferences->SetStringList(u"english;german");
  // Only the first entry of the row is used, and the tab with the blank after it is cut off. That
  // leaves ", ; / ", whose trailing blank belongs to the separator " / " and must survive.
  store->specialRows[{u"english", kSeparatorWords}] = {u", ; / \t ", u"ignored"};
  store->specialRows[{u"german", kSeparatorWords}] = {u" und "};
  ASSERT_EQ(mapping.Initialize(results ? results.Get() : (MakeResults(), results.Get()), store.Get()), S_OK);
  std::u16string list;
  ASSERT_EQ(mapping.GetSeparatorList(&list), S_OK);
  // The languages' lists are joined with a semicolon in the order of the page languages, so the
  // German " und " comes after the English separators.
  EXPECT_EQ(list, u", ; / ; und ");
  // Emptying the store proves that the second call does not read it again.
  store->specialRows.clear();
  ASSERT_EQ(mapping.GetSeparatorList(&list), S_OK);
  EXPECT_EQ(list, u", ; / ; und ") << "kept by the mapping";
}

TEST_F(MultiInputGroupsTest, TheSpanLanguagePrefersAPageLanguageOtherThanTheDefault) {
  preferences->SetStringList(u"unitedstates;french");
  MakeResults();
  ASSERT_EQ(mapping.Initialize(results.Get(), store.Get()), S_OK);
  CComPtr<CInputElementImpl> plain = MakeInput(Rect(0, 0, 10, 10));
  CComPtr<CInputElementImpl> german = MakeInput(Rect(0, 0, 10, 10));
  // What SetValue stores is what GetSpanLanguage takes as the input's language, as the answers
  // below show.
  german->SetValue(u"German");
  CComPtr<CInputElementImpl> us = MakeInput(Rect(0, 0, 10, 10));
  us->SetValue(u"UnitedStatesSpecial");
  std::u16string language;
  // The order of these calls is part of the test, since the mapping remembers the language. Before
  // one is set, the default language on an input is passed over in favour of french. After the
  // German input has set it, the same US input is followed. The value differs from "unitedstates"
  // in case and ending and still counts as the default.
  ASSERT_EQ(mapping.GetSpanLanguage(us, &language), S_OK);
  EXPECT_EQ(language, u"french") << "an input of the default language does not set it";
  ASSERT_EQ(mapping.GetSpanLanguage(plain, &language), S_OK);
  EXPECT_EQ(language, u"french");
  ASSERT_EQ(mapping.GetSpanLanguage(german, &language), S_OK);
  EXPECT_EQ(language, u"German") << "once set it follows the inputs";
  ASSERT_EQ(mapping.GetSpanLanguage(us, &language), S_OK);
  EXPECT_EQ(language, u"UnitedStatesSpecial");
  EXPECT_EQ(mapping.GetSpanLanguage(nullptr, &language), E_INVALIDARG);
  CFieldMapping unprepared;
  EXPECT_EQ(unprepared.GetSpanLanguage(german, &language), E_FAIL) << "no page languages, no store";
}

TEST_F(MultiInputGroupsTest, AZipRunWithoutAPatternIsTriedAsASplitLabel) {
  // The first box's own label says "zip"; the caption over the row names both values.
  Word(u"zip", 36);
  Word(u"plus four", 37);
  Separators(u", ; / ");
  std::vector<CComPtr<CInputElementImpl>> boxes = AddRow({36, 36});
  // The box's own label has no separator and can't be split, so the caption over the row has to
  // supply the second part.
  boxes[0]->SetName(u"zip");
  // The caption spans x 100 to 230, exactly the width of both boxes, and ends 4 pixels above them.
  AddText(Rect(100, 280, 230, 296), u"ZIP, plus four");
  ASSERT_EQ(MapGroups(), S_OK);
  EXPECT_EQ(Spans(), (std::vector<Span>{{u"GenericMultiSpan", 20, kLanguage, 2}}));
  EXPECT_EQ(boxes[1]->GetFieldType(nullptr), 37u);
  // With a ZIP pattern the ZIP matcher names the span itself.
  NewPreferences();
  store->rows[{kLanguage, 8}] = {u"zip-zip", u"zip-zip"};
  boxes = AddRow({36, 36});
  // The words and separators could still split the caption's label, but with a pattern in the
  // store the ZIP matcher comes first and the generic span is not needed.
  NewMapping()->MapGroups(results.Get());
  EXPECT_EQ(Spans(), (std::vector<Span>{{u"zip-zip", 18, kLanguage, 2}}));
}

// The date options have their say over a label's date type on a select.
TEST_F(MultiInputGroupsTest, ALabelsDateOnASelectIsSettledByItsOptions) {
  CComPtr<CInputElementImpl> untyped = AddInput(kSelect, Rect(300, 100, 400, 124));
  // The leading "mm" is a prompt, so twelve months make 13 options.
  untyped->SetOptions(StringList({u"mm", u"01", u"02", u"03", u"04", u"05", u"06", u"07", u"08", u"09", u"10", u"11",
                                  u"12"}));
  CComPtr<CInputElementImpl> month = AddInput(kSelect, Rect(300, 200, 400, 224));
  // Two options could never be a month list, so the 77 expected below must come from the existing
  // type 54 and the label, not from the options.
  month->SetOptions(StringList({u"a", u"b"}));
  month->SetFieldType(54);
  CComPtr<CInputElementImpl> box = AddInput(kText, Rect(300, 300, 400, 324));
  CComPtr<CInputElementImpl> country = AddInput(kSelect, Rect(300, 400, 400, 424));
  // Twelve country codes match the number of months on purpose. Only the label's type, which is no
  // date, keeps the select from being taken for one.
  country->SetOptions(StringList({u"at", u"be", u"ch", u"de", u"dk", u"es", u"fi", u"fr", u"it", u"nl", u"pt", u"se"}));
  ASSERT_EQ(Initialize(), S_OK);
  // The answer here is the part found from the options, 77, while for the already typed month it
  // is the label's own type, 76. In both cases the input itself ends up as 77.
  EXPECT_EQ(mapping.ReconcileWithLabel(untyped, 76, 3), 77u) << "13 options under a card expiry label: its month";
  EXPECT_EQ(untyped->GetFieldType(nullptr), 77u);
  EXPECT_EQ(mapping.ReconcileWithLabel(month, 76, 3), 76u) << "a part already: the label's date specialises it";
  EXPECT_EQ(month->GetFieldType(nullptr), 77u);
  EXPECT_EQ(mapping.ReconcileWithLabel(box, 76, 3), 76u);
  EXPECT_EQ(box->GetFieldType(nullptr), 0u) << "a box has no options to ask";
  // Twelve options under a label of no date: the count would make a month of them.
  EXPECT_EQ(mapping.ReconcileWithLabel(country, 10, 3), 10u);
  EXPECT_EQ(country->GetFieldType(nullptr), 0u);
}

TEST_F(MultiInputGroupsTest, AWholeDateSelectInARowIsSettledByItsOptions) {
  // A pattern for years from 1900 to 2099, which the options 1990 to 1992 fit.
  store->rows[{kLanguage, 3}] = {u"(19|20)[0-9][0-9]"};
  std::vector<CComPtr<CInputElementImpl>> selects = AddRow({48, 0}, kSelect);
  selects[0]->SetOptions(StringList({u"1990", u"1991", u"1992"}));
  selects[1]->SetOptions(StringList({u"red", u"blue"}));
  MapGroups();
  // The select came in as 48, a whole birth date. Its options are years, so the type narrows to
  // 51, the year part of the same date.
  EXPECT_EQ(selects[0]->GetFieldType(nullptr), 51u) << "a birth date of years is its year";
  EXPECT_EQ(selects[1]->GetFieldType(nullptr), 0u) << "options of no date leave it untyped";
}

}  // namespace
