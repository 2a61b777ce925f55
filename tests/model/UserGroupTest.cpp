// Forms without a password: every input that could be a user name anchors a login group of its
// own. The categoriser gives up a group once it holds more user names than a login layout, and
// writes the grouping flags of its loose scans at the end. The reference here is the plain way: a
// whole group around every such input, built with BuildLoginGroup and read with
// ClassifyLoginLayout, on generated forms; category, roles, types and grouping flags must agree.
// Forms with passwords are held to the same: a group around every password, each built on its own
// from the form as the groups before it left it, and read as CategorizeByGroups reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>

#include "engine/model/FieldGroupType.h"
#include "platform/win32/Rect.h"
#include "tests/model/CategorizationFixtures.h"

namespace {

using enum InputType;

constexpr uint32_t kMultiPage = PAGE_CATEGORY_MULTI_PAGE_LOGIN;

// The loop over groupable inputs as it reads without a password, every group built whole.
uint32_t ReferenceUserGroups(CGroupCategorization& categorizer, IForm* form, IElementCollection* elements) {
  uint32_t count = 0;
  elements->Count(&count);
  if (count <= 1) return 0;
  uint32_t accumulated = 0;
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    elements->Item(i, item.Put());
    CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get());
    if (!categorizer.IsGroupableField(input)) continue;
    uint32_t answer = PAGE_CATEGORY_UNKNOWN;
    CComPtr<IElementCollection> strict;
    if (SUCCEEDED(categorizer.BuildLoginGroup(i, form, elements, true, strict.Put())) && strict)
      answer = categorizer.ClassifyLoginLayout(form, strict);
    if (answer == PAGE_CATEGORY_UNKNOWN || answer == kMultiPage) {
      CComPtr<IElementCollection> loose;
      if (SUCCEEDED(categorizer.BuildLoginGroup(i, form, elements, false, loose.Put())) && loose) {
        const uint32_t wider = categorizer.ClassifyLoginLayout(form, loose);
        answer = (wider == PAGE_CATEGORY_UNKNOWN && answer == kMultiPage) ? kMultiPage : wider;
      }
    }
    if (answer != PAGE_CATEGORY_UNKNOWN) accumulated |= answer;
  }
  return accumulated;
}

// A group read as CategorizeByGroups reads it: a compact login first, else a layout scan.
uint32_t ReferenceClassify(CGroupCategorization& categorizer, IForm* form, IElementCollection* group) {
  const uint32_t compact = categorizer.ClassifyCompactLogin(group);
  return compact == PAGE_CATEGORY_UNKNOWN ? categorizer.ClassifyLoginLayout(form, group) : compact;
}

// A login group as the categoriser builds it, item by item from the collection as it stands: a
// backward and a forward scan from the anchor, a button that does not belong waiting for the next
// element to join with it, the loose test's grouping flags written as each element is tested.
HRESULT ReferenceLoginGroup(CGroupCategorization& categorizer, uint32_t anchor, IForm* form,
                            IElementCollection* elements, bool strict, IElementCollection** group) {
  uint32_t count = 0;
  elements->Count(&count);
  auto inputAt = [&](int64_t i) -> CComPtr<IInputElement> {
    CComPtr<IFrameworkObject> item;
    if (i < 0 || i >= count || FAILED(elements->Item(static_cast<uint32_t>(i), item.Put()))) return {};
    return QueryAs<IInputElement>(item.Get());
  };
  CComPtr<IInputElement> anchorInput = inputAt(anchor);
  if (!anchorInput) return E_FAIL;
  RECT anchorRect{};
  static constexpr uint32_t kMultiPartGroupTypes[] = {6, 7, 8, 10, 12, 17, 21, 22, 23};
  if (std::ranges::count(kMultiPartGroupTypes, GetFieldGroupTypeForDataType(anchorInput->GetFieldType(nullptr)))) {
    CComPtr<IFrameworkObject> owner;
    if (SUCCEEDED(form->GetGroup(anchorInput.Get(), owner.Put())) && owner)
      if (CComPtr<IHorizontalInputGroup> row = QueryAs<IHorizontalInputGroup>(owner.Get())) row->GetRect(&anchorRect);
  }
  if (IsRectEmpty(anchorRect)) anchorInput->GetRect(&anchorRect);
  if (IsRectEmpty(anchorRect)) return E_FAIL;
  std::vector<CComPtr<IInputElement>> before, after;
  for (const bool backward : {true, false}) {
    std::vector<CComPtr<IInputElement>>& members = backward ? before : after;
    RECT running = anchorRect;
    int32_t waiting = -1;
    CComPtr<IInputElement> waitingInput;
    for (int64_t i = int64_t{anchor} + (backward ? -1 : 1); i >= 0 && i < count; i += backward ? -1 : 1) {
      CComPtr<IInputElement> input = inputAt(i);
      const uint32_t dataType = input ? input->GetFieldType(nullptr) : 0;
      if (!input || dataType == 103 || dataType == 104 || dataType == 124) continue;
      const uint32_t kind = input->GetInputType(nullptr);
      const bool entry = kind == U(Text) || kind == U(Password) || kind == U(Select);
      const bool button = kind == U(Submit) || kind == U(Image) || kind == U(Button) || kind == U(EventObject);
      RECT rect{};
      input->GetRect(&rect);
      const bool belongs = categorizer.BelongsToGroup(input, anchorRect, rect, running, strict);
      if (!belongs && button && categorizer.IsRoleCandidate(input, 4, false)) {
        if (waiting < 0) {
          if (!backward || input->GetRole(nullptr) == 0) waiting = static_cast<int32_t>(i), waitingInput = input;
        } else if (const int32_t kept = categorizer.PickContainingElement(elements, static_cast<int32_t>(i), waiting);
                   kept >= 0 && kept != waiting) {
          waiting = kept;
          waitingInput = input;
        }
        continue;
      }
      if (waiting >= 0) {
        members.push_back(waitingInput);
        waiting = -1;
        waitingInput.Reset();
        if (entry && (backward || belongs)) running = rect;
      }
      if (belongs) {
        members.push_back(input);
        if (entry) running = rect;
      }
    }
    if (waiting >= 0) members.push_back(waitingInput);
  }
  if (before.empty() && after.empty()) return E_FAIL;
  std::vector<CComPtr<IInputElement>> members(before.rbegin(), before.rend());
  members.push_back(anchorInput);
  members.insert(members.end(), after.begin(), after.end());
  return CCollectionImpl::Create(members, group);
}

