// Field groups of a form: which inputs join a group around a password or user name, which
// button outside the form completes a login, and how rows of a field set are read.
#include <gtest/gtest.h>

#include <limits>

#include "engine/model/FieldGroupType.h"
#include "tests/model/CategorizationFixtures.h"

namespace {

using enum InputType;

constexpr LONG kMax = std::numeric_limits<LONG>::max();
constexpr LONG kMin = std::numeric_limits<LONG>::min();

// Categories are bit flags, so one form can report several at once. EachPasswordGetsItsOwnGroup
// expects kLogin | kPartialLogin when the first group is complete and the second lacks a button.
constexpr uint32_t kLogin = PAGE_CATEGORY_LOGIN, kMultiPage = PAGE_CATEGORY_MULTI_PAGE_LOGIN,
                   kPartialLogin = PAGE_CATEGORY_PARTIAL_LOGIN;

// The offsets are 64-bit, so each sum is formed without overflow and narrowed only at the end. The
// caller must pick offsets whose results fit a LONG, because the casts do not check this.
RECT Moved(const RECT& r, int64_t dx, int64_t dy) {
  return RECT{static_cast<LONG>(r.left + dx), static_cast<LONG>(r.top + dy), static_cast<LONG>(r.right + dx),
              static_cast<LONG>(r.bottom + dy)};
}

// Forms made through MakeForm also land in results->forms, where the search for a button of
// another form finds them. A test that wants a fresh page must clear that list first, even if it
// no longer holds the form itself.
class LoginGroupTest : public CategorizationTest {
 protected:
  // The anchor is passed twice, as second and as fourth argument, so these cases cover only a
  // group whose rectangle equals its anchor. The field is made inside the call and cannot be
  // inspected afterwards; a test that needs its grouping flag calls BelongsToGroup directly.
  bool Belongs(InputType kind, uint32_t dataType, const RECT& rect, const RECT& anchor, bool strict) {
    return Categorizer().BelongsToGroup(MakeField({kind, dataType, rect}), anchor, rect, anchor, strict);
  }

