// Field mapping of whole forms: the page's languages and direction, the order of the sources that
// type an input, buttons and their cache, the card twins, labels bound by "for", and what a
// password input's value may and may not be used for.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/detection/FieldMappingFixtures.h"

namespace {

// The label ends 10 px before the input begins (290 against 300) and has the same top and bottom,
// so it reads as the label on the input's left.
constexpr RECT kInput = Rect(300, 100, 500, 124);
constexpr RECT kLeftLabel = Rect(200, 100, 290, 124);

// Inputs one under the other, 40 px apart.
RECT RowRect(int row) { return Rect(300, 100 + 40 * row, 500, 124 + 40 * row); }

TEST_F(FieldMappingTest, WithoutAnyLanguageNothingIsTyped) {
  // This word would type the input by its name, so the type 0 below can only come from the missing
  // language.
  Word(u"user", 1);
  CComPtr<CInputElementImpl> input = AddInput(U(InputType::Text), kInput, {{u"name", u"user"}});
  // No site languages, and the store resolves none for the page.
  EXPECT_EQ(Initialize(false), E_FAIL);
  // A failed Initialize leaves the mapping unusable, and MapForms then refuses valid results
  // instead of mapping them without a language.
  EXPECT_FALSE(mapping.IsInitialized());
  EXPECT_EQ(mapping.MapForms(results.Get()), E_FAIL);
  EXPECT_EQ(input->GetFieldType(nullptr), 0u);
  EXPECT_EQ(mapping.Initialize(nullptr, store.Get()), E_INVALIDARG);
  EXPECT_EQ(mapping.Initialize(results.Get(), nullptr), E_INVALIDARG);
  // The mapping is still uninitialised here, yet the answer is E_INVALIDARG and not E_FAIL: the
  // argument is checked before the state.
  EXPECT_EQ(mapping.MapForms(nullptr), E_INVALIDARG);

  // The store's languages for the page serve when the site names none.
  store->pageLanguages = std::vector<std::u16string>{u"germany", u"unitedstates"};
  // The same mapping object is used again, so an earlier failure does not prevent a later success.
  ASSERT_EQ(Initialize(false), S_OK);
  // The first language of the list is the current one, but lookups go on through the others.
  // "user" is known only in "unitedstates", so the input is typed by the second language, and
  // LanguageOf reports the one that matched.
  EXPECT_EQ(mapping.CurrentLanguage(), u"germany");
  ASSERT_EQ(mapping.MapForms(results.Get()), S_OK);
  EXPECT_EQ(input->GetFieldType(nullptr), 1u);
  EXPECT_EQ(LanguageOf(input), u"unitedstates");
}

TEST_F(FieldMappingTest, ThePagesLanguagesGoToTheResultsAndEveryForm) {
  AddInput(U(InputType::Text), kInput);
  ASSERT_EQ(Initialize(), S_OK);
  CComPtr<IStringCollection> held;
  ASSERT_EQ(results->GetLanguages(held.Put()), S_OK);
  EXPECT_EQ(ReadStrings(held.Get()), std::vector<std::u16string>{kLanguage});
  for (const CComPtr<IForm>& form : results->Forms()) {
    CComPtr<IStringCollection> formLanguages;
    ASSERT_EQ(form->GetLanguages(formLanguages.Put()), S_OK);
    // The pointers are compared, not the contents: each form shares the one list object held by
    // the results.
    EXPECT_EQ(formLanguages.Get(), held.Get());
    // Each form is also given the store, which is what lets it ask the rules later without the
    // mapping.
    EXPECT_EQ(static_cast<CFormImpl*>(form.Get())->Store(), static_cast<IRulesDataStore*>(store.Get()));
    EXPECT_EQ(form->IsRightToLeft(nullptr), 0u);
  }
}

// Each row is a page of its own. The direction is right to left when the first language begins
// with one of the known names, when the mapping flag is set, or when the body says so, and any one
// of these is enough. The mapping, the results and the page form must agree on the answer.
TEST_F(FieldMappingTest, TheDirectionOfThePage) {
  struct Case {
    const char* what;
    const char16_t* language;
    uint16_t mappingFlags;
    PageTextPairs body;
    bool rightToLeft;
  };
  // Rows start from the default mapping flags, so only the one that adds 0x20 differs in them.
  const uint16_t defaults = CParsePreferencesImpl::kDefaultValue30;
  const Case cases[] = {
      {"a first language beginning with arabic in any case", u"ARABICsaudi", defaults, {}, true},
      {"only the first four letters of it", u"arab", defaults, {}, false},
      {"persian", u"Persian", defaults, {}, true},
      {"israel", u"israel", defaults, {}, true},
      {"urdu in capitals", u"URDU", defaults, {}, true},
      {"a dotted capital I lowers to i", u"\u0130srael", defaults, {}, true},
      {"a capital dotted I inside the name", u"pers\u0130an", defaults, {}, true},
      {"a letter with a mark is another letter", u"\u00C4rabic", defaults, {}, false},
      {"the unit before the capitals", u"@rabic", defaults, {}, false},
      {"a language written left to right", u"unitedstates", defaults, {}, false},
      {"the mapping flag", u"unitedstates", static_cast<uint16_t>(defaults | 0x20), {}, true},
      {"the page's own direction", u"unitedstates", defaults, {{u"dir", u"rtl"}}, true},
  };
  for (const Case& c : cases) {
    // The order matters. Fresh preferences drop the last row's results, the settings follow, and
    // only then are results created from them. NewMapping finds a language already set and keeps
    // it instead of putting in the default one.
    NewPreferences();
    preferences->SetPreference30(c.mappingFlags);
    preferences->SetStringList(c.language);
    MakeResults({}, c.body);
    // The mapping is a temporary that is gone after this line, so the next two checks show that
    // the direction was stored in the results and the form.
    EXPECT_EQ(NewMapping()->Direction(), c.rightToLeft ? 1 : 0) << c.what;
    EXPECT_EQ(results->IsRightToLeft(nullptr), c.rightToLeft ? 1u : 0u) << c.what;
    EXPECT_EQ(PageForm()->IsRightToLeft(nullptr), c.rightToLeft ? 1u : 0u) << c.what;
  }
}

// A language list that is not one of the store's own kind, read through its interface only.
class CForeignLanguageList : public CFrameworkObject<IStringCollection> {
 public:
  explicit CForeignLanguageList(std::vector<std::u16string> items) : items_(std::move(items)) {}
  // Each call allocates a new string, which then belongs to the caller. A null pointer or an index
  // past the end is refused.
  HRESULT GetAt(uint32_t index, BSTR* item) override {
    if (!item || index >= items_.size()) return E_INVALIDARG;
    *item = SysAllocStringLen(items_[index].data(), static_cast<UINT>(items_[index].size()));
    return S_OK;
  }
  HRESULT GetCount(uint32_t* count) override {
    *count = static_cast<uint32_t>(items_.size());
    return S_OK;
  }
  // The owner methods only pass on to the base class, so this list is owned in the same way as
  // other framework objects.
  IObjectOwner* GetOwner() const override { return CFrameworkObjectBase::GetOwner(); }
  void SetOwner(IObjectOwner* owner) override { CFrameworkObjectBase::SetOwner(owner); }
  HRESULT AttachOwner(IObjectOwner* owner) override { return CFrameworkObjectBase::AttachOwner(owner); }

