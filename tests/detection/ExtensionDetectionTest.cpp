// Detection in Chrome from the companion extension's reply and submission report, and the
// classification pass's login fallback and its flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/detection/DetectionEngineImpl.h"
#include "engine/detection/FormFillerServiceImpl.h"
#include "engine/detection/FormResultsImpl.h"
#include "platform/host/BrowserHostInfo.h"
#include "platform/page/CompanionExtension.h"
#include "tests/detection/DefaultRules.h"
#include "tests/fixtures/PlatformRootScope.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/model/PageModelFixtures.h"

namespace {

// SetUp subscribes under this number and NewEngine creates its engine with it, so the two must
// stay equal for the listener to hear that engine.
constexpr UINT kSource = 9;

// Keeps the event numbers in the order they arrive, so a test can check the first and the last as
// well as whether one came at all. The object that comes with an event is ignored.
class CEvents : public CFrameworkObject<IZuzEventListener> {
 public:
  HRESULT OnEngineEvent(UINT eventId, IFrameworkObject*) override {
    ids.push_back(eventId);
    return S_OK;
  }
  bool Heard(UINT id) const { return std::find(ids.begin(), ids.end(), id) != ids.end(); }
  std::vector<UINT> ids;
};

// Holds a reference to each delivered results object, so deliveries outlive the call that made
// them and have to be let go before live objects are counted.
class CSink : public CFrameworkObject<IDetectionResultSink> {
 public:
  HRESULT OnDetectionResults(IFormResults* results) override {
    heard.emplace_back(results);
    return S_OK;
  }
  std::vector<CComPtr<IFormResults>> heard;
};

class ExtensionDetectionTest : public testing::Test {
 protected:
  void SetUp() override {
    // Taken before the fixture creates its objects, so that the comparison in TearDown covers all
    // of them. The scopes root_ and browser_ already exist by now and belong to the baseline.
    start_ = g_liveObjectCount.load();
    InstallDefaultRules();
    service = CreateFrameworkObject<CFormFillerServiceImpl>();
    events = CreateFrameworkObject<CEvents>();
    sink = CreateFrameworkObject<CSink>();
    preferences = DefaultPreferences();
    ASSERT_EQ(service->Subscribe(kSource, events->GetUnknown()), S_OK);
    document = MakeDocument(SamplePage("login"));
    document->EnableChromePage(1, 1, 1);
    extension.Attach(*document);
  }
  void TearDown() override {
    // The pointers are released by hand because members are destroyed only after TearDown has
    // returned, which would be too late for the count below.
    engine.Reset();
    sink.Reset();
    document->Close();
    document.Reset();
    preferences.Reset();
    events.Reset();
    service->Uninitialize();
    service.Reset();
    // Every test is a leak check through this line: one reference kept too long on any path, a
    // failed detection included, makes the count differ.
    EXPECT_EQ(g_liveObjectCount.load(), start_);
  }
  // Makes the engine through the service and returns its extension interface. The engine also goes
  // into the fixture's member, which TearDown releases.
  CComPtr<IExtensionDetection> NewEngine() {
    CComPtr<IDetectionEngine> made;
    EXPECT_EQ(service->CreateDetectionEngine(kSource, u"https://accounts.northwind.example/signin", made.Put()), S_OK);
    // A second call in one test replaces the earlier engine here, which then lives on only through
    // pointers the test holds itself.
    engine = made;
    return QueryAs<IExtensionDetection>(made.Get());
  }
  // Asks the attached extension for its analysis of the current page, so it must run after Attach.
  // The tests pass the temporary string's c_str() straight into a call, which is valid because the
  // temporary lasts until that full expression ends.
  std::u16string Reply() {
    CComPtr<IPageMessage> message;
    EXPECT_EQ(document->SendExtensionMessage(kExtensionAnalyzeRequest.data(), 100, message.Put()), S_OK);
    const char16_t* text = nullptr;
    message->GetText(&text);
    return text ? text : u"";
  }
  // Lends the document's IFrameworkObject as reached through IChromePageObject. No reference is
  // added, so the pointer is good only while the document member is held.
  IFrameworkObject* Page() { return static_cast<IChromePageObject*>(document.Get()); }