// The loop over passwords as it reads, every group built whole from the form as it stands.
uint32_t ReferencePasswordGroups(CGroupCategorization& categorizer, IForm* form, IElementCollection* elements) {
  constexpr uint32_t kLogin = PAGE_CATEGORY_LOGIN, kChange = PAGE_CATEGORY_CHANGE_PASSWORD;
  uint32_t count = 0;
  elements->Count(&count);
  uint32_t accumulated = 0;
  for (uint32_t from = 0;;) {
    const int32_t password = categorizer.FindPasswordField(elements, from, count, nullptr);
    if (password < 0) break;
    uint32_t answer = PAGE_CATEGORY_UNKNOWN;
    CComPtr<IElementCollection> strict;
    if (SUCCEEDED(ReferenceLoginGroup(categorizer, password, form, elements, true, strict.Put())) && strict)
      answer = ReferenceClassify(categorizer, form, strict);
    if (answer != kLogin && answer != kChange) {
      CComPtr<IElementCollection> loose;
      if (SUCCEEDED(ReferenceLoginGroup(categorizer, password, form, elements, false, loose.Put())) && loose) {
        const uint32_t wider = ReferenceClassify(categorizer, form, loose);
        if (wider & (kLogin | PAGE_CATEGORY_PARTIAL_LOGIN))
          answer = wider;
        else if ((wider & (kMultiPage | kChange | PAGE_CATEGORY_PARTIAL_CHANGE_PASSWORD)) &&
                 !(answer & kLoginFamilyCategories))
          answer = wider;
        else if ((answer & PAGE_CATEGORY_PARTIAL_CHANGE_PASSWORD) && (wider & kChange))
          answer = (answer & ~uint32_t{PAGE_CATEGORY_PARTIAL_CHANGE_PASSWORD}) | kChange;
      }
    }
    if (answer != PAGE_CATEGORY_UNKNOWN) accumulated |= answer;
    from = static_cast<uint32_t>(password) + 1;
  }
  return accumulated;
}

struct Kind {
  InputType kind;
  std::vector<uint32_t> dataTypes;
};

// Kinds and data types as such forms hold them: user names of every groupable type (86 also a
// non-login field), untyped inputs that take a role's type, login, data and change buttons,
// images, fields the scans pass over or refuse, and no password anywhere.
const Kind kKinds[] = {
    {Text, {1, 10, 13, 19, 23, 97, 86, 62, 65, 100, 0, 0, 38, 15, 4, 116, 103, 95, 157, 14, 59, 60}},
    {Text, {1, 10, 10, 1}},
    {Submit, {6, 8, 97, 7, 0, 105, 161}},
    {Button, {6, 0, 7, 160}},
    {Image, {0, 6, 8}},
    {EventObject, {0, 6, 97}},
    {Checkbox, {0, 104, 124}},
    {Select, {0, 18, 9}},
    {TextArea, {0, 30}},
    {Radio, {0}},
};

enum Layout { kColumn, kClusters, kScattered, kRows };

// Passwords and nothing typed as a user name: new and confirming passwords and other fields that
// rule a login out, mostly untyped texts (a login found through a text before its password makes
// one a user name), login, change and data buttons.
const Kind kNoUserKinds[] = {
    {Password, {2, 2, 3, 4, 116, 0, 4}},
    {Text, {0, 0, 0, 4, 116, 14, 15, 38, 95, 103, 157, 7, 18, 59}},
    {Submit, {6, 8, 97, 7, 0, 105, 161}},
    {Button, {6, 0, 7, 160}},
    {Image, {0, 6, 8}},
    {EventObject, {0, 6, 97}},
    {Checkbox, {0, 104, 124}},
    {Select, {0, 18, 9}},
    {TextArea, {0, 30}},
};

// No password and no login button: user names (a text typed 97 is no button), fields that rule a
// login out, and data, change and untyped buttons, images and event objects.
const Kind kNoLoginKinds[] = {
    {Text, {1, 10, 13, 19, 23, 97, 86, 62, 0, 38, 15, 4, 116, 103, 95, 157, 14}},
    {Text, {1, 10, 10, 1}},
    {Submit, {7, 0, 105, 161}},
    {Button, {0, 7, 160}},
    {Image, {0, 7}},
    {EventObject, {0}},
    {Checkbox, {0, 104, 124}},
    {Select, {0, 18, 9}},
    {TextArea, {0, 30}},
    {Radio, {0}},
};

// The same with passwords in place of the second run of user names: plain, password-like, new and
// confirming ones, and untyped password inputs.
const std::vector<Kind> kPasswordKinds = [] {
  std::vector<Kind> kinds(std::begin(kKinds), std::end(kKinds));
  kinds[1] = Kind{Password, {2, 2, 3, 4, 116, 0, 27, 56}};
  return kinds;
}();

std::vector<Field> GeneratedFields(std::mt19937& random, Layout layout, int size,
                                   std::span<const Kind> kinds = kKinds) {
  std::vector<Field> fields;
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  LONG top = 0;
  for (int i = 0; i < size; ++i) {
    // Entries most of the time, so that long runs of user names form.
    const Kind& kind = kinds[pick(3) != 0 ? pick(2) : pick(kinds.size())];
    const uint32_t dataType = kind.dataTypes[pick(kind.dataTypes.size())];
    LONG left = 100, width = 200, height = 24;
    switch (layout) {
      case kColumn: top += 30 + static_cast<LONG>(pick(30)); break;
      case kClusters:
        top += pick(5) == 0 ? 200 + static_cast<LONG>(pick(300)) : 28 + static_cast<LONG>(pick(20));
        left = pick(4) == 0 ? 100 + static_cast<LONG>(pick(3)) * 240 : 100;
        break;
      case kScattered:
        top = static_cast<LONG>(pick(1500));
        left = static_cast<LONG>(pick(900));
        width = 40 + static_cast<LONG>(pick(260));
        break;
      case kRows:
        if (i % 3 == 0) top += 40;
        left = 100 + (i % 3) * (pick(2) ? 110 : 150);
        width = 100;
        break;
    }
    if (kind.kind == Submit || kind.kind == Button || kind.kind == Image) width = 60 + static_cast<LONG>(pick(60));
    if (pick(12) == 0 && !fields.empty()) {
      fields.push_back(Field{kind.kind, dataType, fields.back().rect});  // an image over its button, or a twin
      continue;
    }
    fields.push_back(Field{kind.kind, dataType, Rect(left, top, left + width, top + height)});
  }
  return fields;
}

