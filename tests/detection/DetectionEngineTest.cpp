// Detection on the host's page objects: what the walk collects, where it places it, what it
// delivers and in which order it reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/BrowserHostInfo.h"
#include "platform/win32/Clock.h"
#include "engine/detection/DetectionEngineImpl.h"
#include "engine/detection/FormFillerServiceImpl.h"
#include "engine/detection/FormResultsImpl.h"
#include "engine/model/InputElementImpl.h"
#include "engine/model/ModelArena.h"
#include "engine/model/RulesEngine.h"
#include "platform/corelib/RulesBodyTransform.h"
#include "engine/rules/RulesFile.h"
#include "tests/fixtures/SourceDir.h"
#include "tests/fixtures/PlatformRootScope.h"
#include "tools/kivora-rules/RulesCompiler.h"
#include "engine/model/RulesEngineImpl.h"
#include "engine/rules/RulesEngineFactory.h"
#include "tests/rules/RulesFileFixture.h"
#include "tests/model/PageModelFixtures.h"
#include "tests/detection/DefaultRules.h"

namespace {

struct HeardEvent {
  UINT id;
  CComPtr<IFrameworkObject> data;
};

class CEventRecorder : public CFrameworkObject<IZuzEventListener> {
 public:
  HRESULT OnEngineEvent(UINT eventId, IFrameworkObject* data) override {
    events.push_back({eventId, CComPtr<IFrameworkObject>(data)});
    return S_OK;
  }
  std::vector<UINT> Ids() const {
    std::vector<UINT> ids;
    for (const HeardEvent& e : events) ids.push_back(e.id);
    return ids;
  }
  std::vector<HeardEvent> events;
};

class CResultsListener : public CFrameworkObject<IDetectionResultsListener> {
 public:
  HRESULT OnResults(IFormResults* results) override {
    heard.emplace_back(results);
    return S_OK;
  }
  std::vector<CComPtr<IFormResults>> heard;
};

class CRecordingSink : public CFrameworkObject<IDetectionResultSink> {
 public:
  HRESULT OnDetectionResults(IFormResults* results) override {
    heard.emplace_back(results);
    return S_OK;
  }
  std::vector<CComPtr<IFormResults>> heard;
};

constexpr UINT kSource = 5;

PageDescription PageOf(std::vector<PageNode> bodyChildren, RECT bodyRect = Rect(0, 0, 1280, 4000)) {
  PageDescription page;
  page.url = u"https://shop.example/account";
  page.root = Node(u"HTML", {}, bodyRect, {}, {Node(u"BODY", {}, bodyRect, {}, std::move(bodyChildren))});
  return page;
}

PageNode TextInput(int row, std::u16string id = {}) {
  PageTextPairs attributes{{u"type", u"text"}};
  if (!id.empty()) attributes.push_back({u"id", id});
  return Node(u"INPUT", attributes, Rect(100, 40 * row, 300, 40 * row + 24));
}

std::vector<CComPtr<IInputElement>> InputsOf(IElementCollection* collection) {
  std::vector<CComPtr<IInputElement>> out;
  for (const CComPtr<IFrameworkObject>& item : Members(collection))
    if (CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get())) out.push_back(input);
  return out;
}

std::vector<CComPtr<IForm>> FormsOf(IFormResults* results) {
  std::vector<CComPtr<IForm>> out;
  CComPtr<IElementCollection> forms;
  if (FAILED(results->GetForms(forms.Put()))) return out;
  for (const CComPtr<IFrameworkObject>& item : Members(forms.Get())) out.push_back(QueryAs<IForm>(item.Get()));
  return out;
}

std::vector<CComPtr<IInputElement>> FormInputs(IForm* form) {
  CComPtr<IElementCollection> inputs;
  if (FAILED(form->GetElements(inputs.Put()))) return {};
  return InputsOf(inputs.Get());
}

std::u16string AttributeOf(IInputElement* input, const char16_t* name) {
  BSTR value = nullptr;
  input->GetAttributeValue(name, &value);
  return Taken(value);
}

std::vector<uint32_t> InputTypes(const std::vector<CComPtr<IInputElement>>& inputs) {
  std::vector<uint32_t> types;
  for (const auto& input : inputs) types.push_back(input->GetInputType(nullptr));
  return types;
}

class DetectionEngineTest : public testing::Test {
 protected:
  void SetUp() override {
    start_ = g_liveObjectCount.load();
    service = CreateFrameworkObject<CFormFillerServiceImpl>();
    recorder = CreateFrameworkObject<CEventRecorder>();
    listener = CreateFrameworkObject<CResultsListener>();
    sink = CreateFrameworkObject<CRecordingSink>();
    preferences = DefaultPreferences();
    ASSERT_EQ(service->Subscribe(kSource, recorder->GetUnknown()), S_OK);
    ASSERT_EQ(service->SubscribeResultsListener(kSource, listener->GetUnknown()), S_OK);
  }
  void TearDown() override {
    results.Reset();
    document.Reset();
    engine.Reset();
    sink.Reset();
    preferences.Reset();
    listener.Reset();
    recorder.Reset();
    service->Uninitialize();  // the rules-data store holds its service until then
    service.Reset();
    EXPECT_EQ(g_liveObjectCount.load(), start_);
  }

  CComPtr<IDetectionEngine> NewEngine(const char16_t* pageName = u"https://shop.example/account") {
    CComPtr<IDetectionEngine> made;
    EXPECT_EQ(service->CreateDetectionEngine(kSource, pageName, made.Put()), S_OK);
    return made;
  }

  // One detection of `page` on a fresh engine; the results the sink was given.
  HRESULT DetectPage(const PageDescription& page, IPageElement* element = nullptr) {
    document = MakeDocument(page);
    engine = NewEngine();
    const HRESULT hr = engine->Detect(document.Get(), sink.Get(), preferences.Get(), element);
    if (!sink->heard.empty()) results = sink->heard.back();
    return hr;
  }

  // The text of the label a LABEL for a mail input gives with `text`, "(none)" without one.
  std::u16string MailLabelOf(const std::u16string& text) {
    EXPECT_EQ(DetectPage(PageOf({TextInput(2, u"mail"), Node(u"LABEL", {{u"for", u"mail"}}, Rect(100, 50, 300, 74), text)})),
              S_OK);
    CComPtr<IElementCollection> texts;
    if (FAILED(results->GetTextElements(texts.Put())) || Members(texts.Get()).empty()) return u"(none)";
    return TextOf(texts.Get(), 0);
  }

  std::vector<CComPtr<IInputElement>> AllInputs() {
    CComPtr<IElementCollection> inputs;
    if (!results || FAILED(results->GetInputElements(inputs.Put()))) return {};
    return InputsOf(inputs.Get());
  }

