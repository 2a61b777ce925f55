// Builders for the page-model structure tests: inputs with a rectangle and role, page nodes, the
// members of a collection, a recording submission sink, the browser type of one test, and a form
// made from the FORM element of a page the way detection walks it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/CollectionImpl.h"
#include "engine/model/ElementVocabulary.h"
#include "engine/model/FormImpl.h"
#include "engine/model/FormSubmissionSink.h"
#include "platform/host/HostScheduler.h"
#include "engine/model/InputElementImpl.h"
#include "tests/model/ModelTestSupport.h"
#include "platform/page/PageDocument.h"
#include "engine/model/PageDocumentEvent.h"
#include "framework/PluginHostRef.h"
#include "platform/win32/Rect.h"
#include "tests/fixtures/SourceDir.h"

constexpr uint32_t kTextInput = static_cast<uint32_t>(InputType::Text);
constexpr uint32_t kPasswordInput = static_cast<uint32_t>(InputType::Password);

inline CComPtr<CInputElementImpl> MakeInput(const RECT& rect, uint32_t role = 0, uint32_t inputType = kTextInput) {
  CComPtr<CInputElementImpl> input;
  EXPECT_EQ(CreateInputElement(inputType, static_cast<uint32_t>(ElementType::Input), input), S_OK);
  if (input) {
    input->SetRect(rect);
    input->SetRole(role);
  }
  return input;
}

inline PageNode Node(std::u16string tag, PageTextPairs attributes = {}, RECT rect = {}, std::u16string text = {},
                     std::vector<PageNode> children = {}) {
  PageNode node;
  node.tag = std::move(tag);
  node.attributes = std::move(attributes);
  node.rect = PageRect{rect.left, rect.top, rect.right, rect.bottom};
  node.text = std::move(text);
  node.children = std::move(children);
  return node;
}

// The members of a collection, in order.
inline std::vector<CComPtr<IFrameworkObject>> Members(IElementCollection* collection) {
  std::vector<CComPtr<IFrameworkObject>> out;
  uint32_t count = 0;
  if (!collection || FAILED(collection->Count(&count))) return out;
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    EXPECT_EQ(collection->Item(i, item.Put()), S_OK);
    out.push_back(item);
  }
  return out;
}

// Whether the collection holds exactly these objects, in this order (compared by identity).
template <class... T>
::testing::AssertionResult HoldsInOrder(IElementCollection* collection, T*... expected) {
  const std::vector<CComPtr<IFrameworkObject>> members = Members(collection);
  const std::vector<IFrameworkObject*> wanted{static_cast<IFrameworkObject*>(expected)...};
  if (members.size() != wanted.size())
    return ::testing::AssertionFailure() << members.size() << " members, " << wanted.size() << " expected";
  for (size_t i = 0; i < wanted.size(); ++i)
    if (!IsSameObject(members[i].Get(), wanted[i])) return ::testing::AssertionFailure() << "member " << i << " differs";
  return ::testing::AssertionSuccess();
}

inline std::u16string TextOf(IElementCollection* texts, uint32_t index) {
  CComPtr<IFrameworkObject> item;
  if (FAILED(texts->Item(index, item.Put()))) return {};
  CComPtr<ITextElement> text = QueryAs<ITextElement>(item.Get());
  BSTR value = nullptr;
  if (!text || FAILED(text->GetText(&value))) return {};
  return Taken(value);
}

class CRecordingSubmissionSink : public CFrameworkObject<IFormSubmissionSink> {
 public:
  HRESULT OnFormSubmission(IPageDocumentEvent* record) override {
    records.emplace_back(record);
    return S_OK;
  }
  std::vector<CComPtr<IPageDocumentEvent>> records;
};

// Sets the process's browser type for one test.
class CBrowserTypeScope {
 public:
  explicit CBrowserTypeScope(UINT type) : saved_(g_browserType) { g_browserType = type; }
  ~CBrowserTypeScope() { g_browserType = saved_; }
  CBrowserTypeScope(const CBrowserTypeScope&) = delete;
  CBrowserTypeScope& operator=(const CBrowserTypeScope&) = delete;

 private:
  UINT saved_;
};

// A committed sample page of data/pages.
inline PageDescription SamplePage(const std::string& name) {
  PageDescription page;
  std::string error;
  EXPECT_EQ(LoadPageDescriptionFile(SourceDataPath("pages/" + name + ".json"), page, &error), S_OK) << error;
  return page;
}

