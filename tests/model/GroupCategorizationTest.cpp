// Form and page categorisation: the categoriser's set-up, the decision sequence of one form, the
// significant-field count, the normalised bits and the page-level pass.
#include <gtest/gtest.h>

#include <set>

#include "engine/model/ElementClassifier.h"
#include "engine/model/FieldGroupType.h"
#include "engine/rules/NumberCollection.h"
#include "tests/model/CategorizationFixtures.h"

namespace {

using enum InputType;

// Categories are bits: the tests join them with | and compare the whole value, so one bit too many
// fails as surely as one missing. The value 0 means that a form has no category.
constexpr uint32_t kUnknown = PAGE_CATEGORY_UNKNOWN, kLogin = PAGE_CATEGORY_LOGIN,
                   kMultiPage = PAGE_CATEGORY_MULTI_PAGE_LOGIN, kPartialLogin = PAGE_CATEGORY_PARTIAL_LOGIN,
                   kPartialCards = PAGE_CATEGORY_PARTIAL_CARDS, kCards = PAGE_CATEGORY_CARDS,
                   kChange = PAGE_CATEGORY_CHANGE_PASSWORD, kRegistration = PAGE_CATEGORY_REGISTRATION,
                   kPartialRegistration = PAGE_CATEGORY_PARTIAL_REGISTRATION,
                   kPartialChange = PAGE_CATEGORY_PARTIAL_CHANGE_PASSWORD,
                   kLimitedChange = PAGE_CATEGORY_LIMITED_CHANGE_PASSWORD;

// The tests build forms from field descriptions, run them through the categoriser and read back
// the category on the form and the roles on its inputs. MakeForm lists a form in `results` unless
// its second argument is false, which is how the page-wide forms are made. A test that changes
// preferences or store data after the categoriser has been used resets `categorizer`, so that the
// next Categorizer() call works with the new values.
class GroupCategorizationTest : public CategorizationTest {
 protected:
  // A column of `count` address fields, each significant.
  static std::vector<Field> DataFields(int count, int firstRow = 0) {
    std::vector<Field> fields;
    // Type 38 is not among the excluded types, so the number of fields is also the number of
    // significant fields.
    for (int i = 0; i < count; ++i) fields.push_back(RowField(Text, 38, firstRow + i));
    return fields;
  }