  // A machine of the test's own: no rules file unless a test installs one.
  CPlatformRootScope root_;
  CBrowserTypeScope browser_{BROWSER_TYPE_IE};
  int32_t start_ = 0;
  CComPtr<CFormFillerServiceImpl> service;
  CComPtr<CEventRecorder> recorder;
  CComPtr<CResultsListener> listener;
  CComPtr<CRecordingSink> sink;
  CComPtr<CParsePreferencesImpl> preferences;
  CComPtr<CPageDocument> document;
  CComPtr<IDetectionEngine> engine;
  CComPtr<IFormResults> results;
};

TEST_F(DetectionEngineTest, LoginPageGivesThePageFormThenTheFormOfItsControls) {
  ASSERT_EQ(DetectPage(SamplePage("login")), S_OK);
  ASSERT_TRUE(results);
  const std::vector<CComPtr<IForm>> forms = FormsOf(results.Get());
  ASSERT_EQ(forms.size(), 2u);
  RECT rect{};
  forms[0]->GetRect(&rect);
  EXPECT_EQ(rect, kNoRect);
  EXPECT_TRUE(FormInputs(forms[0].Get()).empty());
  forms[1]->GetRect(&rect);
  EXPECT_EQ(rect, Rect(440, 148, 840, 372));
  const std::vector<CComPtr<IInputElement>> inputs = FormInputs(forms[1].Get());
  ASSERT_EQ(inputs.size(), 3u);  // the hidden token and the check box are not controls
  EXPECT_EQ(AttributeOf(inputs[0].Get(), u"id"), u"username");
  EXPECT_EQ(AttributeOf(inputs[1].Get(), u"id"), u"password");
  EXPECT_EQ(AttributeOf(inputs[2].Get(), u"id"), u"signin");
  EXPECT_EQ(InputTypes(inputs), (std::vector<uint32_t>{1, 3, 4}));

  CComPtr<IForm> pageWide;
  ASSERT_EQ(results->GetCurrentForm(pageWide.Put()), S_OK);
  pageWide->GetRect(&rect);
  EXPECT_EQ(rect, kPageWideFormRect);
  EXPECT_EQ(FormInputs(pageWide.Get()).size(), 3u);

  // The label of the user name was found near it and kept with its "for".
  CComPtr<IElementCollection> texts;
  ASSERT_EQ(forms[1]->GetTextElements(texts.Put()), S_OK);
  bool labelFound = false;
  for (const CComPtr<IFrameworkObject>& item : Members(texts.Get())) {
    CComPtr<ITextElement> text = QueryAs<ITextElement>(item.Get());
    BSTR forText = nullptr;
    if (SUCCEEDED(text->GetForText(&forText)) && Taken(forText) == u"username") labelFound = true;
  }
  EXPECT_TRUE(labelFound);

  BSTR name = nullptr;
  ASSERT_EQ(results->GetName(&name), S_OK);
  EXPECT_EQ(Taken(name), u"https://shop.example/account");
  EXPECT_EQ(results->IsTimedOut(nullptr), 0);
}

// A detection's model is made in an arena of its own, which stays while anyone holds a part of
// it: an input kept by a fill or a form watch outlives its results whole.
TEST_F(DetectionEngineTest, TheModelOfADetectionLivesInOneArenaAsLongAsAnyPartOfItIsHeld) {
  ASSERT_EQ(DetectPage(SamplePage("login")), S_OK);
  ASSERT_TRUE(results);
  CModelArena* arena = CModelArena::Placed::ArenaOf(dynamic_cast<CFormResultsImpl*>(results.Get()));
  ASSERT_NE(arena, nullptr);
  std::vector<CComPtr<IForm>> forms = FormsOf(results.Get());
  ASSERT_EQ(forms.size(), 2u);
  for (const CComPtr<IForm>& form : forms)
    EXPECT_EQ(CModelArena::Placed::ArenaOf(dynamic_cast<CFormImpl*>(form.Get())), arena);
  std::vector<CComPtr<IInputElement>> inputs = FormInputs(forms[1].Get());
  ASSERT_EQ(inputs.size(), 3u);
  for (const CComPtr<IInputElement>& input : inputs)
    EXPECT_EQ(CModelArena::Placed::ArenaOf(dynamic_cast<CInputElementImpl*>(input.Get())), arena);
  // Objects made after the detection are the heap's.
  CComPtr<CInputElementImpl> later;
  ASSERT_EQ(CreateInputElement(1, 1, later), S_OK);
  EXPECT_EQ(CModelArena::Placed::ArenaOf(later.Get()), nullptr);

  // The user name input alone is kept; the next detection's model goes elsewhere.
  CComPtr<IInputElement> kept = inputs[0];
  arena->AddRef();
  inputs.clear();
  forms.clear();
  ASSERT_EQ(DetectPage(SamplePage("login")), S_OK);
  sink->heard.clear();
  listener->heard.clear();
  recorder->events.clear();
  EXPECT_NE(CModelArena::Placed::ArenaOf(dynamic_cast<CFormResultsImpl*>(results.Get())), arena);
  const size_t users = arena->Users();
  EXPECT_GE(users, 2u);  // ours and the kept input's (with what it holds of its detection)
  EXPECT_EQ(AttributeOf(kept.Get(), u"id"), u"username");
  RECT rect{};
  EXPECT_EQ(kept->GetRect(&rect), S_OK);
  EXPECT_FALSE(IsRectEmpty(rect));
  kept.Reset();
  EXPECT_EQ(arena->Users(), 1u);  // nothing else of the first detection is left
  arena->Release();
}


// Types the inputs of freshly built results by their id, as a rules pass could.
class CTypingListener : public CFrameworkObject<IZuzEventListener> {
 public:
  HRESULT OnEngineEvent(UINT eventId, IFrameworkObject* data) override {
    if (eventId != ZUZ_EVENT_RESULTS_BUILT) return S_OK;
    CComPtr<IFormResults> built = QueryAs<IFormResults>(data);
    CComPtr<IElementCollection> inputs;
    if (!built || FAILED(built->GetInputElements(inputs.Put()))) return S_OK;
    for (const CComPtr<IInputElement>& input : InputsOf(inputs.Get())) {
      auto type = types.find(AttributeOf(input.Get(), u"id"));
      if (type != types.end()) input->SetFieldType(type->second);
    }
    return S_OK;
  }
  std::map<std::u16string, uint32_t> types;
};

