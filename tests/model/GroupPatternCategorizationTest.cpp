// Group patterns: the form's shape as a text, the whole-form, login and other pattern lists of
// the global sheet, and the values that retype inputs, give roles and set the category.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "engine/model/FieldGroupType.h"
#include "engine/model/GroupPatternCategorization.h"
#include "engine/model/HorizontalInputGroup.h"
#include "engine/rules/CompiledPatterns.h"
#include "tests/model/CategorizationFixtures.h"

namespace {

using enum InputType;
using Item = std::variant<std::u16string, uint32_t>;  // a text or a number item

constexpr uint32_t kPatternsFlag = CGroupPatternCategorization::kGroupPatternsFlag;
constexpr uint16_t kSubPatternsFlag = CGroupPatternCategorization::kSubPatternsMappingFlag;

// The global sheet's pattern lists, by row.
class CPatternStore : public CUrlDataStore {
 public:
  // The list is rebuilt on each call with texts and numbers in their stored order, because value
  // and pattern are found by position in the pairs. The output is set to null before the lookup,
  // and a missing row is reported as E_FAIL rather than as an empty list.
  HRESULT GetGlobalRow(uint32_t key, IObjectList** list) override {
    if (!list) return E_POINTER;
    *list = nullptr;
    auto found = rows.find(key);
    if (found == rows.end()) return E_FAIL;
    CComPtr<IObjectList> made = CreateObjectList();
    for (const Item& item : found->second) {
      if (const auto* text = std::get_if<std::u16string>(&item))
        made->AppendString(text->c_str());
      else
        made->AppendDword(std::get<uint32_t>(item));
    }
    *list = made.Detach();
    return S_OK;
  }
  uint64_t GetRulesFileTime() override { return rulesFileTime; }

  std::map<uint32_t, std::vector<Item>> rows;
  // Tests change this to act as a different rules file. Compiled expressions are reused as long as
  // the time stays the same, so a test that counts compilations needs a time of its own.
  uint64_t rulesFileTime = 0x1234;
};

// Items are separated by semicolons and hold data type, input kind and a third field that is 0 in
// patterns. LoginFields gives 1:1:0 for the text box, 2:3:0 for the password and 0:4:0 for the
// untyped submit button.
const std::u16string kLoginPattern = u"1:1:0;2:3:0;0:4:0";
// A value starts with the category and "#", followed by items of the same form whose third field
// is the role to give. This one sets category 2 and the roles 1, 2 and 4.
const std::u16string kLoginValue = u"2#1:1:1;2:3:2;0:4:4";

class GroupPatternTest : public CategorizationTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first because the preferences changed below come from it. The
    // pattern store then takes the place of the store it installed.
    CategorizationTest::SetUp();
    patterns = CreateFrameworkObject<CPatternStore>();
    store = patterns.Get();
    uint32_t flags = 0;
    preferences->GetFlags(&flags);
    // The flag is added to the present ones, so the other preferences of the shared fixture stay
    // as they were. Without it Init fails and no pattern is built.
    preferences->SetFlags(flags | kPatternsFlag);
    preferences->SetPreference30(kSubPatternsFlag);
  }
  void TearDown() override {
    patterns.Reset();
    CategorizationTest::TearDown();
  }

  static std::vector<Field> LoginFields() {
    return {RowField(Text, 1, 0), RowField(Password, 2, 1), RowField(Submit, 0, 2)};
  }

  // A failed read and a missing text both come back as an empty string, so a comparison with u""
  // means that the property was not set.
  static std::u16string Property(IForm* form, uint32_t id) {
    CComBSTR text;
    if (FAILED(form->GetProperty(id, &text)) || !text) return u"";
    return text.ToString();
  }

  CComPtr<CPatternStore> patterns;
};

// ---------------------------------------------------------------------------------------------
// The group pattern and Init.

