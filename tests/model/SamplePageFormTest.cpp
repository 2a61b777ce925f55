// Forms built from the committed sample pages, walked the way detection walks a FORM element.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/model/PageModelFixtures.h"

namespace {

std::u16string IdOf(CInputElementImpl* input) {
  BSTR id = nullptr;
  input->GetAttributeValue(u"id", &id);
  return Taken(id);
}

// Each member yields one entry, even when it is no input, so the result is as long as the
// collection and keeps its order. A row or a text among the members then breaks the comparison
// with the expected ids instead of being skipped.
std::vector<std::u16string> InputIds(IElementCollection* collection) {
  std::vector<std::u16string> ids;
  for (const CComPtr<IFrameworkObject>& item : Members(collection)) {
    CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get());
    BSTR id = nullptr;
    if (input) input->GetAttributeValue(u"id", &id);
    ids.push_back(Taken(id));
  }
  return ids;
}

// Reads the texts by index through TextOf and keeps the collection's own order, so a comparison
// with the result checks order as well as content.
std::vector<std::u16string> Texts(IElementCollection* texts) {
  std::vector<std::u16string> out;
  for (uint32_t i = 0; i < Members(texts).size(); ++i) out.push_back(TextOf(texts, i));
  return out;
}

TEST(SamplePageFormTest, TheLoginPageFormHoldsItsInputsTextsAndGroup) {
  CComPtr<CPageDocument> document = MakeDocument(SamplePage("login"));
  ASSERT_TRUE(document);
  CPageElement* formElement = document->ElementById(u"login");
  ASSERT_NE(formElement, nullptr);
  FilledForm filled = FillFormFrom(document, formElement);
  // The checks below go through filled.form, so the test stops here when no form was built.
  ASSERT_TRUE(filled.form);

  RECT rect{};
  filled.form->GetRect(&rect);
  // Left, top, right and bottom: the form is 400 wide (840 - 440) and 224 high (372 - 148).
  EXPECT_EQ(rect, Rect(440, 148, 840, 372));
  BSTR url = nullptr;
  ASSERT_EQ(filled.form->GetActionUrl(&url), S_OK);  // "/signin" is relative: the page's address
  EXPECT_EQ(Taken(url), u"https://accounts.northwind.example/signin");
  BSTR method = nullptr;
  ASSERT_EQ(filled.form->GetAttributeValue(u"method", &method), S_OK);
  EXPECT_EQ(Taken(method), u"post");

  // The shown controls in reading order; the hidden token is none of them.
  CComPtr<IElementCollection> elements;
  ASSERT_EQ(filled.form->GetElements(elements.Put()), S_OK);
  EXPECT_EQ(InputIds(elements), (std::vector<std::u16string>{u"username", u"password", u"remember", u"signin"}));
  // Runs parallel to the ids just checked: username is the text input, password the password
  // input, remember the checkbox and signin the submit button.
  const uint32_t expectedTypes[] = {kTextInput, kPasswordInput, static_cast<uint32_t>(InputType::Checkbox),
                                    static_cast<uint32_t>(InputType::Submit)};
  // The bound of 4 is the length of expectedTypes and keeps the index inside it if the form holds
  // more inputs. The id is printed on a mismatch to tell which control failed.
  for (size_t i = 0; i < filled.inputs.size() && i < 4; ++i)
    EXPECT_EQ(filled.inputs[i]->GetInputType(nullptr), expectedTypes[i]) << Narrow(IdOf(filled.inputs[i]));

  // No field sets and no two controls on one row: one default group of direct members.
  CComPtr<IElementCollection> groups;
  ASSERT_EQ(filled.form->GetGroups(groups.Put()), S_OK);
  ASSERT_EQ(Members(groups).size(), 1u);
  CFieldSetGroupImpl* group = filled.form->DefaultFieldSet();
  EXPECT_TRUE(HoldsInOrder(group, filled.inputs[0].Get(), filled.inputs[1].Get(), filled.inputs[2].Get(),
                           filled.inputs[3].Get()));
  CComPtr<IElementCollection> rows;
  // A group without rows answers with an error, not with an empty collection, so callers must read
  // this code as "no rows".
  EXPECT_EQ(group->GetHorizontalGroups(rows.Put()), E_INVALIDARG);

  // The labels stand for their texts; "Keep me signed in" is kept once, by the label inside its row.
  CComPtr<IElementCollection> texts;
  ASSERT_EQ(filled.form->GetTextElements(texts.Put()), S_OK);
  // This order differs from that of the controls: "Keep me signed in" comes before "Password",
  // although the password input comes before the checkbox.
  EXPECT_EQ(Texts(texts), (std::vector<std::u16string>{u"Email or username", u"Keep me signed in", u"Password"}));
  for (const CComPtr<IFrameworkObject>& item : Members(texts)) {
    CComPtr<ITextElement> text = QueryAs<ITextElement>(item.Get());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->GetElementType(nullptr), static_cast<uint32_t>(ElementType::Label));
  }

  // Looks the group up from the other side: each input, given by its identity pointer, must lead
  // back to the default group that lists it.
  for (size_t i = 0; i < filled.inputs.size(); ++i) {
    CComPtr<IFrameworkObject> owner;
    ASSERT_EQ(filled.form->GetGroup(filled.inputs[i]->GetUnknown(), owner.Put()), S_OK);
    // Pointers are compared, so both must be the same base of the group. The cast through
    // IFieldSetGroup names which IFrameworkObject is meant.
    EXPECT_EQ(owner.Get(), static_cast<IFrameworkObject*>(static_cast<IFieldSetGroup*>(group)));
  }
}

