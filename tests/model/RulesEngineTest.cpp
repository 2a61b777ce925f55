// The site rules engine on a page of our own: its script and "zuzEntry", its parts, the result
// records on a page model, and the fill and submit commands as the page functions receive them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/model/CollectionImpl.h"
#include "engine/model/FillPatterns.h"
#include "engine/model/FieldSetGroup.h"
#include "engine/model/FormResults.h"
#include "engine/model/HorizontalInputGroup.h"
#include "engine/model/ModelGetters.h"
#include "engine/model/ReplayEngine.h"
#include "engine/model/ReplayEngineFactory.h"
#include "engine/model/RulesEngineImpl.h"
#include "engine/rules/RulesDataStore.h"
#include "engine/rules/RulesFile.h"
#include "engine/rules/StringCollection.h"
#include "tests/model/PageModelFixtures.h"
#include "tests/rules/RulesFileFixture.h"

namespace {

// Global because the creator below is installed as a plain function and can carry no state of a
// test. It outlives each test, so SetUp empties it.
std::vector<std::string> g_replayLog;

// Log entries name elements by id, which works because the login page gives each of its controls
// an id of its own.
std::string IdOf(IPageElement* element) {
  CComBSTR id;
  element->GetAttribute(u"id", &id);
  return Narrow(id.View());
}

// Records what the rules engine asks of its replay engine.
class CRecordingReplay : public CFrameworkObject<IReplayEngine> {
 public:
  // Only clicks and element events succeed here. A command that reached the replay engine for
  // text, an option or a check mark would get a failure back instead of passing unnoticed.
  HRESULT SetText(IPageElement*, const char16_t*, BYTE) override { return E_NOTIMPL; }
  HRESULT Click(IPageElement* element) override {
    g_replayLog.push_back("click " + IdOf(element));
    return S_OK;
  }
  HRESULT SelectOption(IPageElement*, VARIANT) override { return E_NOTIMPL; }
  HRESULT SetChecked(IPageElement*, BYTE) override { return E_NOTIMPL; }
  HRESULT ExecuteAction(IPageDocument*, const char16_t*, ULONG) override { return E_NOTIMPL; }
  // The brackets appear only for a detail that is not null, so a missing detail and an empty one
  // read differently: "event u1 OnChange" against "event u1 OnChange []".
  HRESULT FireElementEvent(IPageElement* element, const char16_t* name, const char16_t* detail) override {
    g_replayLog.push_back("event " + IdOf(element) + " " + Narrow(name) + (detail ? " [" + Narrow(detail) + "]" : ""));
    return S_OK;
  }
  HRESULT FindStepElement(IPageDocument*, const char16_t*, ULONG, IPageElement**) override { return E_NOTIMPL; }
  void SetOption(BYTE) override {}
};

// Detach hands the reference of the new object to the caller, who has to release it. A refused
// call leaves the output pointer as it was.
HRESULT CreateRecordingReplay(IRulesDataStore* store, IReplayEngine** engine) {
  if (store) return E_UNEXPECTED;  // the rules engine's own is store-less
  *engine = CreateFrameworkObject<CRecordingReplay>().Detach();
  return S_OK;
}

// The engine never queries a listener: it has no id, and only the references are counted.
class CRecordingListener : public IRulesEngineListener {
 public:
  // The log is kept by reference and shared by the listeners of a test, so it shows the order in
  // which they were told; it must outlive them.
  CRecordingListener(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
  virtual ~CRecordingListener() = default;
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  // The count is copied first because refs_ is gone once the object has deleted itself.
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // The text only says whether a context came along, as in "first:2+context"; lastContext keeps
  // the pointer itself for an exact comparison.
  HRESULT OnScriptStatus(uint32_t status, void* context) override {
    log_.push_back(name_ + ":" + std::to_string(status) + (context ? "+context" : ""));
    lastContext = context;
    return S_OK;
  }
  void* lastContext = nullptr;

 private:
  std::vector<std::string>& log_;
  std::string name_;
  // Starts at zero: the first holder's AddRef makes it one, and the Release that brings it back to
  // zero deletes the object. It therefore has to be created with new and given to a holder.
  ULONG refs_ = 0;
};

// The page model a detection hands over, reduced to what the records read.
class CModelResults : public CFrameworkObject<IFormResults> {
 public:
  // A collection is made from forms_ on each call, but it is made of the same form objects, so a
  // category set through it can be read back from forms_.
  HRESULT GetForms(IElementCollection** forms) override { return CCollectionImpl::Create(forms_, forms); }
  HRESULT GetDocument(IPageDocument** document) override { return HandOut(document_, document); }
  HRESULT GetParsePreferences(IParsePreferences**) override { return E_NOTIMPL; }
  HRESULT GetInputElements(IElementCollection**) override { return E_NOTIMPL; }
  HRESULT GetTextElements(IElementCollection**) override { return E_NOTIMPL; }
  uint8_t IsTimedOut(uint8_t*) override { return 0; }
  HRESULT GetName(BSTR*) override { return E_NOTIMPL; }
  uint8_t IsRightToLeft(uint8_t*) override { return 0; }
  HRESULT GetLanguages(IStringCollection**) override { return E_NOTIMPL; }
  HRESULT GetCurrentForm(IForm**) override { return E_NOTIMPL; }
  uint32_t GetState(uint32_t*) override { return 0; }
  void SetState(uint32_t) override {}

  std::vector<CComPtr<IForm>> forms_;
  CComPtr<IPageDocument> document_;
};

// Where the records' ".add" lands while a detection is lent.
class CRecordingModelAccess : public IRulesModelAccess {
 public:
  // Detach passes the queried reference on to the caller. An element that is no input leaves the
  // output null, which is what turns the result into E_FAIL.
  HRESULT PlaceElementInForm(IFrameworkObject* element, IInputElement** model) override {
    *model = QueryAs<IInputElement>(element).Detach();
    ++placed;
    return *model ? S_OK : E_FAIL;
  }
  // added and rects grow together, so the same index in both belongs to one input.
  HRESULT AddInputElement(IFormResults*, const RECT& rect, IInputElement* element) override {
    added.emplace_back(element);
    rects.push_back(rect);
    return S_OK;
  }
  int placed = 0;
  std::vector<CComPtr<IInputElement>> added;
  std::vector<RECT> rects;
};

// The data sheet holds script text, found by the hash of its entry name. In the unitedstates sheet
// the tests get data type 49 from row 252, 50 from row 258, and 70 and 156 from row 261. A
// semicolon separates spellings of one option. Only two months are listed, so that a third can be
// asked for in vain.
std::string RulesSource() {
  return R"({"version": "1.0.0.0", "sheets": [
    {"name": "data", "entries": [{"name": "head.js", "text": "function zuzMain() {}"}]},
    {"name": "unitedstates", "rows": [
      {"row": 252, "strings": ["mm/yyyy", "mm-yy"]},
      {"row": 258, "strings": ["jan;january", "feb;february"]},
      {"row": 261, "strings": ["male;m", "female;f"]}]}]})";
}