TEST_F(GroupPatternTest, GroupPatternHoldsThePatternElementsInCollectionOrder) {
  struct Case {
    const char* what;
    std::vector<Field> fields;
    std::u16string pattern;  // empty: Init fails
  };
  // Expected texts show the kinds that appear: 5 for an image, 6 for a button, 12 for a select, 13
  // for an event object. Images and event objects need an action type such as 6, 160 or 7; a
  // button is also kept when untyped. In the third case the image with type 1 is therefore dropped
  // and three items remain.
  const Case cases[] = {
      {"text, password, untyped submit", LoginFields(), kLoginPattern},
      {"an untyped image is left out",
       {RowField(Image, 0, 0), RowField(Text, 1, 1), RowField(Password, 2, 2)}, u"1:1:0;2:3:0"},
      {"an image, button or event object with an action type is kept",
       {RowField(Image, 6, 0), RowField(Button, 160, 1), RowField(EventObject, 7, 2), RowField(Image, 1, 3)},
       u"6:5:0;160:6:0;7:13:0"},
      {"an untyped button is kept, a typed one only with an action type",
       {RowField(Button, 0, 0), RowField(Button, 1, 1)}, u"0:6:0"},
      {"types 104 and 124 are no pattern elements",
       {RowField(Text, 104, 0), RowField(Select, 124, 1), RowField(Select, 38, 2)}, u"38:12:0"},
      {"radios, check boxes, hidden inputs, text areas are none",
       {RowField(Radio, 70, 0), RowField(Checkbox, 0, 1), RowField(Hidden, 1, 2), RowField(TextArea, 0, 3)}, u""},
  };
  // Init wants at least one pattern list, and this row only serves that need. Its pattern fits
  // none of the forms, so a failing Init in the loop comes from an empty group pattern and not
  // from a missing list.
  patterns->rows[GROUP_PATTERNS_WHOLE_FORM] = {u"2#1:1:1", u"9:9:0"};
  for (const Case& c : cases) {
    CComPtr<CFormImpl> form = MakeForm(c.fields, false);
    CGroupPatternCategorization p;
    EXPECT_EQ(p.Init(patterns, form, ElementsOf(form)), c.pattern.empty() ? E_FAIL : S_OK) << c.what;
    EXPECT_EQ(p.GroupPattern(), c.pattern) << c.what;
  }
}

TEST_F(GroupPatternTest, InitNeedsItsArgumentsAFlagAndOneList) {
  CComPtr<CFormImpl> form = MakeForm(LoginFields(), false);
  CComPtr<IElementCollection> elements = ElementsOf(form);
  CGroupPatternCategorization p;
  EXPECT_EQ(p.Init(nullptr, form, elements), E_INVALIDARG);
  EXPECT_EQ(p.Init(patterns, nullptr, elements), E_INVALIDARG);
  EXPECT_EQ(p.Init(patterns, form, nullptr), E_INVALIDARG);
  // The arguments are valid, but the store has no rows yet. The same object succeeds as soon as a
  // list exists, so a failed Init can be repeated.
  EXPECT_EQ(p.Init(patterns, form, elements), E_FAIL) << "no list at all";
  patterns->rows[GROUP_PATTERNS_OTHER] = {u"256#1:1:0", u"1:1:0"};
  EXPECT_EQ(p.Init(patterns, form, elements), S_OK) << "one list is enough";

  struct Flags {
    uint32_t flags;
    uint16_t mapping;
    HRESULT result;
  };
  uint32_t base = 0;
  preferences->GetFlags(&base);
  // The pattern flag set by the fixture is removed to get a starting point. The four combinations
  // show that it alone decides Init, while the sub-pattern flag changes nothing without it.
  base &= ~kPatternsFlag;
  for (const Flags& f : {Flags{base, 0, E_FAIL}, Flags{base, kSubPatternsFlag, E_FAIL} /* no pattern is built */,
                         Flags{base | kPatternsFlag, 0, S_OK}, Flags{base | kPatternsFlag, kSubPatternsFlag, S_OK}}) {
    preferences->SetFlags(f.flags);
    preferences->SetPreference30(f.mapping);
    CGroupPatternCategorization q;
    EXPECT_EQ(q.Init(patterns, form, elements), f.result) << std::hex << f.flags << " " << f.mapping;
  }
}

// ---------------------------------------------------------------------------------------------
// Whole-form patterns.