TEST_F(DetectionEngineTest, ClassificationCategorisesEveryFormOfTheResults) {
  CComPtr<CTypingListener> typing = CreateFrameworkObject<CTypingListener>();
  typing->types = {{u"username", 1}, {u"signin", 6}};
  ASSERT_EQ(service->Subscribe(kSource, typing->GetUnknown()), S_OK);
  // The store must load for the pass to run; mapping is left out, so only the types given count.
  InstallDefaultRules();
  preferences->SetFlags(CParsePreferencesImpl::kDefaultFlags | 0x100000);
  ASSERT_EQ(DetectPage(SamplePage("login")), S_OK);
  const std::vector<CComPtr<IForm>> forms = FormsOf(results.Get());
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_EQ(forms[0]->GetCategory(nullptr), 0u);  // the page form holds no input
  EXPECT_EQ(forms[1]->GetCategory(nullptr), static_cast<uint32_t>(PAGE_CATEGORY_LOGIN));
  std::vector<uint32_t> roles;
  for (const auto& input : FormInputs(forms[1].Get())) roles.push_back(input->GetRole(nullptr));
  EXPECT_EQ(roles, (std::vector<uint32_t>{1, 2, 4}));
  // Untyped, the same form is nothing known.
  results.Reset();
  sink->heard.clear();
  typing->types.clear();
  ASSERT_EQ(DetectPage(SamplePage("login")), S_OK);
  EXPECT_EQ(FormsOf(results.Get())[1]->GetCategory(nullptr), 0u);
  ASSERT_EQ(service->Unsubscribe(kSource, typing->GetUnknown()), S_OK);
}

// With the bundled rules the classification pass maps the login form: the user name and the
// password are typed, and the forms have recorded their field types when the results go out.
TEST_F(DetectionEngineTest, TheBundledRulesTypeTheSampleLoginForm) {
  InstallDefaultRules();
  ASSERT_EQ(DetectPage(SamplePage("login")), S_OK);
  ASSERT_TRUE(results);
  // The classification pass: start, mapped, category rules, groups, categorisation and its end.
  EXPECT_EQ(recorder->Ids(), (std::vector<UINT>{1, 12, 13, 14, 15, 16, 2, 21, 22, 23, 24, 25, 26, 3, 4, 5, 6, 7, 29}));
  const std::vector<CComPtr<IForm>> forms = FormsOf(results.Get());
  ASSERT_EQ(forms.size(), 2u);
  const std::vector<CComPtr<IInputElement>> inputs = FormInputs(forms[1].Get());
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0]->GetFieldType(nullptr), 1u);
  // Its name types it; its LABEL ("Email or username") names the same type, which settles it.
  EXPECT_EQ(inputs[0]->GetMatchStep(nullptr), 101u);
  BSTR userLabel = nullptr;
  inputs[0]->GetName(&userLabel);
  EXPECT_EQ(Taken(userLabel), u"Email or username");
  EXPECT_EQ(inputs[1]->GetFieldType(nullptr), 2u);
  EXPECT_EQ(inputs[1]->GetLabelPosition(nullptr), 1000u);  // its LABEL's "for"
  BSTR label = nullptr;
  inputs[1]->GetName(&label);
  EXPECT_EQ(Taken(label), u"Password");
  EXPECT_TRUE(forms[1]->HasFieldType(1));
  EXPECT_TRUE(forms[1]->HasFieldType(2));
  CComPtr<IStringCollection> languages;
  ASSERT_EQ(results->GetLanguages(languages.Put()), S_OK);
  EXPECT_EQ(ReadStrings(languages.Get()).front(), u"unitedstates");
}

// Mapping can be left out by the preferences; the forms still record what types they hold.
TEST_F(DetectionEngineTest, TheMappingFlagLeavesTheInputsUntyped) {
  InstallDefaultRules();
  preferences->SetFlags(CParsePreferencesImpl::kDefaultFlags | 0x100000);
  ASSERT_EQ(DetectPage(SamplePage("login")), S_OK);
  ASSERT_TRUE(results);
  for (const CComPtr<IInputElement>& input : AllInputs()) EXPECT_EQ(input->GetFieldType(nullptr), 0u);
  const std::vector<UINT> ids = recorder->Ids();
  EXPECT_NE(std::find(ids.begin(), ids.end(), 22u), ids.end());
}

TEST_F(DetectionEngineTest, EventsArriveInOrderAndResultsReachSinkAndListeners) {
  ASSERT_EQ(DetectPage(SamplePage("login")), S_OK);
  // Without a rules file field mapping refuses and the pass ends after its first event.
  EXPECT_EQ(recorder->Ids(), (std::vector<UINT>{1, 12, 13, 14, 15, 16, 2, 21, 3, 4, 5, 6, 7, 29}));
  ASSERT_EQ(sink->heard.size(), 1u);
  ASSERT_EQ(listener->heard.size(), 1u);
  EXPECT_TRUE(IsSameObject(listener->heard[0].Get(), results.Get()));
  // The page goes with the walk's events, the results with the later ones, the sink with delivery.
  EXPECT_TRUE(IsSameObject(recorder->events[0].data.Get(), document.Get()));
  EXPECT_TRUE(IsSameObject(recorder->events[6].data.Get(), results.Get()));
  EXPECT_TRUE(IsSameObject(recorder->events[9].data.Get(), sink.Get()));
  EXPECT_TRUE(IsSameObject(recorder->events.back().data.Get(), results.Get()));
}

TEST_F(DetectionEngineTest, NoAnalysisFlagAnswersSuccessWithoutDeliveringAnything) {
  preferences->SetFlags(CParsePreferencesImpl::kDefaultFlags | 0x800000);
  EXPECT_EQ(DetectPage(SamplePage("login")), S_OK);
  EXPECT_TRUE(sink->heard.empty());
  EXPECT_TRUE(listener->heard.empty());
  EXPECT_TRUE(recorder->events.empty());
}

TEST_F(DetectionEngineTest, AnEngineServesOneDetection) {
  ASSERT_EQ(DetectPage(SamplePage("login")), S_OK);
  CComPtr<CPageDocument> second = MakeDocument(SamplePage("registration"));
  size_t reads = 0;
  second->SetLayoutReadHook([&reads](CPageElement&) { ++reads; });
  EXPECT_EQ(engine->Detect(second.Get(), sink.Get(), preferences.Get(), nullptr), E_FAIL);
  EXPECT_EQ(reads, 0u);
  EXPECT_EQ(sink->heard.size(), 1u);
}