struct Outcome {
  uint32_t category = 0;
  std::vector<uint32_t> roles, types, flags;
  bool operator==(const Outcome&) const = default;
};

Outcome Read(uint32_t category, IElementCollection* elements) {
  Outcome outcome{category, {}, {}, {}};
  uint32_t count = 0;
  elements->Count(&count);
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    elements->Item(i, item.Put());
    CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get());
    outcome.roles.push_back(input->GetRole(nullptr));
    outcome.types.push_back(input->GetFieldType(nullptr));
    outcome.flags.push_back(input->GetGroupingFlag(nullptr));
  }
  return outcome;
}

std::string Describe(const std::vector<Field>& fields) {
  std::string text;
  for (const Field& f : fields)
    text += std::to_string(static_cast<uint32_t>(f.kind)) + "/" + std::to_string(f.dataType) + "@" +
            std::to_string(f.rect.left) + "," + std::to_string(f.rect.top) + "," + std::to_string(f.rect.right) + " ";
  return text;
}

std::vector<Field> ChainedColumn(std::mt19937& random, int size, bool shifted = false);

class UserGroupTest : public CategorizationTest {
 protected:
  // The form of `fields`, split into `fieldSets` when there are any: each input goes to the first
  // one it lies in, the rest to the form's own field set.
  CComPtr<CFormImpl> BuildForm(const std::vector<Field>& fields) {
    if (fieldSets.empty()) return MakeForm(fields, false);
    CComPtr<CFormImpl> form;
    EXPECT_EQ(CreateForm(7, document, preferences, form), S_OK);
    if (!form) return form;
    form->SetRect(Rect(50, 0, 900, 3000));
    for (const RECT& rect : fieldSets) EXPECT_EQ(form->AddFieldSet(rect, 0, nullptr), S_OK);
    for (const Field& field : fields) EXPECT_EQ(form->AddElement(MakeField(field)), S_OK);
    form->IndexFieldTypes();
    return form;
  }
  std::vector<RECT> fieldSets;

  // Both ways over two forms of the same fields, with a categoriser of their own each (the URL
  // data is asked once per categoriser).
  void Compare(const std::vector<Field>& fields, const std::string& what) {
    CComPtr<CFormImpl> reference = BuildForm(fields), fast = BuildForm(fields);
    CGroupCategorization plain, categorizer;
    ASSERT_EQ(plain.Init(results, preferences, store), S_OK);
    ASSERT_EQ(categorizer.Init(results, preferences, store), S_OK);
    CComPtr<IElementCollection> referenceElements = givenOrder ? Collection(fields) : ElementsOf(reference),
                                fastElements = givenOrder ? Collection(fields) : ElementsOf(fast);
    const Outcome expected =
        Read((withPasswords ? ReferencePasswordGroups : ReferenceUserGroups)(plain, reference, referenceElements),
             referenceElements);
    const Outcome actual = Read(categorizer.CategorizeByGroups(fast, fastElements), fastElements);
    EXPECT_EQ(actual, expected) << what << ": " << Describe(fields);
    seen.categories += expected.category != 0;
    for (size_t i = 0; i < fields.size(); ++i) {
      seen.roles += expected.roles[i] != 0;
      seen.retyped += expected.types[i] != fields[i].dataType;
      seen.flags += expected.flags[i] != 0;
      seen.madeUsers += fields[i].dataType == 0 && expected.types[i] == 1;
    }
  }

  // Every group around a password or a possible user name, strict and loose, as the categoriser
  // scans it while CategorizeByGroups reads the form and item by item: the same members, and the
  // same grouping flags left on inputs that all start from a flag no test writes.
  void CompareGroups(const std::vector<Field>& fields, const std::string& what) {
    CComPtr<CFormImpl> form = BuildForm(fields);
    CGroupCategorization plain, categorizer;
    ASSERT_EQ(plain.Init(results, preferences, store), S_OK);
    ASSERT_EQ(categorizer.Init(results, preferences, store), S_OK);
    CComPtr<IElementCollection> elements = ElementsOf(form);
    std::vector<CComPtr<IInputElement>> inputs;
    for (uint32_t i = 0; i < fields.size(); ++i) {
      CComPtr<IFrameworkObject> item;
      elements->Item(i, item.Put());
      inputs.push_back(QueryAs<IInputElement>(item.Get()));
    }
    struct Built {
      HRESULT hr;
      std::vector<IInputElement*> members;
      std::vector<uint32_t> flags;
      bool operator==(const Built&) const = default;
    };
    auto build = [&](auto&& how) {
      for (const CComPtr<IInputElement>& input : inputs) static_cast<CInputElementImpl*>(input.Get())->SetGroupingFlag(7);
      CComPtr<IElementCollection> group;
      Built built{how(group.Put()), {}, {}};
      uint32_t count = 0;
      if (group) group->Count(&count);
      for (uint32_t i = 0; i < count; ++i) {
        CComPtr<IFrameworkObject> item;
        group->Item(i, item.Put());
        built.members.push_back(QueryAs<IInputElement>(item.Get()).Get());
      }
      for (const CComPtr<IInputElement>& input : inputs) built.flags.push_back(input->GetGroupingFlag(nullptr));
      return built;
    };
    categorizer.ReadScannedInputs(elements);
    for (uint32_t anchor = 0; anchor < fields.size(); ++anchor) {
      const uint32_t kind = inputs[anchor]->GetInputType(nullptr);
      if (kind != U(Password) && !categorizer.IsGroupableField(inputs[anchor])) continue;
      for (const bool strict : {true, false}) {
        const Built expected = build([&](IElementCollection** group) {
          return ReferenceLoginGroup(plain, anchor, form, elements, strict, group);
        });
        const Built actual = build([&](IElementCollection** group) {
          return categorizer.BuildLoginGroup(anchor, form, elements, strict, group);
        });
        EXPECT_TRUE(actual == expected) << what << ": group around " << anchor << (strict ? " strict" : " loose")
                                        << " of " << expected.members.size() << " members: " << Describe(fields);
        if (HasFailure()) return;
        groupMembers += expected.members.size();
      }
    }
    categorizer.ForgetScannedInputs();
  }
  size_t groupMembers = 0;