TEST_F(GroupPatternTest, AnEqualWholeFormPatternDecidesTheFormAndCategorisationStops) {
  struct Case {
    const char* what;
    std::vector<Field> fields;
    std::u16string pattern, value;
    std::vector<uint32_t> roles;
    uint32_t category;
  };
  // A value may have fewer items than the form has elements: 256#1:1:1;2:3:2 leaves the submit
  // button at role 0. Its category, 256 or 0x100, serves as a marker, since the later rules would
  // not produce it. In the last case the roles start at the second input, because the items count
  // pattern elements and not members of the collection.
  const Case cases[] = {
      {"equal text", LoginFields(), kLoginPattern, kLoginValue, {1, 2, 4}, PAGE_CATEGORY_LOGIN},
      {"an expression over the whole pattern", LoginFields(), u"1:1:0;2:3:0(;.*)?", kLoginValue, {1, 2, 4},
       PAGE_CATEGORY_LOGIN},
      {"a category the rules below would never give: they did not run", LoginFields(), kLoginPattern,
       u"256#1:1:1;2:3:2", {1, 2, 0}, 0x100},
      {"an untyped image in front is passed over",
       {RowField(Image, 0, 0), RowField(Text, 1, 1), RowField(Password, 2, 2), RowField(Submit, 0, 3)},
       kLoginPattern, kLoginValue, {0, 1, 2, 4}, PAGE_CATEGORY_LOGIN},
  };
  for (const Case& c : cases) {
    // Value comes before pattern in each pair. The first pair cannot fit any of the forms, so the
    // search must move on by two entries to reach the one that does.
    patterns->rows[GROUP_PATTERNS_WHOLE_FORM] = {u"4#9:9:9", u"9:9:0", c.value, c.pattern};
    CComPtr<CFormImpl> form = MakeForm(c.fields);
    ASSERT_EQ(Categorizer().CategorizeForm(form), S_OK) << c.what;
    EXPECT_EQ(Roles(ElementsOf(form)), c.roles) << c.what;
    EXPECT_EQ(form->GetCategory(nullptr), c.category) << c.what;
    EXPECT_EQ(Property(form, GROUP_PATTERN_PROPERTY_WHOLE_FORM), c.value) << c.what;
    // The collected results are emptied so that the next case starts without the form of this one.
    results->forms.clear();
  }
}

TEST_F(GroupPatternTest, AWholeFormValueThatFailsLeavesTheFormToTheRulesBelow) {
  // The first item retypes the user box, the second fails on the kind: no property, and the
  // categoriser's own rules decide the form.
  patterns->rows[GROUP_PATTERNS_WHOLE_FORM] = {u"256#10:1:1;2:1:2", kLoginPattern};
  CComPtr<CFormImpl> form = MakeForm(LoginFields());
  ASSERT_EQ(Categorizer().CategorizeForm(form), S_OK);
  const std::vector<uint32_t> types = DataTypes(ElementsOf(form));
  ASSERT_EQ(types.size(), 3u);
  EXPECT_EQ(types[0], 10u) << "the first item's write stays";
  EXPECT_EQ(types[1], 2u);
  EXPECT_EQ(Property(form, GROUP_PATTERN_PROPERTY_WHOLE_FORM), u"");
  // The shape is stored whether or not a value applied, whereas the whole-form property names only
  // a value that did. Category 0x100 must be absent too, because the category is set after all
  // items have succeeded.
  EXPECT_EQ(Property(form, GROUP_PATTERN_PROPERTY_SHAPE), kLoginPattern);
  EXPECT_EQ(form->GetCategory(nullptr) & 0x100, 0u);
  EXPECT_NE(form->GetCategory(nullptr), 0u);
}