// No items give an empty list and not a null one, which the test of an empty rule part depends on.
CComPtr<IObjectList> Strings(const std::vector<std::u16string>& items) {
  CComPtr<IObjectList> list = CreateObjectList();
  for (const auto& item : items) list->AppendString(item.c_str());
  return list;
}

// The layout is part of the tests. u1 and u2 share the name user, so only an index tells them
// apart, and p has the same top and bottom as u2, 50 and 70, which puts both on one row.
PageDescription LoginPage() {
  PageNode select = Node(u"SELECT", {{u"id", u"month"}, {u"name", u"month"}}, Rect(10, 130, 200, 150));
  PageNode form = Node(u"FORM", {{u"id", u"login"}, {u"name", u"signin"}}, Rect(0, 0, 500, 300), {},
                       {Node(u"INPUT", {{u"id", u"u1"}, {u"name", u"user"}, {u"type", u"text"}}, Rect(10, 10, 200, 30)),
                        Node(u"INPUT", {{u"id", u"u2"}, {u"name", u"user"}, {u"type", u"text"}}, Rect(10, 50, 200, 70)),
                        Node(u"INPUT", {{u"id", u"p"}, {u"name", u"pass"}, {u"type", u"password"}},
                             Rect(210, 50, 400, 70)),  // on the row of u2
                        select});
  return PageDescription{.url = u"https://shop.example/login",
                         .root = Node(u"HTML", {}, Rect(0, 0, 800, 600), {},
                                      {Node(u"BODY", {}, Rect(0, 0, 800, 600), {}, {form})})};
}

class RulesEngineTest : public testing::Test {
 protected:
  // The order matters: the creator has to be in place before an engine asks for its replay engine,
  // and the rules source before the store loads it.
  void SetUp() override {
    g_replayLog.clear();
    SetReplayEngineCreator(&CreateRecordingReplay);
    files_.InstallSource(RulesSource());
    store = CreateFrameworkObject<CRulesDataStore>();
    ASSERT_EQ(store->Load(1, nullptr), S_OK);
    page = MakeDocument(LoginPage());
    rule = CreateFrameworkObject<CRuleData>();
  }
  void TearDown() override {
    page->Scripts().Unload();  // the page lets go of "zuzEntry", as when it unloads
    // The creator is process-wide, so it is taken out again, or tests of other fixtures could be
    // handed the recording engine.
    SetReplayEngineCreator(nullptr);
  }

  // Writes to whatever rule the fixture holds at the moment; a test that replaces the rule fills
  // the new one from then on. A failed assertion here ends this helper but not the test that
  // called it.
  void SetPart(uint32_t part, const std::vector<std::u16string>& items) {
    ASSERT_EQ(rule->SetPart(part, Strings(items)), S_OK);
  }
  // The cast relies on CreateRulesEngine making a CRulesEngineImpl. The returned pointer takes a
  // reference of its own before made drops the first one.
  CComPtr<CRulesEngineImpl> NewEngine() {
    CComPtr<IRulesEngine> made;
    EXPECT_EQ(CreateRulesEngine(rule.Get(), made.Put()), S_OK);
    return CComPtr<CRulesEngineImpl>(static_cast<CRulesEngineImpl*>(made.Get()));
  }
  // An engine that ran on the page with a script, so that the page functions are reachable.
  CComPtr<CRulesEngineImpl> RunningEngine() {
    // Some script text is needed: a rule without any injects nothing, and calls into the page are
    // then skipped. The text goes into the shared rule, so each call of this helper adds another
    // piece.
    EXPECT_EQ(rule->AppendScriptText(u"/* rule */"), S_OK);
    CComPtr<CRulesEngineImpl> engine = NewEngine();
    EXPECT_EQ(engine->Run(page.Get(), store.Get()), S_OK);
    return engine;
  }
  // A page function that answers `answer` and keeps its arguments.
  void HostFunction(const char16_t* name, CComVariant answer, HRESULT hr = S_OK) {
    // The lambda captures by value because the page keeps it after this helper has returned. The
    // answer is written even when hr is a failure. Registering a name again replaces the earlier
    // function, which several tests use to change the answer midway.
    page->Scripts().RegisterFunction(name, [answer, hr](const std::vector<CComVariant>&, VARIANT& result) {
      VariantCopy(&result, &answer);
      return hr;
    });
  }
  // Gives copies, so a list taken earlier does not grow with later calls. The page's record covers
  // the whole test and includes calls that returned a failure.
  std::vector<PageScriptCall> CallsOf(std::u16string_view name) {
    std::vector<PageScriptCall> out;
    for (const PageScriptCall& call : page->Scripts().Calls())
      if (call.name == name) out.push_back(call);
    return out;
  }
  // Joins the model input to its page element: the attributes are what records are matched
  // against, and the attached element is what clicks, events and fills act on. The id must exist
  // on the page, since the element is used unchecked.
  CComPtr<CInputElementImpl> ModelInput(const char16_t* id, uint32_t inputType = kTextInput) {
    CPageElement* element = page->ElementById(id);
    CComPtr<CInputElementImpl> input = MakeInput(RectOf(element), 0, inputType);
    CComPtr<INameValueCollection> attributes;
    element->GetAttributes(attributes.Put());
    input->SetAttributes(attributes.Get());
    input->AttachPageElement(element);
    return input;
  }
  // The page's FORM with its three text and password inputs.
  CComPtr<CModelResults> ModelResults() {
    CComPtr<CModelResults> results = CreateFrameworkObject<CModelResults>();
    CComPtr<CFormImpl> form;
    EXPECT_EQ(CreateFormFromElements(7, page->ElementById(u"login"), DefaultPreferences(), 1, form), S_OK);
    // Replaces the fixture's list, with u1, u2 and p at indexes 0, 1 and 2; tests read field types
    // back through these same objects. The month select is not among them.
    inputs = {ModelInput(u"u1"), ModelInput(u"u2"), ModelInput(u"p", kPasswordInput)};
    for (const auto& input : inputs) form->AddElement(input.Get());
    results->forms_.emplace_back(form.Get());
    results->document_ = page.Get();
    return results;
  }

