// Login and change-password layouts: which collections of typed inputs are a login, one page of a
// login, or a change of password, and the roles their inputs get.
#include <gtest/gtest.h>

#include <set>

#include "tests/model/CategorizationFixtures.h"

namespace {

using enum InputType;

// Builds small collections of typed inputs, runs the categorizer over them and compares the page
// category it returns with what it wrote back. Roles and data types are stored on the elements
// themselves, so a test reads them from the same collection it passed in. The form is a separate
// argument and contributes what lies outside the collection, such as a button in a neighbouring
// form or a confirmation field. Later tests call the helpers of the scan directly with indexes and
// state. The categorizer is kept between calls, so a test that changes flags has to reset it
// before asking for it again.
constexpr uint32_t kUnknown = PAGE_CATEGORY_UNKNOWN, kLogin = PAGE_CATEGORY_LOGIN,
                   kMultiPage = PAGE_CATEGORY_MULTI_PAGE_LOGIN, kPartialLogin = PAGE_CATEGORY_PARTIAL_LOGIN,
                   kChange = PAGE_CATEGORY_CHANGE_PASSWORD, kPartialChange = PAGE_CATEGORY_PARTIAL_CHANGE_PASSWORD;

// Adds no members to the shared fixture; it gives these tests a suite name of their own.
class LoginLayoutTest : public CategorizationTest {};

// ---------------------------------------------------------------------------------------------
// Compact logins: a user name chosen in a select box.

TEST_F(LoginLayoutTest, ACompactLoginTakesTheSelectAsTheUserName) {
  // The order Text, Select, Password, Submit is part of the shape: the leading Text is the extra
  // field here, and the user name is expected from the select.
  CComPtr<IElementCollection> elements = Collection({RowField(Text, 0, 0), RowField(Select, 0, 1),
                                                     RowField(Password, 0, 2), RowField(Submit, 6, 3)});
  EXPECT_EQ(Categorizer().ClassifyCompactLogin(elements), kLogin);
  // Roles are listed by position: the text stays at 0, the select takes 1 (user name), the
  // password 2 and the button 4.
  EXPECT_EQ(Roles(elements), (std::vector<uint32_t>{0, 1, 2, 4}));
  EXPECT_EQ(DataTypes(elements), (std::vector<uint32_t>{0, 1, 0, 6}));  // the untyped select became a user name
}

// Most cases change one thing about the accepted shape. A refusal has to leave the roles alone,
// because a collection refused here can still go to the layout scan.
TEST_F(LoginLayoutTest, ACompactLoginNeedsItsWholeShape) {
  // Strong and weak follow the type lists tested further down: type 4 is strong and refuses the
  // login by itself, while types 14 and 28 are weak and are tried as a pair.
  const std::vector<std::vector<Field>> refused = {
      // No select: a plain login is the layout scan's.
      {RowField(Text, 1, 0), RowField(Password, 0, 1), RowField(Submit, 6, 2)},
      // Not a Text input first.
      {RowField(Password, 0, 0), RowField(Select, 0, 1), RowField(Password, 0, 2), RowField(Submit, 6, 3)},
      // A strong non-login field (a new password).
      {RowField(Text, 0, 0), RowField(Select, 0, 1), RowField(Password, 4, 2), RowField(Submit, 6, 3)},
      // Two weak ones (first name, street).
      {RowField(Text, 0, 0), RowField(Select, 0, 1), RowField(Text, 14, 2), RowField(Text, 28, 3),
       RowField(Password, 0, 4), RowField(Submit, 6, 5)},
      // A fifth counted input.
      {RowField(Text, 0, 0), RowField(Select, 0, 1), RowField(Password, 0, 2), RowField(Text, 0, 3),
       RowField(Submit, 6, 4)},
      // Two passwords, two selects.
      {RowField(Text, 0, 0), RowField(Select, 0, 1), RowField(Password, 0, 2), RowField(Password, 0, 3)},
      {RowField(Text, 0, 0), RowField(Select, 0, 1), RowField(Select, 0, 2), RowField(Password, 0, 3)},
      // No button at all.
      {RowField(Text, 0, 0), RowField(Select, 0, 1), RowField(Password, 0, 2)},
  };
  for (size_t i = 0; i < refused.size(); ++i) {
    CComPtr<IElementCollection> elements = Collection(refused[i]);
    EXPECT_EQ(Categorizer().ClassifyCompactLogin(elements), kUnknown) << "case " << i;
    const std::vector<uint32_t> roles = Roles(elements);
    // Collapsing the roles into a set lets one comparison serve collections of different lengths:
    // the result is {0} when no input was given a role.
    EXPECT_EQ(std::set<uint32_t>(roles.begin(), roles.end()), std::set<uint32_t>{0}) << "case " << i;
  }
  // An untyped Submit stands in when no login button is typed; hidden-like 124 inputs are not counted.
  CComPtr<IElementCollection> elements =
      Collection({RowField(Text, 0, 0), RowField(Select, 0, 1), RowField(Hidden, 124, 2), RowField(Password, 0, 3),
                  RowField(Submit, 0, 4)});
  EXPECT_EQ(Categorizer().ClassifyCompactLogin(elements), kLogin);
  // The skipped 124 input keeps its place in the collection, so there are five roles with a 0 at
  // index 2, and the password and button move on to indexes 3 and 4.
  EXPECT_EQ(Roles(elements), (std::vector<uint32_t>{0, 1, 0, 2, 4}));
}

// ---------------------------------------------------------------------------------------------
// The layout scan.

TEST_F(LoginLayoutTest, UserPasswordAndButtonAreALogin) {
  // An empty form is enough here, since user name, password and button all come from the
  // collection.
  CComPtr<CFormImpl> form = MakeForm({});
  CComPtr<IElementCollection> elements =
      Collection({RowField(Text, 1, 0), RowField(Password, 0, 1), RowField(Submit, 6, 2)});
  // The compact check runs first on the same elements. It must refuse without leaving roles
  // behind, or the roles read after the layout scan would not be the scan's own.
  EXPECT_EQ(Categorizer().ClassifyCompactLogin(elements), kUnknown);
  EXPECT_EQ(Categorizer().ClassifyLoginLayout(form, elements), kLogin);
  EXPECT_EQ(Roles(elements), (std::vector<uint32_t>{1, 2, 4}));
}

TEST_F(LoginLayoutTest, UserAndPasswordWithoutAnyButtonArePartial) {
  CComPtr<CFormImpl> form = MakeForm({});
  CComPtr<IElementCollection> elements = Collection({RowField(Text, 1, 0), RowField(Password, 0, 1)});
  EXPECT_EQ(Categorizer().ClassifyLoginLayout(form, elements), kPartialLogin);
  EXPECT_EQ(Roles(elements), (std::vector<uint32_t>{1, 2}));
  // With no button in the collection and no other form to borrow one from, the category stays
  // partial and the form records no external button.
  EXPECT_FALSE(form->ExternalSubmit());
}

TEST_F(LoginLayoutTest, AButtonOfAnotherFormCompletesAPartialLogin) {
  CComPtr<CFormImpl> form = MakeForm({RowField(Text, 1, 0), RowField(Password, 0, 1)});
  // The returned pointer is dropped on purpose: the scan has to find this form through the page,
  // not through an argument.
  MakeForm({RowField(Submit, 6, 3)});  // just under the fields, in a form of its own
  CComPtr<IElementCollection> elements = ElementsOf(form);
  EXPECT_EQ(Categorizer().ClassifyLoginLayout(form, elements), kLogin);
  // The borrowed button is not added to the collection, so there are still two roles. Its role 4
  // is written on the element that the form now holds as its external submit.
  EXPECT_EQ(Roles(elements), (std::vector<uint32_t>{1, 2}));
  // A fatal check, because the next line dereferences the pointer.
  ASSERT_TRUE(form->ExternalSubmit());
  EXPECT_EQ(form->ExternalSubmit()->GetRole(nullptr), 4u);
}

TEST_F(LoginLayoutTest, ATextBetweenUserAndPasswordNeedsThemVerticallyClose) {
  struct Case {
    std::vector<Field> fields;
    uint32_t category;
  };
  // The closeness test measures from the bottom of one field to the top of the next. In the third
  // case user name and password are 96 pixels apart, a distance accepted as close further down, so
  // it is the second input between them that refuses the login.
  const Case cases[] = {
      {{RowField(Text, 1, 0), RowField(Text, 0, 1), RowField(Password, 0, 2), RowField(Submit, 6, 3)}, kLogin},
      // The password 376 pixels below the user name.
      {{RowField(Text, 1, 0), RowField(Text, 0, 1), RowField(Password, 0, 10), RowField(Submit, 6, 11)}, kUnknown},
      // Two inputs between them.
      {{RowField(Text, 1, 0), RowField(Text, 0, 1), RowField(Text, 0, 2), RowField(Password, 0, 3),
        RowField(Submit, 6, 4)},
       kUnknown},
  };
  CComPtr<CFormImpl> form = MakeForm({});
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(Categorizer().ClassifyLoginLayout(form, Collection(cases[i].fields)), cases[i].category) << "case " << i;
}

TEST_F(LoginLayoutTest, AUserNameAloneWithItsButtonIsOnePageOfALogin) {
  CComPtr<CFormImpl> form = MakeForm({});
  CComPtr<IElementCollection> elements = Collection({RowField(Text, 1, 0), RowField(Submit, 6, 1)});
  EXPECT_EQ(Categorizer().ClassifyLoginLayout(form, elements), kMultiPage);
  // No password is present, and the category says so; the roles are the same ones a whole login
  // would give to these two inputs.
  EXPECT_EQ(Roles(elements), (std::vector<uint32_t>{1, 4}));
}

// Without pattern matching for the page (its URL data, or the preferences) no multi-page login
// is taken, and the roles it gave are taken back.
TEST_F(LoginLayoutTest, APageWithoutPatternMatchingHasNoMultiPageLogin) {
  struct Case {
    std::optional<uint16_t> urlFlags;
    uint32_t preferenceFlags;
  };
  // The first two cases refuse through the URL flags under default preferences. The third has no
  // URL flags at all, so the extra preference bit 0x2000 must refuse by itself.
  const Case cases[] = {{0x8, CParsePreferencesImpl::kDefaultFlags},
                        {0x8 | 0x1, CParsePreferencesImpl::kDefaultFlags},
                        {std::nullopt, CParsePreferencesImpl::kDefaultFlags | 0x2000}};
  for (const Case& c : cases) {
    store->urlFlags = c.urlFlags;
    preferences->SetFlags(c.preferenceFlags);
    // Reset after both flags are set: the next Categorizer() call then makes a new one, instead of
    // reusing one made under the previous case's settings.
    categorizer.reset();
    CComPtr<CFormImpl> form = MakeForm({});
    CComPtr<IElementCollection> elements = Collection({RowField(Text, 1, 0), RowField(Submit, 6, 1)});
    EXPECT_EQ(Categorizer().ClassifyLoginLayout(form, elements), kUnknown);
    // The same two fields get roles 1 and 4 when multi-page logins are allowed. Zeros here show
    // that a rejected result is undone on the elements and not just in the return value.
    EXPECT_EQ(Roles(elements), (std::vector<uint32_t>{0, 0}));
  }
}

TEST_F(LoginLayoutTest, TheOnePageLoginTypeMakesAWholeLogin) {
  CComPtr<CFormImpl> form = MakeForm({});
  // A password with a button and no user name is a whole login here because the button has type
  // 97.
  CComPtr<IElementCollection> elements = Collection({RowField(Password, 0, 0), RowField(Submit, 97, 1)});
  EXPECT_EQ(Categorizer().ClassifyLoginLayout(form, elements), kLogin);
  EXPECT_EQ(Roles(elements), (std::vector<uint32_t>{2, 4}));
  // Also when the user name carries it.
  elements = Collection({RowField(Text, 97, 0), RowField(Submit, 6, 1)});
  // The same shape with type 1 on the text is a multi-page login in the test above; type 97 on the
  // user name is what turns it into a whole one.
  EXPECT_EQ(Categorizer().ClassifyLoginLayout(form, elements), kLogin);
  EXPECT_EQ(Roles(elements), (std::vector<uint32_t>{1, 4}));
}

TEST_F(LoginLayoutTest, AnUntypedTextBeforeThePasswordBecomesTheUserName) {
  CComPtr<CFormImpl> form = MakeForm({});
  CComPtr<IElementCollection> elements =
      Collection({RowField(Text, 0, 0), RowField(Password, 0, 1), RowField(Submit, 6, 2)});
  EXPECT_EQ(Categorizer().ClassifyLoginLayout(form, elements), kLogin);
  EXPECT_EQ(Roles(elements), (std::vector<uint32_t>{1, 2, 4}));
  // Taking the role of user name also types the text, 0 to 1. The password keeps type 0, since
  // role 2 does not type an input, and the button keeps its 6.
  EXPECT_EQ(DataTypes(elements), (std::vector<uint32_t>{1, 0, 6}));
}

TEST_F(LoginLayoutTest, TwoWeakNonLoginFieldsWithoutANewPasswordAreNoLogin) {
  CComPtr<CFormImpl> form = MakeForm({});
  // The last three inputs would be a login by themselves. Types 14 and 28 in front are two weak
  // non-login fields, and no new password (type 4) is there to make it a change of password.
  CComPtr<IElementCollection> elements = Collection({RowField(Text, 14, 0), RowField(Text, 28, 1),
                                                     RowField(Text, 1, 2), RowField(Password, 0, 3),
                                                     RowField(Submit, 6, 4)});
  EXPECT_EQ(Categorizer().ClassifyLoginLayout(form, elements), kUnknown);
  EXPECT_EQ(Roles(elements), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
}

// ---------------------------------------------------------------------------------------------
// Change-password layouts.

TEST_F(LoginLayoutTest, UserCurrentAndNewPasswordInARowAreAChangeOfPassword) {
  CComPtr<CFormImpl> form = MakeForm({});
  CComPtr<IElementCollection> elements = Collection(
      {RowField(Text, 1, 0), RowField(Password, 2, 1), RowField(Password, 4, 2), RowField(Submit, 105, 3)});
  EXPECT_EQ(Categorizer().ClassifyLoginLayout(form, elements), kChange);
  // With a user name before it and no confirmation field in the form, the type 2 password gets
  // role 9 and not 7, the role of a current password.
  EXPECT_EQ(Roles(elements), (std::vector<uint32_t>{8, 9, 5, 6}));

  elements = Collection({RowField(Text, 1, 0), RowField(Password, 2, 1), RowField(Password, 4, 2)});
  // Dropping the type 105 button changes the category to partial and leaves the other three roles
  // as they were.
  EXPECT_EQ(Categorizer().ClassifyLoginLayout(form, elements), kPartialChange);
  EXPECT_EQ(Roles(elements), (std::vector<uint32_t>{8, 9, 5}));
}

TEST_F(LoginLayoutTest, AConfirmationFieldInTheFormMakesTheFirstPasswordTheCurrentOne) {
  // The confirmation is in the form but not in the collection, so it can be noticed only by
  // looking through the form.
  CComPtr<CFormImpl> form = MakeForm({RowField(Password, 116, 9)});  // the form holds a confirmation
  CComPtr<IElementCollection> elements = Collection(
      {RowField(Text, 1, 0), RowField(Password, 2, 1), RowField(Password, 4, 2), RowField(Submit, 105, 3)});
  EXPECT_EQ(Categorizer().ClassifyLoginLayout(form, elements), kChange);
  // Compared with the same fields and an empty form, one role differs: the first password goes
  // from 9 to 7.
  EXPECT_EQ(Roles(elements), (std::vector<uint32_t>{8, 7, 5, 6}));
}

TEST_F(LoginLayoutTest, ChangePasswordLayoutsAndTheirRoles) {
  struct Case {
    const char* what;
    std::vector<Field> fields;
    uint32_t category;
    std::vector<uint32_t> roles;
  };
  // Without a user name the first password gets role 7, and a type 4 password gets 5. A type 116
  // field standing as the new password gets 9 instead. With two type 2 passwords, the first gets 7
  // and the second 9. A button placed before the passwords still receives role 6, yet does not
  // complete the change, so role 6 alone does not prove a whole one. In the last case the submit
  // at index 3 is accepted across the radio at index 2, which keeps role 0.
  const Case cases[] = {
      {"current and new password alone", {RowField(Password, 2, 0), RowField(Password, 4, 1)}, kPartialChange,
       {7, 5}},
      {"a confirmation as the new password", {RowField(Password, 2, 0), RowField(Password, 116, 1)},
       kPartialChange, {7, 9}},
      {"with a change button",
       {RowField(Password, 2, 0), RowField(Password, 4, 1), RowField(Button, 161, 2)},
       kChange,
       {7, 5, 6}},
      {"a second password between them, with a user",
       {RowField(Text, 1, 0), RowField(Text, 0, 1), RowField(Password, 2, 2), RowField(Password, 2, 3),
        RowField(Password, 4, 4)},
       kPartialChange,
       {8, 0, 7, 9, 5}},
      {"a second password between them, no user",
       {RowField(Password, 2, 0), RowField(Password, 2, 1), RowField(Password, 4, 2)},
       kPartialChange,
       {7, 9, 5}},
      {"a change button before the password falls back to partial",
       {RowField(Submit, 105, 0), RowField(Text, 1, 1), RowField(Password, 2, 2), RowField(Password, 2, 3),
        RowField(Password, 4, 4)},
       kPartialChange,
       {6, 8, 7, 9, 5}},
      {"a data submit two places after the new password",
       {RowField(Password, 2, 0), RowField(Password, 4, 1), RowField(Radio, 0, 2), RowField(Submit, 7, 3)},
       kChange,
       {7, 5, 0, 6}},
  };
  CComPtr<CFormImpl> form = MakeForm({});
  for (const Case& c : cases) {
    CComPtr<IElementCollection> elements = Collection(c.fields);
    EXPECT_EQ(Categorizer().ClassifyLoginLayout(form, elements), c.category) << c.what;
    EXPECT_EQ(Roles(elements), c.roles) << c.what;
  }
}

// A login-typed submit of a form with two non-login fields goes to the change-password rules
// directly; they must see its position, not the scan's flagged record.
TEST_F(LoginLayoutTest, ALoginTypedSubmitAfterTheNewPasswordCompletesTheChange) {
  CComPtr<CFormImpl> form = MakeForm({});
  // Types 14 and 4 are the two non-login fields, one weak and one strong. The submit has the login
  // type 6 but ends with role 6, the change button's, because it follows the new password.
  CComPtr<IElementCollection> elements =
      Collection({RowField(Text, 14, 0), RowField(Text, 1, 1), RowField(Password, 2, 2), RowField(Password, 2, 3),
                  RowField(Password, 4, 4), RowField(Submit, 6, 5)});
  EXPECT_EQ(Categorizer().ClassifyLoginLayout(form, elements), kChange);
  EXPECT_EQ(Roles(elements), (std::vector<uint32_t>{0, 8, 7, 9, 5, 6}));
}

TEST_F(LoginLayoutTest, FindPasswordBetweenLooksStrictlyBetweenForTypedPasswords) {
  CComPtr<IElementCollection> elements =
      Collection({RowField(Password, 2, 0), RowField(Text, 2, 1), RowField(Password, 0, 2), RowField(Password, 2, 3),
                  RowField(Password, 2, 4)});
  CGroupCategorization& c = Categorizer();
  // Both ends are excluded. Between 0 and 4, index 1 is a Text and index 2 has type 0, so the type
  // 2 password at 3 is the answer.
  EXPECT_EQ(c.FindPasswordBetween(elements, 0, 4), 3);
  EXPECT_EQ(c.FindPasswordBetween(elements, 0, 3), -1);  // a Text of type 2 or an untyped password is none
  EXPECT_EQ(c.FindPasswordBetween(elements, 3, 4), -1);
  // Bad indexes and a null collection give the same -1 as an empty search, so a caller cannot tell
  // them apart by the result.
  EXPECT_EQ(c.FindPasswordBetween(elements, -1, 4), -1);
  EXPECT_EQ(c.FindPasswordBetween(elements, 0, 0), -1);
  EXPECT_EQ(c.FindPasswordBetween(elements, 0, 6), -1);  // beyond the collection
  EXPECT_EQ(c.FindPasswordBetween(nullptr, 0, 4), -1);
}

// ---------------------------------------------------------------------------------------------
// The pieces of the scan.

TEST_F(LoginLayoutTest, NonLoginFieldsAreStrongOrWeakByType) {
  const std::set<uint32_t> strong = {4, 7, 11, 12, 68, 69, 116};
  std::set<uint32_t> weak = {14, 15, 16, 18, 20, 21, 22, 24, 25, 101, 155, 156};
  for (uint32_t t = 28; t <= 35; ++t) weak.insert(t);
  for (uint32_t t = 39; t <= 55; ++t) weak.insert(t);
  for (uint32_t t = 70; t <= 74; ++t) weak.insert(t);
  for (uint32_t t = 76; t <= 94; ++t) weak.insert(t);
  // The range runs past the highest listed type, 156, so that types in neither list are checked as
  // well.
  for (uint32_t dataType = 0; dataType < 200; ++dataType) {
    // 15 (a last name) is a default companion type: first in the form it stands beside a password.
    const bool expected = (strong.count(dataType) || weak.count(dataType)) && dataType != 15;
    // Starts as true so that a call which forgets to write the flag fails for the types that are
    // not strong, including those that are no non-login field at all.
    bool isStrong = true;
    EXPECT_EQ(Categorizer().IsNonLoginField(MakeField(RowField(Text, dataType, 0)), 0, &isStrong), expected)
        << "type " << dataType;
    EXPECT_EQ(isStrong, strong.count(dataType) == 1) << "type " << dataType;
  }
  // After a name, or a part of one, the companion last name is a name field again.
  CComPtr<CInputElementImpl> lastName = MakeField(RowField(Text, 15, 0));
  // The second argument is the type of the field before. A last name after a first name (14, then
  // 15) counts as a name field; after a user name (1, then 15) it does not.
  for (uint32_t previous : {13u, 14u, 16u, 17u, 18u, 20u, 22u, 24u, 26u})
    EXPECT_TRUE(Categorizer().IsNonLoginField(lastName, previous, nullptr)) << "after " << previous;
  // 19 and 23 lie between accepted values, so the types that count as parts of a name are a list
  // and not a range.
  for (uint32_t previous : {0u, 1u, 10u, 19u, 23u, 27u})
    EXPECT_FALSE(Categorizer().IsNonLoginField(lastName, previous, nullptr)) << "after " << previous;
  EXPECT_FALSE(Categorizer().IsNonLoginField(nullptr, 0, nullptr));
}

TEST_F(LoginLayoutTest, RoleCandidatesByRoleKindAndType) {
  struct Case {
    InputType kind;
    uint32_t dataType;
    uint32_t role;
    bool strict;
    bool candidate;
  };
  // The strict flag decides for an untyped password in role 2: a candidate when strict, none
  // otherwise. Kind and type must both fit, so type 6 makes a Submit a candidate for role 4 but
  // not a Text. Role 2 does accept a Text of type 3.
  const Case cases[] = {
      {Text, 1, 1, false, true},       {Password, 10, 1, false, true},   {Select, 1, 1, false, false},
      {Text, 2, 1, false, false},      {Text, 4, 1, false, false},       {Text, 11, 1, false, false},
      {Password, 0, 2, true, true},    {Password, 0, 2, false, false},   {Password, 2, 2, false, true},
      {Password, 9, 2, true, false},   {Text, 3, 2, false, true},        {Text, 2, 2, false, false},
      {Password, 116, 2, true, false}, {Select, 9, 3, false, true},      {Text, 102, 3, false, true},
      {Text, 1, 3, false, false},      {Radio, 9, 3, false, false},      {Submit, 6, 4, false, true},
      {Image, 8, 4, false, true},      {EventObject, 97, 4, false, true}, {Button, 7, 4, false, false},
      {Submit, 0, 4, false, false},    {Text, 6, 4, false, false},       {Submit, 6, 5, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Categorizer().IsRoleCandidate(MakeField(RowField(c.kind, c.dataType, 0)), c.role, c.strict), c.candidate)
        << "kind " << U(c.kind) << " type " << c.dataType << " role " << c.role;
  EXPECT_FALSE(Categorizer().IsRoleCandidate(nullptr, 1, false));
}

TEST_F(LoginLayoutTest, SetElementRoleTypesUntypedInputsByTheirRole) {
  struct Case {
    uint32_t role, dataType, typed;
  };
  // A type is filled in when the input has none: roles 1, 3, 4 and 6 give 1, 9, 6 and 105, while
  // roles 2 and 5 leave 0. Types already present, such as 10, 97 and 161, are kept.
  const Case cases[] = {{1, 0, 1}, {3, 0, 9}, {4, 0, 6}, {6, 0, 105}, {2, 0, 0},
                        {5, 0, 0}, {1, 10, 10}, {4, 97, 97}, {6, 161, 161}};
  for (const Case& c : cases) {
    // The input is a Text whatever the role, so the kind does not limit which role can be set.
    CComPtr<IElementCollection> elements = Collection({RowField(Text, c.dataType, 0)});
    EXPECT_EQ(Categorizer().SetElementRole(elements, 0, c.role), S_OK);
    EXPECT_EQ(Roles(elements), std::vector<uint32_t>{c.role});
    EXPECT_EQ(DataTypes(elements), std::vector<uint32_t>{c.typed}) << "role " << c.role;
  }
  CComPtr<IElementCollection> elements = Collection({RowField(Text, 0, 0)});
  // The collection holds one input, so index 1 is the first one past its end. The failed calls
  // must write neither role nor type, as the last two checks confirm.
  EXPECT_EQ(Categorizer().SetElementRole(elements, -1, 1), E_FAIL);
  EXPECT_EQ(Categorizer().SetElementRole(elements, 1, 1), E_FAIL);
  EXPECT_EQ(Categorizer().SetElementRole(nullptr, 0, 1), E_INVALIDARG);
  EXPECT_EQ(Roles(elements), std::vector<uint32_t>{0});
  EXPECT_EQ(DataTypes(elements), std::vector<uint32_t>{0});
}

TEST_F(LoginLayoutTest, FindTextInputBeforeAllowsOneOtherInputBetween) {
  struct Case {
    std::vector<Field> fields;
    int32_t from;
    int32_t found;
  };
  // The walk goes backwards and includes the starting index. In the fourth case it starts at 2,
  // spends its one allowance on the radio, meets the checkbox at 1 and gives up before reaching
  // the text at 0. In the fifth, two 124 inputs are passed without using the allowance.
  const Case cases[] = {
      {{RowField(Text, 0, 0), RowField(Password, 0, 1)}, 0, 0},
      {{RowField(Text, 0, 0), RowField(Password, 0, 1)}, 1, 0},  // the one other input may be the password
      {{RowField(Text, 0, 0), RowField(Checkbox, 0, 1), RowField(Password, 0, 2)}, 1, 0},
      {{RowField(Text, 0, 0), RowField(Checkbox, 0, 1), RowField(Radio, 0, 2), RowField(Password, 0, 3)}, 2, -1},
      {{RowField(Text, 0, 0), RowField(Hidden, 124, 1), RowField(Hidden, 124, 2), RowField(Password, 0, 3)}, 2, 0},
      {{RowField(Text, 10, 0), RowField(Password, 0, 1)}, 1, -1},  // a typed text ends the walk
      {{RowField(Password, 0, 0)}, 0, -1},
      {{RowField(Text, 0, 0)}, 1, -1},
      {{RowField(Text, 0, 0)}, -1, -1},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(Categorizer().FindTextInputBefore(Collection(cases[i].fields), cases[i].from), cases[i].found)
        << "case " << i;
}

TEST_F(LoginLayoutTest, ResolveSubmitButtonPrefersTypedRecordsThenPlainOnes) {
  // A record is an index with this flag combined into it, or -1 for none. Since -1 has all bits
  // set, the flag included, a record must be compared with -1 before its flag is tested.
  constexpr int32_t kTyped = LoginLayoutState::kTypedSubmitFlag;
  struct Case {
    int32_t submit, image, event, lastButton, untyped;
    int32_t resolved;
  };
  const Case cases[] = {
      {3 | kTyped, 2 | kTyped, 1, 0, 4, 3},  // a submit record wins, flag dropped
      {-1, 2, 5 | kTyped, 0, 4, 5},          // the typed record before the plain one
      {-1, 2 | kTyped, 5 | kTyped, 0, 4, 2}, // the image first
      {-1, 2, 5, 1, 4, 2},                   // plain: an image not at 0
      {-1, 0, 5, 1, 4, 5},                   // then the event object
      {-1, 0, -1, 1, 4, 1},                  // then the last button
      {-1, 0, -1, -1, 4, 0},                 // then the image at 0
      {-1, -1, -1, -1, 4, 4},                // then the untyped submit
      {-1, -1, -1, -1, -1, -1},
  };
  // The records point beyond this one-input collection, so the order of preference is tested
  // without rectangles having a say.
  CComPtr<IElementCollection> elements = Collection({RowField(Text, 0, 0)});
  for (size_t i = 0; i < std::size(cases); ++i) {
    LoginLayoutState state;
    state.submitRecord = cases[i].submit, state.imageRecord = cases[i].image, state.eventRecord = cases[i].event;
    state.lastButtonIndex = cases[i].lastButton, state.untypedSubmitIndex = cases[i].untyped;
    EXPECT_EQ(Categorizer().ResolveSubmitButton(elements, state), S_OK);
    // The result replaces submitRecord as a plain index: 3 with the flag goes in and 3 comes out,
    // ready to be used as a position.
    EXPECT_EQ(state.submitRecord, cases[i].resolved) << "case " << i;
  }
  LoginLayoutState state;
  EXPECT_EQ(Categorizer().ResolveSubmitButton(nullptr, state), E_INVALIDARG);
}

TEST_F(LoginLayoutTest, AnImageBesideAnEventObjectGivesWayToTheOneHoldingIt) {
  // The event object's rectangle holds the image's: the event object is the button.
  CComPtr<IElementCollection> elements = Collection(
      {RowField(Image, 6, 0), Field{EventObject, 6, Rect(90, -5, 310, 30)}});
  LoginLayoutState state;
  // A typed image beats a plain event object in the order tested above, so index 0 would win here
  // if the rectangles were not compared.
  state.imageRecord = 0 | LoginLayoutState::kTypedSubmitFlag;
  state.eventRecord = 1;
  Categorizer().ResolveSubmitButton(elements, state);
  EXPECT_EQ(state.submitRecord, 1);
}

TEST_F(LoginLayoutTest, VerticalClosenessCountsOnlyWhenGroupsAreOn) {
  CComPtr<IElementCollection> elements =
      Collection({RowField(Text, 1, 0), RowField(Password, 0, 3), RowField(Password, 0, 5)});
  CGroupCategorization& c = Categorizer();
  // Rows are 40 pixels apart and fields 24 high: three rows down leaves 120 - 24 = 96 pixels, five
  // rows 200 - 24 = 176. The limit lies between the two.
  EXPECT_TRUE(c.AreVerticallyClose(elements, 0, 1));    // 96 pixels apart
  EXPECT_FALSE(c.AreVerticallyClose(elements, 0, 2));   // 176
  EXPECT_FALSE(c.AreVerticallyClose(elements, 0, -1));
  EXPECT_FALSE(c.AreVerticallyClose(elements, 0, 3));
  // Clearing bit 0x200 turns the groups off, and the distance no longer counts.
  preferences->SetFlags(CParsePreferencesImpl::kDefaultFlags & ~0x200u);
  // The reference c belongs to the categorizer dropped here, so the checks below ask for a new
  // one.
  categorizer.reset();
  EXPECT_TRUE(Categorizer().AreVerticallyClose(elements, 0, 2));
  // With groups off even a null collection and negative indexes are reported as close. A true
  // result therefore does not prove the indexes valid; callers must check those themselves.
  EXPECT_TRUE(Categorizer().AreVerticallyClose(nullptr, -1, -1));
}

}  // namespace