  // The loose group around every password, scanned one after the other along the chain, against
  // each built whole item by item: the same positions.
  void CompareLooseGroups(const std::vector<Field>& fields, const std::string& what) {
    CComPtr<CFormImpl> form = BuildForm(fields);
    CGroupCategorization plain, categorizer;
    ASSERT_EQ(plain.Init(results, preferences, store), S_OK);
    ASSERT_EQ(categorizer.Init(results, preferences, store), S_OK);
    CComPtr<IElementCollection> elements = givenOrder ? Collection(fields) : ElementsOf(form);
    std::vector<IInputElement*> inputs;
    for (uint32_t i = 0; i < fields.size(); ++i) {
      CComPtr<IFrameworkObject> item;
      elements->Item(i, item.Put());
      inputs.push_back(QueryAs<IInputElement>(item.Get()).Get());
    }
    std::vector<std::vector<uint32_t>> expected;
    for (uint32_t anchor = 0; anchor < fields.size(); ++anchor) {
      if (plain.FindPasswordField(elements, anchor, anchor + 1, nullptr) < 0) continue;
      std::vector<uint32_t>& positions = expected.emplace_back();
      CComPtr<IElementCollection> group;
      if (FAILED(ReferenceLoginGroup(plain, anchor, form, elements, false, group.Put())) || !group) continue;
      uint32_t count = 0;
      group->Count(&count);
      for (uint32_t i = 0; i < count; ++i) {
        CComPtr<IFrameworkObject> item;
        group->Item(i, item.Put());
        IInputElement* member = QueryAs<IInputElement>(item.Get()).Get();
        positions.push_back(static_cast<uint32_t>(std::find(inputs.begin(), inputs.end(), member) - inputs.begin()));
      }
      std::sort(positions.begin(), positions.end());
      looseMembers += count;
    }
    const std::vector<std::vector<uint32_t>> actual = categorizer.ScanLooseGroups(form, elements);
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t g = 0; g < expected.size(); ++g)
      ASSERT_EQ(actual[g], expected[g]) << what << ": loose group " << g << ": " << Describe(fields);
  }
  size_t looseMembers = 0;

  // Generated chained columns (below), with group patterns and without, in the form's order and
  // in the order given.
  void CompareChainedColumns(bool shifted) {
    for (const bool patterns : {true, false}) {
      if (!patterns) store->urlFlags = 0x8;
      for (uint32_t seed = 1; seed <= 150; ++seed) {
        std::mt19937 random(seed);
        const int size = 4 + static_cast<int>(random() % (seed % 5 == 0 ? 200 : 40));
        const std::vector<Field> fields = ChainedColumn(random, size, shifted);
        for (const bool given : {false, true}) {
          givenOrder = given;
          Compare(fields, std::string(shifted ? "shifted " : "") + "chained seed " + std::to_string(seed) +
                              (patterns ? "" : " no patterns") + (given ? " in the order given" : ""));
          if (HasFailure()) return;
        }
      }
    }
  }

  struct {
    int categories = 0, roles = 0, retyped = 0, flags = 0, madeUsers = 0;
  } seen;
  bool withPasswords = false;  // the reference is the loop over passwords
  // The inputs are grouped in the order given, as a collection other than the form's own holds
  // them, instead of the form's order.
  bool givenOrder = false;

  // More than `answers` categories and roles, retyped inputs and grouping flags were compared.
  void ExpectReached(int answers) {
    EXPECT_GT(seen.categories, answers);
    EXPECT_GT(seen.roles, answers);
    EXPECT_GT(seen.retyped, 5);
    EXPECT_GT(seen.flags, 100);
  }

  // Generated forms of `kinds` in every layout, with group patterns and without; with
  // `withPasswords` each ends on a password.
  void CompareGenerated(uint32_t seeds, std::span<const Kind> kinds) {
    for (const bool patterns : {true, false}) {
      // Without patterns a multi-page half takes its roles back.
      if (!patterns) store->urlFlags = 0x8;
      for (uint32_t seed = 1; seed <= seeds; ++seed) {
        std::mt19937 random(seed);
        for (const Layout layout : {kColumn, kClusters, kScattered, kRows}) {
          const int size = 2 + static_cast<int>(random() % (seed % 5 == 0 ? 90 : 25));
          std::vector<Field> fields = GeneratedFields(random, layout, size, kinds);
          if (withPasswords) fields.push_back(Field{Password, 2, fields.back().rect});
          Compare(fields, "seed " + std::to_string(seed) + " layout " + std::to_string(layout) +
                              (patterns ? "" : " no patterns"));
          if (HasFailure()) return;
        }
      }
    }
  }
};

TEST_F(UserGroupTest, CutGroupsAndLateFlagsAgreeWithWholeGroupsOnGeneratedForms) {
  CompareGenerated(150, kKinds);
  if (HasFailure()) return;
  // The forms reached what the cut and the late flags must keep.
  ExpectReached(20);
}

// A long column of user names with a data button under each tenth, as a page-wide form of many
// small forms holds them: no group is a login, and every input keeps the flag of the last scan.
TEST_F(UserGroupTest, ALongColumnOfUserNamesAgreesWithWholeGroups) {
  std::vector<Field> fields;
  for (int i = 0; i < 400; ++i) {
    fields.push_back(RowField(Text, 10, i + i / 10, i % 7 == 0 ? 500 : 300, 300));
    if (i % 10 == 9) fields.push_back(RowField(Submit, 7, i + i / 10 + 1, 300, 100));
  }
  Compare(fields, "column");
  // One login pair at the end: its roles and the multi-page answer come through.
  fields.push_back(RowField(Text, 1, 500));
  fields.push_back(RowField(Submit, 6, 501));
  Compare(fields, "column and login");
}