  // Declared first and so destroyed last, after the store that was loaded from it.
  CRulesFileFixture files_;
  CComPtr<CRulesDataStore> store;
  CComPtr<CPageDocument> page;
  CComPtr<CRuleData> rule;
  std::vector<CComPtr<CInputElementImpl>> inputs;
};

// ---------------------------------------------------------------------------------------------
// Run and the page script.

TEST_F(RulesEngineTest, RunInjectsTextsAndDataEntriesOnceAndRegistersTheEntry) {
  ASSERT_EQ(rule->AppendScriptText(u"var a;"), S_OK);
  ASSERT_EQ(rule->AppendDataReference(HashSheetName(u"head.js")), S_OK);
  ASSERT_EQ(rule->AppendDataReference(HashSheetName(u"absent.js")), S_OK);  // the sheet lacks it
  ASSERT_EQ(rule->AppendScriptText(u"var b;"), S_OK);
  CComPtr<CRulesEngineImpl> engine = NewEngine();
  EXPECT_EQ(engine->Run(page.Get(), store.Get()), S_OK);
  // The pieces are joined in the order they were appended, with nothing between them. The missing
  // entry adds no text and does not make the run fail.
  EXPECT_EQ(page->Scripts().ScriptText(u"zuzRUScript"), u"var a;function zuzMain() {}var b;");
  EXPECT_EQ(page->Scripts().CallbackFlags(u"zuzEntry"), 2u);
  EXPECT_EQ(engine->Run(page.Get(), store.Get()), S_FALSE);
  EXPECT_EQ(page->Scripts().Injections().size(), 1u);
  EXPECT_EQ(engine->GetRuleId(), 0u);  // built here, not read from a sheet
}

// Refusing a null page does not use up the engine's only run, as the next call still gets as far
// as injecting. The failed injection does use it up, so the third call returns S_FALSE.
TEST_F(RulesEngineTest, ASecondRunTouchesNothingEvenAfterAFailedFirst) {
  ASSERT_EQ(rule->AppendScriptText(u"var a;"), S_OK);
  CComPtr<CRulesEngineImpl> engine = NewEngine();
  EXPECT_EQ(engine->Run(nullptr, store.Get()), E_INVALIDARG);  // before anything is kept
  page->Close();
  EXPECT_EQ(engine->Run(page.Get(), store.Get()), E_FAIL);  // the closed page refuses the script
  // A fresh page that would accept the script, so its empty record shows that the engine did not
  // even try.
  CComPtr<CPageDocument> other = MakeDocument(LoginPage());
  EXPECT_EQ(engine->Run(other.Get(), store.Get()), S_FALSE);
  EXPECT_TRUE(other->Scripts().Injections().empty());
  EXPECT_FALSE(other->Scripts().HasCallback(u"zuzEntry"));
}

TEST_F(RulesEngineTest, APageHoldingTheScriptGetsNoSecondOneAndNoEntry) {
  ASSERT_EQ(rule->AppendScriptText(u"var a;"), S_OK);
  ASSERT_EQ(page->InjectScript(u"/* earlier */", u"zuzRUScript"), S_OK);
  CComPtr<CRulesEngineImpl> engine = NewEngine();
  EXPECT_EQ(engine->Run(page.Get(), store.Get()), S_FALSE);
  // The one injection counted is the test's own, made before the run.
  EXPECT_EQ(page->Scripts().Injections().size(), 1u);
  EXPECT_FALSE(page->Scripts().HasCallback(u"zuzEntry"));
  // The script found counts as injected: the entry functions are called.
  HostFunction(u"zuzFetchData", CComVariant(u"data"));
  CComVariant result;
  // Kind 2 calls zuzFetchData and kind 1 calls zuzMain; neither needs this engine to have injected
  // the script itself.
  EXPECT_EQ(engine->CallScript(2, &result), S_OK);
  EXPECT_EQ(result, CComVariant(u"data"));
}

// Items that come to nothing still make a completed run, S_OK, whereas a rule without script items
// returns S_FALSE. Neither registers the entry.
TEST_F(RulesEngineTest, ItemsThatYieldNothingInjectNothing) {
  ASSERT_EQ(rule->AppendDataReference(HashSheetName(u"absent.js")), S_OK);
  ASSERT_EQ(rule->AppendDataReference(0), S_OK);
  CComPtr<CRulesEngineImpl> engine = NewEngine();
  EXPECT_EQ(engine->Run(page.Get(), store.Get()), S_OK);
  EXPECT_TRUE(page->Scripts().Injections().empty());
  EXPECT_FALSE(page->Scripts().HasCallback(u"zuzEntry"));
}

TEST_F(RulesEngineTest, CallScriptNeedsARunAndAKnownKind) {
  ASSERT_EQ(rule->AppendScriptText(u"var a;"), S_OK);
  CComPtr<CRulesEngineImpl> engine = NewEngine();
  // Preset to a value the page function does not return, so that the 5 below can only come from
  // the call.
  CComVariant result(7);
  EXPECT_EQ(engine->CallScript(1, &result), E_FAIL);
  ASSERT_EQ(engine->Run(page.Get(), store.Get()), S_OK);
  HostFunction(u"zuzMain", CComVariant(5));
  EXPECT_EQ(engine->CallScript(1, &result), S_OK);
  EXPECT_EQ(result, CComVariant(5));
  EXPECT_EQ(engine->CallScript(3, &result), E_FAIL);
  // The early call and the unknown kind must not have reached the page, so only the valid one is
  // on record.
  ASSERT_EQ(CallsOf(u"zuzMain").size(), 1u);
  EXPECT_TRUE(CallsOf(u"zuzMain")[0].args.empty());
}

TEST_F(RulesEngineTest, CallScriptOnAPageWithoutTheScriptLeavesTheResult) {
  CComPtr<CRulesEngineImpl> engine = NewEngine();  // no script items: nothing injected
  ASSERT_EQ(engine->Run(page.Get(), store.Get()), S_FALSE);
  // The 7 has to survive: a call that is skipped must not clear the caller's result.
  CComVariant result(7);
  EXPECT_EQ(engine->CallScript(1, &result), S_FALSE);
  EXPECT_EQ(result, CComVariant(7));
}

// ---------------------------------------------------------------------------------------------
// "zuzEntry".