TEST_F(DetectionEngineTest, DetectRefusesMissingArguments) {
  document = MakeDocument(SamplePage("login"));
  engine = NewEngine();
  EXPECT_EQ(engine->Detect(nullptr, sink.Get(), preferences.Get(), nullptr), E_INVALIDARG);
  EXPECT_EQ(engine->Detect(document.Get(), nullptr, preferences.Get(), nullptr), E_INVALIDARG);
  EXPECT_EQ(engine->Detect(document.Get(), sink.Get(), nullptr, nullptr), E_INVALIDARG);
  EXPECT_TRUE(recorder->events.empty());
  // The refusals held nothing: the engine can still run its one detection.
  EXPECT_EQ(engine->Detect(document.Get(), sink.Get(), preferences.Get(), nullptr), S_OK);
}

TEST_F(DetectionEngineTest, ServiceMakesEnginesOnlyOnceTheBrowserIsKnown) {
  CComPtr<IDetectionEngine> unnamed;
  ASSERT_EQ(service->CreateDetectionEngine(kSource, nullptr, unnamed.Put()), S_OK);
  document = MakeDocument(SamplePage("login"));
  ASSERT_EQ(unnamed->Detect(document.Get(), sink.Get(), preferences.Get(), nullptr), S_OK);
  BSTR name = nullptr;
  EXPECT_EQ(sink->heard.at(0)->GetName(&name), E_FAIL);  // no page name was given
  CComPtr<IExtensionDetection> extension;
  EXPECT_EQ(unnamed->QueryInterface(IExtensionDetection::iid, extension.Out()), FW_S_OK);

  CBrowserTypeScope unknown(0);
  CComPtr<IDetectionEngine> none;
  EXPECT_EQ(service->CreateDetectionEngine(kSource, u"x", none.Put()), E_FAIL);
  EXPECT_FALSE(none);
}

// A page that turns slow while its INPUT elements are read: the clock jumps once, when the
// layout of that many INPUT elements has been read.
struct SlowInputCase {
  int inputs;
  size_t slowAtRead;
  bool timedOut;
  size_t inputControls;
};

class SlowPageTest : public DetectionEngineTest, public testing::WithParamInterface<SlowInputCase> {};

TEST_P(SlowPageTest, InputPassKeepsAllOrNothing) {
  const SlowInputCase c = GetParam();
  CManualClockScope clock;
  std::vector<PageNode> body;
  for (int i = 0; i < c.inputs; ++i) body.push_back(TextInput(i + 1));
  body.push_back(Node(u"BUTTON", {{u"type", u"submit"}}, Rect(100, 20, 200, 36), u"Go"));
  body.push_back(Node(u"SELECT", {{u"name", u"country"}}, Rect(400, 20, 500, 36)));
  body.push_back(Node(u"IMG", {{u"src", u"/img/go.png"}}, Rect(600, 20, 650, 50)));
  body.push_back(Node(u"TEXTAREA", {{u"name", u"notes"}}, Rect(700, 20, 900, 70)));
  document = MakeDocument(PageOf(std::move(body)));
  std::set<CPageElement*> inputsRead;
  bool jumped = false;
  document->SetLayoutReadHook([&](CPageElement& element) {
    if (!element.HasTag(u"INPUT") || jumped) return;
    inputsRead.insert(&element);
    if (inputsRead.size() == c.slowAtRead) {
      CClock::Advance(600);
      jumped = true;
    }
  });
  engine = NewEngine();
  ASSERT_EQ(engine->Detect(document.Get(), sink.Get(), preferences.Get(), nullptr), S_OK);
  results = sink->heard.at(0);
  EXPECT_EQ(results->IsTimedOut(nullptr), c.timedOut ? 1 : 0);
  const std::vector<uint32_t> types = InputTypes(AllInputs());
  EXPECT_EQ(static_cast<size_t>(std::count(types.begin(), types.end(), 1u)), c.inputControls);
  // A time-out skips the BUTTON, SELECT and IMG passes; the text walk still finds the text area.
  const size_t others = std::count(types.begin(), types.end(), 4u) + std::count(types.begin(), types.end(), 12u) +
                        std::count(types.begin(), types.end(), 5u);
  EXPECT_EQ(others, c.timedOut ? 0u : 3u);
  EXPECT_EQ(std::count(types.begin(), types.end(), 2u), 1);
  const std::vector<UINT> ids = recorder->Ids();
  EXPECT_NE(std::find(ids.begin(), ids.end(), 14u), ids.end());
}

INSTANTIATE_TEST_SUITE_P(Budget, SlowPageTest,
                         testing::Values(
                             // Late by the 250th element: the pass ends there and keeps none.
                             SlowInputCase{300, 100, true, 0},
                             // Late only after the 250th: the next look is at the 500th.
                             SlowInputCase{400, 260, false, 400}, SlowInputCase{600, 260, true, 0},
                             SlowInputCase{240, 100, false, 240}));

TEST_F(DetectionEngineTest, ImagesOfOneMarkupAreCappedAtTen) {
  std::vector<PageNode> body{TextInput(1)};
  for (int i = 0; i < 11; ++i)
    body.push_back(Node(u"IMG", {{u"src", u"/img/banner.png"}}, Rect(100 + i * 60, 400, 150 + i * 60, 450)));
  body.push_back(Node(u"IMG", {{u"src", u"/img/other.png"}}, Rect(100, 500, 150, 550)));
  ASSERT_EQ(DetectPage(PageOf(std::move(body))), S_OK);
  const std::vector<uint32_t> types = InputTypes(AllInputs());
  EXPECT_EQ(std::count(types.begin(), types.end(), 5u), 11);  // ten of the one markup and the other
}

TEST_F(DetectionEngineTest, AClickableLeftOutForItsMarkupDoesNotWidenTheLabelSearch) {
  std::vector<PageNode> body{TextInput(1)};
  for (int i = 0; i < 10; ++i) body.push_back(Node(u"SPAN", {{u"onclick", u"go()"}}, Rect(100, 80, 200, 104), u"Go"));
  body.push_back(Node(u"SPAN", {{u"onclick", u"go()"}}, Rect(100, 3000, 200, 3024), u"Go"));
  body.push_back(Node(u"SPAN", {}, Rect(100, 3030, 300, 3054), u"Far label"));
  ASSERT_EQ(DetectPage(PageOf(std::move(body))), S_OK);
  const std::vector<uint32_t> types = InputTypes(AllInputs());
  EXPECT_EQ(std::count(types.begin(), types.end(), 13u), 10);
  CComPtr<IElementCollection> texts;
  EXPECT_EQ(results->GetTextElements(texts.Put()), E_FAIL);  // the far label was not searched for
}

