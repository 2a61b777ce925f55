// The form-filling helper's test stand: a page with a FORM, its model form as detection makes it,
// the real replay engine over a store that serves the fill scripts and language rows, and a rule
// the form's preferences can be given.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/filling/FormFillingHelper.h"
#include "engine/model/HorizontalInputGroup.h"
#include "engine/model/RulesEngineImpl.h"
#include "engine/rules/RuleData.h"
#include "engine/rules/RulesEngineFactory.h"
#include "framework/WipingString.h"
#include "platform/corelib/ObjectList.h"
#include "platform/win32/Clock.h"
#include "tests/filling/FillingTestSupport.h"

// The fill scripts, and per (language, kind) the special and extra rows of the language sheets.
class CLanguageRowsStore : public CFakeRulesStore {
 public:
  using Rows = std::map<std::pair<std::u16string, uint32_t>, std::vector<std::u16string>>;
  // Special, extra and plain rows sit in three maps, so a row entered in one is not found through
  // the getters of the other two.
  HRESULT GetLanguageSpecialRow(const char16_t* language, uint32_t kind, IStringCollection** list) override {
    return Serve(special, language, kind, list);
  }
  HRESULT GetLanguageExtraRow(const char16_t* language, uint32_t kind, IStringCollection** list) override {
    return Serve(extra, language, kind, list);
  }
  HRESULT GetLanguageRow(const char16_t* language, uint32_t kind, IStringCollection** list) override {
    return Serve(rows, language, kind, list);
  }
  // Global list 1 only: the region texts with their countries.
  HRESULT GetGlobalRow(uint32_t key, IObjectList** list) override {
    *list = nullptr;
    // Another key and an empty region list both give E_FAIL, with *list already set to null.
    if (key != 1 || regions.empty()) return E_FAIL;
    CComPtr<IObjectList> made = CreateObjectList();
    for (const std::u16string& region : regions) made->AppendString(region.c_str());
    *list = made.Detach();
    return S_OK;
  }
  Rows special, extra, rows;
  std::vector<std::u16string> regions;

 private:
  static HRESULT Serve(const Rows& rows, const char16_t* language, uint32_t kind, IStringCollection** list) {
    *list = nullptr;
    // A null language is looked up as the empty name. The match is exact in spelling, case and
    // kind.
    auto found = rows.find({language ? language : u"", kind});
    if (found == rows.end()) return E_FAIL;
    CComPtr<CStringCollection> made;
    HRESULT hr = CreateStringCollection(found->second, made);
    // Detach hands the new reference to the caller; if the collection could not be made, *list
    // keeps the null set above.
    if (SUCCEEDED(hr)) *list = made.Detach();
    return hr;
  }
};

// Forwards to the real engine; its own Click may be made to fail, and it counts the writes.
class CClickFailingReplay : public CFrameworkObject<IReplayEngine> {
 public:
  explicit CClickFailingReplay(IReplayEngine* inner) : inner_(inner) {}
  HRESULT SetText(IPageElement* e, const char16_t* t, BYTE p) override { return inner_->SetText(e, t, p); }
  HRESULT Click(IPageElement* e) override {
    ++clicks;
    // A click is counted even when it is refused. Any clickResult other than S_OK, S_FALSE
    // included, is returned without reaching the real engine.
    return clickResult == S_OK ? inner_->Click(e) : clickResult;
  }
  HRESULT SelectOption(IPageElement* e, VARIANT w) override { return inner_->SelectOption(e, w); }
  HRESULT SetChecked(IPageElement* e, BYTE on) override { return inner_->SetChecked(e, on); }
  HRESULT ExecuteAction(IPageDocument* d, const char16_t* s, ULONG i) override { return inner_->ExecuteAction(d, s, i); }
  HRESULT FireElementEvent(IPageElement* e, const char16_t* n, const char16_t* d) override {
    return inner_->FireElementEvent(e, n, d);
  }
  HRESULT FindStepElement(IPageDocument* d, const char16_t* s, ULONG i, IPageElement** e) override {
    return inner_->FindStepElement(d, s, i, e);
  }
  void SetOption(BYTE on) override {
    // Noted before it is forwarded, so options holds the values in the order in which they were
    // set.
    options.push_back(on);
    inner_->SetOption(on);
  }
  HRESULT clickResult = S_OK;
  int clicks = 0;
  std::vector<BYTE> options;

 private:
  CComPtr<IReplayEngine> inner_;
};

// Keeps the order of the items; an empty vector gives an empty list, not null.
inline CComPtr<IObjectList> RuleItems(const std::vector<std::u16string>& items) {
  CComPtr<IObjectList> list = CreateObjectList();
  for (const auto& item : items) list->AppendString(item.c_str());
  return list;
}

inline PageNode Options(PageNode select, const std::vector<std::u16string>& texts) {
  // An option gets a text but no value attribute, and goes after the children the select already
  // has.
  for (const std::u16string& text : texts) select.children.push_back(Node(u"option", {}, {}, text));
  return select;
}

// Tests call Load first and then adjust what it made: input types, preferences, rule, languages
// and page functions belong to the current page, form or helper and are lost with the next Load.
// The store and the replay engine stay the same for the whole test.
class FillHelperTest : public testing::Test {
 protected:
  FillHelperTest() {
    store = CreateFrameworkObject<CLanguageRowsStore>();
    CComPtr<IReplayEngine> created;
    // The replay engine is built over the store, so the store has to be created first.
    EXPECT_EQ(CReplayEngineImpl::CreateInstance(store, created.Put()), S_OK);
    replay = created;
    RegisterRulesEngineCreator();
  }
  ~FillHelperTest() override {
    // The page is null if the test never called Load. Its scripts are unloaded here, while the
    // helper and the replay engine still exist, because members are destroyed after this body.
    if (page) page->document->Scripts().Unload();
    // Undoes the registration made in the constructor, which is global and would otherwise reach
    // later tests.
    SetRulesEngineCreator(nullptr);
  }