TEST_F(RulesEngineTest, TheEntryTellsEveryListenerInOrder) {
  CComPtr<CRulesEngineImpl> engine = RunningEngine();
  std::vector<std::string> log;
  CComPtr<CRecordingListener> first(new CRecordingListener(log, "first"));
  CComPtr<CRecordingListener> second(new CRecordingListener(log, "second"));
  EXPECT_EQ(engine->AddListener(nullptr), E_INVALIDARG);
  ASSERT_EQ(engine->AddListener(first.Get()), S_OK);
  ASSERT_EQ(engine->AddListener(second.Get()), S_OK);
  // Only its address matters, as a context pointer to recognise later.
  int element = 0;
  struct Case {
    const char16_t* name;
    std::vector<CComVariant> args;
    void* context;
    HRESULT result;
    std::vector<std::string> heard;
  };
  // Without arguments the status is 1, and the text "2" is converted to a number. Status 3 is
  // accepted but told to nobody, while "two" is a type mismatch. The name is compared without
  // regard to case and only as a prefix, so ZUZENTRYNow is taken and the shorter zuzEntr is not.
  const Case cases[] = {
      {u"zuzEntry", {}, nullptr, S_OK, {"first:1", "second:1"}},
      {u"zuzEntry", {CComVariant(u"2")}, &element, S_OK, {"first:2+context", "second:2+context"}},
      {u"zuzEntry", {CComVariant(3)}, nullptr, S_OK, {}},
      {u"zuzEntry", {CComVariant(1), CComVariant(2)}, nullptr, E_INVALIDARG, {}},
      {u"zuzEntry", {CComVariant(u"two")}, nullptr, DISP_E_TYPEMISMATCH, {}},
      {u"zuzEntr", {}, nullptr, E_INVALIDARG, {}},
      {u"ZUZENTRYNow", {CComVariant(1)}, &element, S_OK, {"first:1+context", "second:1+context"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    log.clear();
    CComVariant packed;
    ULONG count = 0;
    // The entry expects its arguments as one variant holding an array of variants, so count is 1
    // however many there are. Without arguments it gets null and zero.
    if (!c.args.empty()) {
      SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(c.args.size()));
      for (LONG i = 0; i < static_cast<LONG>(c.args.size()); ++i)
        SafeArrayPutElement(array, &i, const_cast<CComVariant*>(&c.args[static_cast<size_t>(i)]));
      // From here packed owns the array and frees it with itself. The elements were copied in, so
      // the case table stays untouched.
      packed.vt = VT_ARRAY | VT_VARIANT;
      packed.parray = array;
      count = 1;
    }
    EXPECT_EQ(engine->Invoke(c.name, count ? &packed : nullptr, count, c.context), c.result);
    EXPECT_EQ(log, c.heard);
  }
  // The last row passes the same address, so this checks the pointer itself, which the log cannot
  // show.
  EXPECT_EQ(second->lastContext, &element);
  CComVariant single(1);
  EXPECT_EQ(engine->Invoke(u"zuzEntry", &single, 1, nullptr), E_INVALIDARG);  // not an array
  EXPECT_EQ(engine->Invoke(u"zuzEntry", nullptr, 2, nullptr), E_INVALIDARG);
  EXPECT_EQ(engine->Invoke(nullptr, nullptr, 0, nullptr), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// Parts.

TEST_F(RulesEngineTest, RulePartsAndTheCurrentPart) {
  ASSERT_EQ(rule->AppendScriptText(u"var a;"), S_OK);
  SetPart(2, {u"x(\"zuz:=f\").gt(\"2\")"});
  SetPart(4, {});
  CComPtr<CRulesEngineImpl> engine = NewEngine();
  CComPtr<IObjectList> list;
  EXPECT_EQ(engine->GetRulePart(2, list.Put()), S_OK);
  EXPECT_EQ(engine->CurrentPart(), 2u);
  // Part 10 lies out of range. The list still held part 2, so the next check shows that a refused
  // request clears it.
  EXPECT_EQ(engine->GetRulePart(10, list.Put()), E_INVALIDARG);
  EXPECT_FALSE(list);
  EXPECT_EQ(engine->GetRulePart(0, list.Put()), S_FALSE);
  EXPECT_EQ(engine->GetRulePart(5, list.Put()), S_FALSE);  // the rule lacks it
  // The test set only parts 2 and 4, yet part 8 has one item, as many as there are script texts.
  // Asking for it makes the current part 10 and not 8.
  ASSERT_EQ(engine->GetRulePart(8, list.Put()), S_OK);
  EXPECT_EQ(list->GetCount(), 1u);
  EXPECT_EQ(engine->CurrentPart(), 10u);
  EXPECT_TRUE(engine->HasRulePart(2));
  EXPECT_FALSE(engine->HasRulePart(4));  // there, but empty
  EXPECT_FALSE(engine->HasRulePart(3));
  // Afterwards parts and runs both fail. This engine never ran, so the E_FAIL of Run comes from
  // the shutdown and is not the S_FALSE of a repeated run.
  engine->Uninitialize();
  EXPECT_EQ(engine->GetRulePart(2, list.Put()), E_FAIL);
  EXPECT_EQ(engine->Run(page.Get(), store.Get()), E_FAIL);
}

// ---------------------------------------------------------------------------------------------
// Result records.

TEST_F(RulesEngineTest, FormRecordsSetTheCategoryAndAFailureEndsTheList) {
  CComPtr<CModelResults> results = ModelResults();
  CComPtr<CRulesEngineImpl> engine = RunningEngine();
  struct Case {
    std::vector<std::u16string> records;
    HRESULT result;
    uint32_t category;
  };
  // Categories 1 to 63 are the range: 63 passes, 0 and 64 are refused. In the third row the
  // refused 64 ends the list, so the valid 2 after it is never applied and the category stays 0. A
  // row command such as fg on a form is refused as well.
  const Case cases[] = {
      {{u"x(\"zuz:=f\",\"id:=login\").gt(\"63\")"}, S_OK, 63},
      {{u"x(\"zuz:=F\").gt(\"2\")"}, S_OK, 2},  // kind by any case; no attributes: the item at the index
      {{u"x(\"zuz:=f\").gt(\"64\")", u"x(\"zuz:=f\").gt(\"2\")"}, E_INVALIDARG, 0},
      {{u"x(\"zuz:=f\").gt(\"0\")"}, E_INVALIDARG, 0},
      {{u"x(\"zuz:=f\",\"id:=other\").gt(\"2\")"}, E_FAIL, 0},  // no such form: nothing happens
      {{u"x(\"zuz:=fs\").gt(\"2\")"}, E_FAIL, 0},                // field sets are never resolved
      {{u"x(\"zuz:=f\").fg(\"2\")"}, E_INVALIDARG, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.records[0]));
    // The cases share one form, so it is reset to keep a category of an earlier row from being
    // taken for this one's.
    results->forms_[0]->SetCategory(0);
    EXPECT_EQ(engine->ApplyRuleResults(results.Get(), Strings(c.records)), c.result);
    EXPECT_EQ(results->forms_[0]->GetCategory(nullptr), c.category);
  }
}

TEST_F(RulesEngineTest, ElementRecordsFindTheirInputByAttributesAndIndex) {
  CComPtr<CModelResults> results = ModelResults();
  CComPtr<CRulesEngineImpl> engine = RunningEngine();
  // USER matches both inputs named user, and index 1 picks the second, so u1 must keep type 0. The
  // argument "2,2" sets the field type and then the role. The last record finds nothing, but the
  // successes before it keep the result at S_OK.
  const std::u16string records[] = {
      u"x(\"name:=USER\",\"index:=1\").ft(\"10\")",  // the second input named user
      u"x(\"zuz:=x\",\"name:=pass\").ft(\"2,2\")",   // any other kind is an element record
      u"x(\"name:=nobody\").ft(\"5\")",              // nothing found: the result stands
  };
  EXPECT_EQ(engine->ApplyRuleResults(results.Get(), Strings({records[0], records[1], records[2]})), S_OK);
  EXPECT_EQ(inputs[0]->GetFieldType(nullptr), 0u);
  EXPECT_EQ(inputs[1]->GetFieldType(nullptr), 10u);
  EXPECT_EQ(inputs[2]->GetFieldType(nullptr), 2u);
  EXPECT_EQ(inputs[2]->GetRole(nullptr), 2u);
}

TEST_F(RulesEngineTest, RowRecordsSetTheGroupType) {
  CComPtr<CModelResults> results = ModelResults();
  CComPtr<CRulesEngineImpl> engine = RunningEngine();
  // The way down is form, group, row. The row fetched here must be the one the record addresses
  // with index 0, because the type is read back from it.
  CComPtr<IElementCollection> groups, rows;
  ASSERT_EQ(results->forms_[0]->GetGroups(groups.Put()), S_OK);
  CComPtr<IFrameworkObject> group, row;
  ASSERT_EQ(groups->Item(0, group.Put()), S_OK);
  ASSERT_EQ(QueryAs<IFieldSetGroup>(group.Get())->GetHorizontalGroups(rows.Put()), S_OK);
  ASSERT_EQ(rows->Item(0, row.Put()), S_OK);
  CComPtr<IHorizontalInputGroup> second = QueryAs<IHorizontalInputGroup>(row.Get());
  EXPECT_EQ(engine->ApplyRuleResults(results.Get(), Strings({u"x(\"zuz:=h\",\"index:=0\").fg(\"18\")"})), S_OK);
  EXPECT_EQ(second->GetGroupType(nullptr), 18u);
  // 18 is the highest type taken; 19 and -1 are refused, and the row has to keep the 18 it got
  // before.
  EXPECT_EQ(engine->ApplyRuleResults(results.Get(), Strings({u"x(\"zuz:=h\",\"index:=0\").fg(\"19\")"})), E_INVALIDARG);
  EXPECT_EQ(engine->ApplyRuleResults(results.Get(), Strings({u"x(\"zuz:=h\",\"index:=0\").fg(\"-1\")"})), E_INVALIDARG);
  EXPECT_EQ(second->GetGroupType(nullptr), 18u);
  // A name to match: rows made without one match no text.
  EXPECT_EQ(engine->ApplyRuleResults(results.Get(), Strings({u"x(\"zuz:=h\",\"text:=phone\").fg(\"3\")"})), E_FAIL);
}

// Two inputs are built, yet the result is E_FAIL: add records do not count as applied, so a list
// of nothing else reports that nothing was done.
TEST_F(RulesEngineTest, AddRecordsBuildInputsAndCountForNothing) {
  CComPtr<CModelResults> results = ModelResults();
  CComPtr<CRulesEngineImpl> engine = RunningEngine();
  CRecordingModelAccess model;
  engine->SetDetectionEngine(&model);
  // A short rect leaves the rest at zero, so "10;20" becomes 10, 20, 0, 0. Blanks around the
  // numbers are allowed and a fifth number is ignored. The argument "7,1" gives field type and
  // role. The kind h in the second record makes no difference: an input is built all the same.
  const std::vector<std::u16string> records = {
      u"x(\"inputtype:=TextArea\",\"elementtype:=Button\",\"rect:=10;20\",\"name:=extra\").add 7,1",
      u"x(\"zuz:=h\",\"inputtype:=Password\",\"rect:= 1; 2 ;3;4;5\",\"id:=p2\").add 2",
      u"x(\"inputtype:=Text\",\"rect:=1;2;3;4\").add 1",  // no attribute of its own: nothing made
  };
  EXPECT_EQ(engine->ApplyRuleResults(results.Get(), Strings(records)), E_FAIL);
  // The engine was lent a pointer to a local object that is destroyed before the engine is, so the
  // loan has to end here.
  engine->SetDetectionEngine(nullptr);
  ASSERT_EQ(model.added.size(), 2u);
  EXPECT_EQ(model.added[0]->GetInputType(nullptr), 1u);  // "Text" is a prefix of the text
  EXPECT_EQ(static_cast<CInputElementImpl*>(model.added[0].Get())->ElementType(), 9u);
  EXPECT_EQ(model.rects[0], Rect(10, 20, 0, 0));
  EXPECT_EQ(model.added[0]->GetFieldType(nullptr), 7u);
  EXPECT_EQ(model.added[0]->GetRole(nullptr), 1u);
  BSTR name = nullptr;
  EXPECT_EQ(model.added[0]->GetAttributeValue(u"name", &name), S_OK);
  EXPECT_EQ(Taken(name), u"extra");
  EXPECT_EQ(model.added[1]->GetInputType(nullptr), 3u);
  EXPECT_EQ(model.rects[1], Rect(1, 2, 3, 4));
}

// The given text has to begin with a known name, in any case: eventobjects begins with EventObject
// and is taken, while Tex is too short for Text and gives None. An unknown text is still a
// success; only null is refused.
TEST_F(RulesEngineTest, MapElementTypesByPrefix) {
  InputType input{};
  ElementType element{};
  EXPECT_EQ(CRulesEngineImpl::MapElementTypes(u"eventobjects", u"FieldSetX", &input, &element), S_OK);
  EXPECT_EQ(input, InputType::EventObject);
  EXPECT_EQ(element, ElementType::FieldSet);
  EXPECT_EQ(CRulesEngineImpl::MapElementTypes(u"Tex", u"", &input, &element), S_OK);
  EXPECT_EQ(input, InputType::None);
  EXPECT_EQ(element, ElementType::Unset);
  EXPECT_EQ(CRulesEngineImpl::MapElementTypes(nullptr, u"Input", &input, &element), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// Field types, fill commands and option patterns.

TEST_F(RulesEngineTest, FieldTypeArgumentReadsUpToThreePieces) {
  struct Case {
    const char16_t* argument;
    HRESULT result;
    uint32_t fieldType, role, inputType;
    bool typeAsCreated;
  };
  // The pieces are field type, role and input type, and they are applied one by one: in "7,9,3"
  // the role 9 is refused, but type 7 and input type 3 are set and the call still reports E_FAIL.
  // Input type 13 is accepted and 14 is not. The quote and bracket left at the end of a record do
  // no harm to the number before them.
  const Case cases[] = {
      {u"7,,1", S_OK, 7, 1, kTextInput, true},
      {u"200", E_FAIL, 0, 0, kTextInput, true},
      {u"7,9,3", E_FAIL, 7, 0, kPasswordInput, false},
      {u"156,4,13\")", S_OK, 156, 4, 13, true},
      {u"99999999999", E_FAIL, 0, 0, kTextInput, true},  // saturates, out of range
      {u"7,2,14", E_FAIL, 7, 2, kTextInput, true},
  };
  CComPtr<CRulesEngineImpl> engine = NewEngine();
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.argument));
    // A new input for each case, since a failed argument can leave some of its pieces applied.
    CComPtr<CInputElementImpl> input = MakeInput(Rect(0, 0, 10, 10));
    EXPECT_EQ(engine->ApplyFieldTypeArgument(input.Get(), c.argument), c.result);
    EXPECT_EQ(input->GetFieldType(nullptr), c.fieldType);
    EXPECT_EQ(input->GetRole(nullptr), c.role);
    EXPECT_EQ(input->GetInputType(nullptr), c.inputType);
    EXPECT_EQ(input->TypeAsCreated(), c.typeAsCreated);
  }
  EXPECT_EQ(engine->ApplyFieldTypeArgument(MakeInput(Rect(0, 0, 1, 1)).Get(), u""), E_INVALIDARG);
}

TEST_F(RulesEngineTest, FillPassesTheValueOnlyAsArguments) {
  CComPtr<CRulesEngineImpl> engine = RunningEngine();
  HostFunction(u"zuzFill", CComVariant(true));
  CComPtr<CInputElementImpl> user = ModelInput(u"u1");
  user->SetFieldType(1);
  user->SetRole(1);
  CFieldValue value;
  // Quotes, a bracket and a comment sign, which would break out of a string if the value were
  // pasted into script text.
  ASSERT_EQ(value.SetString(u"o'neil\"); alert(1); //"), S_OK);
  EXPECT_EQ(engine->BuildFillCommands(user.Get(), u".fill", u"zuzFill(\"#login .user\").fill\"", value, nullptr), S_OK);
  const std::vector<PageScriptCall> calls = CallsOf(u"zuzFill");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].args.size(), 4u);
  // The target is what stands between the opening bracket with its quote and the closing quote
  // before ").fill"; value, field type and role follow it.
  EXPECT_EQ(calls[0].args[0], CComVariant(u"#login .user"));
  EXPECT_EQ(calls[0].args[1], CComVariant(u"o'neil\"); alert(1); //"));
  EXPECT_EQ(calls[0].args[2], CComVariant(1));
  EXPECT_EQ(calls[0].args[3], CComVariant(1));
  EXPECT_EQ(page->Scripts().Injections().size(), 1u);  // no script made of the value

  // Only a boolean false stops the filling with E_ABORT. True and the number 3, tried further
  // down, both count as success, and a command without a bracket is refused.
  HostFunction(u"zuzFill", CComVariant(false));
  EXPECT_EQ(engine->BuildFillCommands(user.Get(), u".fill", u"zuzFill(\"x\").fill", value, nullptr), E_ABORT);
  EXPECT_EQ(engine->BuildFillCommands(user.Get(), u".fill", u"zuzFill \"x\"", value, nullptr), E_INVALIDARG);
  HostFunction(u"zuzFill", CComVariant(3));
  EXPECT_EQ(engine->BuildFillCommands(user.Get(), u".fill", u"f(\"x\")", value, nullptr), S_OK);
  EXPECT_EQ(CallsOf(u"zuzFill").back().args[0], CComVariant(u""));  // no ").fill": no target text
  EXPECT_EQ(engine->BuildFillCommands(user.Get(), u".unknown", u"", value, nullptr), E_INVALIDARG);
}