  CPlatformRootScope root_;
  // Tests run as Chrome unless they open a narrower scope, as the IE block below does.
  CBrowserTypeScope browser_{BROWSER_TYPE_CHROME};
  int32_t start_ = 0;
  CComPtr<CFormFillerServiceImpl> service;
  CComPtr<CEvents> events;
  CComPtr<CSink> sink;
  CComPtr<CParsePreferencesImpl> preferences;
  CComPtr<CPageDocument> document;
  CComPtr<IDetectionEngine> engine;
  CCompanionExtension extension;
};

TEST_F(ExtensionDetectionTest, TheReplyOfTheLoginPageGivesTheLoginFormWithItsRoles) {
  CComPtr<IExtensionDetection> detection = NewEngine();
  ASSERT_EQ(detection->DetectFromExtensionReply(Page(), Reply().c_str(), sink.Get(), preferences.Get(), nullptr), S_OK);
  ASSERT_EQ(sink->heard.size(), 1u);
  // Only the two ends of the sequence are fixed: 2 comes first and 29 last, whatever is raised
  // between them.
  EXPECT_EQ(events->ids.front(), 2u);
  EXPECT_EQ(events->ids.back(), 29u);
  CComPtr<IElementCollection> forms;
  ASSERT_EQ(sink->heard[0]->GetForms(forms.Put()), S_OK);
  const std::vector<CComPtr<IFrameworkObject>> items = Members(forms.Get());
  // The page form always takes the first place, so the login form is the second item.
  ASSERT_EQ(items.size(), 2u);
  CComPtr<IForm> login = QueryAs<IForm>(items[1].Get());
  // Only this bit is tested, since a category may carry others beside it.
  EXPECT_EQ(login->GetCategory(nullptr) & 0x2, 0x2u);
  CComPtr<IElementCollection> inputs;
  ASSERT_EQ(login->GetElements(inputs.Put()), S_OK);
  std::vector<uint32_t> types, roles;
  for (const CComPtr<IFrameworkObject>& item : Members(inputs.Get())) {
    CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get());
    types.push_back(input->GetFieldType(nullptr));
    roles.push_back(input->GetRole(nullptr));
  }
  // Guards the indexing below. Further inputs may follow the first two without failing the test.
  ASSERT_GE(types.size(), 2u);
  EXPECT_EQ(types[0], 1u);
  EXPECT_EQ(types[1], 2u);
  EXPECT_EQ(roles[0], 1u);
  EXPECT_EQ(roles[1], 2u);
  // The inputs reach their live elements through the extension's numbers.
  CComPtr<IInputElement> user = QueryAs<IInputElement>(Members(inputs.Get())[0].Get());
  CComPtr<IPageElement> element;
  ASSERT_EQ(user->GetPageElement(element.Put()), S_OK);
  BSTR id = nullptr;
  element->GetAttribute(u"id", &id);
  EXPECT_EQ(Taken(id), u"username");
}

TEST_F(ExtensionDetectionTest, OutsideChromeOrWithARejectedReplyNothingIsDelivered) {
  {
    CBrowserTypeScope ie{BROWSER_TYPE_IE};
    CComPtr<IExtensionDetection> detection = NewEngine();
    EXPECT_EQ(detection->DetectFromExtensionReply(Page(), Reply().c_str(), sink.Get(), preferences.Get(), nullptr),
              E_UNEXPECTED);
    // The refusal comes before any event is raised, not merely before delivery.
    EXPECT_TRUE(events->ids.empty());
  }
  CComPtr<IExtensionDetection> detection = NewEngine();
  // Three ways to fail, each with its own code: no reply at all, a reply whose text is the name of
  // an error and comes back as that error, and a reply that starts well but cannot be parsed.
  EXPECT_EQ(detection->DetectFromExtensionReply(Page(), nullptr, sink.Get(), preferences.Get(), nullptr), E_INVALIDARG);
  EXPECT_EQ(detection->DetectFromExtensionReply(Page(), u"E_ABORT", sink.Get(), preferences.Get(), nullptr), E_ABORT);
  EXPECT_EQ(detection->DetectFromExtensionReply(Page(), u"v2.1lang:en#!#99#!#", sink.Get(), preferences.Get(), nullptr),
            E_FAIL);
  EXPECT_TRUE(sink->heard.empty());
  // Other events may have been raised by the failed calls. Only 29, which ends a successful
  // detection, must be absent.
  EXPECT_FALSE(events->Heard(29));
}

TEST_F(ExtensionDetectionTest, AnEmptyReportDeliversTheInitialFormsAndTheBodyMatchesThePageForm) {
  CComPtr<IExtensionDetection> detection = NewEngine();
  ASSERT_EQ(detection->DetectSubmittedForm(Page(), document->Body(), u"", preferences.Get(), sink.Get()), S_OK);
  ASSERT_EQ(sink->heard.size(), 1u);
  EXPECT_EQ(sink->heard[0]->GetState(nullptr), 4u);
  // The submission path raises 9 and not 2, whereas detection from a reply starts with 2.
  EXPECT_FALSE(events->Heard(2));
  EXPECT_TRUE(events->Heard(9));
  CComPtr<IElementCollection> forms;
  sink->heard[0]->GetForms(forms.Put());
  EXPECT_EQ(Members(forms.Get()).size(), 1u);  // the page form alone
}