TEST(SamplePageFormTest, TheCheckoutPageFormHasItsFieldSetsAndRows) {
  CComPtr<CPageDocument> document = MakeDocument(SamplePage("card-address"));
  ASSERT_TRUE(document);
  FilledForm filled = FillFormFrom(document, document->ElementById(u"checkout"));
  ASSERT_TRUE(filled.form);
  // A reference to the form's own list, so filled must outlive it. The size is asserted next
  // because the checks index up to groups[2].
  const std::vector<CComPtr<CFieldSetGroupImpl>>& groups = filled.form->Groups();
  ASSERT_EQ(groups.size(), 3u);
  // The second field set first, then the first, then the default group.
  EXPECT_EQ(groups[0]->PageElement(), document->ElementById(u"address"));
  EXPECT_EQ(groups[1]->PageElement(), document->ElementById(u"card"));
  EXPECT_EQ(groups[2].Get(), filled.form->DefaultFieldSet());

  // Turns a field set into a list of rows, each a list of input ids. A set whose
  // GetHorizontalGroups fails gives an empty list, which then fails the comparison. The lambda
  // returns a value, so it can't use the ASSERT macros, which need a void function.
  auto rowIds = [](CFieldSetGroupImpl* set) {
    std::vector<std::vector<std::u16string>> rows;
    CComPtr<IElementCollection> list;
    if (FAILED(set->GetHorizontalGroups(list.Put()))) return rows;
    for (const CComPtr<IFrameworkObject>& row : Members(list))
      rows.push_back(InputIds(QueryAs<IElementCollection>(row.Get())));
    return rows;
  };
  using Rows = std::vector<std::vector<std::u16string>>;
  // One row of three inputs; cc-name and cc-number are in the set too but belong to no row.
  EXPECT_EQ(rowIds(groups[1]), (Rows{{u"cc-month", u"cc-year", u"cc-csc"}}));
  EXPECT_EQ(rowIds(groups[0]), (Rows{{u"city", u"state", u"zip"}}));
  // A row counts as one member whatever it holds: 2 lines + 1 row + 1 phone = 4, though the set
  // has 6 inputs.
  EXPECT_EQ(Members(groups[0]).size(), 4u);  // two address lines, the row, the phone
  EXPECT_TRUE(HoldsInOrder(groups[2], filled.inputs.back().Get()));  // the order button, outside both

  CComPtr<IElementCollection> inputs;
  // Unlike the members, this list is flat: the three inputs inside the row appear one by one after
  // the two direct ones.
  ASSERT_EQ(groups[1]->GetInputElements(inputs.Put()), S_OK);
  EXPECT_EQ(InputIds(inputs), (std::vector<std::u16string>{u"cc-name", u"cc-number", u"cc-month", u"cc-year", u"cc-csc"}));
  CComPtr<IElementCollection> elements;
  ASSERT_EQ(filled.form->GetElements(elements.Put()), S_OK);
  // Counts inputs over all groups: 5 in the card set, 6 in the address set and the order button
  // make 12.
  EXPECT_EQ(Members(elements).size(), 12u);
}

}  // namespace