TEST_F(GroupPatternTest, UnusableListsAndPairsAreNoMatch) {
  CComPtr<CFormImpl> form = MakeForm(LoginFields(), false);
  struct Case {
    const char* what;
    std::vector<Item> list;
    HRESULT result;
    std::u16string value;
  };
  // The list is read in pairs, so an odd count makes it unusable even though its first pair would
  // fit. A pair with a number as its pattern or an empty value is skipped alone. The pattern has
  // to cover the whole form: 1:1:0;2:3:0 is only the beginning of the login pattern and does not
  // count.
  const Case cases[] = {
      {"an odd count spoils the whole list", {kLoginValue, kLoginPattern, u"x"}, E_FAIL, u""},
      {"one item", {kLoginValue}, E_FAIL, u""},
      {"a number pattern is passed over", {u"4#0", 7u, kLoginValue, kLoginPattern}, S_OK, kLoginValue},
      {"an empty value goes on", {u"", kLoginPattern, kLoginValue, kLoginPattern}, S_OK, kLoginValue},
      {"the comparison is exact", {kLoginValue, u"1:1:0;2:3:0"}, E_FAIL, u""},
      {"an expression that does not compile", {kLoginValue, u"1:1:0(;"}, E_OUTOFMEMORY, u""},
  };
  for (const Case& c : cases) {
    patterns->rows[GROUP_PATTERNS_WHOLE_FORM] = c.list;
    CGroupPatternCategorization p;
    // Init only asks whether a list exists, so it succeeds for the unusable lists as well. They
    // show up later, when the list is searched.
    ASSERT_EQ(p.Init(patterns, form, ElementsOf(form)), S_OK) << c.what;
    CComPtr<IObjectList> list;
    ASSERT_EQ(patterns->GetGlobalRow(GROUP_PATTERNS_WHOLE_FORM, list.Put()), S_OK);
    // The seed shows that a search without a result clears the output, so a caller cannot pick up
    // an old value.
    std::u16string value = u"stale";
    EXPECT_EQ(p.FindWholeFormPattern(list, p.GroupPattern(), value), c.result) << c.what;
    EXPECT_EQ(value, c.value) << c.what;
    bool applied = true;
    // A list that cannot be used is no error for the caller: the method returns S_OK even for a
    // broken expression, and the flag alone says whether a value was applied.
    EXPECT_EQ(p.ApplyWholeFormPatterns(applied), S_OK) << c.what;
    EXPECT_EQ(applied, c.result == S_OK) << c.what;
    // The form is shared by all cases. A value is refused on inputs that already have roles, so a
    // successful case would spoil the next one if roles and category stayed.
    form->SetCategory(0);
    for (const CComPtr<IFrameworkObject>& item : Members(ElementsOf(form)))
      QueryAs<IInputElement>(item.Get())->SetRole(0);
  }
}

// ---------------------------------------------------------------------------------------------
// Applying a value.

TEST_F(GroupPatternTest, ValuesWriteItemByItemAndSetTheCategoryOnlyWhenTheyApplied) {
  struct Case {
    const char* what;
    std::u16string value;
    bool patternMatching;
    HRESULT result;
    std::vector<uint32_t> types, roles;
    uint32_t category;
  };
  const std::vector<uint32_t> kTypes = {1, 2, 0}, kNoRoles = {0, 0, 0};
  // Items are checked and written one after the other, with no undo. In 2#3:1:1;2:1:2 the text box
  // becomes type 3 with role 1 before the second item fails on the password's kind, and the
  // category stays 0. An expression in the type field is compared with the present type, which is
  // then kept: [0-9] fits 1 but [3-9] does not. Empty fields vanish, so 1::1:1 reads as 1:1:1.
  const Case cases[] = {
      {"a first item of the wrong kind writes nothing", u"2#1:3:1;2:3:2", true, E_FAIL, kTypes, kNoRoles, 0},
      {"no #", u"1:1:1;2:3:2", true, E_INVALIDARG, kTypes, kNoRoles, 0},
      {"category 0", u"0#1:1:1", true, E_FAIL, kTypes, kNoRoles, 0},
      {"no category", u"#1:1:1", true, E_FAIL, kTypes, kNoRoles, 0},
      {"no items", u"2#", true, E_FAIL, kTypes, kNoRoles, 0},
      {"a failing second item keeps the first's writes, no category", u"2#3:1:1;2:1:2", true, E_FAIL, {3, 2, 0},
       {1, 0, 0}, 0},
      {"without pattern matching a multi-page value sets only the category", u"4#3:1:1;2:3:2", false, S_OK, kTypes,
       kNoRoles, 4},
      {"without pattern matching other values write", u"2#3:1:1;2:3:2", false, S_OK, {3, 2, 0}, {1, 2, 0}, 2},
      {"expressions over the kind and the present type keep the type", u"2#[0-9]:(1|3):1;2:[3]:2;.*:4:4", true, S_OK,
       kTypes, {1, 2, 4}, 2},
      {"an expression type that does not fit", u"2#[3-9]:1:1", true, E_FAIL, kTypes, kNoRoles, 0},
      {"a type the input may not carry", u"2#10:4:4", true, E_FAIL, kTypes, kNoRoles, 0},
      {"empty items and fields are dropped", u"2#;;1::1:1;;2:3:2", true, S_OK, kTypes, {1, 2, 0}, 2},
      {"an expression that does not compile", u"2#1:(1:1", true, E_OUTOFMEMORY, kTypes, kNoRoles, 0},
      {"a field that is no number", u"2#one:1:1", true, E_FAIL, kTypes, kNoRoles, 0},
  };
  patterns->rows[GROUP_PATTERNS_WHOLE_FORM] = {kLoginValue, kLoginPattern};
  for (const Case& c : cases) {
    // Each case needs a new form because a failing value can leave its first writes behind.
    CComPtr<CFormImpl> form = MakeForm(LoginFields(), false);
    CComPtr<IElementCollection> elements = ElementsOf(form);
    CGroupPatternCategorization p;
    ASSERT_EQ(p.Init(patterns, form, elements), S_OK);
    // With matching off, a value with category 4 leaves types and roles alone and sets just the
    // category, whereas category 2 still writes its items.
    p.SetPatternMatching(c.patternMatching);
    EXPECT_EQ(p.ApplyPatternValue(elements, c.value, false), c.result) << c.what;
    EXPECT_EQ(DataTypes(elements), c.types) << c.what;
    EXPECT_EQ(Roles(elements), c.roles) << c.what;
    EXPECT_EQ(form->GetCategory(nullptr), c.category) << c.what;
  }
}

