#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/host/BrowserHostInfo.h"
#include "tests/model/PageModelFixtures.h"

namespace {

constexpr uint32_t kNoMatch = 0xFFFFFFFF;

IFrameworkObject* AsObject(CFieldSetGroupImpl* set) { return static_cast<IFieldSetGroup*>(set); }

CComPtr<CFormImpl> EmptyForm() {
  CComPtr<CFormImpl> form = CreateFrameworkObject<CFormImpl>();
  EXPECT_TRUE(form);
  return form;
}

// A form of the whole document with its default group, as the detection results make it.
CComPtr<CFormImpl> DocumentForm(IPageDocument* document) {
  CComPtr<CFormImpl> form;
  EXPECT_EQ(CreateForm(3, document, DefaultPreferences(), form), S_OK);
  return form;
}

PageDescription PageWithForm(std::u16string url, PageTextPairs formAttributes, std::vector<PageNode> children = {}) {
  PageDescription page;
  page.url = std::move(url);
  page.root = Node(u"BODY", {}, Rect(0, 0, 800, 600), {},
                   {Node(u"FORM", std::move(formAttributes), Rect(10, 10, 400, 300), {}, std::move(children))});
  return page;
}

std::u16string ActionUrl(IForm* form, HRESULT expected = S_OK) {
  BSTR url = nullptr;
  EXPECT_EQ(form->GetActionUrl(&url), expected);
  return Taken(url);
}

TEST(FormCreationTest, CreatorsRefuseMissingArguments) {
  CComPtr<CPageDocument> document = MakeDocument(PageWithForm(u"https://h/", {}));
  CComPtr<CParsePreferencesImpl> preferences = DefaultPreferences();
  CComPtr<CFormImpl> form;
  EXPECT_EQ(CreateForm(0, document, preferences, form), E_INVALIDARG);
  EXPECT_EQ(CreateForm(1, nullptr, preferences, form), E_INVALIDARG);
  EXPECT_EQ(CreateForm(1, document, nullptr, form), E_INVALIDARG);
  CPageElement* formElement = document->ElementsByTag(u"FORM")[0];
  EXPECT_EQ(CreateFormFromElements(0, formElement, preferences, 0, form), E_INVALIDARG);
  EXPECT_EQ(CreateFormFromElements(1, nullptr, preferences, 0, form), E_INVALIDARG);
  EXPECT_EQ(CreateFormFromElements(1, formElement, nullptr, 0, form), E_INVALIDARG);
  EXPECT_FALSE(form);
}

TEST(FormCreationTest, AWholeDocumentFormStandsForTheBody) {
  CComPtr<CPageDocument> document = MakeDocument(PageWithForm(u"https://h/", {}));
  CComPtr<CFormImpl> form = DocumentForm(document);
  ASSERT_TRUE(form);
  RECT rect{};
  form->GetRect(&rect);
  EXPECT_EQ(rect, kNoRect);
  EXPECT_EQ(form->SourceId(), 3u);
  ASSERT_EQ(form->Groups().size(), 1u);
  EXPECT_EQ(form->DefaultFieldSet(), form->Groups()[0].Get());
  CComPtr<IPageElement> element;
  ASSERT_EQ(form->GetPageElement(element.Put()), S_OK);
  EXPECT_EQ(element.Get(), static_cast<IPageElement*>(document->Body()));
  CComPtr<INameValueCollection> attributes;
  EXPECT_EQ(form->GetAttributes(attributes.Put()), E_FAIL);

  // The page-wide form of the page-object path has no element of its own.
  CComPtr<CFormImpl> pageWide = DocumentForm(document);
  pageWide->SetRect(kPageWideFormRect);
  EXPECT_EQ(pageWide->GetPageElement(element.Put()), E_FAIL);
}

TEST(FormCreationTest, FieldSetsAreListedSecondToLastThenFirstThenTheDefaultGroup) {
  auto fieldSet = [](const char16_t* id, LONG top, std::vector<PageNode> children = {}) {
    return Node(u"FIELDSET", {{u"id", id}}, Rect(20, top, 380, top + 60), {}, std::move(children));
  };
  // F1 holds a label inside a container of the same text; the hidden field set has no rectangle.
  PageNode f1 = fieldSet(u"f1", 20,
                         {Node(u"DIV", {}, Rect(30, 25, 370, 45), u"User name",
                               {Node(u"LABEL", {}, Rect(30, 27, 120, 43), u"User name")}),
                          Node(u"INPUT", {{u"type", u"text"}, {u"id", u"user"}}, Rect(130, 27, 370, 43))});
  PageNode hidden = Node(u"FIELDSET", {{u"id", u"hidden"}}, Rect(0, 0, 0, 0));
  PageNode f2 = fieldSet(u"f2", 100, {Node(u"INPUT", {{u"type", u"password"}, {u"id", u"pass"}}, Rect(130, 110, 370, 130))});
  PageNode f3 = fieldSet(u"f3", 180);
  PageNode outside = Node(u"INPUT", {{u"type", u"submit"}, {u"id", u"go"}}, Rect(20, 260, 100, 290));
  CComPtr<CPageDocument> document = MakeDocument(PageWithForm(u"https://h/login", {}, {f1, hidden, f2, f3, outside}));
  CPageElement* formElement = document->ElementsByTag(u"FORM")[0];

  FilledForm filled = FillFormFrom(document, formElement);
  ASSERT_TRUE(filled.form);
  const std::vector<CComPtr<CFieldSetGroupImpl>>& groups = filled.form->Groups();
  ASSERT_EQ(groups.size(), 4u);
  const char16_t* expectedIds[] = {u"f2", u"f3", u"f1"};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(groups[i]->PageElement(), document->ElementById(expectedIds[i])) << i;
  EXPECT_EQ(groups[3].Get(), filled.form->DefaultFieldSet());
  EXPECT_EQ(groups[3]->PageElement(), nullptr);
  CComPtr<IElementCollection> listed;
  ASSERT_EQ(filled.form->GetGroups(listed.Put()), S_OK);
  EXPECT_TRUE(HoldsInOrder(listed, AsObject(groups[0]), AsObject(groups[1]), AsObject(groups[2]), AsObject(groups[3])));

  // Each input went to the field set around it; the button outside went to the default group.
  EXPECT_TRUE(HoldsInOrder(groups[2], filled.inputs[0].Get()));
  EXPECT_TRUE(HoldsInOrder(groups[0], filled.inputs[1].Get()));
  EXPECT_TRUE(HoldsInOrder(groups[3], filled.inputs[2].Get()));
  uint32_t count = 0;
  EXPECT_EQ(groups[1]->Count(&count), S_OK);
  EXPECT_EQ(count, 0u);

  // The nested texts: the label, not its container, stands for "User name".
  CComPtr<IElementCollection> texts;
  ASSERT_EQ(filled.form->GetTextElements(texts.Put()), S_OK);
  ASSERT_EQ(Members(texts).size(), 1u);
  CComPtr<IFrameworkObject> kept;
  texts->Item(0, kept.Put());
  EXPECT_TRUE(IsSameObject(kept.Get(), filled.texts[1].Get()));
  EXPECT_EQ(TextOf(texts, 0), u"User name");

  // Without field sets every input is in the default group.
  FilledForm flat = FillFormFrom(document, formElement, 1);
  ASSERT_EQ(flat.form->Groups().size(), 1u);
  EXPECT_TRUE(HoldsInOrder(flat.form->Groups()[0], flat.inputs[0].Get(), flat.inputs[1].Get(), flat.inputs[2].Get()));
  CComPtr<INameValueCollection> attributes;
  EXPECT_EQ(flat.form->GetAttributes(attributes.Put()), S_OK);
}

TEST(FormCreationTest, OnTheExtensionPathTheDefaultGroupComesFirstAndStaysLast) {
  CComPtr<CFormImpl> form = EmptyForm();
  CComPtr<IElementCollection> groups;
  EXPECT_EQ(form->GetGroups(groups.Put()), E_INVALIDARG);
  ASSERT_EQ(form->AddFieldSet(kNoRect, 0, nullptr), S_OK);
  ASSERT_EQ(form->AddFieldSet(Rect(0, 0, 10, 10), 0, nullptr), S_OK);
  ASSERT_EQ(form->AddFieldSet(Rect(0, 20, 10, 30), 0, nullptr), S_OK);
  const std::vector<CComPtr<CFieldSetGroupImpl>>& list = form->Groups();
  ASSERT_EQ(list.size(), 3u);
  RECT rect{};
  list[0]->GetRect(&rect);
  EXPECT_EQ(rect, Rect(0, 0, 10, 10));
  list[1]->GetRect(&rect);
  EXPECT_EQ(rect, Rect(0, 20, 10, 30));
  EXPECT_EQ(list[2].Get(), form->DefaultFieldSet());
  EXPECT_EQ(form->AddGroup(nullptr), E_INVALIDARG);
  // A new collection on every call.
  CComPtr<IElementCollection> again;
  ASSERT_EQ(form->GetGroups(groups.Put()), S_OK);
  ASSERT_EQ(form->GetGroups(again.Put()), S_OK);
  EXPECT_NE(groups.Get(), again.Get());
}

TEST(FormElementsTest, InputsGoToTheFieldSetAroundThemElseToTheDefaultGroup) {
  CComPtr<CFormImpl> form = EmptyForm();
  CComPtr<CInputElementImpl> input = MakeInput(Rect(0, 0, 10, 10));
  EXPECT_EQ(form->AddElement(input), E_FAIL);  // no default group to take it
  form->AddFieldSet(Rect(0, 0, 100, 100), 0, nullptr);
  form->AddFieldSet(kNoRect, 0, nullptr);
  CComPtr<CInputElementImpl> inside = MakeInput(Rect(10, 10, 50, 30)), outside = MakeInput(Rect(10, 300, 50, 320));
  ASSERT_EQ(form->AddElement(inside), S_OK);
  ASSERT_EQ(form->AddElement(outside), S_OK);
  EXPECT_TRUE(HoldsInOrder(form->Groups()[0], inside.Get()));
  EXPECT_TRUE(HoldsInOrder(form->Groups()[1], outside.Get()));
}

TEST(FormElementsTest, TheElementListIsRebuiltOnlyAfterAnInputWasAdded) {
  CComPtr<CPageDocument> document = MakeDocument(PageWithForm(u"https://h/", {}));
  CComPtr<CFormImpl> form = DocumentForm(document);
  CComPtr<CInputElementImpl> second = MakeInput(Rect(0, 100, 50, 120)), first = MakeInput(Rect(0, 0, 50, 20));
  ASSERT_EQ(form->AddElement(second), S_OK);
  CComPtr<IElementCollection> one, two;
  ASSERT_EQ(form->GetElements(one.Put()), S_OK);
  ASSERT_EQ(form->GetElements(two.Put()), S_OK);
  EXPECT_EQ(one.Get(), two.Get());

  // An input of no type is refused and changes nothing.
  EXPECT_EQ(form->AddElement(MakeInput(Rect(0, 0, 1, 1), 0, 0)), E_INVALIDARG);
  EXPECT_EQ(form->AddElement(nullptr), E_INVALIDARG);
  ASSERT_EQ(form->GetElements(two.Put()), S_OK);
  EXPECT_EQ(one.Get(), two.Get());

  ASSERT_EQ(form->AddElement(first), S_OK);
  ASSERT_EQ(form->GetElements(two.Put()), S_OK);
  EXPECT_NE(one.Get(), two.Get());
  EXPECT_TRUE(HoldsInOrder(two, first.Get(), second.Get()));  // the default preferences sort
}

TEST(FormElementsTest, ElementByRoleFindsTheFirstFromTheStart) {
  CComPtr<CFormImpl> form = EmptyForm();
  form->AddFieldSet(kNoRect, 0, nullptr);
  std::vector<CComPtr<CInputElementImpl>> inputs;
  const uint32_t roles[] = {1, 0, 2, 2};
  for (size_t i = 0; i < 4; ++i) {
    inputs.push_back(MakeInput(Rect(0, static_cast<LONG>(i) * 100, 50, static_cast<LONG>(i) * 100 + 20), roles[i]));
    form->AddElement(inputs.back());
  }
  struct Case {
    uint32_t role, start, index;
  };
  const Case cases[] = {{2, 0, 2}, {2, 3, 3}, {1, 0, 0}, {1, 1, kNoMatch}, {0, 0, kNoMatch}, {5, 0, kNoMatch}, {2, 9, kNoMatch}};
  for (const Case& c : cases) {
    IInputElement* found = reinterpret_cast<IInputElement*>(0x1);
    EXPECT_EQ(form->GetElementByRole(c.role, c.start, &found), c.index) << c.role << " from " << c.start;
    if (c.index == kNoMatch) {
      EXPECT_EQ(found, reinterpret_cast<IInputElement*>(0x1));  // untouched
      continue;
    }
    EXPECT_TRUE(IsSameObject(found, inputs[c.index].Get()));
    found->Release();
  }
}

TEST(FormElementsTest, GroupOfNamesTheHolderOfAnElement) {
  CComPtr<CFormImpl> form = EmptyForm();
  form->AddFieldSet(kNoRect, 0, nullptr);
  CComPtr<CInputElementImpl> a = MakeInput(Rect(0, 0, 50, 20)), b = MakeInput(Rect(60, 0, 110, 20));
  CComPtr<CInputElementImpl> c = MakeInput(Rect(0, 100, 50, 120)), stranger = MakeInput(Rect(0, 0, 1, 1));
  for (CInputElementImpl* input : {a.Get(), b.Get(), c.Get()}) form->AddElement(input);
  CFieldSetGroupImpl* set = form->DefaultFieldSet();
  CComPtr<IFrameworkObject> row;
  ASSERT_EQ(set->Item(0, row.Put()), S_OK);

  CComPtr<IFrameworkObject> group;
  ASSERT_EQ(form->GetGroup(a->GetUnknown(), group.Put()), S_OK);
  EXPECT_EQ(group.Get(), row.Get());
  ASSERT_EQ(form->GetGroup(c->GetUnknown(), group.Put()), S_OK);
  EXPECT_EQ(group.Get(), AsObject(set));
  ASSERT_EQ(form->GetGroup(row, group.Put()), S_OK);
  EXPECT_EQ(group.Get(), AsObject(set));
  ASSERT_EQ(form->GetGroup(AsObject(set), group.Put()), S_OK);  // a field set: the form itself
  EXPECT_EQ(group.Get(), form->GetUnknown());
  EXPECT_EQ(form->GetGroup(form->GetUnknown(), group.Put()), E_FAIL);
  EXPECT_EQ(form->GetGroup(stranger->GetUnknown(), group.Put()), E_FAIL);
  EXPECT_EQ(form->GetGroup(nullptr, group.Put()), E_INVALIDARG);
}

TEST(FormElementsTest, FieldTypesAreIndexedAsAGrowingSet) {
  CComPtr<CFormImpl> form = EmptyForm();
  form->AddFieldSet(kNoRect, 0, nullptr);
  CComPtr<CInputElementImpl> untyped = MakeInput(Rect(0, 0, 50, 20)), mail = MakeInput(Rect(0, 100, 50, 120));
  mail->SetFieldType(10);
  form->AddElement(untyped);
  form->AddElement(mail);
  EXPECT_FALSE(form->HasFieldType(10));
  form->IndexFieldTypes();
  EXPECT_TRUE(form->HasFieldType(0));
  EXPECT_TRUE(form->HasFieldType(10));
  untyped->SetFieldType(2);
  form->IndexFieldTypes();
  for (uint32_t type : {0u, 2u, 10u}) EXPECT_TRUE(form->HasFieldType(type)) << type;
  EXPECT_FALSE(form->HasFieldType(3));
}

// The index holds the types of exactly the inputs the form lists: inputs of field sets, of rows
// (made by a second input on a row) and of the default group, typed before the list was made or
// after.
TEST(FormElementsTest, FieldTypesAreIndexedFromEveryInputTheFormLists) {
  CComPtr<CFormImpl> form = EmptyForm();
  form->AddFieldSet(Rect(0, 0, 400, 100), 0, nullptr);
  form->AddFieldSet(kNoRect, 0, nullptr);
  struct Placed {
    RECT rect;
    uint32_t type;
  };
  const Placed placed[] = {
      {Rect(10, 10, 100, 30), 21},   {Rect(110, 12, 200, 32), 22},  // one row in the field set
      {Rect(10, 50, 100, 70), 23},                                    // alone in the field set
      {Rect(10, 200, 100, 220), 24}, {Rect(110, 200, 200, 220), 25},  // one row in the default group
      {Rect(10, 300, 100, 320), 26},                                  // alone in the default group
  };
  std::vector<CComPtr<CInputElementImpl>> inputs;
  for (const Placed& p : placed) {
    inputs.push_back(MakeInput(p.rect));
    inputs.back()->SetFieldType(p.type);
    ASSERT_EQ(form->AddElement(inputs.back()), S_OK);
  }
  ASSERT_EQ(form->Groups()[0]->MemberCount(), 2u);
  ASSERT_EQ(form->Groups()[1]->MemberCount(), 2u);
  CComPtr<IElementCollection> listed;
  ASSERT_EQ(form->GetElements(listed.Put()), S_OK);
  inputs[5]->SetFieldType(27);  // after the list was made: the index reads the inputs, not the list
  form->IndexFieldTypes();
  for (uint32_t type = 20; type <= 28; ++type)
    EXPECT_EQ(form->HasFieldType(type), type >= 21 && type != 26 && type <= 27) << type;
}

// Types in runs, coming back after others, and running on from a field set into the default
// group: each is noted, and no other; indexing again after a change keeps the earlier ones.
TEST(FormElementsTest, FieldTypesInRunsAndComingBackAfterOthersAreEachIndexed) {
  struct Case {
    const char* name;
    std::vector<uint32_t> types;
  };
  const Case cases[] = {
      {"one run", {4, 4, 4, 4}},
      {"runs", {4, 4, 9, 9, 9, 2}},
      {"coming back", {4, 9, 4, 2, 9, 4}},
      {"untyped in between", {0, 7, 0, 7, 0}},
      {"a run across the groups", {3, 3, 3, 3, 8, 8}},
      {"a new type after a long run", {5, 5, 5, 5, 5, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<CFormImpl> form = EmptyForm();
    form->AddFieldSet(Rect(0, 0, 400, 100), 0, nullptr);  // takes the first three inputs
    form->AddFieldSet(kNoRect, 0, nullptr);
    std::vector<CComPtr<CInputElementImpl>> inputs;
    for (size_t i = 0; i < c.types.size(); ++i) {
      const LONG top = static_cast<LONG>(40 * i);
      inputs.push_back(MakeInput(Rect(10, top, 100, top + 20)));
      inputs.back()->SetFieldType(c.types[i]);
      ASSERT_EQ(form->AddElement(inputs.back()), S_OK);
    }
    ASSERT_EQ(form->Groups()[0]->MemberCount(), 3u);
    form->IndexFieldTypes();
    auto listed = [&](uint32_t type) { return std::find(c.types.begin(), c.types.end(), type) != c.types.end(); };
    for (uint32_t type = 0; type <= 10; ++type) EXPECT_EQ(form->HasFieldType(type), listed(type)) << type;
    for (const CComPtr<CInputElementImpl>& input : inputs) input->SetFieldType(10);
    form->IndexFieldTypes();
    for (uint32_t type = 0; type <= 10; ++type) EXPECT_EQ(form->HasFieldType(type), type == 10 || listed(type)) << type;
  }
}

struct TextCase {
  const char* name;
  RECT first, second;
  HRESULT added;
  bool firstKept, secondKept;
};

class FormTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(FormTextTest, OneTextKeepsTheInnermostOfNestedElements) {
  const TextCase& c = GetParam();
  CComPtr<CFormImpl> form = EmptyForm();
  CComPtr<CTextElementImpl> first = MakeText(1, c.first, u"Name"), second = MakeText(1, c.second, u"Name");
  ASSERT_EQ(form->AddTextElement(u"Name", first), S_OK);
  EXPECT_EQ(form->AddTextElement(u"Name", second), c.added);
  CComPtr<IElementCollection> texts;
  ASSERT_EQ(form->GetTextElements(texts.Put()), S_OK);
  const std::vector<CComPtr<IFrameworkObject>> kept = Members(texts);
  auto holds = [&](CTextElementImpl* t) {
    return std::any_of(kept.begin(), kept.end(), [&](const CComPtr<IFrameworkObject>& k) { return IsSameObject(k.Get(), t); });
  };
  EXPECT_EQ(holds(first), c.firstKept);
  EXPECT_EQ(holds(second), c.secondKept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormTextTest,
    ::testing::Values(
        TextCase{"InnerReplacesOuter", Rect(0, 0, 100, 20), Rect(10, 5, 50, 15), S_OK, false, true},
        TextCase{"LargerIsRefused", Rect(0, 0, 100, 20), Rect(0, 0, 120, 30), S_FALSE, true, false},
        TextCase{"SameRectangleIsRefused", Rect(0, 0, 100, 20), Rect(0, 0, 100, 20), S_FALSE, true, false},
        TextCase{"ApartBothStay", Rect(0, 0, 100, 20), Rect(300, 0, 400, 20), S_OK, true, true},
        // Areas beyond 32 bits: 65536 x 65536 must not read as 0, nor 50000 x 50000 as negative.
        TextCase{"HugeOuterIsReplaced", Rect(0, 0, 65536, 65536), Rect(100, 100, 200, 200), S_OK, false, true},
        TextCase{"HugeInnerIsRefused", Rect(0, 0, 100, 100), Rect(-24950, -24950, 25050, 25050), S_FALSE, true, false}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(FormTextListTest, TextsAreKeyedByExactTextInOrdinalOrder) {
  CComPtr<CFormImpl> form = EmptyForm();
  CComPtr<IElementCollection> texts;
  for (int call = 0; call < 2; ++call) EXPECT_EQ(form->GetTextElements(texts.Put()), E_FAIL);
  const RECT same = Rect(0, 0, 100, 20);
  EXPECT_EQ(form->AddTextElement(u"name", MakeText(1, same, u"name")), S_OK);
  EXPECT_EQ(form->AddTextElement(u"Name", MakeText(1, same, u"Name")), S_OK);  // another key
  EXPECT_EQ(form->AddTextElement(u"", MakeText(1, same)), E_INVALIDARG);
  EXPECT_EQ(form->AddTextElement(nullptr, MakeText(1, same)), E_INVALIDARG);
  EXPECT_EQ(form->AddTextElement(u"x", nullptr), E_INVALIDARG);
  ASSERT_EQ(form->GetTextElements(texts.Put()), S_OK);
  ASSERT_EQ(Members(texts).size(), 2u);
  EXPECT_EQ(TextOf(texts, 0), u"Name");
  EXPECT_EQ(TextOf(texts, 1), u"name");

  // The list is made once: later texts are not in it.
  EXPECT_EQ(form->AddTextElement(u"later", MakeText(1, same, u"later")), S_OK);
  CComPtr<IElementCollection> again;
  ASSERT_EQ(form->GetTextElements(again.Put()), S_OK);
  EXPECT_EQ(again.Get(), texts.Get());
  EXPECT_EQ(Members(again).size(), 2u);
}

// An inner element takes the place of the outer one it lies in, at the end of its text's list,
// wherever the outer one stood in it.
TEST(FormTextListTest, AnInnerElementReplacesItsOuterOneAtTheEndOfTheList) {
  CComPtr<CFormImpl> form = EmptyForm();
  const RECT rects[] = {
      Rect(0, 0, 100, 20), Rect(300, 0, 400, 20), Rect(500, 0, 600, 20),  // three apart
      Rect(10, 5, 50, 15),    // inside the first
      Rect(510, 5, 550, 15),  // inside the last
      Rect(310, 5, 350, 15),  // inside the one left from the start, now first
      Rect(320, 8, 340, 12),  // inside that one again, now last
  };
  std::vector<CComPtr<CTextElementImpl>> made;
  for (const RECT& rect : rects) {
    made.push_back(MakeText(1, rect, u"Name"));
    ASSERT_EQ(form->AddTextElement(u"Name", made.back()), S_OK);
  }
  CComPtr<IElementCollection> texts;
  ASSERT_EQ(form->GetTextElements(texts.Put()), S_OK);
  EXPECT_TRUE(HoldsInOrder(texts.Get(), made[3].Get(), made[4].Get(), made[6].Get()));
}

// Texts that share a hash are told apart by their characters, before and after the index grows:
// each is its own key, and the same text again finds its own entry.
TEST(FormTextListTest, TextsOfOneHashAreToldApartByTheirCharacters) {
  CComPtr<CFormImpl> form = EmptyForm();
  const RECT same = Rect(0, 0, 100, 20);
  auto keyOf = [](const std::u16string& text) {
    CFormImpl::TextKey key(text);
    key.hash = 7;  // one chain for all of them
    return key;
  };
  std::vector<std::u16string> texts;
  for (int i = 0; i < 40; ++i) texts.push_back(u"Label " + Utf8ToUtf16(std::to_string(i)));
  for (const std::u16string& text : texts)
    ASSERT_EQ(form->AddTextElement(keyOf(text), MakeText(1, same, text.c_str())), S_OK);
  for (const std::u16string& text : texts)
    EXPECT_EQ(form->AddTextElement(keyOf(text), MakeText(1, same, text.c_str())), S_FALSE) << Utf16ToUtf8(text);
  EXPECT_EQ(form->AddTextElement(keyOf(u""), MakeText(1, same)), E_INVALIDARG);
  CComPtr<IElementCollection> list;
  ASSERT_EQ(form->GetTextElements(list.Put()), S_OK);
  std::sort(texts.begin(), texts.end());
  ASSERT_EQ(Members(list).size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(TextOf(list, static_cast<uint32_t>(i)), texts[i]) << i;
}

// The index looks at a hash's low bits only: labels that differ in a few digits, or a unit past
// the words the hash takes whole, still spread over them as random values would (about 2,600 of
// 4,096 places for 4,096 texts), never crowding into a few.
TEST(FormTextListTest, TheTextHashSpreadsLikeLabelsOverItsLowBits) {
  for (const char* prefix : {"Field field", "Label ", "x"}) {
    std::set<size_t> low;
    for (int i = 0; i < 4096; ++i)
      low.insert(CFormImpl::TextKey::Hash(Utf8ToUtf16(prefix + std::to_string(i))) & 4095);
    EXPECT_GT(low.size(), 2300u) << prefix;
  }
}

// Many texts, some repeated at other places, in an order that is not theirs: the list holds each
// kept element once, grouped by text in ordinal order with the text's elements in the order they
// stayed, however many texts the form took. `hint` is the form's count of the texts to come.
void ExpectManyTextsListedInOrder(size_t hint) {
  CComPtr<CFormImpl> form = EmptyForm();
  form->ExpectTexts(hint);
  constexpr int kTexts = 500;
  std::vector<std::u16string> expected;
  for (int n = 0; n < kTexts; ++n) {
    const int i = (n * 7919) % kTexts;  // a fixed shuffle
    const std::u16string text = u"Field " + Utf8ToUtf16(std::to_string(i));
    const LONG top = 30 * i;
    ASSERT_EQ(form->AddTextElement(text.c_str(), MakeText(1, Rect(0, top, 100, top + 20), text.c_str())), S_OK);
    // A second element far to the right stays beside the first; one inside the first replaces it.
    const std::u16string right = text + u" right";
    ASSERT_EQ(form->AddTextElement(text.c_str(), MakeText(1, Rect(500, top, 600, top + 20), right.c_str())), S_OK);
    const std::u16string inner = text + u" inner";
    ASSERT_EQ(form->AddTextElement(text.c_str(), MakeText(1, Rect(10, top + 5, 90, top + 15), inner.c_str())), S_OK);
  }
  std::vector<std::u16string> texts;
  for (int i = 0; i < kTexts; ++i) texts.push_back(u"Field " + Utf8ToUtf16(std::to_string(i)));
  std::sort(texts.begin(), texts.end());
  for (const std::u16string& text : texts) {
    expected.push_back(text + u" right");
    expected.push_back(text + u" inner");
  }
  CComPtr<IElementCollection> list;
  ASSERT_EQ(form->GetTextElements(list.Put()), S_OK);
  ASSERT_EQ(Members(list).size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(TextOf(list, static_cast<uint32_t>(i)), expected[i]) << i;
}

TEST(FormTextListTest, ManyTextsAreListedByTextWithTheirKeptElementsInOrder) { ExpectManyTextsListedInOrder(0); }

// Texts told to come, fewer than the form's first room, fewer than come or more: the index and
// the entries grow to them at once and file the texts as without.
TEST(FormTextListTest, TextsExpectedAreListedAsWithout) {
  const size_t hints[] = {1, 17, 100, 499, 500, 2000};
  for (size_t hint : hints) {
    SCOPED_TRACE(hint);
    ExpectManyTextsListedInOrder(hint);
  }
}

// Letting go of the form's texts gives back their store; the form takes texts again afterwards.
TEST(FormTextListTest, AFormLetGoOfTakesTextsAgain) {
  const int32_t live = g_liveObjectCount.load();
  {
    CComPtr<CFormImpl> form = EmptyForm();
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 200; ++i) {
        const std::u16string text = u"round " + Utf8ToUtf16(std::to_string(round)) + u" text " +
                                    Utf8ToUtf16(std::to_string(i));
        ASSERT_EQ(form->AddTextElement(text.c_str(), MakeText(1, Rect(0, 30 * i, 100, 30 * i + 20), text.c_str())),
                  S_OK);
      }
      CComPtr<IElementCollection> list;
      ASSERT_EQ(form->GetTextElements(list.Put()), S_OK);
      EXPECT_EQ(Members(list).size(), 200u);
      list.Reset();
      form->Uninitialize();
      EXPECT_EQ(form->GetTextElements(list.Put()), E_FAIL);
    }
  }
  EXPECT_EQ(g_liveObjectCount.load(), live);
}

// A text filed with the element it belongs to, whatever becomes of that element afterwards: the
// entry answers to the text as it was filed, and lists by it, not by what the element's memory
// holds later. Released elements are followed by a new one of the same size and another text, so
// that memory given back and taken again shows through.
struct FiledTextCase {
  const char* name;
  // Files u"Name" in some way, leaves in `keep` what must stay alive to the end, and gives the
  // rectangle of the element that stands for the text at the end.
  RECT (*file)(CFormImpl* form, std::vector<CComPtr<CTextElementImpl>>& keep);
};

constexpr RECT kOuter = Rect(0, 0, 100, 20);
constexpr RECT kInner = Rect(10, 5, 50, 15);
constexpr RECT kApart = Rect(300, 0, 400, 20);

// A new element of the released one's size, over whatever it left.
void TakeFreedPlace(std::vector<CComPtr<CTextElementImpl>>& keep) { keep.push_back(MakeText(1, kOuter, u"Zzzz")); }

class FormFiledTextTest : public ::testing::TestWithParam<FiledTextCase> {};

TEST_P(FormFiledTextTest, TheEntryKeepsTheTextItWasFiledUnder) {
  CComPtr<CFormImpl> form = EmptyForm();
  std::vector<CComPtr<CTextElementImpl>> keep;
  const RECT kept = GetParam().file(form, keep);
  // Between u"Name" and u"Zzzz" in ordinal order.
  CComPtr<CTextElementImpl> other = MakeText(1, kApart, u"Other");
  ASSERT_EQ(form->AddTextElement(u"Other", other), S_OK);
  CComPtr<IElementCollection> texts;
  ASSERT_EQ(form->GetTextElements(texts.Put()), S_OK);
  const std::vector<CComPtr<IFrameworkObject>> members = Members(texts);
  ASSERT_GE(members.size(), 2u);
  EXPECT_TRUE(IsSameObject(members.back().Get(), other.Get()));
  // The text still finds its entry, which already has an element of that rectangle.
  EXPECT_EQ(form->AddTextElement(u"Name", MakeText(1, kept, u"probe")), S_FALSE);
  EXPECT_EQ(form->AddTextElement(u"Zzzz", MakeText(1, kept, u"probe")), S_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormFiledTextTest,
    ::testing::Values(
        FiledTextCase{"TextSetAgainAfterFiling",
                      [](CFormImpl* form, std::vector<CComPtr<CTextElementImpl>>& keep) {
                        keep.push_back(MakeText(1, kOuter, u"Name"));
                        EXPECT_EQ(form->AddTextElement(CFormImpl::TextKey(*keep[0]), keep[0]), S_OK);
                        EXPECT_EQ(keep[0]->SetText(u"Zzzz"), S_OK);
                        return kOuter;
                      }},
        // The text set before filing is not the element's lasting one: it is overwritten in place.
        FiledTextCase{"TextSetBeforeAndAfterFiling",
                      [](CFormImpl* form, std::vector<CComPtr<CTextElementImpl>>& keep) {
                        keep.push_back(MakeText(1, kOuter, u"Made"));
                        EXPECT_EQ(keep[0]->SetText(u"Name"), S_OK);
                        EXPECT_EQ(form->AddTextElement(CFormImpl::TextKey(*keep[0]), keep[0]), S_OK);
                        EXPECT_EQ(keep[0]->SetText(u"Zzzz"), S_OK);
                        return kOuter;
                      }},
        FiledTextCase{"FirstReplacedByAnInnerOneAndReleased",
                      [](CFormImpl* form, std::vector<CComPtr<CTextElementImpl>>& keep) {
                        {
                          CComPtr<CTextElementImpl> outer = MakeText(1, kOuter, u"Name");
                          EXPECT_EQ(form->AddTextElement(CFormImpl::TextKey(*outer), outer), S_OK);
                        }
                        keep.push_back(MakeText(1, kInner, u"Name inside"));
                        EXPECT_EQ(form->AddTextElement(u"Name", keep[0]), S_OK);
                        TakeFreedPlace(keep);
                        return kInner;
                      }},
        // The inner one files its own lasting text: the entry moves on to it.
        FiledTextCase{"FirstReplacedByAnInnerOneOfItsOwnText",
                      [](CFormImpl* form, std::vector<CComPtr<CTextElementImpl>>& keep) {
                        {
                          CComPtr<CTextElementImpl> outer = MakeText(1, kOuter, u"Name");
                          EXPECT_EQ(form->AddTextElement(CFormImpl::TextKey(*outer), outer), S_OK);
                        }
                        keep.push_back(MakeText(1, kInner, u"Name"));
                        EXPECT_EQ(form->AddTextElement(CFormImpl::TextKey(*keep[0]), keep[0]), S_OK);
                        TakeFreedPlace(keep);
                        return kInner;
                      }},
        // The element beside it becomes the first; the inner one goes after it.
        FiledTextCase{"FirstReplacedWhileAnotherStays",
                      [](CFormImpl* form, std::vector<CComPtr<CTextElementImpl>>& keep) {
                        {
                          CComPtr<CTextElementImpl> outer = MakeText(1, kOuter, u"Name");
                          EXPECT_EQ(form->AddTextElement(CFormImpl::TextKey(*outer), outer), S_OK);
                        }
                        keep.push_back(MakeText(1, Rect(300, 40, 400, 60), u"Name"));
                        keep.push_back(MakeText(1, kInner, u"Name"));
                        EXPECT_EQ(form->AddTextElement(CFormImpl::TextKey(*keep[0]), keep[0]), S_OK);
                        EXPECT_EQ(form->AddTextElement(CFormImpl::TextKey(*keep[1]), keep[1]), S_OK);
                        TakeFreedPlace(keep);
                        return kInner;
                      }},
        // A key made from one element and filed with another is copied: its element may go.
        FiledTextCase{"KeyOfAnotherElement",
                      [](CFormImpl* form, std::vector<CComPtr<CTextElementImpl>>& keep) {
                        keep.push_back(MakeText(1, kOuter, u"Filed"));
                        {
                          CComPtr<CTextElementImpl> source = MakeText(1, kOuter, u"Name");
                          EXPECT_EQ(form->AddTextElement(CFormImpl::TextKey(*source), keep[0]), S_OK);
                        }
                        TakeFreedPlace(keep);
                        return kOuter;
                      }}),
    [](const ::testing::TestParamInfo<FiledTextCase>& info) { return std::string(info.param.name); });

struct ActionCase {
  const char16_t* pageUrl;
  const char16_t* action;  // null: no attribute
  const char16_t* expected;
};

class FormActionUrlTest : public ::testing::TestWithParam<ActionCase> {};

TEST_P(FormActionUrlTest, AbsoluteHttpActionsStandElseThePageAddressCutAfterItsPath) {
  const ActionCase& c = GetParam();
  PageTextPairs attributes;
  if (c.action) attributes.emplace_back(u"action", c.action);
  CComPtr<CPageDocument> document = MakeDocument(PageWithForm(c.pageUrl, attributes));
  FilledForm filled = FillFormFrom(document, document->ElementsByTag(u"FORM")[0]);
  EXPECT_EQ(ActionUrl(filled.form), c.expected) << Narrow(c.pageUrl);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormActionUrlTest,
    ::testing::Values(ActionCase{u"https://h/a/b/?q#f", u"next", u"https://h/a/b"},
                      ActionCase{u"https://h/a/b/?q#f", nullptr, u"https://h/a/b"},
                      ActionCase{u"https://h/", u"/", u"https://h"},
                      ActionCase{u"https://u:p@h:8443/a//?q", u"", u"https://h/a"},
                      ActionCase{u"https://h/a", u"https://login.example/post?x=1#top", u"https://login.example/post?x=1#top"},
                      ActionCase{u"https://h/a", u"https://u:p@h/x", u"https://h/x"},
                      ActionCase{u"https://h/a", u"http://user@h:8080/x?y=a@b", u"http://h:8080/x?y=a@b"},
                      // A browser posts this to evil.test: nothing of it is a user part.
                      ActionCase{u"https://h/a", u"https://evil.test\\@bank.example/x", u"https://evil.test\\@bank.example/x"},
                      ActionCase{u"https://h/a", u"javascript:submit()", u"https://h/a"},
                      ActionCase{u"https://h/a", u"ftp://files.example/up", u"https://h/a"}));

TEST(FormActionUrlCacheTest, TheActionUrlIsFoundOnceAndAPageWithoutAddressHasNone) {
  CComPtr<CPageDocument> document = MakeDocument(PageWithForm(u"https://h/first?x", {}));
  CComPtr<CFormImpl> form = DocumentForm(document);
  EXPECT_EQ(ActionUrl(form), u"https://h/first");
  document->SetUrl(u"https://h/second");
  EXPECT_EQ(ActionUrl(form), u"https://h/first");
  EXPECT_EQ(form->GetActionUrl(nullptr), E_POINTER);

  for (const char16_t* url : {u"about:blank", u"data:text/html,<form>", u""}) {
    CComPtr<CPageDocument> blank = MakeDocument(PageWithForm(url, {{u"action", u"/go"}}));
    EXPECT_EQ(ActionUrl(DocumentForm(blank), E_FAIL), u"") << Narrow(url);
  }
  EXPECT_EQ(ActionUrl(EmptyForm(), E_FAIL), u"");  // neither element nor document
}

TEST(FormPageElementTest, InChromeTheElementComesFromThePageScriptByNumber) {
  CBrowserTypeScope chrome(BROWSER_TYPE_CHROME);
  CComPtr<CPageDocument> document = MakeDocument(PageWithForm(u"https://h/", {}));
  CPageElement* formElement = document->ElementsByTag(u"FORM")[0];
  CComPtr<CFormImpl> form = DocumentForm(document);
  document->Scripts().ClearCalls();
  CComPtr<IPageElement> element;
  EXPECT_EQ(form->GetPageElement(element.Put()), E_FAIL);  // no number: -1 finds nothing
  ASSERT_EQ(document->Scripts().Calls().size(), 1u);
  const PageScriptCall& call = document->Scripts().Calls()[0];
  EXPECT_EQ(call.name, u"zuzGetElement");
  EXPECT_TRUE(call.forElements);
  ASSERT_EQ(call.args.size(), 1u);
  EXPECT_EQ(call.args[0].vt, VT_UI4);
  EXPECT_EQ(call.args[0].ulVal, 4294967295u);

  form->SetIndex(document->PageIndexOf(formElement));
  ASSERT_EQ(form->GetPageElement(element.Put()), S_OK);
  EXPECT_EQ(element.Get(), static_cast<IPageElement*>(formElement));
  ASSERT_EQ(form->GetPageElement(element.Put()), S_OK);  // kept
  EXPECT_EQ(document->Scripts().Calls().size(), 2u);

  document->Scripts().RemoveFunction(u"zuzGetElement");
  CComPtr<CFormImpl> orphan = DocumentForm(document);
  orphan->SetIndex(1);
  EXPECT_EQ(orphan->GetPageElement(element.Put()), E_FAIL);
}

TEST(FormPageElementTest, TheDocumentComesFromTheElementWhenNotGiven) {
  CComPtr<CPageDocument> document = MakeDocument(PageWithForm(u"https://h/", {}));
  CComPtr<CFormImpl> form;
  ASSERT_EQ(CreateFormFromElements(1, document->ElementsByTag(u"FORM")[0], DefaultPreferences(), 0, form), S_OK);
  CComPtr<IPageDocument> found;
  ASSERT_EQ(form->GetPageDocument(found.Put()), S_OK);
  EXPECT_EQ(found.Get(), static_cast<IPageDocument*>(document.Get()));
  EXPECT_EQ(EmptyForm()->GetPageDocument(found.Put()), E_FAIL);
}

TEST(FormAttributeTest, AttributesAnswerWholeNamesLowerCased) {
  CComPtr<CPageDocument> document = MakeDocument(PageWithForm(
      u"https://h/", {{u"a", u"X"}, {u"action", u"/SignIn"}, {u"ID", u"Login"}, {u"method", u"POST"}, {u"empty", u""}}));
  FilledForm filled = FillFormFrom(document, document->ElementsByTag(u"FORM")[0]);
  struct Case {
    const char16_t* name;
    HRESULT result;
    const char16_t* value;
  };
  const Case cases[] = {
      {u"action", S_OK, u"/signin"},  // not the attribute "a" before it
      {u"id", S_OK, u"login"},        {u"METHOD", S_OK, u"post"}, {u"empty", S_OK, u""},
      {u"act", E_INVALIDARG, u""},    {u"actionurl", E_INVALIDARG, u""},
  };
  for (const Case& c : cases) {
    BSTR value = nullptr;
    EXPECT_EQ(filled.form->GetAttributeValue(c.name, &value), c.result) << Narrow(c.name);
    EXPECT_EQ(Taken(value), c.value) << Narrow(c.name);
  }
  BSTR value = nullptr;
  EXPECT_EQ(filled.form->GetAttributeValue(nullptr, &value), E_INVALIDARG);
  EXPECT_EQ(DocumentForm(document)->GetAttributeValue(u"id", &value), E_FAIL);  // no attributes
}

TEST(FormAttributeTest, InternetExplorerReadsTheValueLive) {
  CBrowserTypeScope ie(BROWSER_TYPE_IE);
  CComPtr<CPageDocument> document = MakeDocument(PageWithForm(u"https://h/", {{u"value", u"  Hello World \t"}}));
  FilledForm filled = FillFormFrom(document, document->ElementsByTag(u"FORM")[0]);
  BSTR value = nullptr;
  ASSERT_EQ(filled.form->GetAttributeValue(u"Value", &value), S_OK);
  EXPECT_EQ(Taken(value), u"hello world");
}

TEST(FormPropertiesTest, PropertiesLastUntilCleared) {
  CComPtr<CFormImpl> form = EmptyForm();
  CComPtr<IFormProperties> properties = QueryAs<IFormProperties>(form->GetUnknown());
  ASSERT_TRUE(properties);
  ASSERT_EQ(properties->SetProperty(3, u"2#1:1:1"), S_OK);
  ASSERT_EQ(properties->SetProperty(3, u"2#1:1:1;2:3:2"), S_OK);  // replaced
  BSTR text = nullptr;
  ASSERT_EQ(form->GetProperty(3, &text), S_OK);
  EXPECT_EQ(Taken(text), u"2#1:1:1;2:3:2");
  EXPECT_EQ(form->GetProperty(3, nullptr), E_POINTER);
  EXPECT_EQ(form->GetProperty(4, &text), E_FAIL);
  EXPECT_EQ(form->GetProperty(0, &text), E_INVALIDARG);
  EXPECT_EQ(properties->SetProperty(0, u"x"), E_INVALIDARG);
  EXPECT_EQ(properties->SetProperty(5, nullptr), E_INVALIDARG);
  properties->ClearProperties();
  EXPECT_EQ(form->GetProperty(3, &text), E_FAIL);
}

TEST(FormInterfaceTest, TheFormAnswersItsTwoIdsAndNoOther) {
  CComPtr<CFormImpl> form = EmptyForm();
  void* out = nullptr;
  for (const IID& iid : {GUID_NULL, IForm::iid}) {
    ASSERT_EQ(form->QueryInterface(iid, &out), FW_S_OK);
    EXPECT_EQ(out, static_cast<void*>(static_cast<IForm*>(form.Get())));
    form->Release();
  }
  ASSERT_EQ(form->QueryInterface(IFormProperties::iid, &out), FW_S_OK);
  EXPECT_EQ(out, static_cast<void*>(static_cast<IFormProperties*>(form.Get())));
  form->Release();
  out = form.Get();
  EXPECT_EQ(form->QueryInterface(IPageEventSink::iid, &out), FW_E_NOINTERFACE);  // the event sink has no id
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(form->QueryInterface(IForm::iid, nullptr), FW_E_INVALIDARG);

  uint32_t value = 0;
  form->SetCategory(0x2);
  EXPECT_EQ(form->GetCategory(&value), 0x2u);
  EXPECT_EQ(value, 0x2u);
  form->SetRightToLeft(true);
  uint8_t rtl = 0;
  EXPECT_EQ(form->IsRightToLeft(&rtl), 1);
  EXPECT_EQ(rtl, 1);
  CComPtr<IStringCollection> languages;
  EXPECT_EQ(form->GetLanguages(languages.Put()), E_FAIL);
  CComPtr<IParsePreferences> preferences;
  EXPECT_EQ(form->GetPreferences(preferences.Put()), E_FAIL);
}

TEST(FormNotifyTest, ASubmissionReachesTheSinkAsARecordWithTheActionUrl) {
  CComPtr<CPageDocument> document = MakeDocument(PageWithForm(u"https://h/signin?next=1", {{u"action", u"go"}}));
  FilledForm filled = FillFormFrom(document, document->ElementsByTag(u"FORM")[0]);
  CComPtr<CFormImpl> form = filled.form;
  const int32_t live = g_liveObjectCount.load();
  EXPECT_EQ(form->NotifyFormEvent(2, form), S_FALSE);  // nobody listens: no record is made
  EXPECT_EQ(g_liveObjectCount.load(), live);
  EXPECT_EQ(form->NotifyFormEvent(0, form), E_INVALIDARG);
  EXPECT_EQ(form->NotifyFormEvent(2, nullptr), E_INVALIDARG);

  CComPtr<CRecordingSubmissionSink> sink = CreateFrameworkObject<CRecordingSubmissionSink>();
  form->SetSubmissionSink(sink);
  ASSERT_EQ(form->NotifyFormEvent(2, form), S_OK);
  ASSERT_EQ(sink->records.size(), 1u);
  IPageDocumentEvent* record = sink->records[0];
  uint32_t kind = 0;
  EXPECT_EQ(record->GetKind(&kind), 2u);
  EXPECT_EQ(kind, 2u);
  BSTR url = nullptr;
  ASSERT_EQ(record->GetActionUrl(&url), S_OK);
  EXPECT_EQ(Taken(url), u"https://h/signin");
  CComPtr<IForm> recorded;
  ASSERT_EQ(record->GetForm(recorded.Put()), S_OK);
  EXPECT_TRUE(IsSameObject(recorded.Get(), form->GetUnknown()));
  CComPtr<IPageDocument> recordedDocument;
  ASSERT_EQ(record->GetDocument(recordedDocument.Put()), S_OK);
  EXPECT_EQ(recordedDocument.Get(), static_cast<IPageDocument*>(document.Get()));
  form->SetSubmissionSink(nullptr);
}

TEST(FormLifetimeTest, TheLastReleaseLetsGoOfEverything) {
  const int32_t live = g_liveObjectCount.load();
  {
    CComPtr<CPageDocument> document = MakeDocument(PageWithForm(
        u"https://h/", {{u"action", u"/x"}},
        {Node(u"FIELDSET", {}, Rect(20, 20, 380, 200), {},
              {Node(u"LABEL", {}, Rect(30, 30, 100, 50), u"User"),
               Node(u"INPUT", {{u"type", u"text"}}, Rect(110, 30, 200, 50)),
               Node(u"INPUT", {{u"type", u"password"}}, Rect(210, 30, 300, 50))})}));
    FilledForm filled = FillFormFrom(document, document->ElementsByTag(u"FORM")[0]);
    CComPtr<CRecordingSubmissionSink> sink = CreateFrameworkObject<CRecordingSubmissionSink>();
    filled.form->SetSubmissionSink(sink);
    filled.form->NotifyFormEvent(1, filled.form);
    ASSERT_EQ(sink->records.size(), 1u);
    sink->records.clear();  // a sink that kept its records would keep their forms
    filled.form->IndexFieldTypes();
    CComPtr<IElementCollection> elements, texts, groups;
    filled.form->GetElements(elements.Put());
    filled.form->GetTextElements(texts.Put());
    filled.form->GetGroups(groups.Put());
    EXPECT_GT(g_liveObjectCount.load(), live);
  }
  EXPECT_EQ(g_liveObjectCount.load(), live);
}

}  // namespace