// Forms with passwords, generated as above, and the page-wide shapes of many small forms one under
// the other: logins, change-password rows of three passwords, and logins a screen apart.
TEST_F(UserGroupTest, GroupsAroundPasswordsAgreeWithGroupsBuiltOneByOne) {
  withPasswords = true;
  CompareGenerated(120, kPasswordKinds);
  if (HasFailure()) return;
  ExpectReached(100);

  const std::vector<uint32_t> gaps = {40, 1000};
  for (const uint32_t gap : gaps) {
    std::vector<Field> logins, changes;
    LONG top = 0;
    for (int i = 0; i < 60; ++i, top += 120 + static_cast<LONG>(gap)) {
      logins.push_back(Field{Text, 1, Rect(300, top, 600, top + 24)});
      logins.push_back(Field{Password, 2, Rect(300, top + 40, 600, top + 64)});
      logins.push_back(Field{Submit, 6, Rect(300, top + 80, 400, top + 104)});
      changes.push_back(Field{Password, 2, Rect(300, top, 400, top + 24)});
      changes.push_back(Field{Password, 4, Rect(420, top, 520, top + 24)});
      changes.push_back(Field{Password, 116, Rect(540, top, 640, top + 24)});
      changes.push_back(Field{Submit, 105, Rect(300, top + 40, 400, top + 64)});
    }
    Compare(logins, "logins " + std::to_string(gap) + " apart");
    Compare(changes, "change rows " + std::to_string(gap) + " apart");
  }
}

// Columns of user names and passwords chained within the vertical margin, so that the loose group
// around each password reaches along the column, as in a page-wide form of many small logins
// without buttons. Among them: login, data, change and untyped buttons, untyped texts that a login
// makes user names, new passwords and fields that rule a login out, passwords of other columns or
// heights, inputs on the row of the one before them just past its reach and within twice it, and
// inputs placed back up the column out of element order, where the groups of earlier passwords
// still reach. Each ends on a password.
// With `shifted`, the entries' edges vary a little from one to the next, so that passwords in a
// row mostly differ in their edges, and typed boxes and buttons lie where such edges tell them
// apart: beside the column with an edge at or near the reach of some anchor, and on the row of
// the field before them just past its right edge.
std::vector<Field> ChainedColumn(std::mt19937& random, int size, bool shifted) {
  std::vector<Field> fields;
  auto pick = [&](uint32_t n) { return static_cast<LONG>(random() % n); };
  static constexpr uint32_t kButtonTypes[] = {6, 0, 7, 8, 105};
  static constexpr LONG kLefts[] = {300, 310, 300, 290}, kRights[] = {600, 610, 620};
  // Shifted columns of passwords alone, but for the user names beside them, now and then.
  const bool passwordsOnly = shifted && pick(2) == 0;
  LONG top = 0;
  for (int i = 0; i < size; ++i) {
    top += pick(8) == 0 ? 130 + pick(80) : 40 + pick(100);
    LONG roll = pick(100);
    if (passwordsOnly && roll < 36) roll += 36;
    const RECT entry = shifted ? Rect(kLefts[pick(4)], top, kRights[pick(3)], top + 24) : Rect(300, top, 600, top + 24);
    if (shifted && roll >= 84 && roll < 90) {
      // The reach beside an anchor 92 px out from its edges: 198 to 218 on the left, 692 to 712
      // on the right; user names, passwords, fields and boxes that rule a login out, a data
      // submit, and a change button on the row of the field before it, some turned round.
      static constexpr Field kBeside[] = {{Text, 1, {}},     {Password, 2, {}}, {Text, 14, {}},
                                          {Checkbox, 38, {}}, {Submit, 7, {}},   {Text, 1, {}}};
      Field beside = kBeside[pick(6)];
      // At one of those edges or a pixel either side of it.
      const LONG off = pick(3) * 10 + pick(3) - 1;
      if (roll < 86 && pick(2) == 0) {
        const LONG right = 198 + off;
        beside.rect = Rect(right - 90, top, right, top + 24);
      } else if (roll < 86) {
        const LONG left = 692 + off;
        beside.rect = Rect(left, top, left + 90, top + 24);
      } else {
        if (fields.empty()) continue;
        const RECT last = fields.back().rect;
        const LONG left = last.right + pick(40);
        beside = Field{Submit, pick(2) ? 105u : kButtonTypes[pick(5)],
                       Rect(left, last.top, pick(2) ? left + 60 : 100, last.bottom)};
      }
      fields.push_back(beside);
      continue;
    }
    if (roll < 36) {
      fields.push_back(Field{Text, 1, entry});
    } else if (roll < 72) {
      fields.push_back(Field{Password, 2, entry});
    } else if (roll < 78) {
      fields.push_back(Field{Text, 0, entry});
    } else if (roll < 83) {
      const LONG left = pick(2) ? 300 : 630;
      fields.push_back(Field{Submit, kButtonTypes[pick(5)], Rect(left, top, left + 100, top + 24)});
    } else if (roll < 86) {
      fields.push_back(Field{Password, pick(2) ? 4u : 116u, entry});
    } else if (roll < 88) {
      fields.push_back(Field{Text, pick(2) ? 14u : 38u, entry});
    } else if (roll < 92) {
      fields.push_back(Field{Password, 2, Rect(300, top, 500 + pick(2) * 100, top + 24 + pick(2) * 10)});
    } else if (roll < 96 && !fields.empty()) {
      const RECT last = fields.back().rect;
      const LONG left = last.right + 60 + pick(80);
      fields.push_back(Field{pick(2) ? Text : Password, pick(2) ? 1u : 2u, Rect(left, last.top, left + 200, last.bottom)});
    } else {
      const LONG back = pick(static_cast<uint32_t>(top) + 1);
      fields.push_back(pick(2) ? Field{Text, 1, Rect(300, back, 600, back + 24)}
                               : Field{Submit, 6, Rect(300, back, 400, back + 24)});
    }
  }
  fields.push_back(Field{Password, 2, Rect(300, top + 100, 600, top + 124)});
  return fields;
}