  // The smallest complete login: a box of type 1, an untyped password and a submit of type 6,
  // which categorisation gives the roles 1, 2 and 4. `firstRow` moves the whole block down, so
  // that several forms can share a page without overlapping.
  static std::vector<Field> LoginFields(int firstRow = 0) {
    return {RowField(Text, 1, firstRow), RowField(Password, 0, firstRow + 1), RowField(Submit, 6, firstRow + 2)};
  }
};

// ---------------------------------------------------------------------------------------------
// Set-up.

TEST_F(GroupCategorizationTest, InitNeedsResultsPreferencesAndStore) {
  // Made directly and not through Categorizer(), so that after the refused Init calls it still has
  // no preferences.
  CGroupCategorization c;
  EXPECT_EQ(c.Init(nullptr, preferences, store), E_INVALIDARG);
  EXPECT_EQ(c.Init(results, nullptr, store), E_INVALIDARG);
  EXPECT_EQ(c.Init(results, preferences, nullptr), E_INVALIDARG);
  EXPECT_EQ(c.SetPreferences(nullptr), E_INVALIDARG);
  // Without preferences nothing is categorised.
  CComPtr<CFormImpl> form = MakeForm(LoginFields());
  // The form is valid here and the state is what is missing, hence E_FAIL and not E_INVALIDARG.
  EXPECT_EQ(c.CategorizeForm(form), E_FAIL);
  EXPECT_EQ(c.CategorizePage(results), E_FAIL);
  // A failed call must leave the form as it was, with no category half written.
  EXPECT_EQ(form->GetCategory(nullptr), 0u);
  EXPECT_EQ(Categorizer().CategorizeForm(nullptr), E_INVALIDARG);
  EXPECT_EQ(Categorizer().CategorizePage(nullptr), E_INVALIDARG);
}

TEST_F(GroupCategorizationTest, CompanionTypesComeFromThePreferencesWithinOneTo123) {
  CComPtr<CNumberCollection> list;
  // 0 and 124 lie just outside the range and are dropped, while 123 is its last member and stays.
  // The values need not be sorted.
  ASSERT_EQ(CreateNumberCollection({0, 9, 124, 200, 15, 123}, list), S_OK);
  preferences->SetNumberList(list);
  for (uint32_t dataType = 0; dataType < 200; ++dataType)
    EXPECT_EQ(Categorizer().IsCompanionDataType(MakeField(RowField(Text, dataType, 0))),
              dataType == 9 || dataType == 15 || dataType == 123)
        << "type " << dataType;
  // New preferences bring their own list.
  const std::set<uint32_t> kDefaultCompanions = {9, 102, 36, 15, 37};
  CComPtr<CParsePreferencesImpl> other = DefaultPreferences();
  // The new list replaces the old one and is not added to it: 123 was accepted above and is now
  // refused, while 36, 37 and 102 come in.
  ASSERT_EQ(Categorizer().SetPreferences(other), S_OK);
  for (uint32_t dataType = 0; dataType < 200; ++dataType)
    EXPECT_EQ(Categorizer().IsCompanionDataType(MakeField(RowField(Text, dataType, 0))),
              kDefaultCompanions.count(dataType) == 1)
        << "type " << dataType;
  EXPECT_FALSE(Categorizer().IsCompanionDataType(nullptr));
}

// Runs each type below 200 against five input kinds, because both answers depend on the pair. A
// select of type 1 is not groupable although a text box of type 1 is.
TEST_F(GroupCategorizationTest, GroupableAndPasswordLikeFieldsByTypeAndKind) {
  const std::set<uint32_t> groupable = {1, 10, 13, 19, 23, 27, 56, 57, 58, 62, 65, 67, 75, 86, 97, 100};
  const std::set<uint32_t> passwordLike = {2, 3, 27, 56, 57};
  CGroupCategorization& c = Categorizer();
  for (uint32_t dataType = 0; dataType < 200; ++dataType) {
    for (InputType kind : {Text, Password, Select, TextArea, Submit}) {
      CComPtr<CInputElementImpl> input = MakeField(RowField(kind, dataType, 0));
      // Grouping needs a box that is typed into; the right data type alone is not enough.
      const bool textual = kind == Text || kind == Password;
      EXPECT_EQ(c.IsGroupableField(input), textual && groupable.count(dataType) == 1)
          << "kind " << U(kind) << " type " << dataType;
      // Type 3 counts as password-like whatever the kind, while 2, 27, 56 and 57 need a real
      // password box. A password box of type 27 is therefore both groupable and password-like, and
      // a text box of type 27 only groupable.
      EXPECT_EQ(c.IsPasswordLikeField(input),
                (kind == Password || dataType == 3) && passwordLike.count(dataType) == 1)
          << "kind " << U(kind) << " type " << dataType;
    }
  }
  // Country and area codes only when split over several inputs.
  for (uint32_t dataType : {59u, 60u}) {
    CComPtr<CInputElementImpl> input = MakeField(RowField(Text, dataType, 0));
    EXPECT_FALSE(c.IsGroupableField(input));
    // The same input is asked before and after, so the span of two is the only thing that can
    // change the answer.
    input->SetSpan(GROUP_TYPE_PHONE_NUMBER, 2);
    EXPECT_TRUE(c.IsGroupableField(input));
  }
  EXPECT_FALSE(c.IsGroupableField(nullptr));
  EXPECT_FALSE(c.IsPasswordLikeField(nullptr));
}

// The default exclusions are the element classifier's list: what it leaves out of a form's fields
// never counts toward a data form either.
TEST_F(GroupCategorizationTest, SignificantFieldsLeaveOutTheClassifiersExclusions) {
  const std::set<uint32_t> excluded(NonSignificantFieldTypes().begin(), NonSignificantFieldTypes().end());
  // The set has dropped duplicates, so 48 is the number of distinct types. A type added to or
  // taken from the list shows up here first.
  EXPECT_EQ(excluded.size(), 48u);
  CElementClassifier classifier;
  for (uint32_t dataType = 0; dataType < 200; ++dataType) {
    EXPECT_EQ(classifier.IsSignificantFieldType(dataType), excluded.count(dataType) == 0);
    // Starts as true so that the check below proves the call writes false, also for fields that
    // are not significant.
    bool hasRole = true;
    // With "unitedstates" as the second argument type 124 does not count, whatever the
    // classifier's list says about it.
    EXPECT_EQ(Categorizer().IsSignificantField(MakeField(RowField(Text, dataType, 0)), u"unitedstates", &hasRole),
              dataType != 124 && excluded.count(dataType) == 0)
        << "type " << dataType;
    EXPECT_FALSE(hasRole);
  }
}

TEST_F(GroupCategorizationTest, SignificantFieldsByKindAndRole) {
  struct Case {
    InputType kind;
    uint32_t role;
    bool significant, hasRole;
  };
  // All inputs have type 38, so only kind and role differ. Submit, checkbox and hidden inputs
  // never count here. Roles 1 and 5 are reported as a role and role 4 is not, yet a text box stays
  // significant with each of them.
  const Case cases[] = {
      {Text, 0, true, false},   {TextArea, 0, true, false}, {Password, 0, true, false}, {Radio, 0, true, false},
      {Select, 0, true, false}, {Submit, 0, false, false},  {Checkbox, 0, false, false}, {Hidden, 0, false, false},
      {Text, 4, true, false},   {Text, 1, true, true},      {Text, 5, true, true},
  };
  for (const Case& c : cases) {
    CComPtr<CInputElementImpl> input = MakeField(RowField(c.kind, 38, 0));
    input->SetRole(c.role);
    // Starts as the opposite of the expected answer, so a call that leaves the output untouched
    // fails.
    bool hasRole = !c.hasRole;
    EXPECT_EQ(Categorizer().IsSignificantField(input, nullptr, &hasRole), c.significant) << "kind " << U(c.kind);
    EXPECT_EQ(hasRole, c.hasRole) << "kind " << U(c.kind) << " role " << c.role;
  }
  EXPECT_FALSE(Categorizer().IsSignificantField(nullptr, nullptr, nullptr));
}

TEST_F(GroupCategorizationTest, PatternMatchingFollowsFlagsAndURLDataAndIsAskedOnce) {
  // An empty `urlFlags` stands for a store without data on the page's URL; `lookups` is how often
  // the store may be asked in total.
  struct Case {
    uint32_t preferenceFlags;
    std::optional<uint16_t> urlFlags;
    bool enabled;
    size_t lookups;
  };
  // Only bit 0x8 of the URL data switches matching off: 0x37 sets the other five of the low six
  // bits and changes nothing. Preference flag 0x2000 decides before the store is asked, hence no
  // lookup in the last row.
  const Case cases[] = {
      {CParsePreferencesImpl::kDefaultFlags, std::nullopt, true, 1},  // no URL data: on
      {CParsePreferencesImpl::kDefaultFlags, 0x0, true, 1},
      {CParsePreferencesImpl::kDefaultFlags, 0x37, true, 1},
      {CParsePreferencesImpl::kDefaultFlags, 0x8, false, 1},
      {CParsePreferencesImpl::kDefaultFlags | 0x2000, 0x0, false, 0},
  };
  for (const Case& c : cases) {
    preferences->SetFlags(c.preferenceFlags);
    store->urlFlags = c.urlFlags;
    store->lookups.clear();
    // The answer is kept inside the categoriser, so each case needs a fresh one.
    categorizer.reset();
    EXPECT_EQ(Categorizer().IsPatternMatchingEnabled(), c.enabled);
    // The store now holds data for the opposite answer. If the second question reached it, a case
    // that was on would turn off through 0x8.
    store->urlFlags = c.enabled ? std::optional<uint16_t>(0x8) : std::nullopt;  // the answer is kept
    EXPECT_EQ(Categorizer().IsPatternMatchingEnabled(), c.enabled);
    // Counted after both questions: one lookup means that the second was answered from memory.
    EXPECT_EQ(store->lookups.size(), c.lookups);
    if (c.lookups) {
      EXPECT_EQ(store->lookups[0], u"https://shop.example/account");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// One form.

TEST_F(GroupCategorizationTest, ALoginFormGetsItsCategoryAndRoles) {
  CComPtr<CFormImpl> form = MakeForm(LoginFields());
  EXPECT_EQ(Categorizer().CategorizeForm(form), S_OK);
  EXPECT_EQ(form->GetCategory(nullptr), kLogin);
  // Roles come in element order: user name 1, password 2, submit 4.
  EXPECT_EQ(Roles(ElementsOf(form)), (std::vector<uint32_t>{1, 2, 4}));
  // The type 6 button has become the login's submit; it is not recorded as the other submit as
  // well.
  EXPECT_FALSE(form->OtherSubmit());
}

TEST_F(GroupCategorizationTest, ACategorisedFormIsLeftAlone) {
  CComPtr<CFormImpl> form = MakeForm(LoginFields());
  // Cards is deliberately wrong for these fields. If the form were categorised again, it would
  // become a login and its inputs would get the roles 1, 2 and 4.
  form->SetCategory(kCards);
  EXPECT_EQ(Categorizer().CategorizeForm(form), S_OK);
  EXPECT_EQ(form->GetCategory(nullptr), kCards);
  EXPECT_EQ(Roles(ElementsOf(form)), (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(GroupCategorizationTest, AFormWithoutTextPasswordOrSelectStaysUncategorised) {
  CComPtr<CFormImpl> form = MakeForm({RowField(Submit, 6, 0), RowField(Checkbox, 30, 1), RowField(Radio, 70, 2)});
  // Finding nothing to categorise is a success with category 0, unlike the form without inputs
  // below, which is an error.
  EXPECT_EQ(Categorizer().CategorizeForm(form), S_OK);
  EXPECT_EQ(form->GetCategory(nullptr), 0u);
  // A form without inputs has no elements to read.
  CComPtr<CFormImpl> empty = MakeForm({});
  EXPECT_EQ(Categorizer().CategorizeForm(empty), E_FAIL);
}

TEST_F(GroupCategorizationTest, AHelperInputDroppedFromTheFormLeavesACompactLogin) {
  CComPtr<CFormImpl> form = MakeForm({RowField(Text, 0, 0), RowField(Select, 0, 1), RowField(Hidden, 0, 2),
                                      RowField(Password, 0, 3), RowField(Submit, 6, 4)});
  EXPECT_EQ(Categorizer().CategorizeForm(form), S_OK);
  EXPECT_EQ(form->GetCategory(nullptr), kLogin);
  // The select is taken as the user name, next to the password. The text box before it and the
  // hidden input keep role 0 but still hold their positions in the form's elements, so five roles
  // are read back.
  EXPECT_EQ(Roles(ElementsOf(form)), (std::vector<uint32_t>{0, 1, 0, 2, 4}));
}

TEST_F(GroupCategorizationTest, TheCountOfSignificantFieldsMakesACardsPage) {
  struct Case {
    int fields;
    uint32_t category;
  };
  // Both ends of the range count: 3 and 175 fields make a cards page, while 2 and 176 just miss it
  // and give the partial category.
  const Case cases[] = {{1, kPartialCards}, {2, kPartialCards}, {3, kCards}, {175, kCards}, {176, kPartialCards}};
  for (const Case& c : cases) {
    CComPtr<CFormImpl> form = MakeForm(DataFields(c.fields));
    EXPECT_EQ(Categorizer().CategorizeForm(form), S_OK);
    EXPECT_EQ(form->GetCategory(nullptr), c.category) << c.fields << " fields";
  }
  // The range is the preferences'.
  preferences->SetPreferences17To18(1, 2);
  // The limits are now 1 to 2, so two fields, a partial page with the default limits, are enough
  // for a full one.
  categorizer.reset();
  CComPtr<CFormImpl> form = MakeForm(DataFields(2));
  Categorizer().CategorizeForm(form);
  EXPECT_EQ(form->GetCategory(nullptr), kCards);
}

TEST_F(GroupCategorizationTest, PasswordsWithoutRolesAndADataSubmitMakeARegistration) {
  // The elements are two passwords at 0 and 1, five address fields at 2 to 6 and the submit of
  // type 7 at 7, which is the position looked up below.
  std::vector<Field> fields = {RowField(Password, 2, 0), RowField(Password, 2, 1)};
  for (const Field& field : DataFields(5, 2)) fields.push_back(field);
  fields.push_back(RowField(Submit, 7, 7));
  CComPtr<CFormImpl> form = MakeForm(fields);
  EXPECT_EQ(Categorizer().CategorizeForm(form), S_OK);
  EXPECT_EQ(form->GetCategory(nullptr), kRegistration);
  CComPtr<IElementCollection> elements = ElementsOf(form);
  EXPECT_TRUE(IsSameObject(form->OtherSubmit(), InputOf(elements, 7).Get()));

  // A password with a role belongs to a login: the fields make a cards page.
  CComPtr<CFormImpl> withRole = MakeForm(fields);
  // The role is set while the form has no category yet, because a categorised form would be
  // skipped. One password with a role is enough to rule out the registration, though the other
  // still has none.
  InputOf(ElementsOf(withRole), 1)->SetRole(9);
  Categorizer().CategorizeForm(withRole);
  EXPECT_EQ(withRole->GetCategory(nullptr), kCards);
  // Two fields only: a partial registration.
  CComPtr<CFormImpl> small = MakeForm({RowField(Password, 2, 0), RowField(Text, 38, 2), RowField(Text, 38, 3),
                                       RowField(Submit, 7, 4)});
  // The password and the type 7 submit still point to a registration, but two address fields,
  // against five above, are too few for the full category.
  Categorizer().CategorizeForm(small);
  EXPECT_EQ(small->GetCategory(nullptr), kPartialRegistration);
}

TEST_F(GroupCategorizationTest, TheOtherSubmitIsTheLastDataSubmitButtonElseTheLastImage) {
  struct Case {
    std::vector<Field> fields;
    int found;  // element position, -1 none
  };
  // In the first row the button at 1 beats both the submit before it and the image after it. In
  // the second the event object at 1 is chosen over the earlier image, and the submit is passed
  // over for its type 6. In the third a text box of type 7 is no button at all.
  const Case cases[] = {
      {{RowField(Submit, 7, 0), RowField(Button, 7, 1), RowField(Image, 7, 2)}, 1},
      {{RowField(Image, 7, 0), RowField(EventObject, 7, 1), RowField(Submit, 6, 2)}, 1},
      {{RowField(Submit, 6, 0), RowField(Text, 7, 1)}, -1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    CComPtr<CFormImpl> form = MakeForm(cases[i].fields, false);
    CComPtr<IInputElement> submit;
    const HRESULT hr = Categorizer().FindOtherFormSubmit(form, submit.Put());
    if (cases[i].found < 0) {
      EXPECT_EQ(hr, E_FAIL) << "case " << i;
      // On failure the output stays empty, so a caller can test the pointer as well as the result.
      EXPECT_FALSE(submit);
    } else {
      EXPECT_EQ(hr, S_OK) << "case " << i;
      EXPECT_TRUE(IsSameObject(submit.Get(), InputOf(ElementsOf(form), cases[i].found).Get())) << "case " << i;
    }
  }
  CComPtr<IInputElement> submit;
  EXPECT_EQ(Categorizer().FindOtherFormSubmit(nullptr, submit.Put()), E_INVALIDARG);
}

TEST_F(GroupCategorizationTest, RolesCloseInElementOrderCompleteAPartialLogin) {
  struct Case {
    int user, password, submit;
    uint32_t category;
  };
  // User name and password may be at most 4 positions apart, and the submit at most 6 from one of
  // them. In the first row it is 10 from the user name, but 6 from the password is enough.
  // Distances have no sign, so the fourth row works with the submit in front. Without a submit
  // nothing is added.
  const Case cases[] = {
      {3, 7, 13, kLogin | kMultiPage | kPartialLogin},  // |3 - 7| = 4, |7 - 13| = 6
      {3, 8, 13, kMultiPage | kPartialLogin},           // user and password 5 apart
      {3, 7, 14, kMultiPage | kPartialLogin},           // the submit 7 from both
      {10, 7, 4, kLogin | kMultiPage | kPartialLogin},  // |10 - 4| = 6
      {3, 7, -1, kMultiPage | kPartialLogin},
  };
  for (const Case& c : cases) {
    std::vector<Field> fields;
    // Fifteen untyped checkboxes give no hint of a login, so the outcome rests on the roles and
    // positions set below.
    for (int i = 0; i < 15; ++i) fields.push_back(RowField(Checkbox, 0, i));
    CComPtr<CFormImpl> form = MakeForm(fields, false);
    CComPtr<IElementCollection> elements = ElementsOf(form);
    InputOf(elements, c.user)->SetRole(1);
    InputOf(elements, c.password)->SetRole(2);
    if (c.submit >= 0) InputOf(elements, c.submit)->SetRole(4);
    // Refining only adds the login bit and leaves the incoming bits in place; clearing them is
    // left to NormalizeCategory, which has to run afterwards.
    uint32_t category = kMultiPage | kPartialLogin;
    Categorizer().RefineLoginFamily(form, 15, category);
    EXPECT_EQ(category, c.category) << c.user << " " << c.password << " " << c.submit;
  }
  // After normalisation the login stands alone.
  uint32_t category = kLogin | kMultiPage | kPartialLogin;
  Categorizer().NormalizeCategory(category);
  EXPECT_EQ(category, kLogin);
}

TEST_F(GroupCategorizationTest, NormalisationClearsWhatAStrongerBitMakesRedundant) {
  struct Case {
    uint32_t in, out;
  };
  // Cards clears MultiPageLogin, but a partial registration leaves it standing. Registration and
  // login do not clear each other, so one form can be both. Of the change password bits only the
  // strongest survives.
  const Case cases[] = {
      {kUnknown, kUnknown},  // a lone Unknown stays
      {kUnknown | kPartialCards, kPartialCards},
      {kCards | kMultiPage | kPartialCards, kCards},
      {kRegistration | kPartialCards | kLogin, kRegistration | kLogin},
      {kLogin | kPartialLogin, kLogin},
      {kPartialLogin | kMultiPage, kPartialLogin},
      {kChange | kPartialChange | kLimitedChange, kChange},
      {kPartialChange | kLimitedChange, kPartialChange},
      {kMultiPage | kPartialRegistration, kMultiPage | kPartialRegistration},
      {0, 0},
  };
  for (const Case& c : cases) {
    uint32_t category = c.in;
    Categorizer().NormalizeCategory(category);
    EXPECT_EQ(category, c.out) << std::hex << c.in;
  }
  // Flag 0x2000 takes MultiPageLogin off every result.
  preferences->SetFlags(CParsePreferencesImpl::kDefaultFlags | 0x2000);
  categorizer.reset();
  uint32_t category = kMultiPage | kPartialRegistration;
  Categorizer().NormalizeCategory(category);
  EXPECT_EQ(category, kPartialRegistration);
}

TEST_F(GroupCategorizationTest, ResettingClearsCategoriesAndRolesOfEveryListedForm) {
  CComPtr<CFormImpl> first = MakeForm(LoginFields());
  // Starting at row 10 keeps this form clear of the first, which fills rows 0 to 2.
  CComPtr<CFormImpl> second = MakeForm(LoginFields(10));
  Categorizer().CategorizeForm(first);
  Categorizer().CategorizeForm(second);
  // Makes sure that there is something to clear; otherwise the checks after the reset would pass
  // on untouched forms.
  ASSERT_EQ(first->GetCategory(nullptr), kLogin);
  EXPECT_EQ(Categorizer().ResetResultsCategories(results), S_OK);
  for (CFormImpl* form : {first.Get(), second.Get()}) {
    EXPECT_EQ(form->GetCategory(nullptr), 0u);
    EXPECT_EQ(Roles(ElementsOf(form)), (std::vector<uint32_t>{0, 0, 0}));
  }
  EXPECT_EQ(Categorizer().ResetResultsCategories(nullptr), E_INVALIDARG);
  EXPECT_EQ(Categorizer().ResetFormCategory(nullptr), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// The page as one form.

TEST_F(GroupCategorizationTest, APageWideLoginIsCommitted) {
  CComPtr<CFormImpl> listed = MakeForm(DataFields(1));
  listed->SetCategory(kPartialCards);
  CComPtr<CFormImpl> pageWide = MakeForm(LoginFields(), false);
  // CategorizePage takes the page-wide form from here; the listed forms come from `results`
  // itself.
  results->current = pageWide.Get();
  EXPECT_EQ(Categorizer().CategorizePage(results), S_OK);
  EXPECT_EQ(results->commits, 1);
  EXPECT_EQ(pageWide->GetCategory(nullptr), kLogin);
  // An assertion and not an expectation, because the next line indexes the second entry. The
  // commit has added the page-wide form behind the listed one.
  ASSERT_EQ(results->forms.size(), 2u);
  EXPECT_TRUE(IsSameObject(results->forms[1].Get(), static_cast<IForm*>(pageWide.Get())));
  EXPECT_EQ(listed->GetCategory(nullptr), 0u);  // reset before the page was looked at
}

// Far apart, user name and password make no group: only the page taken as one collection shows
// the login.
TEST_F(GroupCategorizationTest, APartialAnswerIsTriedAgainWithoutGroups) {
  CComPtr<CFormImpl> pageWide = MakeForm({RowField(Text, 1, 0), RowField(Password, 0, 1, 900),
                                          RowField(Submit, 6, 2), RowField(Text, 38, 3)},
                                         false);
  results->current = pageWide.Get();
  EXPECT_EQ(Categorizer().CategorizePage(results), S_OK);
  // The single address field adds the partial cards bit, which stays beside the login because
  // neither clears the other.
  EXPECT_EQ(pageWide->GetCategory(nullptr), kLogin | kPartialCards);
  // Two attempts but one commit: the partial answer of the first is not committed.
  EXPECT_EQ(results->commits, 1);
  EXPECT_EQ(Roles(ElementsOf(pageWide)), (std::vector<uint32_t>{1, 2, 4, 0}));
  // Groups are on again afterwards.
  CComPtr<CInputElementImpl> far = MakeField(RowField(Text, 1, 20));
  // The reference box is at the top of the page and the field is at row 20. The answer false shows
  // that distance matters again; left switched off, grouping would spoil the forms categorised
  // later.
  EXPECT_FALSE(Categorizer().BelongsToGroup(far, Rect(100, 0, 300, 24), far->Rect(), Rect(100, 0, 300, 24), true));
}

TEST_F(GroupCategorizationTest, APageWideFormWithoutALoginRecategorisesEveryListedForm) {
  CComPtr<CFormImpl> login = MakeForm(LoginFields());
  login->SetCategory(kCards);  // a stale answer
  CComPtr<CFormImpl> data = MakeForm(DataFields(4, 10));
  // Both listed forms start with a wrong category. Since a categorised form is skipped, they can
  // only come out right if the pass resets them first.
  data->SetCategory(kMultiPage);
  CComPtr<CFormImpl> pageWide = MakeForm(DataFields(3, 30), false);
  results->current = pageWide.Get();
  EXPECT_EQ(Categorizer().CategorizePage(results), S_OK);
  // Without a login the page-wide form is not added to the results, though it keeps the category
  // that its three fields earned.
  EXPECT_EQ(results->commits, 0);
  EXPECT_EQ(pageWide->GetCategory(nullptr), kCards);
  EXPECT_EQ(login->GetCategory(nullptr), kLogin);
  EXPECT_EQ(Roles(ElementsOf(login)), (std::vector<uint32_t>{1, 2, 4}));
  EXPECT_EQ(data->GetCategory(nullptr), kCards);

  // Without a page-wide form there is nothing to start from, and the pass fails.
  results->current.Reset();
  EXPECT_EQ(Categorizer().CategorizePage(results), E_FAIL);
}

}  // namespace
