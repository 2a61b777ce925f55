// Forms without a password: every input that could be a user name anchors a login group of its
// own. The categoriser gives up a group once it holds more user names than a login layout, and
// writes the grouping flags of its loose scans at the end. The reference here is the plain way: a
// whole group around every such input, built with BuildLoginGroup and read with
// ClassifyLoginLayout, on generated forms; category, roles, types and grouping flags must agree.
#include <gtest/gtest.h>

#include <random>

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

std::vector<Field> GeneratedFields(std::mt19937& random, Layout layout, int size) {
  std::vector<Field> fields;
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  LONG top = 0;
  for (int i = 0; i < size; ++i) {
    // Entries most of the time, so that long runs of user names form.
    const Kind& kind = kKinds[pick(3) != 0 ? pick(2) : pick(std::size(kKinds))];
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

class UserGroupTest : public CategorizationTest {
 protected:
  // Both ways over two forms of the same fields, with a categoriser of their own each (the URL
  // data is asked once per categoriser).
  void Compare(const std::vector<Field>& fields, const std::string& what) {
    CComPtr<CFormImpl> reference = MakeForm(fields, false), fast = MakeForm(fields, false);
    CGroupCategorization plain, categorizer;
    ASSERT_EQ(plain.Init(results, preferences, store), S_OK);
    ASSERT_EQ(categorizer.Init(results, preferences, store), S_OK);
    CComPtr<IElementCollection> referenceElements = ElementsOf(reference), fastElements = ElementsOf(fast);
    const Outcome expected = Read(ReferenceUserGroups(plain, reference, referenceElements), referenceElements);
    const Outcome actual = Read(categorizer.CategorizeByGroups(fast, fastElements), fastElements);
    EXPECT_EQ(actual, expected) << what << ": " << Describe(fields);
    seen.categories += expected.category != 0;
    for (size_t i = 0; i < fields.size(); ++i) {
      seen.roles += expected.roles[i] != 0;
      seen.retyped += expected.types[i] != fields[i].dataType;
      seen.flags += expected.flags[i] != 0;
    }
  }

  struct {
    int categories = 0, roles = 0, retyped = 0, flags = 0;
  } seen;
};

TEST_F(UserGroupTest, CutGroupsAndLateFlagsAgreeWithWholeGroupsOnGeneratedForms) {
  for (const bool patterns : {true, false}) {
    // Without patterns a multi-page half takes its roles back.
    if (!patterns) store->urlFlags = 0x8;
    for (uint32_t seed = 1; seed <= 150; ++seed) {
      std::mt19937 random(seed);
      for (const Layout layout : {kColumn, kClusters, kScattered, kRows}) {
        const int size = 2 + static_cast<int>(random() % (seed % 5 == 0 ? 90 : 25));
        Compare(GeneratedFields(random, layout, size),
                "seed " + std::to_string(seed) + " layout " + std::to_string(layout) + (patterns ? "" : " no patterns"));
        if (HasFailure()) return;
      }
    }
  }
  // The forms reached what the cut and the late flags must keep.
  EXPECT_GT(seen.categories, 20);
  EXPECT_GT(seen.roles, 20);
  EXPECT_GT(seen.retyped, 5);
  EXPECT_GT(seen.flags, 100);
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

}  // namespace