inline CComPtr<CPageDocument> MakeDocument(const PageDescription& page) {
  static std::shared_ptr<CHostScheduler> scheduler = std::make_shared<CHostScheduler>();
  CComPtr<CPageDocument> document = CPageDocument::Create(scheduler, page);
  EXPECT_TRUE(document);
  return document;
}

inline RECT RectOf(IPageElement* element) {
  RECT rect{};
  element->GetRect(&rect.left, &rect.top, &rect.right, &rect.bottom);
  return rect;
}

// The input type of a control element, as the page-object path reads it; None for elements that
// are no control or not shown.
inline uint32_t ControlInputType(CPageElement* element) {
  BSTR tagText = nullptr, typeText = nullptr;
  element->GetTag(&tagText);
  element->GetAttribute(u"type", &typeText);
  const std::u16string tag = Taken(tagText), type = ToLowerWide(Taken(typeText));
  if (IsRectEmpty(RectOf(element))) return 0;
  if (tag == u"select") return static_cast<uint32_t>(InputType::Select);
  if (tag == u"textarea") return static_cast<uint32_t>(InputType::TextArea);
  if (tag == u"button") return static_cast<uint32_t>(type == u"submit" || type.empty() ? InputType::Submit : InputType::Button);
  if (tag != u"input") return 0;
  if (type == u"password") return kPasswordInput;
  if (type == u"checkbox") return static_cast<uint32_t>(InputType::Checkbox);
  if (type == u"radio") return static_cast<uint32_t>(InputType::Radio);
  if (type == u"submit") return static_cast<uint32_t>(InputType::Submit);
  if (type == u"hidden") return 0;
  return kTextInput;
}

// The model input of a shown control as the page-object path makes it (rectangle, attributes,
// page element); null for an element that is no control.
inline CComPtr<CInputElementImpl> MakeControl(CPageElement* element) {
  const uint32_t inputType = ControlInputType(element);
  if (!inputType) return {};
  BSTR tagText = nullptr;
  element->GetTag(&tagText);
  CComPtr<CInputElementImpl> input;
  EXPECT_EQ(CreateInputElement(inputType, static_cast<uint32_t>(ElementTypeForTag(Taken(tagText))), input), S_OK);
  input->SetRect(RectOf(element));
  CComPtr<INameValueCollection> attributes;
  element->GetAttributes(attributes.Put());
  input->SetAttributes(attributes);
  input->AttachPageElement(element);
  return input;
}

// A form of `formElement` filled as detection fills it: every shown control becomes an input,
// every other element with a rendered text a text element. The inputs and texts made are kept.
struct FilledForm {
  CComPtr<CFormImpl> form;
  std::vector<CComPtr<CInputElementImpl>> inputs;
  std::vector<CComPtr<CTextElementImpl>> texts;
};

inline FilledForm FillFormFrom(CPageDocument* document, CPageElement* formElement, uint8_t noFieldSets = 0) {
  FilledForm filled;
  EXPECT_EQ(CreateFormFromElements(7, formElement, DefaultPreferences(), noFieldSets, filled.form), S_OK);
  if (!filled.form) return filled;
  filled.form->SetPageDocument(document);
  CComPtr<IPageElementList> all;
  EXPECT_EQ(formElement->GetElementsByTagName(u"*", all.Put()), S_OK);
  ULONG count = 0;
  all->Count(&count);
  for (ULONG i = 0; i < count; ++i) {
    CComPtr<IPageElement> item;
    all->Item(i, item.Put());
    auto* element = static_cast<CPageElement*>(item.Get());
    if (CComPtr<CInputElementImpl> input = MakeControl(element)) {
      EXPECT_EQ(filled.form->AddElement(input), S_OK);
      filled.inputs.push_back(input);
      continue;
    }
    BSTR tagText = nullptr, shown = nullptr;
    element->GetTag(&tagText);
    element->GetInnerText(&shown);
    const std::u16string tag = Taken(tagText), text = Taken(shown);
    if (text.empty() || tag == u"fieldset" || tag == u"button" || tag == u"select" || tag == u"option") continue;
    CComPtr<CTextElementImpl> label =
        MakeText(static_cast<uint32_t>(ElementTypeForTag(tag)), RectOf(element), text.c_str());
    filled.form->AddTextElement(text.c_str(), label);
    filled.texts.push_back(label);
  }
  return filled;
}
