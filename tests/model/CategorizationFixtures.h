// Forms of typed inputs for the categorisation tests: a categoriser on the default preferences, a
// rules store that answers only the page's URL data, results of hand-made forms, and builders of
// inputs laid out in rows.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/model/CollectionImpl.h"
#include "engine/model/GroupCategorization.h"
#include "engine/model/ModelGetters.h"
#include "engine/rules/URLDataItem.h"
#include "tests/model/PageModelFixtures.h"
#include "tests/model/RulesStoreStub.h"

constexpr uint32_t U(InputType type) { return static_cast<uint32_t>(type); }

// The rules data as categorisation reads it: the URL data flags of the page, when there are any.
class CUrlDataStore : public CRulesStoreStub {
 public:
  HRESULT LookupUrlBasedData(const char16_t* text, IURLDataItem** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    lookups.emplace_back(text ? text : u"");
    if (!urlFlags) return E_FAIL;
    CComPtr<CURLDataItem> made = CreateFrameworkObject<CURLDataItem>(*urlFlags);
    *item = made.Detach();
    return S_OK;
  }

  std::optional<uint16_t> urlFlags;
  std::vector<std::u16string> lookups;
};

// Results of hand-made forms: the listed forms, the page-wide form until it is committed, and the
// page's name.
class CFakeResults : public CFrameworkObject<IFormResults, IPageWideFormCommit> {
 public:
  HRESULT GetForms(IElementCollection** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return CCollectionImpl::Create(forms, out) == S_OK ? S_OK : E_FAIL;
  }
  HRESULT GetName(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = name.empty() ? nullptr : SysAllocString(name.c_str());
    return name.empty() ? E_FAIL : S_OK;
  }
  HRESULT GetCurrentForm(IForm** out) override {
    if (!out) return E_POINTER;
    *out = current.Get();
    if (!current) return E_FAIL;
    current->AddRef();
    return S_OK;
  }
  HRESULT CommitCurrentForm() override {
    ++commits;
    if (!current) return E_FAIL;
    forms.emplace_back(current.Get());
    current.Reset();
    return S_OK;
  }

  HRESULT GetDocument(IPageDocument**) override { return E_NOTIMPL; }
  HRESULT GetParsePreferences(IParsePreferences**) override { return E_NOTIMPL; }
  HRESULT GetInputElements(IElementCollection**) override { return E_NOTIMPL; }
  HRESULT GetTextElements(IElementCollection**) override { return E_NOTIMPL; }
  uint8_t IsTimedOut(uint8_t* timedOut) override { return Report(uint8_t{0}, timedOut); }
  uint8_t IsRightToLeft(uint8_t* rightToLeft) override { return Report(uint8_t{0}, rightToLeft); }
  HRESULT GetLanguages(IStringCollection**) override { return E_NOTIMPL; }
  uint32_t GetState(uint32_t* state) override { return Report(uint32_t{0}, state); }
  void SetState(uint32_t) override {}

  std::vector<CComPtr<IForm>> forms;
  CComPtr<IForm> current;
  std::u16string name = u"https://shop.example/account";
  int commits = 0;
};

// One input of a test form: its kind, data type and rectangle.
struct Field {
  InputType kind;
  uint32_t dataType;
  RECT rect;
};

// A field on row `row` of a column of 40-pixel rows, 200 pixels wide.
inline Field RowField(InputType kind, uint32_t dataType, int row, LONG left = 100, LONG width = 200) {
  return Field{kind, dataType, Rect(left, 40 * row, left + width, 40 * row + 24)};
}

class CategorizationTest : public testing::Test {
 protected:
  void SetUp() override {
    start_ = g_liveObjectCount.load();
    preferences = DefaultPreferences();
    store = CreateFrameworkObject<CUrlDataStore>();
    results = CreateFrameworkObject<CFakeResults>();
    PageDescription page;
    page.url = u"https://shop.example/account";
    page.root = Node(u"HTML", {}, Rect(0, 0, 1280, 4000), {}, {Node(u"BODY", {}, Rect(0, 0, 1280, 4000))});
    document = MakeDocument(page);
  }
  void TearDown() override {
    categorizer.reset();
    results.Reset();
    store.Reset();
    preferences.Reset();
    document.Reset();
    EXPECT_EQ(g_liveObjectCount.load(), start_);
  }

  // A categoriser initialised on the fixture's results, preferences and store.
  CGroupCategorization& Categorizer() {
    if (!categorizer) {
      categorizer.emplace();
      EXPECT_EQ(categorizer->Init(results, preferences, store), S_OK);
    }
    return *categorizer;
  }

  // A form of the document holding `fields`, listed in the results unless told otherwise.
  CComPtr<CFormImpl> MakeForm(const std::vector<Field>& fields, bool listed = true) {
    CComPtr<CFormImpl> form;
    EXPECT_EQ(CreateForm(7, document, preferences, form), S_OK);
    if (!form) return form;
    form->SetRect(Rect(50, 0, 900, 3000));
    for (const Field& field : fields) EXPECT_EQ(form->AddElement(MakeField(field)), S_OK);
    form->IndexFieldTypes();
    if (listed) results->forms.emplace_back(form.Get());
    return form;
  }

  static CComPtr<CInputElementImpl> MakeField(const Field& field) {
    CComPtr<CInputElementImpl> input = MakeInput(field.rect, 0, U(field.kind));
    if (input) input->SetFieldType(field.dataType);
    return input;
  }

  // A collection of fresh inputs, in the order given.
  static CComPtr<IElementCollection> Collection(const std::vector<Field>& fields) {
    std::vector<CComPtr<IInputElement>> inputs;
    for (const Field& field : fields) inputs.emplace_back(MakeField(field).Get());
    return CollectionOf(inputs);
  }

  static CComPtr<IElementCollection> CollectionOf(const std::vector<CComPtr<IInputElement>>& inputs) {
    CComPtr<IElementCollection> collection;
    EXPECT_EQ(CCollectionImpl::Create(inputs, collection.Put()), S_OK);
    return collection;
  }

  static CComPtr<IElementCollection> ElementsOf(IForm* form) {
    CComPtr<IElementCollection> elements;
    EXPECT_EQ(form->GetElements(elements.Put()), S_OK);
    return elements;
  }

  static CComPtr<IInputElement> InputOf(IElementCollection* elements, uint32_t index) {
    CComPtr<IFrameworkObject> item;
    EXPECT_EQ(elements->Item(index, item.Put()), S_OK);
    return QueryAs<IInputElement>(item.Get());
  }

  static std::vector<uint32_t> Roles(IElementCollection* elements) {
    std::vector<uint32_t> roles;
    for (const CComPtr<IFrameworkObject>& item : Members(elements))
      if (CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get())) roles.push_back(input->GetRole(nullptr));
    return roles;
  }

  static std::vector<uint32_t> DataTypes(IElementCollection* elements) {
    std::vector<uint32_t> types;
    for (const CComPtr<IFrameworkObject>& item : Members(elements))
      if (CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get())) types.push_back(input->GetFieldType(nullptr));
    return types;
  }

  std::optional<CGroupCategorization> categorizer;
  CComPtr<CParsePreferencesImpl> preferences;
  CComPtr<CUrlDataStore> store;
  CComPtr<CFakeResults> results;
  CComPtr<CPageDocument> document;

 private:
  int32_t start_ = 0;
};
