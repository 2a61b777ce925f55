// A form watching the page for its own submission: what it listens to, which keys and clicks
// submit, when the fields must be filled, the body clicks near the form, and the end of the watch.
#include <gtest/gtest.h>

#include <vector>

#include "engine/model/FormImpl.h"
#include "engine/model/FormWatch.h"
#include "engine/model/PageDocumentEvent.h"
#include "platform/page/PageEvent.h"
#include "platform/win32/Clock.h"
#include "tests/model/FakeRulesDataStore.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/model/PageModelFixtures.h"

namespace {

// Drives a sample login page with injected keys and mouse events and checks what the form reports
// about its own submission. SetUp builds the page and its form, gives the inputs their roles and
// attaches a rules store, while the sink records the kind of each report. A test starts the watch,
// sets field values, injects an event and pumps the scheduler before it reads the recorded kinds,
// which pile up over the test. The body click test reads the store's list of questions instead.
// The geometry and element tests call free helper functions without the fixture.
class CSubmissions : public CFrameworkObject<IFormSubmissionSink> {
 public:
  HRESULT OnFormSubmission(IPageDocumentEvent* record) override {
    // A report without a record is kept as 0, so it still counts and can't pass for the kinds 1
    // and 2 the tests expect.
    kinds.push_back(record ? record->GetKind(nullptr) : 0);
    return S_OK;
  }
  std::vector<uint32_t> kinds;
};

class FormWatchTest : public testing::Test {
 protected:
  void SetUp() override {
    document = MakeDocument(SamplePage("login"));
    filled = FillFormFrom(document.Get(), document->ElementsByTag(u"FORM").at(0));
    // A fatal failure here ends SetUp and skips the test body, but TearDown still runs; the
    // document is already set by then.
    ASSERT_TRUE(filled.form);
    for (const CComPtr<CInputElementImpl>& input : filled.inputs) {
      const std::u16string id = AttributeText(input.Get(), u"id");
      // The comma chain is one statement, so role and field type are set only on the input whose
      // id matched.
      if (id == u"username") user = input, input->SetRole(1), input->SetFieldType(1);
      if (id == u"password") password = input, input->SetRole(2), input->SetFieldType(2);
      if (id == u"signin") button = input, input->SetRole(4), input->SetFieldType(6);
    }
    ASSERT_TRUE(user && password && button);
    filled.form->SetCategory(0x2);
    store = CreateFrameworkObject<CFakeRulesDataStore>();
    filled.form->SetStore(store.Get());
    sink = CreateFrameworkObject<CSubmissions>();
  }
  // The watch is stopped while its document is still open. The pointer is null when a test got no
  // handle or has reset it, and stopping a second time does no harm.
  void TearDown() override {
    if (watch) watch->StopWatching();
    document->Close();
  }
  static std::u16string AttributeText(IInputElement* input, const char16_t* name) {
    BSTR value = nullptr;
    input->GetAttributeValue(name, &value);
    return Taken(value);
  }
  CPageElement* Element(const char16_t* id) { return document->ElementById(id); }
  // Writes to the page's elements, not to the form's input objects, so a test can change the
  // values between two events while the watch runs.
  void Fill(const char16_t* userText, const char16_t* passwordText) {
    Element(u"username")->SetValue(userText);
    Element(u"password")->SetValue(passwordText);
  }
  // The local pointer gives up its reference on return, so the result is usable only while the
  // form itself keeps the preferences alive.
  CParsePreferencesImpl* Preferences() {
    CComPtr<IParsePreferences> preferences;
    filled.form->GetPreferences(preferences.Put());
    return static_cast<CParsePreferencesImpl*>(preferences.Get());
  }
  void Pump() { document->Scheduler().RunDue(); }