TEST_F(ExtensionDetectionTest, AReportOfTheSubmittedFormDeliversThatForm) {
  // The same element is used to build the report and is passed as the submitted form, so both
  // describe one form.
  CPageElement* form = document->ElementsByTag(u"FORM").at(0);
  const std::u16string report = extension.BuildSubmissionReport(*document, form);
  CComPtr<IExtensionDetection> detection = NewEngine();
  // Any success code is accepted here, not S_OK alone.
  ASSERT_TRUE(SUCCEEDED(detection->DetectSubmittedForm(Page(), form, report.c_str(), preferences.Get(), sink.Get())));
  ASSERT_EQ(sink->heard.size(), 1u);
  CComPtr<IElementCollection> forms;
  sink->heard[0]->GetForms(forms.Put());
  // The page form and the submitted one.
  EXPECT_EQ(Members(forms.Get()).size(), 2u);
  // A damaged report: its code, no delivery, and its results are let go (checked at teardown).
  CComPtr<IExtensionDetection> second = NewEngine();
  EXPECT_EQ(second->DetectSubmittedForm(Page(), form, u"30#!#20#!#5#!#", preferences.Get(), sink.Get()), E_FAIL);
  // Still the single delivery of the first engine.
  EXPECT_EQ(sink->heard.size(), 1u);
  // An empty report is accepted when there is a page, so it is the null page that is refused.
  EXPECT_EQ(second->DetectSubmittedForm(nullptr, form, u"", preferences.Get(), sink.Get()), E_INVALIDARG);
}

// Pages of one form for the pass: the inputs' types decide whether it looks like a login.
PageDescription OneFormPage(std::vector<PageNode> inputs) {
  PageDescription page;
  page.url = u"https://shop.example/account";
  page.root = Node(u"HTML", {}, Rect(0, 0, 1000, 1000), {},
                   {Node(u"BODY", {}, Rect(0, 0, 1000, 1000), {},
                         {Node(u"FORM", {{u"id", u"f"}}, Rect(100, 100, 600, 400), {}, std::move(inputs))})});
  return page;
}

struct PassCase {
  const char* what;
  // Added to the default flags, so a case can switch bits on but never off.
  uint32_t extraFlags;
  bool categorised;  // events 25 and 26
};

class ClassificationPassTest : public ExtensionDetectionTest, public testing::WithParamInterface<PassCase> {};

TEST_P(ClassificationPassTest, FlagsLeaveOutTheirSteps) {
  const PassCase& c = GetParam();
  // SetUp has loaded the login page. Its replacement needs the Chrome page and the extension again
  // before a reply can be asked for.
  document->Close();
  document = MakeDocument(OneFormPage({Node(u"INPUT", {{u"type", u"text"}, {u"name", u"q"}}, Rect(120, 120, 300, 140))}));
  document->EnableChromePage(1, 1, 1);
  extension.Attach(*document);
  preferences->SetFlags(CParsePreferencesImpl::kDefaultFlags | c.extraFlags);
  CComPtr<IExtensionDetection> detection = NewEngine();
  // No texts on the page: the parser's S_FALSE for an empty text record is the answer.
  ASSERT_EQ(detection->DetectFromExtensionReply(Page(), Reply().c_str(), sink.Get(), preferences.Get(), nullptr),
            S_FALSE)
      << c.what;
  EXPECT_EQ(events->Heard(25), c.categorised) << c.what;
  EXPECT_EQ(events->Heard(26), c.categorised) << c.what;
  // These three come in every case, which shows that a flag removes its own step and leaves the
  // rest of the pass running.
  EXPECT_TRUE(events->Heard(21) && events->Heard(22) && events->Heard(23)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Flags, ClassificationPassTest,
                         testing::Values(PassCase{"default", 0, true}, PassCase{"no categorisation", 0x80000, false},
                                         PassCase{"no login fallback", 0x40000, true}));

TEST(LooksLikeLoginForm, CountsTextInputsActionsAndRoles) {
  // The rows list input type, field type and role in this order, while MakeInput below takes the
  // role before the input type.
  struct Input {
    uint32_t inputType, fieldType, role;
  };
  struct Case {
    const char* what;
    std::vector<Input> inputs;
    bool looks;
  } cases[] = {
      {"one text input", {{1, 0, 0}}, true},
      {"only an action", {{4, 6, 0}}, true},
      {"user name and password", {{1, 1, 1}, {3, 2, 2}}, true},
      {"two without roles", {{1, 0, 0}, {3, 0, 0}}, false},
      {"roles but an action", {{1, 1, 1}, {3, 2, 2}, {4, 6, 4}}, false},
      {"type 95 first ends the count", {{1, 95, 0}, {1, 0, 0}}, false},
      {"type 157 after a text input", {{1, 0, 0}, {1, 157, 0}}, false},
      {"no inputs", {}, false},
  };
  for (const Case& c : cases) {
    CComPtr<CFormImpl> form;
    // The factory refuses these arguments, so the form is created directly and given a field set
    // before its inputs.
    ASSERT_EQ(CreateForm(3, nullptr, nullptr, form), E_INVALIDARG);
    form = CreateFrameworkObject<CFormImpl>();
    form->AddFieldSet(kNoRect, 0, nullptr);
    for (const Input& in : c.inputs) {
      CComPtr<CInputElementImpl> input = MakeInput(Rect(0, 0, 10, 10), in.role, in.inputType);
      input->SetFieldType(in.fieldType);
      form->AddElement(input.Get());
    }
    EXPECT_EQ(CDetectionEngineImpl::LooksLikeLoginForm(form.Get()), c.looks) << c.what;
  }
  // A null form is answered with false, so a caller need not check first.
  EXPECT_FALSE(CDetectionEngineImpl::LooksLikeLoginForm(nullptr));
}

}  // namespace