TEST_F(GroupPatternTest, AValueRefusesInputsWithRolesAndCombinesCategoriesOnSlices) {
  patterns->rows[GROUP_PATTERNS_WHOLE_FORM] = {kLoginValue, kLoginPattern};
  CComPtr<CFormImpl> form = MakeForm(LoginFields(), false);
  CComPtr<IElementCollection> elements = ElementsOf(form);
  CGroupPatternCategorization p;
  ASSERT_EQ(p.Init(patterns, form, elements), S_OK);
  // The role sits on the last input, yet the first two also stay at 0 afterwards. The roles are
  // therefore checked before anything is written, unlike the kinds, whose mismatch can come after
  // some writes.
  InputOf(elements, 2)->SetRole(4);
  EXPECT_EQ(p.ApplyPatternValue(elements, kLoginValue, false), E_FAIL);
  EXPECT_EQ(Roles(elements), (std::vector<uint32_t>{0, 0, 4}));
  EXPECT_EQ(p.ApplyPatternValue(nullptr, kLoginValue, false), E_INVALIDARG);
  EXPECT_EQ(p.ApplyPatternValue(elements, u"", false), E_INVALIDARG);
  // A slice of the first two pattern elements combines its category with the form's.
  form->SetCategory(0x100);
  // The slice covers elements 0 and 1, so the role on the submit button does not stand in the way.
  // The category is added to the form's: 0x100 with 2 gives 0x102.
  EXPECT_EQ(p.ApplyPatternToSlice(u"2#1:1:1;2:3:2", 0, 2), S_OK);
  EXPECT_EQ(form->GetCategory(nullptr), 0x102u);
  EXPECT_EQ(Roles(elements), (std::vector<uint32_t>{1, 2, 4}));
  // Two elements from position 2 would need four in all, but the form has three. The slice is
  // refused instead of being shortened.
  EXPECT_EQ(p.ApplyPatternToSlice(u"2#1:1:1", 2, 2), E_FAIL) << "beyond the collection";
  EXPECT_EQ(p.ApplyPatternToSlice(u"", 0, 1), E_INVALIDARG);
}