TEST_F(RulesEngineTest, GenderFieldsWithoutTextSendTheirNumber) {
  CComPtr<CRulesEngineImpl> engine = RunningEngine();
  HostFunction(u"zuzFill", CComVariant(true));
  struct Case {
    uint32_t fieldType;
    int boolean;  // -1: an empty text value
    const char16_t* sent;
  };
  // For type 70 a boolean true is sent as "0" and false as "1", and an empty value also gives "1".
  // Types 155 and 156 have fixed numbers, "0" and "1". Type 1 is no gender field, so its empty
  // text is sent as it is.
  const Case cases[] = {{70, 1, u"0"}, {70, 0, u"1"}, {70, -1, u"1"}, {155, -1, u"0"}, {156, -1, u"1"}, {1, -1, u""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fieldType);
    CComPtr<CInputElementImpl> input = ModelInput(u"u1");
    input->SetFieldType(c.fieldType);
    CFieldValue value;
    if (c.boolean >= 0) {
      // A boolean value is made by reading it from a property collection; the cases with -1 skip
      // this and keep the value empty.
      CComPtr<IPropertyCollection> data = CreatePropertyCollection();
      data->SetBool(70, c.boolean != 0);
      ASSERT_EQ(value.Read(data.Get(), 70), S_OK);
    }
    ASSERT_EQ(engine->BuildFillCommands(input.Get(), u".fill", u"f(\"t\").fill", value, nullptr), S_OK);
    EXPECT_EQ(CallsOf(u"zuzFill").back().args[1], CComVariant(c.sent));
  }
}