 private:
  std::vector<std::u16string> items_;
};

// Answers for any page with the foreign list. A right-to-left language comes first and the
// language of the test's words second, so direction and typing depend on different entries.
class CForeignListStore : public CFakeRulesDataStore {
 public:
  // Detach gives the only reference to the caller, who has to release the list.
  HRESULT GetLanguageSheetForPage(IPageDocument*, IStringCollection** languages) override {
    *languages = CreateFrameworkObject<CForeignLanguageList>(std::vector<std::u16string>{u"arabicsaudi", kLanguage})
                     .Detach();
    return S_OK;
  }
  // Repeated here because the fixture's constant is a protected member that this class cannot
  // reach.
  static constexpr const char16_t* kLanguage = u"unitedstates";
};

// The page's languages serve whatever kind of list they come in, and a mapping prepared for a
// second page works in that page's languages alone.
TEST_F(FieldMappingTest, AnyKindOfLanguageListServesAndTheNextPageReplacesIt) {
  // The store is replaced before the words are added, since Word writes into whichever store the
  // fixture holds at that moment.
  store = CreateFrameworkObject<CForeignListStore>();
  Word(u"user", 1);
  Word(u"benutzer", 1, u"germany");
  CComPtr<CInputElementImpl> first = AddInput(U(InputType::Text), kInput, {{u"name", u"user"}});
  ASSERT_EQ(Initialize(false), S_OK);
  EXPECT_EQ(mapping.CurrentLanguage(), u"arabicsaudi");
  EXPECT_EQ(mapping.Direction(), 1);  // the first language is written right to left
  EXPECT_EQ(PageForm()->IsRightToLeft(nullptr), 1u);
  ASSERT_EQ(mapping.MapForms(results.Get()), S_OK);
  // "arabicsaudi" has no word for the name, so the second language of the list supplies the type.
  EXPECT_EQ(first->GetFieldType(nullptr), 1u);
  EXPECT_EQ(LanguageOf(first), u"unitedstates");

  // The next page names its own language; the first page's list and results are let go.
  NewPreferences();
  // A language named by the site comes before the store's list: the store would still answer
  // "arabicsaudi" first, yet the current language becomes "germany".
  preferences->SetStringList(u"germany");
  // The fresh preferences dropped the old results, so this call builds the second page before it
  // adds the input.
  CComPtr<CInputElementImpl> second = AddInput(U(InputType::Text), kInput, {{u"name", u"benutzer"}});
  ASSERT_EQ(mapping.Initialize(results.Get(), store.Get()), S_OK);
  EXPECT_EQ(mapping.CurrentLanguage(), u"germany");
  ASSERT_EQ(mapping.MapForms(results.Get()), S_OK);
  EXPECT_EQ(second->GetFieldType(nullptr), 1u);
  EXPECT_EQ(LanguageOf(second), u"germany");
}

// The default step list (1, 6, 2, 12, 3, 4, 9, 5, 8, 7) with the label second opinion off.
struct StepCase {
  const char* what;
  uint32_t inputType;
  PageTextPairs attributes;
  const char16_t* leftLabel;  // null: none
  // What MapInputElement returns, which says nothing about success in typing: an input that no
  // source names still gives S_OK with type 0.
  HRESULT result;
  uint32_t dataType;
  // The number of the step that gave the type, or 0 when no step did.
  uint32_t step;
  std::vector<std::u16string> options = {};  // of a select
};
// GoogleTest finds this overload by the argument's type and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.what; }

class DefaultStepsTest : public FieldMappingTest, public testing::WithParamInterface<StepCase> {};

TEST_P(DefaultStepsTest, TypesFromTheFirstSourceThatNamesAType) {
  const StepCase& c = GetParam();
  // With this flag set, a label could overrule the type found by name, and the first row would no
  // longer end at step 1.
  ClearFlags(0x20);
  Word(u"email", 10);
  Word(u"first name", 14);
  Word(u"login", 1);
  Word(u"remember me", 124);
  Word(u"country", 37);
  Word(u"password", 2);
  Word(u"current password", 2);
  Word(u"select a country", 37);
  Pattern(u"find your city", 40);
  CComPtr<CInputElementImpl> input = AddInput(c.inputType, kInput, c.attributes);
  if (!c.options.empty()) input->SetOptions(StringList(c.options));
  if (c.leftLabel) AddText(kLeftLabel, c.leftLabel);
  ASSERT_EQ(Initialize(), S_OK);
  // One input is mapped directly, so the passes that MapForms makes over a whole form play no part
  // in these results.
  EXPECT_EQ(mapping.MapInputElement(PageForm(), input), c.result) << c.what;
  EXPECT_EQ(input->GetFieldType(nullptr), c.dataType) << c.what;
  EXPECT_EQ(input->GetMatchStep(nullptr), c.step) << c.what;
  // This also holds for a password that no step could type: its type 2 comes with step 0, but a
  // language is recorded all the same.
  if (c.dataType != 0) {
    EXPECT_EQ(LanguageOf(input), kLanguage) << c.what;
  }
}

// The steps show the order at work. With the id "login" and the value "email", step 6 runs before
// step 2, so the type is 1 and not 10. With the name "f1" the attributes give nothing and the left
// label answers at step 4. Type 2 found for a text input is turned into 3, while a password input
// found to be type 1 keeps it. Texts are trimmed before lookup: "ctl00$main$txtEmail" is found as
// "email", and "  Select a country:" without its spaces and colon.
INSTANTIATE_TEST_SUITE_P(
    Sources, DefaultStepsTest,
    testing::Values(
        StepCase{"the name wins over the label", U(InputType::Text), {{u"name", u"email"}}, u"First name", S_OK, 10, 1},
        StepCase{"the id before the value", U(InputType::Text), {{u"id", u"login"}, {u"value", u"email"}}, nullptr,
                 S_OK, 1, 6},
        StepCase{"a control prefix is stripped", U(InputType::Text), {{u"name", u"ctl00$main$txtEmail"}}, nullptr,
                 S_OK, 10, 1},
        StepCase{"the label when no attribute names a type", U(InputType::Text), {{u"name", u"f1"}}, u"First name",
                 S_OK, 14, 4},
        StepCase{"a value only a pattern takes", U(InputType::Text), {{u"value", u"Find your city"}}, nullptr, S_OK, 40,
                 2},
        StepCase{"the not-a-field marker", U(InputType::Text), {{u"name", u"remember me"}}, nullptr, S_OK, 124, 1},
        StepCase{"a check box is never typed", U(InputType::Checkbox), {{u"name", u"email"}}, nullptr, S_FALSE, 0, 0},
        StepCase{"an untypeable password is a password", U(InputType::Password), {{u"name", u"pw1"}}, nullptr, S_OK, 2,
                 0},
        StepCase{"a password named like a user name stays one", U(InputType::Password), {{u"name", u"login"}},
                 nullptr, S_OK, 1, 1},
        StepCase{"a text input typed as a password is password-like", U(InputType::Text), {{u"name", u"pw1"}},
                 u"Password", S_OK, 3, 4},
        StepCase{"nothing names a type", U(InputType::Text), {{u"name", u"f1"}}, u"Nothing", S_OK, 0, 0},
        StepCase{"outside IE a password's value attribute types it", U(InputType::Password),
                 {{u"name", u"p1"}, {u"value", u"Current password"}}, nullptr, S_OK, 2, 2},
        StepCase{"the first option of a select", U(InputType::Select), {{u"name", u"c1"}}, nullptr, S_OK, 37, 12,
                 {u"  Select a country:", u"France"}}));

TEST_F(FieldMappingTest, AnInputWithATypeIsLeftAlone) {
  Word(u"email", 10);
  CComPtr<CInputElementImpl> input = AddInput(U(InputType::Text), kInput, {{u"name", u"email"}});
  // Type 14 differs from the 10 that the name would give, so an overwrite would show.
  input->SetFieldType(14);
  ASSERT_EQ(Initialize(), S_OK);
  EXPECT_EQ(mapping.MapInputElement(PageForm(), input), S_OK);
  EXPECT_EQ(input->GetFieldType(nullptr), 14u);
  // The input is passed over before any lookup, not looked up and then left unchanged.
  EXPECT_TRUE(store->asked.empty());
}

// Three inputs show the three outcomes: a label that disagrees with the name, one that agrees, and
// none. The first two end with step 100, the third keeps step 1 from its name.
TEST_F(FieldMappingTest, TheLabelSecondOpinionOverrulesTheNameWhenTheFlagIsSet) {
  Word(u"email", 10);
  Word(u"first name", 14);
  CComPtr<CInputElementImpl> input = AddInput(U(InputType::Text), kInput, {{u"name", u"email"}});
  CComPtr<CTextElementImpl> label = AddText(kLeftLabel, u"First name");
  // A label that agrees only confirms the type.
  CComPtr<CInputElementImpl> agreeing = AddInput(U(InputType::Text), RowRect(5), {{u"name", u"first name"}});
  AddText(Rect(200, 300, 290, 324), u"First name");
  CComPtr<CInputElementImpl> unlabelled = AddInput(U(InputType::Text), RowRect(10), {{u"name", u"email"}});
  ASSERT_EQ(Initialize(), S_OK);  // flag 0x20 is set by default
  ASSERT_EQ(mapping.MapForms(results.Get()), S_OK);
  // The name gives 10 at first, then the label's 14 replaces it.
  EXPECT_EQ(input->GetFieldType(nullptr), 14u);
  EXPECT_EQ(input->GetMatchStep(nullptr), 100u);
  // Position 3 is a label to the left. The same number is written to the input and to the label,
  // so the pair can be recognised from either side.
  EXPECT_EQ(input->GetLabelPosition(nullptr), 3u);
  EXPECT_EQ(NameOf(input), u"First name");
  EXPECT_EQ(label->GetMatchPosition(nullptr), 3u);
  EXPECT_EQ(agreeing->GetFieldType(nullptr), 14u);
  EXPECT_EQ(agreeing->GetMatchStep(nullptr), 100u);
  EXPECT_EQ(agreeing->GetLabelPosition(nullptr), 3u);
  // Row 10 starts at y = 500, far below both labels, so there is no second opinion and the name
  // decides.
  EXPECT_EQ(unlabelled->GetFieldType(nullptr), 10u);
  EXPECT_EQ(unlabelled->GetMatchStep(nullptr), 1u);
}

// In IE the "value" of a password input is read live: what the user typed. It must never reach
// the rules, a trace or the input's label.
TEST_F(FieldMappingTest, APasswordsLiveValueIsNeverLookedUp) {
  CBrowserTypeScope ie(BROWSER_TYPE_IE);
  Word(u"secret", 1);  // were it looked up, it would type the input
  // The input is part of the page here, unlike those of AddInput, which carry a fixed attribute
  // collection. Only a control made from a page element has a live value to read.
  MakeResults({Node(u"INPUT", {{u"type", u"password"}, {u"name", u"pw1"}, {u"value", u"Secret"}}, kInput)});
  CComPtr<IPageElementList> controls;
  ASSERT_EQ(document->GetElementsByTagName(u"INPUT", controls.Put()), S_OK);
  CComPtr<IPageElement> element;
  ASSERT_EQ(controls->Item(0, element.Put()), S_OK);
  CComPtr<CInputElementImpl> password = MakeControl(static_cast<CPageElement*>(element.Get()));
  ASSERT_EQ(password->GetInputType(nullptr), U(InputType::Password));
  ASSERT_EQ(results->AddInputElement(kInput, password), S_OK);
  ASSERT_EQ(Initialize(), S_OK);
  ASSERT_EQ(mapping.MapForms(results.Get()), S_OK);
  // The password is named "pw1", for which there is no word, so the steps run on past the name and
  // would reach the value if it were allowed. The type 2 below is what a password gets when no
  // step types it.
  EXPECT_FALSE(store->WasAsked(u"secret"));
  EXPECT_EQ(password->GetFieldType(nullptr), 2u);
  EXPECT_EQ(NameOf(password), u"");

  // A text input's value is read as before.
  CComPtr<CInputElementImpl> text = AddInput(U(InputType::Text), RowRect(5), {{u"value", u"Secret"}});
  // The inner scope takes over from the IE one until the end of the test. The mapping prepared
  // under IE is used again as it is.
  CBrowserTypeScope firefox(BROWSER_TYPE_FIREFOX);
  ASSERT_EQ(mapping.MapInputElement(PageForm(), text), S_OK);
  EXPECT_EQ(text->GetFieldType(nullptr), 1u);
  // Step 2 is the value, the very source that was withheld from the password.
  EXPECT_EQ(text->GetMatchStep(nullptr), 2u);
}

TEST_F(FieldMappingTest, AnEventObjectTypedOnlyByAPatternStaysUntypedWhileFlag8IsClear) {
  Pattern(u"continue to checkout", 6);
  // The same clickable is built twice with only flag 0x8 changed, so the difference in type is due
  // to that flag alone.
  for (bool patternsAllowed : {false, true}) {
    NewPreferences(patternsAllowed ? 0x8 : 0);
    CComPtr<CInputElementImpl> clickable = AddInput(U(InputType::EventObject), kInput);
    clickable->SetText(u"Continue to checkout");
    clickable->SetId(u"<div>Continue to checkout</div>");
    NewMapping()->MapInputElement(PageForm(), clickable);
    // With the flag clear, the match is dropped completely: the step stays 0 as well, as if
    // nothing had been found.
    EXPECT_EQ(clickable->GetFieldType(nullptr), patternsAllowed ? 6u : 0u) << patternsAllowed;
    EXPECT_EQ(clickable->GetMatchStep(nullptr), patternsAllowed ? 9u : 0u) << patternsAllowed;
  }
}

// The cache is keyed by the identifier, not by the caption. Each pair below shares an identifier
// but not its text, so the second button of a pair shows whether the caption was read again.
TEST_F(FieldMappingTest, ButtonsOfOneIdentifierAreTypedOnceAndCached) {
  Word(u"sign in", 1);
  CComPtr<CInputElementImpl> first = AddInput(U(InputType::Submit), kInput);
  first->SetText(u"Sign in");
  first->SetId(u"<button id=go>Sign in</button>");
  CComPtr<CInputElementImpl> again = AddInput(U(InputType::Submit), RowRect(3));
  again->SetText(u"Something else");
  again->SetId(u"<button id=go>Sign in</button>");
  CComPtr<CInputElementImpl> unnamed = AddInput(U(InputType::Submit), RowRect(6));
  unnamed->SetText(u"Nothing");
  unnamed->SetId(u"<button>Nothing</button>");
  CComPtr<CInputElementImpl> unnamedAgain = AddInput(U(InputType::Submit), RowRect(9));
  // This caption would give a type if it were looked up. It is not, because the first button with
  // this identifier was already found to have none.
  unnamedAgain->SetText(u"Sign in");
  unnamedAgain->SetId(u"<button>Nothing</button>");
  ASSERT_EQ(Initialize(), S_OK);
  ASSERT_EQ(mapping.MapForms(results.Get()), S_OK);
  EXPECT_EQ(first->GetFieldType(nullptr), 6u);  // a user name on a button is the login action
  EXPECT_EQ(first->GetMatchStep(nullptr), 9u);
  EXPECT_EQ(NameOf(first), u"");  // the caption without a control prefix: no other text
  EXPECT_EQ(again->GetFieldType(nullptr), 6u);
  EXPECT_FALSE(store->WasAsked(u"Something else"));
  EXPECT_EQ(unnamed->GetFieldType(nullptr), 0u);
  EXPECT_EQ(unnamedAgain->GetFieldType(nullptr), 0u);  // the cached "no type"
  // Four buttons with two identifiers make two entries, one of them for a button without a type.
  EXPECT_EQ(mapping.ButtonCacheSize(), 2u);
}

TEST_F(FieldMappingTest, ALoneDayInputIsAWholeDate) {
  ClearFlags(0x20);
  Word(u"day", 53);
  Word(u"birth day", 49);
  CComPtr<CInputElementImpl> lone = AddInput(U(InputType::Text), RowRect(0), {{u"name", u"day"}});
  CComPtr<CInputElementImpl> loneBirth = AddInput(U(InputType::Text), RowRect(2), {{u"name", u"birth day"}});
  // This input and the next lie on one row, 10 px apart. A neighbour on the row means the day may
  // be one part of a split date, so its type stays 53.
  CComPtr<CInputElementImpl> inRow = AddInput(U(InputType::Text), Rect(300, 300, 360, 324), {{u"name", u"day"}});
  CComPtr<CInputElementImpl> rowMate = AddInput(U(InputType::Text), Rect(370, 300, 430, 324));
  ASSERT_EQ(Initialize(), S_OK);
  ASSERT_EQ(mapping.MapForms(results.Get()), S_OK);
  // Alone on its row, a day becomes the matching whole date: 53 turns into 52, and 49 into 48.
  EXPECT_EQ(lone->GetFieldType(nullptr), 52u);
  EXPECT_EQ(loneBirth->GetFieldType(nullptr), 48u);
  EXPECT_EQ(inRow->GetFieldType(nullptr), 53u);
  // The neighbour has no name and no type, yet its place on the row is enough to keep the day as
  // it is.
  EXPECT_EQ(rowMate->GetFieldType(nullptr), 0u);
}

// Types 79 and 98 are twins, and a word may name the wrong one. Which is right depends on whether
// the form has card fields such as 75, and on what has been seen by the time the twin is reached.
TEST_F(FieldMappingTest, TheCardTwinFollowsWhetherTheFormHoldsCardFields) {
  ClearFlags(0x20);
  Word(u"valid thru", 79);
  Word(u"member since", 98);
  Word(u"card number", 75);
  struct Case {
    const char* what;
    std::vector<const char16_t*> names;  // top to bottom
    std::vector<uint32_t> types;
  };
  // Read from top to bottom, "valid thru" alone goes from 79 to 98. "member since" below a card
  // number goes from 98 to 79, but above it keeps 98, because no card field has come yet at that
  // point.
  const Case cases[] = {
      {"no card field: the twin is the other one", {u"valid thru"}, {98}},
      {"a card field before the other twin makes it the card one", {u"card number", u"member since"}, {75, 79}},
      {"the other twin before the first card field stays", {u"member since", u"card number"}, {98, 75}},
      {"the card twin with a card field stays", {u"valid thru", u"card number"}, {79, 75}},
  };
  for (const Case& c : cases) {
    // Each case needs a new page, or the inputs of the last one would count as part of the form.
    MakeResults();
    std::vector<CComPtr<CInputElementImpl>> inputs;
    for (size_t i = 0; i < c.names.size(); ++i)
      inputs.push_back(AddInput(U(InputType::Text), RowRect(static_cast<int>(2 * i)), {{u"name", c.names[i]}}));
    ASSERT_EQ(NewMapping()->MapForms(results.Get()), S_OK);
    for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(inputs[i]->GetFieldType(nullptr), c.types[i]) << c.what;
  }
}

// This pass takes the labels first and finds the input that each one names, before the inputs are
// typed one by one.
TEST_F(FieldMappingTest, LabelsBoundByForTypeTheirInputsFirst) {
  Word(u"e-mail", 10);
  Word(u"first name", 14);
  Word(u"family name", 15);
  // Two labels for one input: the first in reading order decides, whatever the form's order.
  CComPtr<CInputElementImpl> named = AddInput(U(InputType::Text), RowRect(0), {{u"id", u"Mail"}});
  CComPtr<CInputElementImpl> byName = AddInput(U(InputType::Text), RowRect(2), {{u"name", u"mail"}});
  CComPtr<CInputElementImpl> person = AddInput(U(InputType::Text), RowRect(4), {{u"id", u"who"}});
  // The labels lie more than a thousand pixels below the inputs, so nearness cannot explain the
  // match.
  CComPtr<CTextElementImpl> mail = AddText(Rect(0, 2000, 100, 2020), u"E-mail", ElementType::Label, u"mail");
  // Added before the upper label but placed 100 px below it, so a pass in the order of insertion
  // would choose this one and give type 15.
  CComPtr<CTextElementImpl> lower = AddText(Rect(0, 1500, 100, 1520), u"Family name", ElementType::Label, u"WHO");
  CComPtr<CTextElementImpl> upper = AddText(Rect(0, 1400, 100, 1420), u"First name", ElementType::Label, u"who");
  ASSERT_EQ(Initialize(), S_OK);
  ASSERT_EQ(mapping.MapForms(results.Get()), S_OK);
  for (CInputElementImpl* input : {named.Get(), byName.Get()}) {
    EXPECT_EQ(input->GetFieldType(nullptr), 10u);
    // Step 101 and position 1000 mark a type that came through "for", as opposed to step 100 and
    // the small positions of labels found by place.
    EXPECT_EQ(input->GetMatchStep(nullptr), 101u);
    EXPECT_EQ(input->GetLabelPosition(nullptr), 1000u);
    EXPECT_EQ(NameOf(input), u"E-mail");
  }
  EXPECT_EQ(mail->GetMatchPosition(nullptr), 1000u);
  // The label is marked too: it receives the type, and its alternative text holds the language of
  // the match.
  EXPECT_EQ(mail->GetLabelDataType(nullptr), 10u);
  BSTR language = nullptr;
  ASSERT_EQ(mail->GetAltText(&language), S_OK);
  EXPECT_EQ(Taken(language), kLanguage);
  EXPECT_EQ(person->GetFieldType(nullptr), 14u);
  EXPECT_EQ(upper->GetMatchPosition(nullptr), 1000u);
  // The label that lost stays unmarked, as if it belonged to no input.
  EXPECT_EQ(lower->GetMatchPosition(nullptr), 0u);
}

TEST_F(FieldMappingTest, ThePassOverLabelsIsLeftOutWithoutItsFlagOrTheLabelStep) {
  Word(u"e-mail", 10);
  // Each round removes one of the two conditions. When withFlag is true, the flag 0x100 stays and
  // the label step is taken away instead.
  for (bool withFlag : {false, true}) {
    NewPreferences(0, 0x20);
    if (!withFlag) {
      // Either change is made before AddInput, which creates the results from these preferences.
      preferences->SetPreference30(CParsePreferencesImpl::kDefaultValue30 & ~0x100);
    } else {
      preferences->ClearIdList();  // no label step
      // Leaves the name as the only step. The input has just an id, so nothing else can type it
      // either.
      preferences->AddId(1);
    }
    CComPtr<CInputElementImpl> input = AddInput(U(InputType::Text), RowRect(0), {{u"id", u"x1"}});
    AddText(Rect(0, 2000, 100, 2020), u"E-mail", ElementType::Label, u"x1");
    NewMapping()->MapForms(results.Get());
    EXPECT_EQ(input->GetFieldType(nullptr), 0u) << withFlag;
  }
}

TEST_F(FieldMappingTest, ARadioTypedGenderTakesItsLabel) {
  ClearFlags(0x20);
  Word(u"gender", 70);
  // The name gives type 70 but does not tell the buttons of a group apart. The text that starts 14
  // px to the right of the button does, and it becomes the input's name.
  CComPtr<CInputElementImpl> radio = AddInput(U(InputType::Radio), Rect(300, 100, 316, 116), {{u"name", u"gender"}});
  AddText(Rect(330, 100, 400, 116), u"Female");
  ASSERT_EQ(Initialize(), S_OK);
  ASSERT_EQ(mapping.MapForms(results.Get()), S_OK);
  EXPECT_EQ(radio->GetFieldType(nullptr), 70u);
  EXPECT_EQ(NameOf(radio), u"Female");
  // A label to the right has position 65, where one to the left has 3.
  EXPECT_EQ(radio->GetLabelPosition(nullptr), 65u);
}

TEST_F(FieldMappingTest, ALoneSelectIsTypedByTheWordsOfItsOptions) {
  ClearFlags(0x20);
  // Each row holds the spellings of one meaning, separated by semicolons, so "F" and "female"
  // count as the same answer. The names s1 to s4 are no words, which leaves the options as the
  // only source.
  store->specialRows[{kLanguage, WORD_LIST_GENDER}] = {u"male;m", u"female;f"};
  store->specialRows[{kLanguage, WORD_LIST_NAME_PREFIXES}] = {u"mr;mrs;ms"};
  store->specialRows[{kLanguage, WORD_LIST_NAME_SUFFIXES}] = {u"jr;sr"};
  CComPtr<CInputElementImpl> gender = AddInput(U(InputType::Select), RowRect(0), {{u"name", u"s1"}});
  // The empty first option is a placeholder and does not spoil the match. Case is ignored, so "F"
  // finds "f".
  gender->SetOptions(StringList({u"", u"F", u"M"}));
  CComPtr<CInputElementImpl> title = AddInput(U(InputType::Select), RowRect(2), {{u"name", u"s2"}});
  // The row has "mr" and "mrs" without a full stop, so the one in the option must not prevent the
  // match.
  title->SetOptions(StringList({u"", u"Mr.", u"Mrs."}));
  CComPtr<CInputElementImpl> suffix = AddInput(U(InputType::Select), RowRect(4), {{u"name", u"s3"}});
  suffix->SetOptions(StringList({u"", u"Jr.", u"Sr."}));
  CComPtr<CInputElementImpl> other = AddInput(U(InputType::Select), RowRect(6), {{u"name", u"s4"}});
  // These options are in none of the lists, so the select keeps type 0 instead of the nearest
  // guess.
  other->SetOptions(StringList({u"Red", u"Blue"}));
  ASSERT_EQ(Initialize(), S_OK);
  ASSERT_EQ(mapping.MapForms(results.Get()), S_OK);
  EXPECT_EQ(gender->GetFieldType(nullptr), 70u);
  EXPECT_EQ(title->GetFieldType(nullptr), 17u);
  EXPECT_EQ(suffix->GetFieldType(nullptr), 18u);
  EXPECT_EQ(other->GetFieldType(nullptr), 0u);
  // Step 11 is not in the default step list: typing by the words of the options is a pass of its
  // own.
  EXPECT_EQ(title->GetMatchStep(nullptr), 11u);
}

// The option matchers read the word lists of the store the mapping was last prepared with: a
// mapping prepared again for another page and store asks that store, not the first one.
TEST_F(FieldMappingTest, TheOptionMatchersAskTheStoreOfThePageBeingMapped) {
  ClearFlags(0x20);
  CComPtr<CInputElementImpl> first = AddInput(U(InputType::Select), RowRect(0), {{u"name", u"s1"}});
  first->SetOptions(StringList({u"", u"F", u"M"}));
  ASSERT_EQ(Initialize(), S_OK);
  ASSERT_EQ(mapping.MapForms(results.Get()), S_OK);
  EXPECT_EQ(first->GetFieldType(nullptr), 0u);  // this store has no gender words

  CComPtr<CFakeRulesDataStore> second = CreateFrameworkObject<CFakeRulesDataStore>();
  second->specialRows[{kLanguage, WORD_LIST_GENDER}] = {u"male;m", u"female;f"};
  // Fresh preferences start from the defaults again, so flag 0x20 has to be cleared a second time.
  NewPreferences(0, 0x20);
  preferences->SetStringList(kLanguage);
  CComPtr<CInputElementImpl> next = AddInput(U(InputType::Select), RowRect(0), {{u"name", u"s1"}});
  next->SetOptions(StringList({u"", u"F", u"M"}));
  // Called directly, since the fixture's Initialize would pass its own store. The page and the
  // options are the same as before, so only the new store can explain type 70.
  ASSERT_EQ(mapping.Initialize(results.Get(), second.Get()), S_OK);
  ASSERT_EQ(mapping.MapForms(results.Get()), S_OK);
  EXPECT_EQ(next->GetFieldType(nullptr), 70u);
  EXPECT_EQ(next->GetMatchStep(nullptr), 11u);
}

}  // namespace