  // Declared first, so it is built before the document and the watch and destroyed after them.
  CManualClockScope clock_;
  CComPtr<CPageDocument> document;
  FilledForm filled;
  CComPtr<CInputElementImpl> user, password, button;
  CComPtr<CFakeRulesDataStore> store;
  CComPtr<CSubmissions> sink;
  CComPtr<IFormWatch> watch;
};

TEST_F(FormWatchTest, ASecondWatchIsRefusedAndTheSinkOnlyFlagMakesNoHandle) {
  ASSERT_EQ(filled.form->WatchSubmission(sink.Get(), watch.Put()), S_OK);
  ASSERT_TRUE(watch);
  // Taken while the first watch is live, so that the refused second attempt can be shown to have
  // connected nothing more.
  const size_t connections = document->ConnectionCount();
  CComPtr<IFormWatch> second;
  EXPECT_EQ(filled.form->WatchSubmission(sink.Get(), second.Put()), E_FAIL);
  EXPECT_FALSE(second);
  EXPECT_EQ(document->ConnectionCount(), connections);
  watch->StopWatching();
  watch.Reset();
  EXPECT_EQ(document->ConnectionCount(), 0u);

  // With this bit added, E_FAIL doesn't mean that nothing happened: no handle and no page
  // connections are made, yet the form keeps the sink and still passes records to it.
  Preferences()->SetFlags(CParsePreferencesImpl::kDefaultFlags | 0x20000000);
  EXPECT_EQ(filled.form->WatchSubmission(sink.Get(), second.Put()), E_FAIL);
  EXPECT_FALSE(second);
  EXPECT_EQ(document->ConnectionCount(), 0u);
  EXPECT_EQ(filled.form->NotifyFormEvent(1, filled.form.Get()), S_OK);  // detection's record still arrives
  EXPECT_EQ(sink->kinds, (std::vector<uint32_t>{1}));
  // There is no handle for TearDown to stop here, so the form is told directly.
  filled.form->StopWatching();
}

TEST_F(FormWatchTest, EnterSubmitsOnlyWithBothLoginFieldsFilled) {
  ASSERT_EQ(filled.form->WatchSubmission(sink.Get(), watch.Put()), S_OK);
  Fill(u"", u"secret");
  document->InjectKey(Element(u"username"), 13);
  Pump();
  EXPECT_TRUE(sink->kinds.empty());
  Fill(u"ann", u"secret");
  // Same key on the same element as before; only the user name's value has changed, from empty to
  // filled.
  document->InjectKey(Element(u"username"), 13);
  Pump();
  EXPECT_EQ(sink->kinds, (std::vector<uint32_t>{2}));
  // An empty input typed 3 does not hold the report back.
  user->SetFieldType(3);
  Fill(u"", u"secret");
  document->InjectKey(Element(u"password"), 13);
  Pump();
  EXPECT_EQ(sink->kinds, (std::vector<uint32_t>{2, 2}));
}

TEST_F(FormWatchTest, SpaceAndClicksSubmitOnlyOnButtons) {
  ASSERT_EQ(filled.form->WatchSubmission(sink.Get(), watch.Put()), S_OK);
  Fill(u"ann", u"secret");
  // Both fields are filled, so the missing report can only come from the target being a text
  // field.
  document->InjectKey(Element(u"username"), 32);
  Pump();
  EXPECT_TRUE(sink->kinds.empty());
  document->InjectKey(Element(u"signin"), 32);
  Pump();
  EXPECT_EQ(sink->kinds, (std::vector<uint32_t>{2}));
  document->InjectEvent(Element(u"signin"), PAGE_EVENT_MOUSE_DOWN, 2);  // button 2
  Pump();
  EXPECT_EQ(sink->kinds.size(), 1u);
  document->InjectEvent(Element(u"signin"), PAGE_EVENT_MOUSE_DOWN, 1);
  Pump();
  EXPECT_EQ(sink->kinds.size(), 2u);
  document->InjectEvent(Element(u"signin"), PAGE_EVENT_MOUSE_UP, 1);  // after a 0x20 event: ignored
  Pump();
  EXPECT_EQ(sink->kinds.size(), 2u);
}

TEST_F(FormWatchTest, AfterStopWatchingEventsFindNoSink) {
  ASSERT_EQ(filled.form->WatchSubmission(sink.Get(), watch.Put()), S_OK);
  watch->StopWatching();
  watch->StopWatching();  // does nothing
  // The event is built by hand and given straight to the form, because a stopped watch has no page
  // connections left to deliver it.
  CComPtr<CPageEvent> event = MakeHostObject<CPageEvent>(PAGE_EVENT_KEY_DOWN, document->Id());
  event->SetTarget(Element(u"username"));
  EXPECT_EQ(filled.form->OnPageEvent(event.Get()), E_FAIL);
  // The null argument is reported even though there is no sink either, so it is checked first.
  EXPECT_EQ(filled.form->OnPageEvent(nullptr), E_INVALIDARG);
  watch.Reset();
  // Watching may start again.
  EXPECT_EQ(filled.form->WatchSubmission(sink.Get(), watch.Put()), S_OK);
}

TEST_F(FormWatchTest, BodyClicksWithin500MsAreIgnored) {
  Preferences()->SetPreference30(0x078C | 0x10);  // watch the body of a login form
  ASSERT_EQ(filled.form->WatchSubmission(sink.Get(), watch.Put()), S_OK);
  Fill(u"ann", u"secret");
  CPageElement* near = document->ElementsByTag(u"H1").at(0);  // "Sign in" above the form
  const size_t asked0 = store->asked.size();
  // Returns whether this one click made the store's list of questions grow; the size is taken
  // afresh each time because earlier clicks have already added to it.
  auto bodyClick = [&] {
    const size_t before = store->asked.size();
    document->InjectEvent(near, PAGE_EVENT_MOUSE_CLICK, 1);
    Pump();
    return store->asked.size() > before;  // the click was classified
  };
  // The clicks fall at 1000, 1300 and 1900 ms on the test's clock. The second comes 300 ms after
  // the first and is ignored; the third is 600 ms after the second and 900 ms after the first, so
  // it counts from either one.
  CClock::Advance(1000);
  EXPECT_TRUE(bodyClick());
  CClock::Advance(300);
  EXPECT_FALSE(bodyClick());
  CClock::Advance(600);
  EXPECT_TRUE(bodyClick());
  EXPECT_GT(store->asked.size(), asked0);
}

TEST(FormWatchGeometry, ClicksNearTheForm) {
  // The rule is not a plain distance. A target centred 100 to the right of the form (400 against
  // 300) is near and one 80 to the right is not, while one 80 to the left (20 against 100) is.
  const RECT form = Rect(100, 100, 300, 200);
  struct Case {
    const char* what;
    RECT target;
    bool near;
  } cases[] = {
      {"below, centred at (200, 370)", Rect(180, 356, 220, 384), true},
      {"right at (400, 150), past the half margin", Rect(390, 140, 410, 160), true},
      {"right at (380, 150)", Rect(370, 140, 390, 160), false},
      {"left at (20, 150)", Rect(10, 140, 30, 160), true},
      {"inside", Rect(150, 150, 170, 160), true},
      {"far below", Rect(180, 700, 220, 720), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsClickNearForm(form, c.target, 64, 150), c.near) << c.what;
}

TEST_F(FormWatchTest, FormRectFallsBackToTheRoleInputs) {
  CComPtr<CFormImpl> form = CreateFrameworkObject<CFormImpl>();
  form->AddFieldSet(kNoRect, 0, nullptr);
  RECT rect{};
  EXPECT_EQ(form->GetFormRect(&rect), E_FAIL);
  for (auto [r, role] : {std::pair{Rect(100, 100, 300, 120), 1u}, {Rect(100, 130, 300, 150), 2u},
                         {Rect(100, 160, 300, 180), 3u}})
    form->AddElement(MakeInput(r, role));
  form->SetRect(RECT{});
  // With an all-zero form rectangle the answer is the union of the three inputs: left 100 and
  // right 300 from each, top 100 from the first, bottom 180 from the last.
  ASSERT_EQ(form->GetFormRect(&rect), S_OK);
  EXPECT_EQ(rect, Rect(100, 100, 300, 180));
  filled.form->GetFormRect(&rect);
  EXPECT_EQ(rect, Rect(440, 148, 840, 372));
}

// A type attribute decides before the tag does: the DIV typed "textual" passes and the INPUT typed
// "submit" fails. Without a type, an INPUT passes and a DIV doesn't. "Password" shows that case is
// ignored, and "textual" that the type need not be exactly "text".
TEST(FormWatchElements, TextOrPasswordInputsByTypeElseByTag) {
  PageDescription page;
  page.url = u"https://a.example/";
  page.root = Node(u"HTML", {}, Rect(0, 0, 100, 100), {},
                   {Node(u"BODY", {}, Rect(0, 0, 100, 100), {},
                         {Node(u"INPUT", {{u"id", u"a"}, {u"type", u"Password"}}), Node(u"INPUT", {{u"id", u"b"}}),
                          Node(u"INPUT", {{u"id", u"c"}, {u"type", u"submit"}}), Node(u"DIV", {{u"id", u"d"}}),
                          Node(u"DIV", {{u"id", u"e"}, {u"type", u"textual"}})})});
  CComPtr<CPageDocument> document = MakeDocument(page);
  EXPECT_TRUE(IsTextOrPasswordInputElement(document->ElementById(u"a")));
  EXPECT_TRUE(IsTextOrPasswordInputElement(document->ElementById(u"b")));
  EXPECT_FALSE(IsTextOrPasswordInputElement(document->ElementById(u"c")));
  EXPECT_FALSE(IsTextOrPasswordInputElement(document->ElementById(u"d")));
  EXPECT_TRUE(IsTextOrPasswordInputElement(document->ElementById(u"e")));
  EXPECT_FALSE(IsTextOrPasswordInputElement(nullptr));
}

}  // namespace