TEST_F(RulesEngineTest, FillExAddsPartPatternAndFillContext) {
  // The outer quotes belong to the record and the inner ones to the command, whose target is m.
  SetPart(5, {u"x(\"name:=month\").fillex(\"zuzFillEx(\"m\").fillex\")"});
  CComPtr<CRulesEngineImpl> engine = RunningEngine();
  HostFunction(u"zuzFillEx", CComVariant(false));
  ASSERT_EQ(engine->SetFillContext(u"data-kv", u"filled", 1), S_OK);
  EXPECT_EQ(engine->SetFillContext(nullptr, u"x", 0), E_INVALIDARG);
  CComPtr<CInputElementImpl> month = ModelInput(u"month", static_cast<uint32_t>(InputType::Select));
  // Field type 50 together with the form's language below leads to the month row of the
  // unitedstates sheet, where February selects the second entry.
  month->SetFieldType(50);
  CComPtr<CFormImpl> form;
  ASSERT_EQ(CreateFormFromElements(7, page->ElementById(u"login"), DefaultPreferences(), 1, form), S_OK);
  CComPtr<CStringCollection> languages;
  ASSERT_EQ(CreateStringCollection({u"unitedstates"}, languages), S_OK);
  form->SetLanguages(languages.Get());
  CFieldValue value;
  ASSERT_EQ(value.SetString(u"February"), S_OK);
  // The false answer becomes E_ABORT, but the page function was called before that, so its nine
  // arguments can still be checked.
  EXPECT_EQ(engine->ApplyFillRulesPart5(form.Get(), month.Get(), value), E_ABORT);
  const std::vector<PageScriptCall> calls = CallsOf(u"zuzFillEx");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].args.size(), 9u);
  EXPECT_EQ(calls[0].args[0], CComVariant(u"m"));
  EXPECT_EQ(calls[0].args[1], CComVariant(u"February"));
  EXPECT_EQ(calls[0].args[2], CComVariant(50));
  EXPECT_EQ(calls[0].args[4], CComVariant(5));  // the part being run
  EXPECT_EQ(calls[0].args[5], CComVariant(u"feb;february;")) << Narrow(calls[0].args[5].bstrVal);
  EXPECT_EQ(calls[0].args[6], CComVariant(u"data-kv"));
  EXPECT_EQ(calls[0].args[7], CComVariant(u"filled"));
  // The last value of the fill context was given as 1 and reaches the page as a boolean.
  EXPECT_EQ(calls[0].args[8], CComVariant(true));
  EXPECT_EQ(engine->ApplyFillRulesPart5(nullptr, month.Get(), value), E_INVALIDARG);
  EXPECT_EQ(engine->ApplyFillRulesPart4(form.Get(), month.Get()), E_FAIL);  // the rule has no part 4
}