  // The page of the FORM `controls`, its model form and a helper set up for it.
  void Load(std::vector<PageNode> controls) {
    PageNode form = Node(u"form", {{u"id", u"login"}, {u"name", u"signin"}}, Rect(0, 0, 800, 600), {}, std::move(controls));
    page = std::make_unique<PageFixture>(
        PageDescription{.url = u"https://site.example/login",
                        .root = Node(u"html", {}, Rect(0, 0, 800, 600), {}, {Node(u"body", {}, Rect(0, 0, 800, 600), {}, {form})})});
    filled = FillFormFrom(page->document, page->ById(u"login"));
    // A new helper for each load, so nothing that an earlier fill left in the old one carries
    // over.
    helper = std::make_unique<FormFillingHelper>();
    ASSERT_EQ(helper->SetContext(replay, store), S_OK);
    helper->SetForm(filled.form);
  }
  CInputElementImpl* Input(std::u16string_view id) {
    for (const auto& input : filled.inputs) {
      CComPtr<IPageElement> element;
      if (SUCCEEDED(input->GetPageElement(element.Put())) && element.Get() == page->ById(id)) return input.Get();
    }
    ADD_FAILURE() << "no input " << Narrow(id);
    return nullptr;
  }
  CParsePreferencesImpl* Preferences() {
    CComPtr<IParsePreferences> preferences;
    filled.form->GetPreferences(preferences.Put());
    // The local reference ends here, so the caller gets a borrowed pointer that is good only as
    // long as the form keeps its preferences.
    return static_cast<CParsePreferencesImpl*>(preferences.Get());
  }
  // Gives the form's preferences a rule with these parts and a script, so that it runs in the page.
  void GiveRule(const std::map<uint32_t, std::vector<std::u16string>>& parts) {
    // The map's keys are the part numbers. Load must have run, since the rule is attached to the
    // current form's preferences.
    rule = CreateFrameworkObject<CRuleData>();
    ASSERT_EQ(rule->AppendScriptText(u"/* rule */"), S_OK);
    for (const auto& [part, items] : parts) ASSERT_EQ(rule->SetPart(part, RuleItems(items)), S_OK);
    ASSERT_EQ(Preferences()->AttachRule(rule), S_OK);
  }
  void UseLanguages(const std::vector<std::u16string>& names) {
    CComPtr<CStringCollection> languages;
    ASSERT_EQ(CreateStringCollection(names, languages), S_OK);
    // Goes to the helper and not to the form, so it has to be repeated after another Load.
    helper->SetFormLanguages(languages);
  }
  // A page function that answers `hr` and keeps what it was given.
  void PageFunction(const char16_t* name, HRESULT hr, const char16_t* scriptId = u"zuzJSFill") {
    page->document->Scripts().RegisterFunction(
        name,
        [hr](const std::vector<CComVariant>&, VARIANT& result) {
          // The answer is a false boolean whatever hr is, so a test can tell a call that succeeded
          // and said no from one that failed. CallsOf reads the recorded calls.
          result.vt = VT_BOOL;
          result.boolVal = VARIANT_FALSE;
          return hr;
        },
        scriptId);
  }
  std::vector<PageScriptCall> CallsOf(std::u16string_view name) const {
    std::vector<PageScriptCall> out;
    // Copies the matching calls in the order in which they were made.
    for (const PageScriptCall& call : page->document->Scripts().Calls())
      if (call.name == name) out.push_back(call);
    return out;
  }
  std::vector<const PageAction*> ActionsOf(PageActionKind kind) const {
    std::vector<const PageAction*> out;
    for (const PageAction& action : page->document->Actions())
      if (action.kind == kind) out.push_back(&action);
    return out;
  }
  static CFieldValue Text(const char16_t* text) {
    CFieldValue value;
    EXPECT_EQ(value.SetString(text), S_OK);
    return value;
  }
  static std::u16string FilledText(IInputElement* input) {
    CFieldValue value;
    CWipingString text;
    if (FAILED(input->GetFilledValue(&value))) return u"<none>";
    if (value.Tag() == FW_TYPE_NONE) return u"";  // never written
    if (FAILED(value.GetString(text))) return u"<none>";
    // Copied out because the view refers to the local text, which ends with this function.
    return std::u16string(text.ToView());
  }
  // Reads what the page element holds now, while FilledText reads the value the model input
  // reports as filled.
  static std::u16string LiveValue(CPageElement* element) { return element->CurrentValue(); }

  CManualClockScope clock;
  CReplayCreatorScope creator;  // the rules engine's own replay engine
  // Members go in reverse order: rule, helper and form before the page, and the page before the
  // replay engine and the store.
  CComPtr<CLanguageRowsStore> store;
  CComPtr<IReplayEngine> replay;
  std::unique_ptr<PageFixture> page;
  FilledForm filled;
  std::unique_ptr<FormFillingHelper> helper;
  CComPtr<CRuleData> rule;
};

// The default boxes of TextInput and PasswordInput have their tops at 10 and 50, so a login pair
// does not overlap; two text inputs in one form need rectangles of their own. The id also serves
// as the name.
inline PageNode TextInput(const char16_t* id, RECT rect = Rect(10, 10, 200, 30)) {
  return Node(u"input", {{u"id", id}, {u"name", id}, {u"type", u"text"}}, rect);
}
inline PageNode PasswordInput(const char16_t* id, RECT rect = Rect(10, 50, 200, 70)) {
  return Node(u"input", {{u"id", id}, {u"name", id}, {u"type", u"password"}}, rect);
}