TEST_F(DetectionEngineTest, InvisibleControlsAreSkippedUnlessThePreferencesSayOtherwise) {
  auto page = [] {
    return PageOf({TextInput(1, u"shown"), Node(u"INPUT", {{u"type", u"text"}, {u"id", u"zero"}}, Rect(0, 0, 0, 0)),
                   Node(u"INPUT", {{u"type", u"HIDDEN"}, {u"id", u"secret"}}, Rect(100, 80, 300, 104)),
                   Node(u"INPUT", {{u"type", u"checkbox"}, {u"id", u"box"}}, Rect(100, 120, 120, 140)),
                   Node(u"INPUT", {{u"type", u"text"}, {u"id", u"huge"}}, Rect(0, 200, 2000, 224))});
  };
  auto ids = [this] {
    std::vector<std::u16string> out;
    for (const auto& input : AllInputs()) out.push_back(AttributeOf(input.Get(), u"id"));
    std::sort(out.begin(), out.end());
    return out;
  };
  ASSERT_EQ(DetectPage(page()), S_OK);
  EXPECT_EQ(ids(), (std::vector<std::u16string>{u"shown"}));

  // Without 0x800 a zero-size input skips the size test and a hidden one is taken; check boxes and
  // oversized inputs stay out.
  preferences->SetFlags(CParsePreferencesImpl::kDefaultFlags & ~0x800u);
  sink->heard.clear();
  ASSERT_EQ(DetectPage(page()), S_OK);
  EXPECT_EQ(ids(), (std::vector<std::u16string>{u"secret", u"shown", u"zero"}));
}

// What each preference flag of the walk leaves out, on a page with a labelled input, an image and
// a clickable element.
struct FlagCase {
  const char* what;
  uint32_t set;
  uint32_t cleared;
  bool labelStep;  // the mapping steps include the label step
  size_t inputs, images, clickables, texts;
  bool walked;
};

class WalkFlagsTest : public DetectionEngineTest, public testing::WithParamInterface<FlagCase> {};

TEST_P(WalkFlagsTest, EachFlagLeavesOutItsPart) {
  const FlagCase c = GetParam();
  preferences->SetFlags((CParsePreferencesImpl::kDefaultFlags | c.set) & ~c.cleared);
  if (!c.labelStep) {
    preferences->ClearIdList();
    for (uint32_t step : {1u, 2u, 3u}) preferences->AddId(step);
  }
  ASSERT_EQ(DetectPage(PageOf({
                Node(u"LABEL", {{u"for", u"user"}}, Rect(100, 10, 300, 30), u"User name"),
                TextInput(1, u"user"),
                Node(u"IMG", {{u"src", u"/img/go.png"}}, Rect(320, 40, 370, 70)),
                Node(u"SPAN", {{u"onclick", u"go()"}}, Rect(400, 40, 500, 64), u"Go"),
            })),
            S_OK)
      << c.what;
  const std::vector<uint32_t> types = InputTypes(AllInputs());
  EXPECT_EQ(static_cast<size_t>(std::count(types.begin(), types.end(), 1u)), c.inputs) << c.what;
  EXPECT_EQ(static_cast<size_t>(std::count(types.begin(), types.end(), 5u)), c.images) << c.what;
  EXPECT_EQ(static_cast<size_t>(std::count(types.begin(), types.end(), 13u)), c.clickables) << c.what;
  CComPtr<IElementCollection> texts;
  EXPECT_EQ(SUCCEEDED(results->GetTextElements(texts.Put())) ? Members(texts.Get()).size() : 0u, c.texts) << c.what;
  const std::vector<UINT> ids = recorder->Ids();
  EXPECT_EQ(std::find(ids.begin(), ids.end(), 13u) != ids.end(), c.walked) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Flags, WalkFlagsTest,
    testing::Values(FlagCase{"defaults", 0, 0, true, 1, 1, 1, 1, true},
                    FlagCase{"rules only", 0x10000000, 0, true, 0, 0, 0, 0, false},
                    FlagCase{"no texts or images", 0x10000, 0, true, 1, 0, 0, 0, true},
                    FlagCase{"no images", 0x40, 0, true, 1, 0, 1, 1, true},
                    FlagCase{"no clickables", 0, 0x4, true, 1, 1, 0, 2, true},
                    FlagCase{"label texts by flag only", 0, 0, false, 1, 1, 1, 1, true},
                    FlagCase{"no label texts", 0, 0x20, false, 1, 1, 1, 0, true}));

TEST_F(DetectionEngineTest, RadioButtonsTakeTheirLabelAsCaptionAndClickablesBecomeControls) {
  ASSERT_EQ(DetectPage(PageOf({
                Node(u"INPUT", {{u"type", u"radio"}, {u"id", u"card"}, {u"name", u"pay"}}, Rect(100, 40, 116, 56)),
                Node(u"LABEL", {{u"for", u"card"}}, Rect(120, 40, 300, 56), u"Credit card"),
                Node(u"DIV", {}, Rect(100, 100, 400, 140), u"Continue to payment",
                     {Node(u"DIV", {{u"onclick", u"next()"}}, Rect(100, 100, 220, 130), u"Next")}),
                Node(u"DIV", {{u"command", u"next"}}, Rect(100, 160, 220, 190), u"Not clickable"),
            })),
            S_OK);
  const std::vector<CComPtr<IInputElement>> inputs = AllInputs();
  ASSERT_EQ(inputs.size(), 2u);
  BSTR caption = nullptr;
  ASSERT_EQ(inputs[0]->GetInputType(nullptr), 8u);
  inputs[0]->GetText(&caption);
  EXPECT_FALSE(Taken(caption).empty());
  // The clickable's caption is its parent's text; its markup is kept as its id.
  ASSERT_EQ(inputs[1]->GetInputType(nullptr), 13u);
  inputs[1]->GetText(&caption);
  EXPECT_NE(Narrow(Taken(caption)).find("payment"), std::string::npos);
  BSTR markup = nullptr;
  inputs[1]->GetId(&markup);
  EXPECT_EQ(Taken(markup), u"<div onclick=\"next()\">");
}