TEST_F(RulesEngineTest, PickOptionPatternForSelectsAndOtherInputs) {
  CComPtr<CRulesEngineImpl> engine = RunningEngine();
  CComPtr<CStringCollection> languages;
  ASSERT_EQ(CreateStringCollection({}, languages), S_OK);  // none: "unitedstates"
  constexpr uint32_t kSelect = static_cast<uint32_t>(InputType::Select);
  struct Case {
    uint32_t dataType, inputType;
    const char16_t* value;
    HRESULT result;
    const char16_t* pattern;  // null: none
  };
  // Months count from one and type 70 from zero: "2" is the second month, while "1" is the second
  // gender entry, so "0" is no month and "2" no gender. Type 156 does not follow that count, as
  // "0" gives female. A value matched by its text comes back with a semicolon at the end, one
  // picked by number without it.
  const Case cases[] = {
      {50, kSelect, u"February", S_OK, u"feb;february;"},
      {50, kSelect, u"2", S_OK, u"feb;february"},
      {50, kSelect, u"0", S_FALSE, nullptr},
      {50, kSelect, u"3", S_FALSE, nullptr},  // no third month in the list
      {70, kSelect, u"2", S_FALSE, nullptr},
      {50, kSelect, u"march", S_FALSE, nullptr},
      {70, kSelect, u"1", S_OK, u"female;f"},
      {156, kSelect, u"0", S_OK, u"female;f"},
      {49, kTextInput, u"x", S_OK, u"mm/yyyy"},  // a pattern list: its first entry as stored
      {1, kTextInput, u"x", S_FALSE, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.value));
    // Made anew for each case, so that a case without a pattern cannot show the one before.
    CComBSTR pattern;
    EXPECT_EQ(engine->PickOptionPattern(languages.Get(), c.dataType, c.inputType, c.value, &pattern), c.result);
    if (c.pattern) {
      EXPECT_EQ(pattern, c.pattern);
    }
    else EXPECT_FALSE(pattern);
  }
  CComBSTR pattern;
  EXPECT_EQ(engine->PickOptionPattern(nullptr, 50, kSelect, u"2", &pattern), E_INVALIDARG);
  EXPECT_EQ(engine->PickOptionPattern(languages.Get(), 0, kSelect, u"2", &pattern), E_INVALIDARG);
  EXPECT_EQ(NewEngine()->PickOptionPattern(languages.Get(), 50, kSelect, u"2", &pattern), E_FAIL);  // no store
}

TEST(FillPatternsTest, CategoriesAndDigits) {
  EXPECT_EQ(PatternCategoryForDataType(17), 7u);
  EXPECT_EQ(PatternCategoryForDataType(81), 4u);
  EXPECT_EQ(PatternCategoryForDataType(156), 5u);
  EXPECT_EQ(PatternCategoryForDataType(96), 12u);
  // Zero stands for no pattern category, in line with the S_FALSE that data type 1 gets in the
  // table above.
  EXPECT_EQ(PatternCategoryForDataType(1), 0u);
  CComPtr<IStringCollection> list;
  // The store is null in both calls, so the second shows that a missing language is refused before
  // the store is looked at.
  EXPECT_EQ(GetPatternForDataType(nullptr, u"unitedstates", 50, list.Put()), E_FAIL);
  EXPECT_EQ(GetPatternForDataType(nullptr, nullptr, 50, list.Put()), E_INVALIDARG);
  EXPECT_TRUE(IsAllDigits(u"0123"));
  EXPECT_FALSE(IsAllDigits(u""));
  EXPECT_FALSE(IsAllDigits(u"1 2"));
  EXPECT_FALSE(IsAllDigits(u"\u0663"));  // digits of other scripts are not these
}

// ---------------------------------------------------------------------------------------------
// Field steps, the field-found notice and events.