TEST_F(GroupPatternTest, RetypingADatePartToABirthDatePartMakesItsDateRowABirthDate) {
  const std::vector<Field> fields = {RowField(Select, 53, 0, 100, 60), RowField(Select, 54, 0, 180, 60),
                                     RowField(Select, 55, 0, 260, 60)};
  // The first item fits any type and so keeps 53, the second changes 54 to 50, and the third input
  // has no item and keeps 55. One changed part is thus enough to affect the row.
  patterns->rows[GROUP_PATTERNS_WHOLE_FORM] = {u"4096#.*:12:0;50:12:0", u"53:12:0;54:12:0;55:12:0"};
  for (uint32_t rowType : {uint32_t{GROUP_TYPE_DATE}, uint32_t{GROUP_TYPE_PHONE_NUMBER}}) {
    CComPtr<CFormImpl> form = MakeForm(fields, false);
    CComPtr<IElementCollection> elements = ElementsOf(form);
    CComPtr<IFrameworkObject> owner;
    ASSERT_EQ(form->GetGroup(InputOf(elements, 1), owner.Put()), S_OK);
    CComPtr<IHorizontalInputGroup> row = QueryAs<IHorizontalInputGroup>(owner.Get());
    ASSERT_TRUE(row);
    // The row type is set by hand so that the result does not depend on how the row was
    // recognised. The phone number round shows that only a date row turns into a birth date row;
    // another type is left as it is.
    row->SetGroupType(rowType);
    CGroupPatternCategorization p;
    ASSERT_EQ(p.Init(patterns, form, elements), S_OK);
    bool applied = false;
    ASSERT_EQ(p.ApplyWholeFormPatterns(applied), S_OK);
    ASSERT_TRUE(applied);
    EXPECT_EQ(DataTypes(elements), (std::vector<uint32_t>{53, 50, 55}));
    EXPECT_EQ(row->GetGroupType(nullptr), rowType == GROUP_TYPE_DATE ? uint32_t{GROUP_TYPE_BIRTH_DATE} : rowType);
  }
}

// ---------------------------------------------------------------------------------------------
// Sub-patterns.

TEST_F(GroupPatternTest, PatternItemsAndTheirSearch) {
  std::vector<std::u16string> items;
  EXPECT_EQ(CGroupPatternCategorization::SplitPatternItems(u";a;;b;", items), S_OK);
  EXPECT_EQ(items, (std::vector<std::u16string>{u"a", u"b"}));
  // The vector still holds the two items of the call before. It has to be emptied even on failure,
  // so an old result cannot pass for a new one.
  EXPECT_EQ(CGroupPatternCategorization::SplitPatternItems(u";;", items), E_FAIL);
  EXPECT_TRUE(items.empty());

  patterns->rows[GROUP_PATTERNS_OTHER] = {u"256#1:1:0", u"1:1:0"};
  CComPtr<CFormImpl> form = MakeForm(LoginFields(), false);
  CGroupPatternCategorization p;
  ASSERT_EQ(p.Init(patterns, form, ElementsOf(form)), S_OK);
  // The search gets this list directly and not the pattern of the form above, which is only there
  // to make Init succeed. The item 1:1:0 stands at position 1 here, not 0.
  const std::vector<std::u16string> group = {u"9:12:0", u"1:1:0", u"2:3:0", u"0:4:0"};
  struct Case {
    std::u16string item;
    size_t from;
    bool scan;
    int32_t position;
    bool found;
  };
  // With scan the search moves on from the start position; without it only the item at that
  // position is compared. The position alone does not tell a hit: a miss can give 4, the length of
  // the list, or -1. A start at the end, an empty item and a broken expression give -1.
  const Case cases[] = {
      {u"1:1:0", 0, true, 1, true},   {u"1:1:0", 2, true, 4, false},  {u"[0-9]:4:0", 0, true, 3, true},
      {u"2:3:0", 2, false, 2, true},  {u"2:3:0", 1, false, -1, false}, {u"1:1:0", 3, false, 4, false},
      {u"1:1:0", 4, true, -1, false}, {u"", 0, true, -1, false},       {u"(", 0, true, -1, false},
  };
  for (const Case& c : cases) {
    // The flag starts as the opposite of the expected result, so the test passes only if the
    // method really writes it.
    bool found = !c.found;
    EXPECT_EQ(p.FindPatternItem(c.item, group, c.from, c.scan, found), c.position)
        << std::string(c.item.begin(), c.item.end()) << " from " << c.from;
    EXPECT_EQ(found, c.found);
  }
}