TEST_F(UserGroupTest, ChainedColumnsOfPasswordsAgreeWithGroupsBuiltOneByOne) {
  withPasswords = true;
  CompareChainedColumns(false);
  if (HasFailure()) return;
  ExpectReached(100);
  // The pure column: one user name over one password, 100 px apart.
  std::vector<Field> column;
  for (LONG top = 0; top < 40000; top += 200) {
    column.push_back(Field{Text, 1, Rect(300, top, 600, top + 24)});
    column.push_back(Field{Password, 2, Rect(300, top + 100, 600, top + 124)});
  }
  Compare(column, "column");
  // A user name first in element order lies on the row of the last password, beside it, within
  // twice the reach that a group takes in on its anchor's row: only the group around that password
  // holds it, after the two before it hold the same and read nothing.
  Compare({Field{Text, 1, Rect(720, 200, 820, 224)}, Field{Password, 2, Rect(300, 120, 600, 144)},
           Field{Password, 2, Rect(300, 0, 600, 24)}, Field{Password, 2, Rect(300, 100, 600, 124)},
           Field{Password, 2, Rect(300, 200, 600, 224)}},
          "a user name on the last password's row");
  // The same beside a password out of reach of the one before it, joined to it through a field.
  Compare({Field{Text, 1, Rect(720, 300, 820, 324)}, Field{Password, 2, Rect(300, 180, 600, 204)},
           Field{Password, 2, Rect(300, 100, 600, 124)}, Field{Text, 14, Rect(300, 220, 600, 244)},
           Field{Password, 2, Rect(300, 300, 600, 324)}},
          "a user name on the row of a password out of reach of the last");
  // Two fields that rule a login out beside the first password, on its row (no row of the form
  // anchors it): only its own group holds them.
  Compare({Field{Text, 1, Rect(300, 0, 600, 24)}, Field{Password, 2, Rect(300, 100, 600, 124)},
           Field{Text, 30, Rect(720, 100, 820, 124)}, Field{Text, 30, Rect(730, 100, 830, 124)},
           Field{Password, 2, Rect(300, 200, 600, 224)}},
          "fields that rule a login out on the first password's row");
  givenOrder = false;
  // A column of user names with a login button beside the first, outside what a group takes in, and
  // two passwords at its foot: the first group takes the button in, waiting, and gives it its role;
  // looking back, the second group leaves a button that has a role, and is no whole login.
  std::vector<Field> users{Field{Submit, 6, Rect(700, 40, 760, 64)}};
  for (LONG top = 0; top < 1000; top += 100) users.push_back(Field{Text, 1, Rect(300, top, 600, top + 24)});
  users.push_back(Field{Password, 2, Rect(300, 1000, 600, 1024)});
  users.push_back(Field{Text, 1, Rect(300, 1100, 600, 1124)});
  users.push_back(Field{Password, 2, Rect(300, 1200, 600, 1224)});
  Compare(users, "a login button at the head of a column");
}