TEST_F(RulesEngineTest, FieldStepsClickThenFocusAndEndAtAnotherCommand) {
  // The loop runs steps until it meets another command: u1 is clicked and focused, the ft record
  // for u2 ends the loop, and p is never reached. Ending this way is still S_OK.
  SetPart(1, {u"x(\"zuz:=d\",\"id:=u1\").c", u"x(\"zuz:=d\",\"id:=u2\").ft(\"1\")", u"x(\"zuz:=d\",\"id:=p\").sf"});
  CComPtr<CRulesEngineImpl> engine = RunningEngine();
  EXPECT_EQ(engine->OnFieldsFound(page.Get()), S_OK);
  EXPECT_EQ(g_replayLog, (std::vector<std::string>{"click u1"}));
  std::vector<std::string> kinds;
  // Clicks go through the replay engine and its log, but the focus is set on the page itself, so
  // it has to be looked up among the page's actions.
  for (const PageAction& action : page->Actions()) kinds.push_back(PageActionKindName(action.kind));
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "Focus"), 1);  // u1 only: the loop ended before p
  EXPECT_EQ(engine->OnFieldsFound(nullptr), E_INVALIDARG);
}

TEST_F(RulesEngineTest, FieldFoundNeedsTheMarkerAndFalseDropsTheField) {
  SetPart(3, {u"x(\"id:=u1\").sf"});
  CComPtr<CRulesEngineImpl> engine = RunningEngine();
  HostFunction(u"zuzFieldFound", CComVariant(false));
  // Part 3 is there but has no entry with ".cjs", so the page function must not be called at all.
  EXPECT_EQ(engine->NotifyFieldFound(0, 7, 1), E_FAIL);
  EXPECT_TRUE(CallsOf(u"zuzFieldFound").empty());

  rule = CreateFrameworkObject<CRuleData>();
  SetPart(3, {u"x(\"id:=u1\").sf", u"// .cjs"});
  // The script of the first engine has to go, because a page that still holds it would make the
  // second run return S_FALSE, which RunningEngine does not accept. This also explains why the
  // function is registered again.
  page->Scripts().Unload();
  CComPtr<CRulesEngineImpl> marked = RunningEngine();
  HostFunction(u"zuzFieldFound", CComVariant(false));
  EXPECT_EQ(marked->NotifyFieldFound(4, 7, 1), E_ABORT);
  const std::vector<PageScriptCall> calls = CallsOf(u"zuzFieldFound");
  ASSERT_EQ(calls.size(), 1u);
  // The three numbers arrive in the order given, the first one unsigned.
  EXPECT_EQ(calls[0].args, (std::vector<CComVariant>{CComVariant(4u), CComVariant(7), CComVariant(1)}));
  HostFunction(u"zuzFieldFound", CComVariant(0));  // a number keeps the field
  EXPECT_EQ(marked->NotifyFieldFound(5, 7, 1), S_OK);
}

TEST_F(RulesEngineTest, EventsClearThenTypeTheirText) {
  CComPtr<CRulesEngineImpl> engine = RunningEngine();
  CComPtr<CInputElementImpl> user = ModelInput(u"u1");
  // An old value is needed to make the clearing visible.
  page->ElementById(u"u1")->SetValue(u"old");
  const CFieldValue none;
  // The event name ends at its quote. Both [clr] marks are taken out of the text, "[clr]ab[clr]c"
  // becoming "abc", and the field is emptied. OnChange has no text, so its event carries no
  // detail.
  EXPECT_EQ(engine->BuildFillCommands(user.Get(), u".event", u"KeyPress\", \"[clr]ab[clr]c\")", none, nullptr), S_OK);
  EXPECT_EQ(engine->BuildFillCommands(user.Get(), u".event", u" \"OnChange\" ", none, nullptr), S_OK);
  EXPECT_EQ(g_replayLog, (std::vector<std::string>{"event u1 KeyPress [abc]", "event u1 OnChange"}));
  CComBSTR value;
  page->ElementById(u"u1")->GetValue(&value);
  // The recording engine types nothing, so the empty value shows the clearing alone.
  EXPECT_EQ(value, u"");
  EXPECT_EQ(engine->BuildFillCommands(user.Get(), u".c", u"", none, nullptr), S_OK);
  EXPECT_EQ(g_replayLog.back(), "click u1");  // outside the field steps a click does not focus
}

// ---------------------------------------------------------------------------------------------
// Submit commands.

TEST_F(RulesEngineTest, SubmitAbortsOnceThePageSubmittedWhateverFollows) {
  // Four commands in a row: a submit that fails, one that succeeds, a step whose element does not
  // exist, and a fill that fails. One successful submit decides the result, and neither the
  // failure before it nor those after it change that.
  SetPart(7, {u"x().submit", u"x().submit", u"x(\"zuz:=d\",\"id:=nothing\").sf", u"x(\"zuz:=d\",\"id:=u1\").fill(\"f(\"t\").fill\")"});
  CComPtr<CRulesEngineImpl> engine = RunningEngine();
  int calls = 0;
  // Captures the counter by reference, so the function may be called only while this test body
  // runs.
  page->Scripts().RegisterFunction(u"zuzFormSubmit", [&calls](const std::vector<CComVariant>&, VARIANT&) {
    return ++calls == 1 ? E_FAIL : S_OK;
  });
  HostFunction(u"zuzFill", CComVariant(true), E_FAIL);  // a later command fails
  EXPECT_EQ(engine->SubmitForm(), E_ABORT);
  EXPECT_EQ(calls, 2);
  // The fill came after the successful submit and was still called, so the list is run to its end.
  EXPECT_EQ(CallsOf(u"zuzFill").size(), 1u);
  EXPECT_EQ(engine->CurrentPart(), 7u);
}

TEST_F(RulesEngineTest, SubmitWithoutPartSevenLeavesTheSubmissionToTheCaller) {
  // Three ways to the same E_FAIL: no run yet, a rule without part 7, and a page function that
  // refuses to submit.
  CComPtr<CRulesEngineImpl> engine = NewEngine();
  EXPECT_EQ(engine->SubmitForm(), E_FAIL);  // no page yet
  // Added after the engine was made, and the run still finds it: the engine works on the rule
  // object itself and not on a copy taken at its creation.
  ASSERT_EQ(rule->AppendScriptText(u"var a;"), S_OK);
  ASSERT_EQ(engine->Run(page.Get(), store.Get()), S_OK);
  EXPECT_EQ(engine->SubmitForm(), E_FAIL);
  SetPart(7, {u"x().submit"});
  page->Scripts().RegisterFunction(u"zuzFormSubmit", [](const std::vector<CComVariant>&, VARIANT&) { return E_FAIL; });
  EXPECT_EQ(engine->SubmitForm(), E_FAIL);
}

}  // namespace
