// A page for field mapping: detection results over an empty page whose page form takes the
// inputs and texts a test places, default preferences with the site language "unitedstates",
// and a fake rules store whose words and patterns the test names.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/detection/FieldMapping.h"
#include "engine/detection/FormResultsImpl.h"
#include "engine/model/FieldGroupType.h"
#include "engine/model/NameValueCollectionImpl.h"
#include "platform/host/BrowserHostInfo.h"
#include "tests/model/FakeRulesDataStore.h"
#include "tests/model/PageModelFixtures.h"

constexpr uint32_t U(InputType type) { return static_cast<uint32_t>(type); }
constexpr uint32_t U(ElementType type) { return static_cast<uint32_t>(type); }

class FieldMappingTest : public testing::Test {
 protected:
  static constexpr const char16_t* kLanguage = u"unitedstates";

  void SetUp() override {
    start_ = g_liveObjectCount.load();
    store = CreateFrameworkObject<CFakeRulesDataStore>();
    preferences = DefaultPreferences();
  }
  void TearDown() override {
    results.Reset();
    document.Reset();
    preferences.Reset();
    store.Reset();
  }

  // The results of a page with these body elements; a test places its inputs and texts itself.
  void MakeResults(std::vector<PageNode> bodyChildren = {}, PageTextPairs bodyAttributes = {}) {
    PageDescription page;
    page.url = u"https://shop.example/account";
    const RECT all = Rect(0, 0, 1280, 4000);
    page.root =
        Node(u"HTML", {}, all, {}, {Node(u"BODY", std::move(bodyAttributes), all, {}, std::move(bodyChildren))});
    document = MakeDocument(page);
    const uint32_t browser = g_browserType ? g_browserType : BROWSER_TYPE_FIREFOX;
    ASSERT_EQ(CreateFormResults(7, document.Get(), preferences.Get(), browser, results), S_OK);
  }
  HRESULT Initialize(bool siteLanguage = true) {
    if (!results) MakeResults();
    if (siteLanguage) preferences->SetStringList(kLanguage);
    return mapping.Initialize(results.Get(), store.Get());
  }
  IForm* PageForm() { return results->Forms().front().Get(); }

  // For tests that compare settings: fresh default preferences with these flags for the next page.
  void NewPreferences(uint32_t setFlags = 0, uint32_t clearFlags = 0) {
    preferences = DefaultPreferences();
    preferences->SetFlags((CParsePreferencesImpl::kDefaultFlags | setFlags) & ~clearFlags);
    results.Reset();
  }
  // A mapping of its own over the results, initialised (with the site language unless one is set).
  std::unique_ptr<CFieldMapping> NewMapping() {
    if (!results) MakeResults();
    CComPtr<IStringCollection> site;
    if (FAILED(preferences->GetStringList(site.Put()))) preferences->SetStringList(kLanguage);
    auto fresh = std::make_unique<CFieldMapping>();
    EXPECT_EQ(fresh->Initialize(results.Get(), store.Get()), S_OK);
    return fresh;
  }

  CComPtr<CInputElementImpl> AddInput(uint32_t inputType, const RECT& rect, PageTextPairs attributes = {}) {
    if (!results) MakeResults();
    CComPtr<CInputElementImpl> input;
    EXPECT_EQ(CreateInputElement(inputType, U(ElementType::Input), input), S_OK);
    input->SetRect(rect);
    std::vector<NameValuePair> pairs;
    for (const auto& [name, value] : attributes) pairs.emplace_back(name, value);
    CComPtr<INameValueCollection> collection;
    EXPECT_EQ(CreateNameValueCollection(std::move(pairs), collection.Put()), S_OK);
    input->SetAttributes(collection.Get());
    EXPECT_EQ(results->AddInputElement(rect, input.Get()), S_OK);
    return input;
  }
  CComPtr<CTextElementImpl> AddText(const RECT& rect, const char16_t* text, ElementType kind = ElementType::Label,
                                    const char16_t* forText = nullptr) {
    if (!results) MakeResults();
    CComPtr<CTextElementImpl> label = MakeText(U(kind), rect, text);
    if (forText) label->SetForText(forText);
    EXPECT_EQ(results->AddTextElement(rect, text, label.Get()), S_OK);
    return label;
  }

  void Word(std::u16string text, uint32_t fieldType, std::u16string language = kLanguage) {
    store->words[language][ToLowerWide(text)] = fieldType;
  }
  void Pattern(std::u16string text, uint32_t fieldType) { store->patterns[kLanguage][ToLowerWide(text)] = fieldType; }
  void ClearFlags(uint32_t flags) { preferences->SetFlags(CParsePreferencesImpl::kDefaultFlags & ~flags); }
  void SetFlags(uint32_t flags) { preferences->SetFlags(CParsePreferencesImpl::kDefaultFlags | flags); }

  static std::u16string NameOf(IInputElement* input) {
    BSTR name = nullptr;
    input->GetName(&name);
    return Taken(name);
  }
  static std::u16string LanguageOf(IInputElement* input) {
    BSTR value = nullptr;
    input->GetValue(&value);
    return Taken(value);
  }

  CBrowserTypeScope browser_{BROWSER_TYPE_FIREFOX};
  int32_t start_ = 0;
  CComPtr<CFakeRulesDataStore> store;
  CComPtr<CParsePreferencesImpl> preferences;
  CComPtr<CPageDocument> document;
  CComPtr<CFormResultsImpl> results;
  CFieldMapping mapping;
};