// The same columns with edges that differ from one password to the next, and boxes and buttons
// that such edges tell apart.
TEST_F(UserGroupTest, ChainedColumnsOfShiftedPasswordsAgreeWithGroupsBuiltOneByOne) {
  withPasswords = true;
  // Scanned along the chain with no role written between the groups, the groups themselves.
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    std::mt19937 random(seed);
    const int size = 4 + static_cast<int>(random() % (seed % 5 == 0 ? 200 : 40));
    const std::vector<Field> fields = ChainedColumn(random, size, seed % 4 != 0);
    for (const bool given : {false, true}) {
      givenOrder = given;
      CompareLooseGroups(fields, "chained seed " + std::to_string(seed) + (given ? " in the order given" : ""));
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(looseMembers, 100000u);
  givenOrder = false;
  CompareChainedColumns(true);
  if (HasFailure()) return;
  ExpectReached(100);
}

// Forms in which nothing is typed as a user name, each ending on a password: a loose group around
// a password is read before it is built where two fields rule a login out, until a role makes an
// untyped text a user name. Forms without a password or a login button: no group is built at all
// and only the loose scans' grouping flags are written. Both as though every group were built.
TEST_F(UserGroupTest, FormsWithoutUserNamesOrLoginButtonsAgreeWithWholeGroups) {
  withPasswords = true;
  CompareGenerated(200, kNoUserKinds);
  if (HasFailure()) return;
  EXPECT_GT(seen.categories, 20);
  EXPECT_GT(seen.roles, 100);
  EXPECT_GT(seen.flags, 1000);
  EXPECT_GT(seen.madeUsers, 5);  // texts that became user names while the groups were read
  // Rows in which an earlier group's roles make an untyped text a user name, which changes what a
  // later group around one of the last passwords reads, though two fields there rule a login out.
  auto at = [](InputType kind, uint32_t dataType, LONG left, LONG top, LONG right) {
    return Field{kind, dataType, Rect(left, top, right, top + 24)};
  };
  Compare({at(Text, 38, 100, 40, 200), at(Password, 4, 100, 40, 200), at(Password, 4, 320, 40, 420),
           at(Text, 0, 100, 80, 200), at(Image, 0, 250, 80, 348), at(Password, 0, 250, 80, 348),
           at(Password, 3, 100, 120, 200), at(Text, 14, 210, 120, 310), at(EventObject, 97, 320, 120, 420),
           at(Password, 2, 100, 160, 200), at(Text, 0, 100, 160, 200), at(Password, 2, 100, 160, 200)},
          "a text made a user name");

  seen = {};
  withPasswords = false;
  CompareGenerated(200, kNoLoginKinds);
  if (HasFailure()) return;
  EXPECT_EQ(seen.categories, 0);
  EXPECT_EQ(seen.roles, 0);
  EXPECT_GT(seen.flags, 1000);

  // Long columns of both: change rows chained 120 apart, user-name pairs over data buttons a
  // screen apart, every button in line with every anchor.
  for (const LONG gap : {0L, 1000L}) {
    std::vector<Field> changes, pairs;
    for (int i = 0; i < 150; ++i) {
      const LONG top = i * (120 + gap);
      changes.push_back(Field{Password, 2, Rect(300, top, 400, top + 24)});
      changes.push_back(Field{Password, 4, Rect(420, top, 520, top + 24)});
      changes.push_back(Field{Password, 116, Rect(540, top, 640, top + 24)});
      changes.push_back(Field{Submit, 105, Rect(300, top + 40, 400, top + 64)});
      pairs.push_back(Field{Text, 1, Rect(300, top, 600, top + 24)});
      pairs.push_back(Field{Text, 1, Rect(300, top + 40, 600, top + 64)});
      pairs.push_back(Field{Submit, 7, Rect(300, top + 80, 400, top + 104)});
    }
    withPasswords = true;
    Compare(changes, "change rows " + std::to_string(gap) + " apart");
    withPasswords = false;
    Compare(pairs, "user-name pairs " + std::to_string(gap) + " apart");
  }
}

// The same in forms of several field sets, bands of the page one under the other and a column
// across them: the row that anchors a group is the one the form's own look-up finds.
TEST_F(UserGroupTest, FormsOfSeveralFieldSetsAgreeWithWholeGroups) {
  fieldSets = {Rect(0, 0, 1280, 150), Rect(0, 150, 1280, 400), Rect(250, 0, 420, 3000), Rect(0, 400, 1280, 700)};
  for (const std::span<const Kind> kinds : {std::span<const Kind>(kKinds), std::span<const Kind>(kPasswordKinds)}) {
    withPasswords = kinds.data() == kPasswordKinds.data();
    for (uint32_t seed = 1; seed <= 60; ++seed) {
      std::mt19937 random(seed);
      for (const Layout layout : {kColumn, kClusters, kRows}) {
        std::vector<Field> fields = GeneratedFields(random, layout, 2 + static_cast<int>(random() % 40), kinds);
        if (withPasswords) fields.push_back(Field{Password, 2, fields.back().rect});
        const std::string what = "seed " + std::to_string(seed) + " layout " + std::to_string(layout);
        Compare(fields, what);
        CompareGroups(fields, what);
        if (HasFailure()) return;
      }
    }
  }
  EXPECT_GT(seen.categories, 20);
  EXPECT_GT(groupMembers, 5000u);
}

// Rows as a page-wide form of many small forms holds them, one under the other: change-password
// rows, login rows and pairs of user names, each with buttons below it. The buttons stand at the
// very edges of what a group takes in beside its anchor and just past them, several to a row,
// typed and untyped; some cases add a band of buttons far above and far below every row, text
// areas, check boxes and a rectangle given bottom first. The pitches put neighbouring rows just
// inside and just outside each reach of the placement tests, and below the height of a row, so
// that rows overlap. Each form is compared with groups built item by item.
enum class RowShape { kChange, kLogin, kUserPair };
enum class Buttons { kOneBelow, kAtEdges, kLoginAndUntyped, kBandsAndOthers, kThinAtReach };

std::vector<Field> ShapedRows(RowShape shape, int rows, LONG pitch, Buttons buttons) {
  std::vector<Field> fields;
  const bool change = shape == RowShape::kChange;
  // The anchors' extents: 300-400, 420-520 and 540-640 in a change row, 300-600 otherwise; the
  // loose test reaches 64 beyond them.
  const LONG right = change ? 400 : 600;
  const LONG below = change ? 40 : 80;
  const uint32_t typed = change ? 105 : shape == RowShape::kLogin ? 6 : 7;
  auto band = [&](LONG top) {
    for (const LONG left : {236, 300, right + 64})
      fields.push_back(Field{Submit, typed, Rect(left, top, left + 60, top + 24)});
    fields.push_back(Field{Button, 0, Rect(300, top + 30, 360, top + 54)});
  };
  if (buttons == Buttons::kBandsAndOthers) band(-3000);
  for (int row = 0; row < rows; ++row) {
    const LONG top = 200 + row * pitch;
    if (change) {
      fields.push_back(Field{Password, 2, Rect(300, top, 400, top + 24)});
      fields.push_back(Field{Password, 4, Rect(420, top, 520, top + 24)});
      fields.push_back(Field{Password, 116, Rect(540, top, 640, top + 24)});
    } else {
      fields.push_back(Field{Text, 1, Rect(300, top, 600, top + 24)});
      fields.push_back(shape == RowShape::kLogin ? Field{Password, 2, Rect(300, top + 40, 600, top + 64)}
                                                 : Field{Text, 1, Rect(300, top + 40, 600, top + 64)});
    }
    const LONG y = top + below;
    switch (buttons) {
      case Buttons::kOneBelow:
        fields.push_back(Field{Submit, typed, Rect(300, y, 400, y + 24)});
        break;
      case Buttons::kAtEdges:
        // Left edge on the reach and one past it, right edge on the reach and one short of it.
        fields.push_back(Field{Submit, typed, Rect(right + 64, y, right + 124, y + 24)});
        fields.push_back(Field{Submit, typed, Rect(right + 65, y + 30, right + 125, y + 54)});
        fields.push_back(Field{Button, typed, Rect(176, y, 236, y + 24)});
        fields.push_back(Field{Button, typed, Rect(175, y + 30, 235, y + 54)});
        fields.push_back(Field{Submit, typed, Rect(900, y, 960, y + 24)});
        break;
      case Buttons::kLoginAndUntyped:
        fields.push_back(Field{Submit, 0, Rect(300, y, 400, y + 24)});
        fields.push_back(Field{Submit, 6, Rect(420, y, 480, y + 24)});
        fields.push_back(Field{Image, 0, Rect(420, y, 480, y + 24)});
        fields.push_back(Field{Submit, 8, Rect(500, y + 30, 560, y + 54)});
        fields.push_back(Field{EventObject, 97, Rect(300, y + 30, 360, y + 54)});
        break;
      case Buttons::kBandsAndOthers:
        fields.push_back(Field{Submit, typed, Rect(300, y, 400, y + 24)});
        fields.push_back(Field{TextArea, 0, Rect(300, y + 30, 600, y + 90)});
        fields.push_back(Field{Checkbox, 0, Rect(300, y + 100, 320, y + 120)});
        if (row % 3 == 1) fields.push_back(Field{Text, 0, Rect(300, y + 130, 600, y - 2000)});  // bottom first
        break;
      case Buttons::kThinAtReach:
        // Flat inputs, so that only their own edge can come within reach: a change or login button
        // just within and just past the vertical margin above the row, user names whose centre
        // lies that far below the row's, an untyped input the strict gap away from the row.
        for (const LONG d : {149, 150}) {
          fields.push_back(Field{Submit, 105, Rect(300, top - d, 400, top - d)});
          fields.push_back(Field{Submit, 8, Rect(300, top - d, 400, top - d)});
          fields.push_back(Field{Text, 1, Rect(300, top + 12 + d, 400, top + 12 + d)});
        }
        for (const LONG gap : {64, 65}) fields.push_back(Field{Text, 0, Rect(300, y + gap, 400, y + gap)});
        fields.push_back(Field{Submit, typed, Rect(300, y, 400, y + 24)});
        break;
    }
  }
  if (buttons == Buttons::kBandsAndOthers) band(200 + rows * pitch + 3000);
  return fields;
}

TEST_F(UserGroupTest, ShapedRowsAgreeWithGroupsBuiltOneByOne) {
  const RowShape shapes[] = {RowShape::kChange, RowShape::kLogin, RowShape::kUserPair};
  const int rowCounts[] = {1, 2, 12};
  // Below a row's height; the strict gap of 64 and one past it; far apart but chained; the
  // vertical margin of 150 between centres and one either side; the farthest reach of any test
  // (the margin and 8) from a row's bottom and one past it; a screen apart.
  const LONG pitches[] = {30, 88, 89, 120, 149, 150, 151, 182, 183, 1000};
  const Buttons layouts[] = {Buttons::kOneBelow, Buttons::kAtEdges, Buttons::kLoginAndUntyped,
                             Buttons::kBandsAndOthers, Buttons::kThinAtReach};
  for (const RowShape shape : shapes) {
    withPasswords = shape != RowShape::kUserPair;
    for (const int rows : rowCounts)
      for (const LONG pitch : pitches)
        for (const Buttons buttons : layouts) {
          const std::vector<Field> fields = ShapedRows(shape, rows, pitch, buttons);
          const std::string what = "shape " + std::to_string(static_cast<int>(shape)) + ", " + std::to_string(rows) +
                                   " rows " + std::to_string(pitch) + " apart, buttons " +
                                   std::to_string(static_cast<int>(buttons));
          Compare(fields, what);
          CompareGroups(fields, what);
          if (HasFailure()) return;
        }
  }
  // The shapes reached categories, roles, retyped buttons and flags.
  ExpectReached(20);
  EXPECT_GT(groupMembers, 10000u);
}

// Groups on generated forms with and without passwords, scanned as CategorizeByGroups scans them.
TEST_F(UserGroupTest, GroupScansAgreeWithItemByItemScansOnGeneratedForms) {
  for (const std::span<const Kind> kinds : {std::span<const Kind>(kKinds), std::span<const Kind>(kPasswordKinds)})
    for (uint32_t seed = 1; seed <= 60; ++seed) {
      std::mt19937 random(seed);
      for (const Layout layout : {kColumn, kClusters, kScattered, kRows}) {
        const int size = 2 + static_cast<int>(random() % (seed % 5 == 0 ? 90 : 25));
        CompareGroups(GeneratedFields(random, layout, size, kinds),
                      "seed " + std::to_string(seed) + " layout " + std::to_string(layout));
        if (HasFailure()) return;
      }
    }
  EXPECT_GT(groupMembers, 10000u);
}

}  // namespace