// The text walk takes no input or button of any type as a clickable or a text, whatever its
// attributes; a text area and a clickable of another tag it takes, once each.
TEST_F(DetectionEngineTest, InputsAndButtonsOfEveryTypeAreControlsOnceAndNeverClickables) {
  std::vector<PageNode> body;
  const char16_t* const types[] = {u"text", u"password", u"submit", u"image", u"button", u"checkbox",
                                   u"radio", u"reset", u"file", u"hidden", u"email"};
  LONG top = 40;
  for (const char16_t* type : types) {
    body.push_back(Node(u"INPUT", {{u"type", type}, {u"onclick", u"go()"}, {u"name", type}}, Rect(100, top, 300, top + 20)));
    top += 40;
  }
  body.push_back(Node(u"BUTTON", {{u"onclick", u"go()"}}, Rect(100, top, 200, top + 24), u"Press"));
  body.push_back(Node(u"TEXTAREA", {{u"onclick", u"go()"}, {u"name", u"notes"}}, Rect(100, top + 40, 300, top + 90)));
  body.push_back(Node(u"SPAN", {{u"onclick", u"go()"}}, Rect(400, 40, 500, 64), u"Go"));
  ASSERT_EQ(DetectPage(PageOf(std::move(body))), S_OK);
  std::vector<uint32_t> kinds = InputTypes(AllInputs());
  std::sort(kinds.begin(), kinds.end());
  // Text (text, email), text area, password, submit, image, two buttons (the input and the
  // BUTTON), radio, reset, file, the clickable span; the checkbox makes no control and the
  // hidden input is left out as invisible.
  EXPECT_EQ(kinds, (std::vector<uint32_t>{1, 1, 2, 3, 4, 5, 6, 6, 8, 9, 10, 13}));
}

TEST_F(DetectionEngineTest, LabelTextsAreTakenNearControlsWithinTheirLengthAndNotInParentheses) {
  ASSERT_EQ(DetectPage(PageOf({
                TextInput(2, u"mail"),
                Node(u"SPAN", {}, Rect(320, 80, 500, 104), u"(optional)"),
                Node(u"SPAN", {}, Rect(100, 50, 300, 74), u"Your address"),
                Node(u"SPAN", {}, Rect(100, 110, 300, 134),
                     u"We will only write to it when you forget the password of this account"),
                Node(u"SPAN", {}, Rect(100, 3000, 300, 3024), u"Far away"),
            })),
            S_OK);
  CComPtr<IElementCollection> texts;
  ASSERT_EQ(results->GetTextElements(texts.Put()), S_OK);
  std::vector<std::string> shown;
  for (uint32_t i = 0; i < Members(texts.Get()).size(); ++i) shown.push_back(Narrow(TextOf(texts.Get(), i)));
  ASSERT_EQ(shown.size(), 1u) << testing::PrintToString(shown);
  EXPECT_EQ(ToLowerWide(Utf8ToUtf16(shown[0])), u"your address");
}

TEST_F(DetectionEngineTest, ALabelTextIsTakenAlikeHoweverManyBlanksSurroundIt) {
  // Short texts and long ones are read by different paths; the label is the same.
  const std::pair<size_t, size_t> pads[] = {{0, 0}, {57, 57}, {58, 58}, {58, 59}, {59, 59}, {300, 1}, {1, 300}};
  for (const auto& [before, after] : pads) {
    const std::u16string text = std::u16string(before, u' ') + u"Your address" + std::u16string(after, u' ');
    ASSERT_EQ(DetectPage(PageOf({TextInput(2, u"mail"), Node(u"SPAN", {}, Rect(100, 50, 300, 74), text)})), S_OK);
    CComPtr<IElementCollection> texts;
    ASSERT_EQ(results->GetTextElements(texts.Put()), S_OK);
    ASSERT_EQ(Members(texts.Get()).size(), 1u) << before << " " << after;
    EXPECT_EQ(ToLowerWide(TextOf(texts.Get(), 0)), u"your address") << before << " " << after;
  }
}