TEST_F(GroupPatternTest, ALoginSubPatternAppliesToItsRunAndTheSearchGoesOnWhenItAddsNothing) {
  // The select in front shifts the login run to the second element. A sub-pattern that was applied
  // from the beginning of the form would meet kind 12 and fail.
  const std::vector<Field> fields = {RowField(Select, 9, 0), RowField(Text, 1, 1), RowField(Password, 2, 2),
                                     RowField(Submit, 0, 3)};
  patterns->rows[GROUP_PATTERNS_LOGIN] = {u"4#1:1:0", u"7:7:0", u"2#1:1:1;2:3:2", u"1:1:0;2:3:0"};
  {
    CComPtr<CFormImpl> form = MakeForm(fields, false);
    CGroupPatternCategorization p;
    ASSERT_EQ(p.Init(patterns, form, ElementsOf(form)), S_OK);
    EXPECT_EQ(p.GroupPattern(), u"9:12:0;1:1:0;2:3:0;0:4:0");
    // Elements are counted from 1 and positions in the collection from 0, so the second pattern
    // element is at position 1.
    EXPECT_EQ(p.FindPatternElementIndex(2), 1);
    bool isLogin = false;
    EXPECT_EQ(p.ApplyLoginPatterns(isLogin), S_OK);
    EXPECT_TRUE(isLogin);
    EXPECT_EQ(Roles(ElementsOf(form)), (std::vector<uint32_t>{0, 1, 2, 0}));
    EXPECT_EQ(Property(form, GROUP_PATTERN_PROPERTY_LOGIN), u"2#1:1:1;2:3:2");
    // The second call fails on the same object although the list is still in the store, so a
    // caller has one chance to use the result.
    EXPECT_EQ(p.ApplyLoginPatterns(isLogin), E_FAIL) << "the list runs once";
  }
  {
    // The category is already there: the run adds nothing, no further run, E_FAIL.
    CComPtr<CFormImpl> form = MakeForm(fields, false);
    form->SetCategory(PAGE_CATEGORY_LOGIN);
    CGroupPatternCategorization p;
    ASSERT_EQ(p.Init(patterns, form, ElementsOf(form)), S_OK);
    // The flag starts as true to show that the method resets it even when it returns an error.
    bool isLogin = true;
    EXPECT_EQ(p.ApplyLoginPatterns(isLogin), E_FAIL);
    EXPECT_FALSE(isLogin);
    EXPECT_EQ(Property(form, GROUP_PATTERN_PROPERTY_LOGIN), u"");
  }
  {
    // A first run that cannot apply (a role is taken) is passed; the second run applies.
    std::vector<Field> twice = {RowField(Text, 1, 0), RowField(Password, 2, 1), RowField(Radio, 0, 2),
                                RowField(Text, 1, 3), RowField(Password, 2, 4)};
    CComPtr<CFormImpl> form = MakeForm(twice, false);
    CComPtr<IElementCollection> elements = ElementsOf(form);
    // Role 7 blocks the first text and password run, whose password also stays without a role. The
    // radio button is no pattern element, so the second run starts at pattern position 2 but at
    // position 3 of the collection, and its roles have to land there.
    InputOf(elements, 0)->SetRole(7);
    CGroupPatternCategorization p;
    ASSERT_EQ(p.Init(patterns, form, elements), S_OK);
    bool isLogin = false;
    EXPECT_EQ(p.ApplyLoginPatterns(isLogin), S_OK);
    EXPECT_TRUE(isLogin);
    EXPECT_EQ(Roles(elements), (std::vector<uint32_t>{7, 0, 0, 1, 2}));
  }
}

TEST_F(GroupPatternTest, SubPatternsNeedTheMappingFlagAndOtherPatternsReportOtherCategories) {
  patterns->rows[GROUP_PATTERNS_OTHER] = {u"256#1:1:0", u"1:1:0"};
  // Init succeeds in both rounds because the main flag is set. With the mapping at 0 the stored
  // list is simply not applied, and no property is written.
  for (uint16_t mapping : {uint16_t{0}, kSubPatternsFlag}) {
    preferences->SetPreference30(mapping);
    CComPtr<CFormImpl> form = MakeForm(LoginFields(), false);
    CGroupPatternCategorization p;
    ASSERT_EQ(p.Init(patterns, form, ElementsOf(form)), S_OK);
    bool isOther = false, isLogin = true;
    EXPECT_EQ(p.ApplyLoginPatterns(isLogin), E_FAIL) << "no login list";
    EXPECT_FALSE(isLogin);
    // The value 256#1:1:0 gives role 0 and keeps type 1, so its whole effect is the category. That
    // is enough for the pattern to count as applied.
    EXPECT_EQ(p.ApplyOtherPatterns(isOther), mapping ? S_OK : E_FAIL);
    EXPECT_EQ(isOther, mapping != 0);
    EXPECT_EQ(Property(form, GROUP_PATTERN_PROPERTY_OTHER), mapping ? u"256#1:1:0" : u"");
  }
}