// A column of user names and passwords as above, with fields beside the one before them on its
// row, anywhere from touching it to well past twice the reach a group takes in on its anchor's row,
// of every role a login reads: user names, passwords, new ones, fields that rule a login out, text
// areas, login, data and change buttons; buttons beside the column, check boxes reaching back up
// it. So a password's loose group takes in what the group of the password after it, in the same
// column, leaves out, within the stretch scanned anew.
std::vector<Field> ColumnWithNeighbours(std::mt19937& random, int size) {
  std::vector<Field> fields;
  auto pick = [&](uint32_t n) { return static_cast<LONG>(random() % n); };
  static constexpr uint32_t kButtonTypes[] = {6, 0, 7, 8, 105};
  static constexpr uint32_t kBesideTypes[] = {1, 2, 0, 14, 38, 4, 116, 30, 6, 7, 105};
  LONG top = 0;
  for (int i = 0; i < size; ++i) {
    top += pick(6) == 0 ? 130 + pick(80) : 40 + pick(100);
    const LONG roll = pick(100);
    const RECT entry = Rect(300, top, 600, top + 24);
    if (roll < 30) {
      fields.push_back(Field{Text, 1, entry});
    } else if (roll < 62) {
      fields.push_back(Field{Password, 2, entry});
    } else if (roll < 66) {
      fields.push_back(Field{Text, 0, entry});
    } else if (roll < 72) {
      const LONG left = pick(3) ? 300 : 600 + pick(250);
      fields.push_back(Field{Submit, kButtonTypes[pick(5)], Rect(left, top, left + 100, top + 24)});
    } else if (roll < 75) {
      fields.push_back(Field{Password, pick(2) ? 4u : 116u, entry});
    } else if (roll < 78) {
      fields.push_back(Field{Text, pick(2) ? 14u : 38u, entry});
    } else if (roll < 81) {
      fields.push_back(Field{Checkbox, 0, Rect(300 + pick(400), pick(static_cast<uint32_t>(top) + 1), 320 + pick(400), top + 24)});
    } else if (!fields.empty()) {
      const RECT last = fields.back().rect;
      const LONG left = last.right + pick(260);
      const uint32_t type = kBesideTypes[pick(11)];
      const InputType kind = type == 2 || type == 4 || type == 116 ? Password
                             : type == 6 || type == 7 || type == 105 ? Submit
                             : type == 30 ? TextArea
                                          : Text;
      fields.push_back(Field{kind, type, Rect(left, last.top, left + 40 + pick(160), last.bottom)});
      top -= 40;
    }
  }
  fields.push_back(Field{Password, 2, Rect(300, top + 100, 600, top + 124)});
  return fields;
}

// The group around a password can hold less than the group before it in the stretch scanned
// anew: it must then be read again, not taken over.
TEST_F(UserGroupTest, GroupsThatLoseMembersOfTheLastGroupAgreeWithGroupsBuiltOneByOne) {
  withPasswords = true;
  // A login button beside the column, between a new password and a user name, found by the
  // generator below: taking the last group's reading over loses the partial change of password.
  Compare({Field{Text, 1, Rect(300, 206, 600, 230)}, Field{Password, 2, Rect(300, 264, 600, 288)},
           Field{Password, 116, Rect(300, 393, 600, 417)}, Field{Submit, 6, Rect(676, 455, 776, 479)},
           Field{Text, 1, Rect(300, 501, 600, 525)}, Field{Password, 2, Rect(300, 601, 600, 625)}},
          "a login button beside the column");
  for (const bool patterns : {true, false}) {
    if (!patterns) store->urlFlags = 0x8;
    for (uint32_t seed = 1; seed <= 8000; ++seed) {
      std::mt19937 random(seed);
      const int size = 3 + static_cast<int>(random() % 12);
      const std::vector<Field> fields = ColumnWithNeighbours(random, size);
      givenOrder = seed % 2 == 0;
      Compare(fields, "neighbours seed " + std::to_string(seed) + (patterns ? "" : " no patterns") +
                          (givenOrder ? " in the order given" : ""));
      if (HasFailure()) return;
    }
  }
  ExpectReached(1000);
}