// What a label keeps of its element: its text up to a NUL, as a terminated read sees it, and its
// whole "for" value, however long.
TEST_F(DetectionEngineTest, ALabelKeepsItsTextToTheFirstNulAndItsWholeForValue) {
  struct Case {
    const char* what;
    std::u16string text;
    std::u16string forValue;
    std::u16string label;  // empty: no label
  };
  const std::u16string longFor = u"billing-address-" + std::u16string(200, u'x');
  const Case cases[] = {
      {"plain", u"Your address", u"mail", u"Your address"},
      {"cut at a NUL", std::u16string(u"Street") + u'\0' + u" and number", u"mail", u"Street"},
      {"a NUL first", std::u16string(1, u'\0') + u"Street", u"mail", u""},
      {"long, cut at a NUL early", std::u16string(u"Street") + u'\0' + std::u16string(300, u'x'), u"mail", u"Street"},
      {"long, cut at a NUL late", std::u16string(u"Street ") + std::u16string(200, u' ') + u'\0' + u"x", u"mail",
       u"Street"},
      {"long, too long at once", std::u16string(300, u'x'), u"mail", u""},
      {"long, too long within its start", u"  Street " + std::u16string(40, u'y') + std::u16string(200, u' '), u"mail",
       u""},
      {"long, a label within its start", u"  Street " + std::u16string(34, u'y') + std::u16string(200, u' '), u"mail",
       u"Street " + std::u16string(34, u'y')},
      {"short for", u"Your address", u"m", u"Your address"},
      {"empty for", u"Your address", u"", u"Your address"},
      {"for of 64", u"Your address", std::u16string(64, u'f'), u"Your address"},
      {"for of 65", u"Your address", std::u16string(65, u'f'), u"Your address"},
      {"long for", u"Your address", longFor, u"Your address"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(DetectPage(PageOf({TextInput(2, u"mail"),
                                 Node(u"LABEL", {{u"for", c.forValue}}, Rect(100, 50, 300, 74), c.text)})),
              S_OK)
        << c.what;
    CComPtr<IElementCollection> texts;
    const HRESULT hr = results->GetTextElements(texts.Put());
    if (c.label.empty()) {
      EXPECT_TRUE(FAILED(hr) || Members(texts.Get()).empty()) << c.what;
      continue;
    }
    ASSERT_EQ(hr, S_OK) << c.what;
    ASSERT_EQ(Members(texts.Get()).size(), 1u) << c.what;
    EXPECT_EQ(TextOf(texts.Get(), 0), c.label) << c.what;
    CComPtr<ITextElement> label = QueryAs<ITextElement>(Members(texts.Get())[0].Get());
    BSTR forText = nullptr;
    if (c.forValue.empty()) {
      EXPECT_EQ(label->GetForText(&forText), E_FAIL) << c.what;
    } else {
      ASSERT_EQ(label->GetForText(&forText), S_OK) << c.what;
      EXPECT_EQ(Taken(forText), c.forValue) << c.what;
    }
  }
}

// A NUL ends a label's text wherever it lies: the text gives the label its start alone gives, at
// every place of a text read four units a step, among units with both bytes set.
TEST_F(DetectionEngineTest, ALabelTextEndsAtItsFirstNulWhereverItLies) {
  const std::u16string texts[] = {u"Billing address line", u"Stra\u00DFe \u0100\u8000\u00FF\uFF01\u0101 number one"};
  for (const std::u16string& text : texts) {
    ASSERT_NE(MailLabelOf(text), u"(none)");
    for (size_t at = 0; at <= text.size(); ++at) {
      const std::u16string start = text.substr(0, at);
      EXPECT_EQ(MailLabelOf(start + u'\0' + text.substr(at)), MailLabelOf(start)) << at;
      EXPECT_EQ(MailLabelOf(start + u'\0' + u'\0' + u"tail"), MailLabelOf(start)) << at;
    }
  }
}

// A text that fills the element's read, or ends just short of its end or past it, is read to its
// last unit or its first NUL there: blanks after a label, with or without a NUL among the last.
TEST_F(DetectionEngineTest, ALabelTextEndsAtItsLengthOrFirstNulNearTheEndOfTheRead) {
  const std::u16string label = u"Street";
  for (size_t length = 120; length <= 136; ++length) {
    const std::u16string blanks = label + std::u16string(length - label.size(), u' ');
    EXPECT_EQ(MailLabelOf(blanks), label) << length;
    for (size_t back = 1; back <= 5; ++back) {
      std::u16string cut = blanks + u"tail";
      cut[length - back] = u'\0';
      EXPECT_EQ(MailLabelOf(cut), label) << length << " " << back;
    }
  }
}

TEST_F(DetectionEngineTest, AGivenElementIsMatchedToItsForm) {
  document = MakeDocument(SamplePage("login"));
  CPageElement* formElement = document->ElementsByTag(u"FORM").at(0);
  engine = NewEngine();
  ASSERT_EQ(engine->Detect(document.Get(), sink.Get(), preferences.Get(), formElement), S_OK);
  results = sink->heard.at(0);
  EXPECT_EQ(results->GetState(nullptr), 4u);
  EXPECT_EQ(recorder->Ids(), (std::vector<UINT>{1, 12, 13, 14, 15, 16, 2, 21, 3, 4, 5, 6, 7, 8, 9, 29}));
  const std::vector<CComPtr<IForm>> forms = FormsOf(results.Get());
  EXPECT_TRUE(IsSameObject(recorder->events[14].data.Get(), forms.at(1).Get()));
}

// Which form an element stands for: its rectangle, else its whole id, else its whole name.
struct MatchCase {
  const char* what;
  PageTextPairs attributes;
  RECT rect;
  int form;  // index in the form list, -1 for none
};

TEST_F(DetectionEngineTest, MatchElementToFormComparesWholeValues) {
  ASSERT_EQ(DetectPage(SamplePage("login")), S_OK);
  auto* impl = static_cast<CDetectionEngineImpl*>(engine.Get());
  const std::vector<CComPtr<IForm>> forms = FormsOf(results.Get());
  const MatchCase cases[] = {
      {"same rectangle", {}, Rect(440, 148, 840, 372), 1},
      {"id in another case", {{u"id", u"LOGIN"}}, Rect(1, 1, 2, 2), 1},
      {"name", {{u"name", u"login"}}, Rect(1, 1, 2, 2), 1},
      {"longer id", {{u"id", u"login2"}}, Rect(1, 1, 2, 2), -1},
      {"shorter id", {{u"id", u"log"}}, Rect(1, 1, 2, 2), -1},
      {"empty id and name", {{u"id", u""}, {u"name", u""}}, Rect(1, 1, 2, 2), -1},
  };
  for (const MatchCase& c : cases) {
    CComPtr<CPageDocument> other = MakeDocument(PageOf({Node(u"DIV", c.attributes, c.rect)}));
    CPageElement* element = other->ElementsByTag(u"DIV").at(0);
    CComPtr<IForm> found;
    const HRESULT hr = impl->MatchElementToForm(element, results.Get(), found.Put());
    if (c.form < 0) {
      EXPECT_EQ(hr, E_FAIL) << c.what;
    } else {
      ASSERT_EQ(hr, S_OK) << c.what;
      EXPECT_TRUE(IsSameObject(found.Get(), forms[c.form].Get())) << c.what;
    }
  }
  // The body stands for the whole page: the page form.
  CComPtr<IForm> found;
  ASSERT_EQ(impl->MatchElementToForm(document->ElementsByTag(u"BODY").at(0), results.Get(), found.Put()), S_OK);
  EXPECT_TRUE(IsSameObject(found.Get(), forms[0].Get()));
  EXPECT_EQ(impl->MatchElementToForm(nullptr, results.Get(), found.Put()), E_INVALIDARG);
}

TEST_F(DetectionEngineTest, AFormWithAnEmptyIdMatchesNoElementById) {
  ASSERT_EQ(DetectPage(PageOf({Node(u"FORM", {{u"id", u""}}, Rect(0, 0, 500, 500), {}, {TextInput(1)})})), S_OK);
  CComPtr<CPageDocument> other = MakeDocument(PageOf({Node(u"DIV", {{u"id", u"anything"}}, Rect(1, 1, 2, 2))}));
  CComPtr<IForm> found;
  EXPECT_EQ(static_cast<CDetectionEngineImpl*>(engine.Get())
                ->MatchElementToForm(other->ElementsByTag(u"DIV").at(0), results.Get(), found.Put()),
            E_FAIL);
}

// A site rules engine that rejects the first INPUT it is told of and, in its found-fields pass,
// places one more element of the page into the results.
class CFakeRulesEngine : public CFrameworkObject<IRulesEngine>, public IRulesEnginePasses {
 public:
  HRESULT Run(IPageDocument* page, IRulesDataStore*) override {
    ++runs;
    page_ = page;
    return runs == 1 ? S_OK : S_FALSE;
  }
  HRESULT AddListener(IRulesEngineListener*) override { return S_OK; }
  HRESULT CallScript(uint32_t, VARIANT*) override { return S_FALSE; }
  HRESULT GetRulePart(uint32_t, IObjectList**) override { return S_FALSE; }
  bool HasRulePart(uint32_t part) override { return part == 3; }
  void SetDetectionEngine(IRulesModelAccess* engine) override { engine_ = engine; }
  HRESULT OnFieldsFound(IPageDocument*) override {
    CComPtr<IPageElementList> divs;
    page_->GetElementsByTagName(u"DIV", divs.Put());
    CComPtr<IPageElement> div;
    divs->Item(0, div.Put());
    placeResult = engine_ ? engine_->PlaceElementInForm(div.Get(), placed.Put()) : E_UNEXPECTED;
    return S_OK;
  }
  HRESULT NotifyFieldFound(uint32_t index, int32_t elementType, int32_t) override {
    notified.push_back(index);
    return index == 0 && elementType == static_cast<int32_t>(ElementType::Input) ? E_ABORT : S_OK;
  }
  HRESULT ApplyCategorizationRules(IFormResults*) override { return S_OK; }

  int runs = 0;
  std::vector<uint32_t> notified;
  HRESULT placeResult = E_NOTIMPL;  // not called
  CComPtr<IInputElement> placed;

 private:
  CComPtr<IPageDocument> page_;
  IRulesModelAccess* engine_ = nullptr;
};

class CPreferencesWithRules : public CParsePreferencesImpl {
 public:
  HRESULT GetSiteRulesEngine(IRulesEngine** engine) override {
    *engine = rules.Get();
    (*engine)->AddRef();
    return S_OK;
  }
  CComPtr<CFakeRulesEngine> rules = CreateFrameworkObject<CFakeRulesEngine>();
};

TEST_F(DetectionEngineTest, TheSiteRulesTakePartInTheWalk) {
  CComPtr<CPreferencesWithRules> withRules = CreateFrameworkObject<CPreferencesWithRules>();
  ASSERT_EQ(withRules->SetDefaults(), S_OK);
  preferences = withRules;
  ASSERT_EQ(DetectPage(PageOf({TextInput(1, u"rejected"), TextInput(2, u"kept"),
                               Node(u"DIV", {{u"id", u"widget"}}, Rect(400, 40, 500, 64), u"Sign in")})),
            S_OK);
  CFakeRulesEngine& rules = *withRules->rules;
  EXPECT_EQ(rules.placeResult, S_OK);
  ASSERT_TRUE(rules.placed);
  EXPECT_EQ(rules.placed->GetInputType(nullptr), 13u);  // no control of its own: an event object
  EXPECT_GE(rules.runs, 2);                               // the rules pass, then each list pass with part 3
  EXPECT_EQ(rules.notified, (std::vector<uint32_t>{0, 1}));
  std::vector<std::u16string> ids;
  for (const auto& input : AllInputs()) ids.push_back(AttributeOf(input.Get(), u"id"));
  EXPECT_EQ(ids, (std::vector<std::u16string>{u"widget", u"kept"}));
  const std::vector<UINT> events = recorder->Ids();
  EXPECT_EQ(std::vector<UINT>(events.begin(), events.begin() + 4), (std::vector<UINT>{1, 12, 10, 11}));
  rules.placed.Reset();
}

TEST_F(DetectionEngineTest, PlaceElementInFormNeedsARulesPass) {
  ASSERT_EQ(DetectPage(SamplePage("login")), S_OK);
  auto* impl = static_cast<CDetectionEngineImpl*>(engine.Get());
  CComPtr<IInputElement> placed;
  EXPECT_EQ(impl->PlaceElementInForm(static_cast<IPageElement*>(document->ElementsByTag(u"INPUT").at(1)), placed.Put()), E_FAIL);
  EXPECT_EQ(impl->PlaceElementInForm(nullptr, placed.Put()), E_INVALIDARG);
}

}  // namespace