TEST_F(GroupPatternTest, ElementPositionsAreWalkedAgainOnlyAfterARetype) {
  std::vector<Field> fields;
  // Text and password boxes alternate, and the check box at position 2 is no pattern element.
  // Seven inputs thus give six elements, and the third element is found at position 3.
  for (int i = 0; i < 7; ++i)
    fields.push_back(i == 2 ? RowField(Checkbox, 0, i) : RowField(i % 2 ? Password : Text, i % 2 ? 2u : 1u, i));
  patterns->rows[GROUP_PATTERNS_OTHER] = {u"256#1:1:0", u"1:1:0"};
  CComPtr<CFormImpl> form = MakeForm(fields, false);
  CComPtr<IElementCollection> elements = ElementsOf(form);
  CGroupPatternCategorization p;
  ASSERT_EQ(p.Init(patterns, form, elements), S_OK);
  // Counting starts at 1, but 0 is taken as the first element as well. A number above six gives
  // -1.
  const std::vector<std::pair<uint32_t, int32_t>> expected = {{0, 0}, {1, 0}, {2, 1}, {3, 3}, {6, 6}, {7, -1}, {99, -1}};
  for (auto [n, position] : expected) EXPECT_EQ(p.FindPatternElementIndex(n), position) << n;
  // None of the lookups so far has needed a walk: the positions known after Init are used until a
  // type changes.
  EXPECT_EQ(p.PositionWalks(), 0u);
  // Types kept: no walk. A retype to 104 takes the input out of the positions.
  EXPECT_EQ(p.ApplyPatternToSlice(u"256#1:1:0", 0, 1), S_OK);
  EXPECT_EQ(p.FindPatternElementIndex(2), 1);
  EXPECT_EQ(p.PositionWalks(), 0u);
  // A role left from the first slice would make the next one fail, so it is cleared to keep the
  // retype as the only thing tested.
  InputOf(elements, 0)->SetRole(0);
  EXPECT_EQ(p.ApplyPatternToSlice(u"256#104:1:0", 0, 1), S_OK);
  // With type 104 the first text box is no longer a pattern element, so the password at position 1
  // becomes the first one. Without the new walk the old position 0 would be returned.
  EXPECT_EQ(p.FindPatternElementIndex(1), 1);
  EXPECT_EQ(p.PositionWalks(), 1u);
}

TEST_F(GroupPatternTest, ExpressionsAreCompiledOnceWhileTheRulesFileStays) {
  // The optional group covers the ;0:4:0 of the submit button, so the pattern fits only when it is
  // read as an expression. It is the only pattern in the list, which is why one new compilation is
  // expected later.
  patterns->rows[GROUP_PATTERNS_WHOLE_FORM] = {kLoginValue, u"1:1:0;2:3:0(;[0-9]+:4:0)?"};
  patterns->rulesFileTime = 0xA11CE;
  // ASSERT leaves only the lambda, not the test around it. Each run makes its own form and
  // categorization object, so whatever is reused between runs must be held outside of them.
  const auto run = [&] {
    CComPtr<CFormImpl> form = MakeForm(LoginFields(), false);
    CGroupPatternCategorization p;
    ASSERT_EQ(p.Init(patterns, form, ElementsOf(form)), S_OK);
    bool applied = false;
    ASSERT_EQ(p.ApplyWholeFormPatterns(applied), S_OK);
    EXPECT_TRUE(applied);
  };
  run();
  // The count is taken after the first run, when the expression has been compiled, and is compared
  // as a difference. Compilations made by other tests in the same process therefore do not matter.
  const uint64_t compiles = CCompiledPatterns::CompileCount();
  run();
  run();
  EXPECT_EQ(CCompiledPatterns::CompileCount(), compiles);
  patterns->rulesFileTime = 0xB0B;  // another file: compiled again
  run();
  EXPECT_EQ(CCompiledPatterns::CompileCount(), compiles + 1);
}

}  // namespace