  // Returns the horizontal groups of the form's default field set in collection order. EXPECT_EQ
  // is used because ASSERT_EQ needs a function returning void, so callers assert the size before
  // they index the result.
  std::vector<CComPtr<IHorizontalInputGroup>> RowGroups(CFormImpl* form) {
    CComPtr<IElementCollection> rows;
    EXPECT_EQ(form->DefaultFieldSet()->GetHorizontalGroups(rows.Put()), S_OK);
    std::vector<CComPtr<IHorizontalInputGroup>> out;
    for (const CComPtr<IFrameworkObject>& item : Members(rows.Get()))
      out.push_back(QueryAs<IHorizontalInputGroup>(item.Get()));
    return out;
  }
};

// ---------------------------------------------------------------------------------------------
// Group membership.

struct MembershipCase {
  const char* what;
  InputType kind;
  uint32_t dataType;
  RECT rect;
  // Some rectangles appear twice, once strict and once loose, with opposite results. The button at
  // 340 is 40 pixels right of the anchor's edge at 300: refused when strict, accepted when loose.
  bool strict;
  bool belongs;
};

// 200 by 24 pixels with its centre at (200, 112). The distances in the case names are measured
// from its edges, or from this centre where they say so: an entry at top 250 has its centre at
// 262, which is 150 away.
constexpr RECT kAnchor = Rect(100, 100, 300, 124);

// Neighbouring rows bracket a limit from both sides, so a changed margin should flip one of them.
// A change button below passes with its left edge 60 pixels past the anchor and fails at 80; a
// loose entry passes at 150 pixels from the centre and fails at 200. The captcha and the untyped
// image sit only 6 pixels under the anchor, so it is their type and not their place that keeps
// them out.
const MembershipCase kMembershipCases[] = {
    {"button 20 px right on the row", Submit, 6, Rect(320, 100, 400, 124), true, true},
    {"button 40 px right on the row", Submit, 6, Rect(340, 100, 420, 124), true, false},
    {"button 20 px left on the row", Submit, 6, Rect(0, 100, 80, 124), true, true},
    {"button 40 px left on the row", Submit, 6, Rect(-20, 100, 60, 124), true, false},
    {"button 40 px right, loose: the row doubles the margin", Submit, 6, Rect(340, 100, 420, 124), false, true},
    {"change button below, within the margins", Button, 105, Rect(360, 200, 440, 224), true, true},
    {"change button below, too far right", Button, 105, Rect(380, 200, 460, 224), true, false},
    {"untyped image", Image, 0, Rect(100, 130, 300, 154), true, false},
    {"captcha", Text, 95, Rect(100, 130, 300, 154), false, false},
    {"entry 26 px under", Text, 1, Rect(100, 150, 300, 174), true, true},
    {"entry 76 px under", Text, 1, Rect(100, 200, 300, 224), true, false},
    {"entry 76 px under, loose", Text, 1, Rect(100, 200, 300, 224), false, true},
    {"entry wider than the group", Text, 1, Rect(60, 150, 300, 174), true, false},
    {"entry overlapping the group, inside the anchor", Text, 1, Rect(100, 110, 300, 134), true, true},
    {"entry overlapping the group, wider", Text, 1, Rect(100, 110, 350, 134), true, false},
    {"entry 150 px from the centre, loose", Text, 1, Rect(100, 250, 300, 274), false, true},
    {"entry 200 px from the centre, loose", Text, 1, Rect(100, 300, 300, 324), false, false},
    {"entry far right, loose", Text, 1, Rect(440, 130, 540, 154), false, false},
};

TEST_F(LoginGroupTest, MembershipByKindTypeAndPlace) {
  for (const MembershipCase& c : kMembershipCases)
    EXPECT_EQ(Belongs(c.kind, c.dataType, c.rect, kAnchor, c.strict), c.belongs) << c.what;
}

// Page rectangles may lie anywhere in the 32-bit range: a layout at the far right and bottom edge
// of it belongs as it does at the page's start.
TEST_F(LoginGroupTest, MembershipIsTheSameAtTheEdgesOfTheCoordinateRange) {
  for (const MembershipCase& c : kMembershipCases) {
    // The larger right edge is moved exactly onto kMax, and dy does the same for the lower edge.
    // With a button ending at 400 and the anchor at 300, dx is kMax - 400, so the button ends at
    // kMax and the anchor 100 before it. Both rectangles get the same offsets, which keeps their
    // distances and therefore the expected result.
    const int64_t dx = int64_t{kMax} - std::max(c.rect.right, kAnchor.right);
    const int64_t dy = int64_t{kMax} - std::max(c.rect.bottom, kAnchor.bottom);
    // This skips the button 40 pixels left, whose left edge is -20. Its refusal depends on where
    // it lies on the page and not only on its distance to the anchor, so the expected value does
    // not carry over once it is moved.
    if (c.rect.left < 0) continue;  // the left-edge rule is held at 0
    EXPECT_EQ(Belongs(c.kind, c.dataType, Moved(c.rect, dx, dy), Moved(kAnchor, dx, dy), c.strict), c.belongs)
        << c.what;
  }
  // Close to the low end, the widened strict columns reach below it.
  const RECT anchor = Rect(kMin + 10, 100, kMin + 200, 124);
  // The entry starts 5 pixels left of the anchor, which the strict columns tolerate, while the
  // table's entry 40 pixels to the left is refused. With the anchor's left edge at kMin + 10, a
  // margin subtracted in 32 bits could wrap to a large positive value and shut the entry out.
  EXPECT_TRUE(Belongs(Text, 1, Rect(kMin + 5, 150, kMin + 200, 174), anchor, true));
  // Here the anchor starts at kMin itself, so widening by even one pixel leaves the range. The
  // entry ends 10 pixels above the anchor, which also covers the upward direction.
  EXPECT_TRUE(Belongs(Text, 1, Rect(kMin, -150, kMin + 200, 90), Rect(kMin, 100, kMin + 200, 124), true));
}

TEST_F(LoginGroupTest, WithoutGroupModeEveryElementBelongs) {
  // Clearing this one bit of the default flags turns the membership test off altogether: even the
  // captcha and the untyped image, which the table refuses whatever their place, must now belong.
  preferences->SetFlags(CParsePreferencesImpl::kDefaultFlags & ~0x200u);
  for (const MembershipCase& c : kMembershipCases)
    EXPECT_TRUE(Belongs(c.kind, c.dataType, c.rect, kAnchor, c.strict)) << c.what;
}

// BelongsToGroup has a side effect on the input besides its result, which is why the results are
// ignored here. The far input starts at 440, 140 pixels past the anchor's right edge, and gets
// flag 1; the near one shares the anchor's columns and stays at 0.
TEST_F(LoginGroupTest, ALooseTestMarksInputsOutsideTheAnchorsColumns) {
  CComPtr<CInputElementImpl> far = MakeField({Text, 1, Rect(440, 130, 540, 154)});
  CComPtr<CInputElementImpl> near = MakeField({Text, 1, Rect(100, 130, 300, 154)});
  Categorizer().BelongsToGroup(far, kAnchor, far->Rect(), kAnchor, false);
  Categorizer().BelongsToGroup(near, kAnchor, near->Rect(), kAnchor, false);
  EXPECT_EQ(far->GetGroupingFlag(nullptr), 1);
  EXPECT_EQ(near->GetGroupingFlag(nullptr), 0);
}

TEST_F(LoginGroupTest, ALoginGroupGathersTheFieldsAroundThePassword) {
  // RowField places row n at top n * 40 with a height of 24, and by default from x 100 to 300. The
  // password in row 4 thus spans 160 to 184, with the user name ending 16 pixels above it and the
  // button starting 16 pixels below.
  CComPtr<CFormImpl> form = MakeForm({RowField(Text, 38, 0), RowField(Text, 1, 3), RowField(Password, 0, 4),
                                      RowField(Submit, 6, 5), RowField(Text, 38, 12)});
  CComPtr<IElementCollection> elements = ElementsOf(form);
  CComPtr<IElementCollection> group;
  // The first argument is the index of the anchor, here the password. The anchor is itself a
  // member, and the group keeps the order of the form's elements rather than starting with the
  // anchor.
  ASSERT_EQ(Categorizer().BuildLoginGroup(2, form, elements, true, group.Put()), S_OK);
  EXPECT_TRUE(HoldsInOrder(group.Get(), InputOf(elements, 1).Get(), InputOf(elements, 2).Get(),
                           InputOf(elements, 3).Get()));
  // Loose, the text 80 pixels above the user name joins; the one far below does not.
  group.Reset();
  ASSERT_EQ(Categorizer().BuildLoginGroup(2, form, elements, false, group.Put()), S_OK);
  EXPECT_TRUE(HoldsInOrder(group.Get(), InputOf(elements, 0).Get(), InputOf(elements, 1).Get(),
                           InputOf(elements, 2).Get(), InputOf(elements, 3).Get()));

  // Five elements have the indexes 0 to 4, so 5 is just past the end. The call fails and leaves
  // group empty although it held the loose result before. A null form is told apart from this by
  // E_INVALIDARG.
  EXPECT_EQ(Categorizer().BuildLoginGroup(5, form, elements, true, group.Put()), E_FAIL);
  EXPECT_FALSE(group);
  EXPECT_EQ(Categorizer().BuildLoginGroup(0, nullptr, elements, true, group.Put()), E_INVALIDARG);
  // Nothing near the anchor: no group.
  CComPtr<CFormImpl> apart = MakeForm({RowField(Text, 38, 0), RowField(Text, 38, 12)});
  // The two texts are 11 rows apart, so the anchor would be the only member. A group of one counts
  // as a failure, not as a small group.
  EXPECT_EQ(Categorizer().BuildLoginGroup(1, apart, ElementsOf(apart), true, group.Put()), E_FAIL);
}

TEST_F(LoginGroupTest, ASplitPasswordIsAnchoredByItsWholeRow) {
  // The user name spans both password boxes: only the row's rectangle takes it.
  CComPtr<CFormImpl> form = MakeForm({RowField(Text, 1, 0, 100, 200), RowField(Password, 2, 1, 100, 90),
                                      RowField(Password, 2, 1, 210, 90)});
  std::vector<CComPtr<IHorizontalInputGroup>> rows = RowGroups(form);
  // Only the two password boxes form a row group; the user name stands alone in its row and yields
  // none. The boxes span 100 to 190 and 210 to 300, so their united row runs from 100 to 300,
  // exactly the columns of the user name.
  ASSERT_EQ(rows.size(), 1u);
  CComPtr<IElementCollection> elements = ElementsOf(form);
  CComPtr<IElementCollection> group;
  ASSERT_EQ(Categorizer().BuildLoginGroup(1, form, elements, true, group.Put()), S_OK);
  EXPECT_EQ(Members(group.Get()).size(), 3u);

  // A password typed 3 (password-like) falls in no row-splitting group: its own box anchors, and
  // neither the wider user name nor the second box fits it.
  CComPtr<CFormImpl> unsplit = MakeForm({RowField(Text, 1, 0, 100, 200), RowField(Text, 3, 1, 100, 90),
                                         RowField(Text, 3, 1, 210, 90)});
  group.Reset();
  EXPECT_EQ(Categorizer().BuildLoginGroup(1, unsplit, ElementsOf(unsplit), true, group.Put()), E_FAIL);
}

TEST_F(LoginGroupTest, PickContainingElementKeepsTheOuterOfNestedElements) {
  struct Case {
    Field a, b;
    int32_t picked;  // 0 for a, 1 for b, -1 none
  };
  // Containment is tried in both orders, so the result must follow the rectangles and not the
  // positions. With equal rectangles each holds the other, and a tie rule decides: an event object
  // wins at either index, otherwise the lower index does.
  const Case cases[] = {
      {{Submit, 6, Rect(0, 0, 100, 30)}, {Image, 6, Rect(10, 5, 90, 25)}, 0},
      {{Image, 6, Rect(10, 5, 90, 25)}, {Submit, 6, Rect(0, 0, 100, 30)}, 1},
      {{Submit, 6, Rect(0, 0, 100, 30)}, {Submit, 6, Rect(0, 0, 100, 30)}, 0},       // the lower index
      {{EventObject, 6, Rect(0, 0, 100, 30)}, {Image, 6, Rect(0, 0, 100, 30)}, 0},   // the event object
      {{Image, 6, Rect(0, 0, 100, 30)}, {EventObject, 6, Rect(0, 0, 100, 30)}, 1},
      {{Submit, 6, Rect(0, 0, 100, 30)}, {Submit, 6, Rect(120, 0, 200, 30)}, -1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    CComPtr<IElementCollection> elements = Collection({cases[i].a, cases[i].b});
    EXPECT_EQ(Categorizer().PickContainingElement(elements, 0, 1), cases[i].picked) << "case " << i;
  }
  CComPtr<IElementCollection> elements = Collection({RowField(Submit, 6, 0)});
  // One index given twice, a negative one and one past the end all return -1, the same value as
  // for two elements that do not nest. Callers cannot tell a bad index from separate elements.
  EXPECT_EQ(Categorizer().PickContainingElement(elements, 0, 0), -1);
  EXPECT_EQ(Categorizer().PickContainingElement(elements, 0, -1), -1);
  EXPECT_EQ(Categorizer().PickContainingElement(elements, 0, 3), -1);
}

TEST_F(LoginGroupTest, FilterFormFieldsDropsUntypedHelpersOnlyBesideButtons) {
  struct Case {
    std::vector<Field> fields;
    HRESULT result;
    std::vector<size_t> kept;
  };
  // Filtering succeeds only if something is dropped and more than two fields remain. In the first
  // case the untyped hidden field goes and three stay, the untyped submit among them. In the
  // fourth the hidden field would go too, but text and submit alone are not enough.
  const Case cases[] = {
      {{RowField(Text, 0, 0), RowField(Password, 0, 1), RowField(Hidden, 0, 2), RowField(Submit, 0, 3)},
       S_OK,
       {0, 1, 3}},
      {{RowField(Text, 0, 0), RowField(Password, 0, 1), RowField(Hidden, 0, 2)}, E_FAIL, {}},  // no extras kept
      {{RowField(Text, 0, 0), RowField(Password, 0, 1), RowField(Submit, 0, 2)}, E_FAIL, {}},  // nothing dropped
      {{RowField(Text, 0, 0), RowField(Hidden, 0, 1), RowField(Submit, 0, 2)}, E_FAIL, {}},    // two kept
      {{RowField(Text, 0, 0), RowField(Password, 0, 1), RowField(Checkbox, 30, 2), RowField(Checkbox, 124, 3),
        RowField(Image, 104, 4)},
       S_OK,
       {0, 1, 2}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    CComPtr<IElementCollection> elements = Collection(cases[i].fields);
    CComPtr<IElementCollection> reduced;
    ASSERT_EQ(Categorizer().FilterFormFields(elements, reduced.Put()), cases[i].result) << "case " << i;
    std::vector<CComPtr<IFrameworkObject>> expected;
    // The expected list is built from the source collection's own objects and compared by identity
    // below, so the reduced collection must hold the same inputs in the same order, not equal
    // copies.
    for (size_t index : cases[i].kept) expected.emplace_back(InputOf(elements, static_cast<uint32_t>(index)).Get());
    const std::vector<CComPtr<IFrameworkObject>> got = Members(reduced.Get());
    ASSERT_EQ(got.size(), expected.size()) << "case " << i;
    for (size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(IsSameObject(got[k].Get(), expected[k].Get())) << "case " << i;
  }
  CComPtr<IElementCollection> reduced;
  EXPECT_EQ(Categorizer().FilterFormFields(nullptr, reduced.Put()), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// Groups of a whole form.

TEST_F(LoginGroupTest, WithoutAPasswordEachGroupableInputAnchorsAGroup) {
  // A single input finds no partner, so no group forms and the category stays 0, even though its
  // type is that of a user name.
  CComPtr<CFormImpl> lone = MakeForm({RowField(Text, 1, 0)});
  EXPECT_EQ(Categorizer().CategorizeByGroups(lone, ElementsOf(lone)), 0u);

  CComPtr<CFormImpl> form = MakeForm({RowField(Text, 1, 0), RowField(Submit, 6, 1), RowField(Text, 38, 20)});
  CComPtr<IElementCollection> elements = ElementsOf(form);
  EXPECT_EQ(Categorizer().CategorizeByGroups(form, elements), kMultiPage);
  // One role per element in form order: 1 for the user name, 4 for the login button, 0 for none.
  // The last text lies at top 800, out of reach of the group, and gets no role.
  EXPECT_EQ(Roles(elements), (std::vector<uint32_t>{1, 4, 0}));
}

TEST_F(LoginGroupTest, EachPasswordGetsItsOwnGroup) {
  // A login at the top and, far below, user name and password: the second strict group has no
  // button, the loose one takes the first login's button, which the columns do not rule out.
  CComPtr<CFormImpl> form = MakeForm({RowField(Text, 1, 0), RowField(Password, 0, 1), RowField(Submit, 6, 2),
                                      RowField(Text, 1, 30), RowField(Password, 0, 31)});
  CComPtr<IElementCollection> elements = ElementsOf(form);
  EXPECT_EQ(Categorizer().CategorizeByGroups(form, elements), kLogin);
  EXPECT_EQ(Roles(elements), (std::vector<uint32_t>{1, 2, 4, 1, 2}));
  // Where the columns differ, the second stays a partial login.
  CComPtr<CFormImpl> apart = MakeForm({RowField(Text, 1, 0), RowField(Password, 0, 1), RowField(Submit, 6, 2),
                                       RowField(Text, 1, 30, 600), RowField(Password, 0, 31, 600)});
  elements = ElementsOf(apart);
  // The second pair starts at x 600, 300 pixels right of the first login's columns, so the loose
  // group cannot borrow that button. The categories of both groups are combined, so the weaker
  // result does not replace the stronger one.
  EXPECT_EQ(Categorizer().CategorizeByGroups(apart, elements), kLogin | kPartialLogin);
  EXPECT_EQ(Roles(elements), (std::vector<uint32_t>{1, 2, 4, 1, 2}));
}

TEST_F(LoginGroupTest, RowsOfAFieldSetMakeALogin) {
  // A user name and a password each split over one row, no button in the form.
  CComPtr<CFormImpl> form = MakeForm({RowField(Text, 1, 0, 100, 90), RowField(Text, 1, 0, 210, 90),
                                      RowField(Password, 2, 1, 100, 90), RowField(Password, 2, 1, 210, 90)});
  std::vector<CComPtr<IHorizontalInputGroup>> rows = RowGroups(form);
  ASSERT_EQ(rows.size(), 2u);
  rows[0]->SetGroupType(GROUP_TYPE_LOGIN_NAME);
  rows[1]->SetGroupType(GROUP_TYPE_PASSWORD);
  // Starting at false makes the first call prove that it writes true. The second call then starts
  // from that true and has to write false.
  bool isUser = false;
  EXPECT_EQ(Categorizer().ClassifyRowGroup(rows[0], &isUser), S_OK);
  EXPECT_TRUE(isUser);
  EXPECT_EQ(Categorizer().ClassifyRowGroup(rows[1], &isUser), S_OK);
  EXPECT_FALSE(isUser);

  uint32_t category = 0;
  EXPECT_EQ(Categorizer().CategorizeByFieldSetRows(form, &category), S_OK);
  EXPECT_EQ(category, kPartialLogin);
  // A login button of another form under the rows completes it; the button is not kept.
  MakeForm({RowField(Submit, 6, 3)});
  // The category must be 0 on entry. The last call of this test passes a nonzero one and gets
  // E_INVALIDARG, so reusing the partial result from above would fail in the same way.
  category = 0;
  EXPECT_EQ(Categorizer().CategorizeByFieldSetRows(form, &category), S_OK);
  EXPECT_EQ(category, kLogin);
  EXPECT_FALSE(form->ExternalSubmit());
  category = kMultiPage;
  EXPECT_EQ(Categorizer().CategorizeByFieldSetRows(form, &category), E_INVALIDARG);
}

TEST_F(LoginGroupTest, ARowGroupIsReadByItsTypeAndFirstInput) {
  struct Case {
    uint32_t groupType;
    Field first;
    HRESULT result;
    bool isUser;
  };
  const Case cases[] = {
      {GROUP_TYPE_LOGIN_NAME, RowField(Text, 1, 0), S_OK, true},
      {GROUP_TYPE_PHONE_NUMBER, RowField(Text, 62, 0), S_OK, true},
      {GROUP_TYPE_PASSWORD, RowField(Password, 2, 0), S_OK, false},
      {GROUP_TYPE_ACCOUNT_NUMBER, RowField(Text, 3, 0), S_OK, false},  // a visible password
      {GROUP_TYPE_ACCOUNT_NUMBER, RowField(Password, 56, 0), S_OK, false},
      {GROUP_TYPE_PASSWORD, RowField(Text, 1, 0), E_FAIL, false},        // a user name in a password row
      {GROUP_TYPE_LOGIN_NAME, RowField(Password, 2, 0), E_FAIL, false},  // and the other way round
      {GROUP_TYPE_DATE, RowField(Text, 1, 0), E_FAIL, false},            // no row-splitting type
      {GROUP_TYPE_LOGIN_NAME, RowField(Text, 38, 0), E_FAIL, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The second input is the first one moved 210 pixels right, from 310 to 510, which leaves a
    // gap of 10 pixels and puts both in one row group. It is an untyped text in each case, so only
    // the group type and the first input vary.
    CComPtr<CFormImpl> form = MakeForm({cases[i].first, Field{Text, 0, Moved(cases[i].first.rect, 210, 0)}}, false);
    std::vector<CComPtr<IHorizontalInputGroup>> rows = RowGroups(form);
    ASSERT_EQ(rows.size(), 1u);
    rows[0]->SetGroupType(cases[i].groupType);
    // Preset to the opposite of the expected value, so a successful call that forgot to write the
    // flag would be caught. After a failure the flag is not looked at.
    bool isUser = !cases[i].isUser;
    EXPECT_EQ(Categorizer().ClassifyRowGroup(rows[0], &isUser), cases[i].result) << "case " << i;
    if (cases[i].result == S_OK) {
      EXPECT_EQ(isUser, cases[i].isUser) << "case " << i;
    }
  }
}

TEST_F(LoginGroupTest, ARoleSpreadsOverItsRowWhileTheInputsFit) {
  // Four inputs of 60 pixels share row 0, and the third has type 38 instead of 1. The password in
  // row 1 stands alone, so there is one row group.
  CComPtr<CFormImpl> form = MakeForm({RowField(Text, 1, 0, 100, 60), RowField(Text, 1, 0, 170, 60),
                                      RowField(Text, 38, 0, 240, 60), RowField(Text, 1, 0, 310, 60),
                                      RowField(Password, 2, 1)});
  std::vector<CComPtr<IHorizontalInputGroup>> rows = RowGroups(form);
  ASSERT_EQ(rows.size(), 1u);
  rows[0]->SetGroupType(GROUP_TYPE_LOGIN_NAME);
  CComPtr<IElementCollection> elements = ElementsOf(form);
  InputOf(elements, 0)->SetRole(1);
  EXPECT_EQ(Categorizer().SpreadRoleOverRow(1, form, 5), S_OK);
  // The role moves on from the first input to the second and stops at the third, whose type does
  // not fit. The fourth would fit but lies behind that break, so it stays at 0.
  EXPECT_EQ(Roles(elements), (std::vector<uint32_t>{1, 1, 0, 0, 0}));
  // A password role does not spread over a user row.
  InputOf(elements, 3)->SetRole(2);
  // The row is typed as a login name, so role 2 stays on the one input that had it. Having nothing
  // to spread is still S_OK; only a role that cannot be spread at all, such as 3, is an invalid
  // argument.
  EXPECT_EQ(Categorizer().SpreadRoleOverRow(2, form, 5), S_OK);
  EXPECT_EQ(Roles(elements), (std::vector<uint32_t>{1, 1, 0, 2, 0}));
  EXPECT_EQ(Categorizer().SpreadRoleOverRow(3, form, 5), E_INVALIDARG);
}

TEST_F(LoginGroupTest, RoleRectanglesUniteTheLoginOrTheChangeRoles) {
  CComPtr<CFormImpl> form = MakeForm({RowField(Text, 1, 0), RowField(Password, 0, 1), RowField(Password, 4, 5)});
  CComPtr<IElementCollection> elements = ElementsOf(form);
  InputOf(elements, 0)->SetRole(1);
  InputOf(elements, 1)->SetRole(2);
  InputOf(elements, 2)->SetRole(5);
  RECT rect{};
  // The category chooses which roles count. For a login, roles 1 and 2 unite row 0 (0 to 24) with
  // row 1 (40 to 64) into 0 to 64, and role 5 in row 5 is left out; for a password change only row
  // 5 remains.
  EXPECT_TRUE(Categorizer().GetRoleRect(form, kPartialLogin, &rect));
  EXPECT_EQ(rect, Rect(100, 0, 300, 64));
  EXPECT_TRUE(Categorizer().GetRoleRect(form, PAGE_CATEGORY_PARTIAL_CHANGE_PASSWORD, &rect));
  EXPECT_EQ(rect, Rect(100, 200, 300, 224));
  // A category without matching roles returns false and also clears the rectangle, which still
  // held row 5 from the call before. Callers never see a stale result.
  EXPECT_FALSE(Categorizer().GetRoleRect(form, PAGE_CATEGORY_CARDS, &rect));
  EXPECT_EQ(rect, RECT{});

  EXPECT_TRUE(Categorizer().UnionElementRects(elements, 0, 2, -1, &rect));
  EXPECT_EQ(rect, Rect(100, 0, 300, 224));
  // An index of -1 leaves its place unused, as in the call above. Index 3 is past the three inputs
  // and makes the whole union fail instead of being skipped.
  EXPECT_FALSE(Categorizer().UnionElementRects(elements, 0, 3, -1, &rect));
  EXPECT_FALSE(Categorizer().UnionElementRects(elements, 0, 1, 3, &rect));  // c may name the count, not an input
}

// ---------------------------------------------------------------------------------------------
// Buttons outside the form.

TEST_F(LoginGroupTest, AnotherFormsButtonUnderTheFieldsIsFound) {
  const RECT fields = Rect(100, 100, 300, 180);
  // 60 pixels under the inflated rectangle (whose bottom is 330), within its columns.
  CComPtr<CFormImpl> other = MakeForm({{Submit, 6, Rect(120, 390, 280, 414)}});
  CComPtr<IInputElement> button;
  ASSERT_EQ(Categorizer().FindExternalSubmit(fields, true, button.Put()), S_OK);
  EXPECT_TRUE(IsSameObject(button.Get(), InputOf(ElementsOf(other), 0).Get()));
  // Not in change mode, which looks for change buttons.
  button.Reset();
  // The button has type 6, which counts only in login mode. The table in the next test shows the
  // reverse: type 105 is not taken in login mode.
  EXPECT_EQ(Categorizer().FindExternalSubmit(fields, false, button.Put()), E_FAIL);
  // Not when that form is a login already.
  other->SetCategory(kLogin);
  EXPECT_EQ(Categorizer().FindExternalSubmit(fields, true, button.Put()), E_FAIL);
  EXPECT_FALSE(button);
  EXPECT_EQ(Categorizer().FindExternalSubmit(RECT{}, true, button.Put()), E_INVALIDARG);
}

TEST_F(LoginGroupTest, ExternalButtonsAreLimitedByPlaceTypeAndRole) {
  const RECT fields = Rect(100, 100, 300, 180);
  struct Case {
    const char* what;
    Field button;
    uint32_t role;
    bool found;
  };
  // The inflated rectangle ends at 330, so the button at top 459 is 129 pixels under it and too
  // far, while the test above accepts 60. The two buttons at 320 to 380 that fail have the same
  // place as the accepted one, so only the role or the type can be the reason.
  const Case cases[] = {
      {"inside the inflated rectangle", {Submit, 8, Rect(320, 120, 380, 144)}, 0, true},
      {"with a role already", {Submit, 8, Rect(320, 120, 380, 144)}, 4, false},
      {"a change button", {Submit, 105, Rect(320, 120, 380, 144)}, 0, false},
      {"beside it, within half the margin", {Submit, 6, Rect(350, 120, 400, 144)}, 0, true},
      {"129 pixels under it", {Submit, 6, Rect(120, 459, 280, 483)}, 0, false},
      {"under it but wider", {Submit, 6, Rect(20, 390, 280, 414)}, 0, false},
      // Overlapping it vertically, far right: no hit, but the fallback.
      {"far right on its rows", {Submit, 6, Rect(700, 120, 800, 144)}, 0, true},
  };
  for (const Case& c : cases) {
    // Without this the forms of earlier cases would stay on the page, and a button found in one of
    // them would hide that the current one is refused.
    results->forms.clear();
    CComPtr<CFormImpl> other = MakeForm({c.button});
    InputOf(ElementsOf(other), 0)->SetRole(c.role);
    CComPtr<IInputElement> button;
    EXPECT_EQ(SUCCEEDED(Categorizer().FindExternalSubmit(fields, true, button.Put())), c.found) << c.what;
  }
}

TEST_F(LoginGroupTest, ATypedLoginButtonOutranksAWeakOneBesideIt) {
  const RECT fields = Rect(100, 100, 300, 180);
  // Side by side, neither holding the other: the typed-6 button wins although the weak one lies
  // nearer the fields.
  CComPtr<CFormImpl> other =
      MakeForm({{Submit, 8, Rect(150, 200, 250, 224)}, {Submit, 6, Rect(320, 240, 380, 264)}});
  CComPtr<IInputElement> button;
  ASSERT_EQ(Categorizer().FindExternalSubmit(fields, true, button.Put()), S_OK);
  EXPECT_TRUE(IsSameObject(button.Get(), InputOf(ElementsOf(other), 1).Get()));
  // Two weak ones: the nearer, though it comes second.
  results->forms.clear();
  other = MakeForm({{Submit, 8, Rect(320, 150, 380, 174)}, {Submit, 8, Rect(150, 200, 250, 224)}});
  button.Reset();
  // Both buttons are 20 pixels from the nearest edge of the fields, so that gap does not separate
  // them. From centre to centre the second is 72 pixels away and the first about 152.
  ASSERT_EQ(Categorizer().FindExternalSubmit(fields, true, button.Put()), S_OK);
  EXPECT_TRUE(IsSameObject(button.Get(), InputOf(ElementsOf(other), 1).Get()));
}

TEST_F(LoginGroupTest, TheNearestCandidateWinsAndTiesKeepTheFirst) {
  const RECT fields = Rect(100, 100, 300, 180);
  // Left and right mirror each other around the fields' centre at x 200: each is 60 pixels from
  // the nearer side and 180 from centre to centre. That exact tie lets the first two cases show
  // that list order decides.
  CComPtr<CInputElementImpl> left = MakeField({Submit, 6, Rect(0, 130, 40, 150)});
  CComPtr<CInputElementImpl> right = MakeField({Submit, 6, Rect(360, 130, 400, 150)});
  CComPtr<CInputElementImpl> nearer = MakeField({Submit, 6, Rect(300, 130, 340, 150)});
  CComPtr<CInputElementImpl> above = MakeField({Submit, 6, Rect(180, 40, 220, 60)});  // bottom above the band
  struct Case {
    std::vector<CComPtr<IInputElement>> candidates;
    // A plain pointer that owns nothing; the four fields above hold the references and outlive the
    // table.
    IInputElement* nearest;
  };
  const Case cases[] = {
      {{left.Get(), right.Get()}, left.Get()},
      {{right.Get(), left.Get()}, right.Get()},
      {{left.Get(), nearer.Get(), right.Get()}, nearer.Get()},
      {{above.Get(), right.Get()}, right.Get()},
      {{above.Get()}, above.Get()},  // none qualifies: the first
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // FindNearestCandidate empties the list it is given, as checked below, so each case works on a
    // copy of the constant table.
    std::vector<CComPtr<IInputElement>> candidates = cases[i].candidates;
    CComPtr<IInputElement> found;
    ASSERT_EQ(Categorizer().FindNearestCandidate(candidates, fields, found.Put()), S_OK);
    EXPECT_TRUE(IsSameObject(found.Get(), cases[i].nearest)) << "case " << i;
    EXPECT_TRUE(candidates.empty());
  }
  std::vector<CComPtr<IInputElement>> none;
  CComPtr<IInputElement> found;
  EXPECT_EQ(Categorizer().FindNearestCandidate(none, fields, found.Put()), E_INVALIDARG);
}

// Distances across the whole coordinate range do not fit 64 bits when squared.
TEST_F(LoginGroupTest, FarCandidatesAreComparedWithoutOverflow) {
  // Fields at the top right of the range: a button at the bottom left is about 2^32 away across
  // and 2^31 down, one in the middle 2^31 across.
  const RECT fields = Rect(kMax - 10, 0, kMax, 10);
  CComPtr<CInputElementImpl> farLeft = MakeField({Submit, 6, Rect(kMin, kMax - 10, kMin + 10, kMax)});
  CComPtr<CInputElementImpl> middle = MakeField({Submit, 6, Rect(0, 0, 10, 10)});
  // The far button comes first, so a wrong comparison would pick it. Between centres its squared
  // distance is nearly 2^64 + 2^62; cut to 64 bits that leaves slightly less than the middle
  // button's value, itself just under 2^62, and the far button would seem nearer.
  std::vector<CComPtr<IInputElement>> candidates = {farLeft.Get(), middle.Get()};
  CComPtr<IInputElement> found;
  ASSERT_EQ(Categorizer().FindNearestCandidate(candidates, fields, found.Put()), S_OK);
  EXPECT_TRUE(IsSameObject(found.Get(), middle.Get()));
}

TEST_F(LoginGroupTest, ButtonsAtTheEdgeOfTheCoordinateRangeAreFound) {
  // Under the fields, where the band under the inflated rectangle reaches past the range.
  const RECT low = Rect(100, kMax - 300, 300, kMax - 200);
  CComPtr<CFormImpl> below = MakeForm({{Submit, 6, Rect(120, kMax - 40, 280, kMax - 10)}});
  CComPtr<IInputElement> button;
  EXPECT_EQ(Categorizer().FindExternalSubmit(low, true, button.Put()), S_OK);
  // Beside the fields at the right end of the range.
  results->forms.clear();
  // The fields end 70 pixels before kMax and the button touches it, so a right edge widened by
  // more than 70 leaves the range. If it wrapped to a negative value, the button would no longer
  // lie within it.
  const RECT right = Rect(kMax - 270, 100, kMax - 70, 180);
  CComPtr<CFormImpl> beside = MakeForm({{Submit, 6, Rect(kMax - 10, 120, kMax, 144)}});
  button.Reset();
  EXPECT_EQ(Categorizer().FindExternalSubmit(right, true, button.Put()), S_OK);
  EXPECT_TRUE(IsSameObject(button.Get(), InputOf(ElementsOf(beside), 0).Get()));
}

}  // namespace