namespace {

TEST_F(DetectionEngineTest, TheClassificationPassAppliesTheSiteCategoryRules) {
  CRulesFileFixture files;
  // A language for the page, or field mapping refuses and the pass ends before the rules.
  files.InstallSource(R"({"version": "1.0.0.0", "sheets": [{"name": "data", "entries": [{"name": "a", "text": "x"}]},
    {"name": "domains", "rows": [{"name": "unitedstates", "strings": ["en", ".com", ".example"]}]},
    {"name": "unitedstates", "words": {"1": ["username"]}}]})");
  service->Uninitialize();
  service = CreateFrameworkObject<CFormFillerServiceImpl>();  // a service that finds the file
  ASSERT_EQ(service->Subscribe(kSource, recorder->GetUnknown()), S_OK);
  RegisterRulesEngineCreator();
  CComPtr<CRuleData> rule = CreateFrameworkObject<CRuleData>();
  ASSERT_EQ(rule->AppendScriptText(u"/* rule */"), S_OK);
  CComPtr<IObjectList> records = CreateObjectList();
  records->AppendString(u"x(\"zuz:=f\",\"id:=checkout\").gt(\"32\")");
  records->AppendString(u"x(\"inputtype:=Text\",\"rect:=120;60;280;80\",\"name:=added\").add 10");
  ASSERT_EQ(rule->SetPart(2, records.Get()), S_OK);
  ASSERT_EQ(preferences->AttachRule(rule.Get()), S_OK);
  SetRulesEngineCreator(nullptr);
  ASSERT_EQ(DetectPage(PageOf({Node(u"FORM", {{u"id", u"checkout"}}, Rect(100, 20, 600, 400), {}, {TextInput(1)})})),
            S_OK);
  document->Scripts().Unload();
  const std::vector<CComPtr<IForm>> forms = FormsOf(results.Get());
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_EQ(forms[1]->GetCategory(nullptr), 32u);
  const std::vector<CComPtr<IInputElement>> inputs = FormInputs(forms[1].Get());
  ASSERT_EQ(inputs.size(), 2u);  // the page's input and the rule's, placed by its rectangle
  const auto added = std::find_if(inputs.begin(), inputs.end(),
                                  [](const CComPtr<IInputElement>& input) { return AttributeOf(input.Get(), u"name") == u"added"; });
  ASSERT_NE(added, inputs.end());
  EXPECT_EQ((*added)->GetFieldType(nullptr), 10u);
  preferences->Uninitialize();
}

}  // namespace

// The multi-input groups run after the category rules while flag 0x400 is set: they type the card
// page's untyped month select by its 13 options (these rules have no date words or patterns to go on).
TEST_F(DetectionEngineTest, TheGroupsFlagRecordsTheSpansOfSplitValues) {
  InstallRulesFrom(SourceDir() + "/tests/fixtures/rules/first-words.json");
  for (const bool groups : {true, false}) {
    preferences->SetFlags(groups ? CParsePreferencesImpl::kDefaultFlags : CParsePreferencesImpl::kDefaultFlags & ~0x400u);
    sink->heard.clear();
    ASSERT_EQ(DetectPage(SamplePage("card-address")), S_OK);
    ASSERT_TRUE(results);
    const std::vector<CComPtr<IForm>> forms = FormsOf(results.Get());
    ASSERT_EQ(forms.size(), 2u);
    const std::vector<CComPtr<IInputElement>> inputs = FormInputs(forms[1].Get());
    ASSERT_GE(inputs.size(), 3u);
    EXPECT_EQ(inputs[2]->GetFieldType(nullptr), groups ? 54u : 0u) << groups;
    results.Reset();
  }
}
