/*
 * Drives the replay engine against a small test page and checks how it types, clicks, selects,
 * checks, fires events and runs step scripts. Most checks compare the returned HRESULT and the
 * ordered list of actions the document recorded, since the order is what makes replayed input
 * resemble a user's. The emulation option stays set in the engine between calls, and recorded
 * actions pile up until cleared, so tests with several cases reset both as they go. Dispatched
 * events reach a watching sink only after the page is pumped.
 */
#include <gtest/gtest.h>

#include "platform/host/BrowserHostInfo.h"
#include "platform/win32/Clock.h"
#include "tests/filling/FillingTestSupport.h"
#include "tests/fixtures/TraceCapture.h"

namespace {

using Kinds = std::vector<std::string>;

class ReplayEngineTest : public testing::Test {
 protected:
  ReplayEngineTest() : page(ReplayPage()) {
    store = CreateFrameworkObject<CFakeRulesStore>();
    EXPECT_EQ(CReplayEngineImpl::CreateInstance(store, engine.Put()), S_OK);
  }
  CPageElement* ById(std::u16string_view id) { return page.ById(id); }
  Kinds Actions() const { return ActionKinds(*page.document); }
  // Watches an element's events; the scheduler delivers them at the next pump.
  CComPtr<CRecordingSink> Watch(CPageElement* element, ULONG kinds) {
    // The connection goes into the fixture's list so that it outlives this helper, and a test can
    // detach the newest one through connections.back().
    CComPtr<CRecordingSink> sink = CreateFrameworkObject<CRecordingSink>();
    CComPtr<IPageEventConnection> connection;
    EXPECT_EQ(element->AttachEvents(kinds, sink, connection.Put()), S_OK);
    connections.push_back(connection);
    return sink;
  }

  CManualClockScope clock;
  // Chrome is the default for these tests; one that needs another browser opens its own scope
  // inside the test.
  CBrowserTypeScope browser{BROWSER_TYPE_CHROME};
  PageFixture page;
  CComPtr<CFakeRulesStore> store;
  CComPtr<IReplayEngine> engine;
  std::vector<CComPtr<IPageEventConnection>> connections;
};

TEST_F(ReplayEngineTest, AnswersItsInterfaceByIdAndByTheZeroId) {
  CComPtr<IReplayEngine> same;
  EXPECT_EQ(engine->QueryInterface(IReplayEngine::iid, same.Out()), FW_S_OK);
  EXPECT_EQ(same.Get(), engine.Get());
  // The all-zero id is answered with the same object as the engine's own interface id.
  EXPECT_EQ(engine->QueryInterface(GUID_NULL, same.Out()), FW_S_OK);
  EXPECT_EQ(same.Get(), engine.Get());
  void* other = nullptr;
  EXPECT_EQ(engine->QueryInterface(IPageElement::iid, &other), FW_E_NOINTERFACE);
  EXPECT_EQ(engine->QueryInterface(IReplayEngine::iid, nullptr), FW_E_INVALIDARG);
  // A non-null dummy shows that a refused creation still clears the out pointer.
  IReplayEngine* none = reinterpret_cast<IReplayEngine*>(1);
  EXPECT_EQ(CReplayEngineImpl::CreateInstance(nullptr, &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
}

// Typing looks like a user's: outside Internet Explorer a click and the focus first, and always,
// with emulation, the change event and the blur after.
TEST_F(ReplayEngineTest, TypingWithAndWithoutUserEmulation) {
  struct Case {
    UINT browser;
    BYTE emulation;
    const char16_t* id;
    Kinds kinds;
  } cases[] = {
      {BROWSER_TYPE_CHROME, 1, u"user", {"Click", "Focus", "SetValue", "DispatchEvent:1024", "Blur"}},
      {BROWSER_TYPE_IE, 1, u"user", {"SetValue", "DispatchEvent:1024", "Blur"}},
      {BROWSER_TYPE_CHROME, 0, u"user", {"SetValue"}},
      {BROWSER_TYPE_IE, 0, u"user", {"SetValue"}},
      {BROWSER_TYPE_IE, 0, u"note", {"SetInnerText"}},
      {BROWSER_TYPE_CHROME, 1, u"note", {"Click", "Focus", "SetInnerText", "DispatchEvent:1024", "Blur"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.browser) + " " + std::to_string(c.emulation) + " " + Narrow(c.id));
    CBrowserTypeScope type(c.browser);
    // The cases share one page, so actions left from the case before would spoil the comparison.
    // The field may also hold "jordan" already, which makes the action list the real proof of a
    // new write.
    page.document->ClearActions();
    engine->SetOption(c.emulation);
    CPageElement* field = ById(c.id);
    ASSERT_EQ(engine->SetText(field, u"jordan", 0), S_OK);
    EXPECT_EQ(Actions(), c.kinds);
    EXPECT_EQ(field->CurrentValue(), u"jordan");
    // Chrome is told the emulation byte; other browsers are not.
    if (c.browser == BROWSER_TYPE_CHROME) {
      EXPECT_EQ(field->LastEmulationOption(), std::optional<BYTE>(c.emulation));
    }
  }
}

// The last argument of SetText marks the text as a password. The engine then refuses an element
// that is not a password input and leaves its value empty.
TEST_F(ReplayEngineTest, APasswordGoesOnlyIntoAPasswordInput) {
  engine->SetOption(1);
  for (const char16_t* id : {u"untyped", u"user", u"short", u"note"}) {
    EXPECT_EQ(engine->SetText(ById(id), u"hunter22", 1), E_INVALIDARG) << Narrow(id);
    EXPECT_EQ(ById(id)->CurrentValue(), u"") << Narrow(id);
  }
  // Emulation is on, so an empty list shows that the type check comes before the click and the
  // focus.
  EXPECT_TRUE(Actions().empty());
  EXPECT_EQ(engine->SetText(ById(u"pass"), u"hunter22", 1), S_OK);  // "Password": any case
  EXPECT_EQ(ById(u"pass")->CurrentValue(), u"hunter22");
  EXPECT_EQ(engine->SetText(nullptr, u"x", 0), E_INVALIDARG);
  EXPECT_EQ(engine->SetText(ById(u"user"), nullptr, 0), E_INVALIDARG);
}

TEST_F(ReplayEngineTest, AFailingNativeClickFallsBackToADispatchedLeftClick) {
  CPageElement* go = ById(u"go");
  EXPECT_EQ(engine->Click(go), S_OK);
  EXPECT_EQ(Actions(), (Kinds{"Click"}));

  // Pumping before the sink is attached keeps anything pending from the first click out of the
  // count below.
  page.Pump();
  page.document->ClearActions();
  go->SetClickFailure(E_ACCESSDENIED);
  CComPtr<CRecordingSink> sink = Watch(go, PAGE_EVENT_MOUSE_CLICK);
  // S_FALSE tells the caller that the click went through the fallback: focus first, then a
  // dispatched event of kind 4 with button 1, the left one.
  EXPECT_EQ(engine->Click(go), S_FALSE);
  EXPECT_EQ(Actions(), (Kinds{"Focus", "DispatchEvent:4"}));
  page.Pump();
  ASSERT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(sink->events[0].button, 1u);
  EXPECT_EQ(engine->Click(nullptr), E_INVALIDARG);
}

TEST_F(ReplayEngineTest, AClickWithNeitherWayLeftFails) {
  // The test holds its own reference, so the element outlives the document.
  CComPtr<CPageElement> orphan(ById(u"go"));
  page.document.Reset();  // the page goes: neither the element nor its document can click
  EXPECT_EQ(engine->Click(orphan), E_FAIL);
}

// The options are " Blue ", "blue" and a red one, at indexes 0 to 2. Text is compared trimmed and
// without case, and the first match wins, so "blue" picks index 0 and not the exact spelling at
// index 1.
TEST_F(ReplayEngineTest, OptionsAreChosenByIndexOrByTrimmedTextWithoutCase) {
  CPageElement* color = ById(u"color");
  ASSERT_EQ(engine->SelectOption(color, CComVariant(int32_t{2})), S_OK);
  EXPECT_EQ(color->SelectedIndex(), 2);
  EXPECT_EQ(color->OptionsReadCount(), 0u);  // a number needs no option texts
  ASSERT_EQ(engine->SelectOption(color, CComVariant(uint32_t{1})), S_OK);
  EXPECT_EQ(color->SelectedIndex(), 1);

  ASSERT_EQ(engine->SelectOption(color, CComVariant(u"blue")), S_OK);
  EXPECT_EQ(color->SelectedIndex(), 0);  // " Blue " comes before "blue"
  EXPECT_EQ(color->OptionsReadCount(), 1u);
  CComVariant red(u"RED");
  // This variant only borrows red, which keeps ownership of the string and must outlive the call.
  // The engine has to follow the reference to reach the text.
  VARIANT byReference;
  VariantInit(&byReference);
  byReference.vt = VT_BYREF | VT_VARIANT;
  byReference.pvarVal = &red;
  ASSERT_EQ(engine->SelectOption(color, byReference), S_OK);
  EXPECT_EQ(color->SelectedIndex(), 2);

  struct Case {
    const char* what;
    IPageElement* element;
    CComVariant which;
    HRESULT result;
  } refused[] = {
      {"no such option", color, CComVariant(u"green"), E_INVALIDARG},
      {"null text", color, CComVariant(static_cast<const char16_t*>(nullptr)), E_INVALIDARG},
      {"neither text nor number", color, CComVariant(static_cast<IUnknown*>(nullptr)), E_INVALIDARG},
      {"index out of range", color, CComVariant(int32_t{7}), E_INVALIDARG},
      {"not a select", ById(u"user"), CComVariant(int32_t{0}), E_INVALIDARG},
      {"no element", nullptr, CComVariant(int32_t{0}), E_INVALIDARG},
  };
  for (const Case& c : refused) EXPECT_EQ(engine->SelectOption(c.element, c.which), c.result) << c.what;
  // The refused calls left the selection where the by-reference case put it.
  EXPECT_EQ(color->SelectedIndex(), 2);
}

// Unlike typing, selecting and checking start with Focus and no Click, even in Chrome. With
// emulation off, the state change is the one action recorded.
TEST_F(ReplayEngineTest, SelectingAndCheckingWithEmulationFocusThenChangeAndBlur) {
  engine->SetOption(1);
  ASSERT_EQ(engine->SelectOption(ById(u"color"), CComVariant(int32_t{1})), S_OK);
  EXPECT_EQ(Actions(), (Kinds{"Focus", "SetSelectedIndex", "DispatchEvent:1024", "Blur"}));
  page.document->ClearActions();
  ASSERT_EQ(engine->SetChecked(ById(u"remember"), 1), S_OK);
  EXPECT_EQ(Actions(), (Kinds{"Focus", "SetChecked", "DispatchEvent:1024", "Blur"}));
  EXPECT_TRUE(ById(u"remember")->IsChecked());

  engine->SetOption(0);
  page.document->ClearActions();
  ASSERT_EQ(engine->SetChecked(ById(u"remember"), 0), S_OK);
  EXPECT_EQ(Actions(), (Kinds{"SetChecked"}));
  EXPECT_FALSE(ById(u"remember")->IsChecked());
  EXPECT_EQ(engine->SetChecked(nullptr, 1), E_INVALIDARG);
}

// Event names match without case. A key event needs text and sends one event per character, so
// "abc" gives three events of kind 128. For mouse events the detail picks the button by word or
// first letter: left is 1, middle 2 and right 4, with left when it is null. Submit ignores its
// detail, and unknown or empty names are refused without a dispatch.
TEST_F(ReplayEngineTest, NamedEventsWithTheirButtonOrCharacters) {
  CPageElement* user = ById(u"user");
  struct Case {
    const char16_t* name;
    const char16_t* detail;
    HRESULT result;
    std::vector<ULONG> kinds;  // as dispatched
    ULONG button;              // of a mouse event
    std::u16string characters;
  } cases[] = {
      {u"keypress", u"abc", S_OK, {128, 128, 128}, 0, u"abc"},
      {u"KeyDown", u"", E_INVALIDARG, {}, 0, u""},
      {u"KeyUp", nullptr, E_INVALIDARG, {}, 0, u""},
      {u"MouseClick", u"Right", S_OK, {4}, 4, u""},
      {u"mouseclick", u"middle", S_OK, {4}, 2, u""},
      {u"MouseDown", u"M", S_OK, {32}, 2, u""},
      {u"MouseUp", u"r", S_OK, {16}, 4, u""},
      {u"MouseDblClick", u"left", S_OK, {8}, 1, u""},
      {u"MouseClick", nullptr, S_OK, {4}, 1, u""},
      {u"OnChange", nullptr, S_OK, {1024}, 0, u""},
      {u"submit", u"ignored", S_OK, {8192}, 0, u""},
      {u"Hover", u"x", E_INVALIDARG, {}, 0, u""},
      {u"", u"x", E_INVALIDARG, {}, 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    page.document->ClearActions();
    // The mask takes in the kinds of all the cases, the highest being 8192, so a stray event of
    // another listed kind would show up in the count.
    CComPtr<CRecordingSink> sink = Watch(user, 0xFFFF);
    EXPECT_EQ(engine->FireElementEvent(user, c.name, c.detail), c.result);
    std::vector<ULONG> kinds;
    std::u16string characters;
    // For a dispatched event, number holds the kind and text the character it carries, so joining
    // the texts must give back the typed string.
    for (const PageAction& action : page.document->Actions()) {
      kinds.push_back(static_cast<ULONG>(action.number));
      characters += action.text;
    }
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(characters, c.characters);
    page.Pump();
    ASSERT_EQ(sink->events.size(), c.kinds.size());
    for (const SeenEvent& seen : sink->events) EXPECT_EQ(seen.button, c.button);
    // Ends this case's watch, so events of later cases no longer reach this sink.
    connections.back()->Detach();
  }
  EXPECT_EQ(engine->FireElementEvent(nullptr, u"Focus", nullptr), E_INVALIDARG);
  EXPECT_EQ(engine->FireElementEvent(user, nullptr, nullptr), E_INVALIDARG);
}

// Bad arguments, a null element or a kind of 0, give E_INVALIDARG, while a valid element whose
// document is gone gives E_FAIL. FireElementEvent passes that failure on.
TEST_F(ReplayEngineTest, EventsNeedAnElementWithADocumentAndAKind) {
  CComPtr<IPageEvent> event;
  EXPECT_EQ(CReplayEngineImpl::CreateElementEvent(ById(u"user"), 0, event.Put()), E_INVALIDARG);
  EXPECT_EQ(CReplayEngineImpl::CreateElementEvent(nullptr, PAGE_EVENT_FOCUS, event.Put()), E_INVALIDARG);
  ASSERT_EQ(CReplayEngineImpl::CreateElementEvent(ById(u"user"), PAGE_EVENT_FOCUS, event.Put()), S_OK);
  ULONG kind = 0;
  event->GetKind(&kind);
  EXPECT_EQ(kind, PAGE_EVENT_FOCUS);
  CComPtr<CPageElement> orphan(ById(u"user"));
  page.document.Reset();
  EXPECT_EQ(CReplayEngineImpl::CreateElementEvent(orphan, PAGE_EVENT_FOCUS, event.Put()), E_FAIL);
  EXPECT_EQ(engine->FireElementEvent(orphan, u"Focus", nullptr), E_FAIL);
}

// A script holds one step per line. The second step finds no element, so the run ends with E_FAIL:
// the text typed by the first step stays, and the third is not reached.
TEST_F(ReplayEngineTest, AScriptStopsAtTheFirstStepWithoutAnElement) {
  const char16_t* script =
      u"x(\"tagname:=INPUT\",\"name:=user\").Type \"first\n"
      u"x(\"tagname:=INPUT\",\"name:=nobody\").Type \"second\n"
      u"x(\"id:=pass\").Type \"third";
  EXPECT_EQ(engine->ExecuteAction(page.document, script, 0), E_FAIL);
  EXPECT_EQ(ById(u"user")->CurrentValue(), u"first");
  EXPECT_EQ(ById(u"pass")->CurrentValue(), u"");
}

// Blank lines are skipped, and an unknown method such as "fill" does nothing without failing the
// script. What ends a run early is a step whose element can't be found, not a step that fails on
// its element.
TEST_F(ReplayEngineTest, AScriptRunsEachMethodOnItsElement) {
  CBrowserTypeScope ie(BROWSER_TYPE_IE);
  // The box starts checked so that the "OFF" step has something to change.
  ById(u"remember")->SetChecked(TRUE);
  ById(u"go")->SetClickFailure(E_FAIL);  // a step's own result is not looked at
  const char16_t* script =
      u"x(\"tagname:=INPUT\",\"name:=user\").Type \"jordan\n"
      u"\n"
      u"x(\"id:=color\").Select \"red\n"
      u"x(\"id:=remember\").Set \"OFF\n"
      u"x(\"id:=go\").Click\n"
      u"x(\"id:=note\").fill \"not a replay method\n";
  EXPECT_EQ(engine->ExecuteAction(page.document, script, 0), S_OK);
  EXPECT_EQ(ById(u"user")->CurrentValue(), u"jordan");
  EXPECT_EQ(ById(u"color")->SelectedIndex(), 2);
  EXPECT_FALSE(ById(u"remember")->IsChecked());
  EXPECT_EQ(ById(u"note")->CurrentValue(), u"");
  EXPECT_EQ(Actions().back(), "DispatchEvent:4");  // the click fell back

  EXPECT_EQ(engine->ExecuteAction(page.document, u"x(\"id:=remember\").Set \"yes", 0), S_OK);
  EXPECT_TRUE(ById(u"remember")->IsChecked());
  // A selector without a ":=" pair finds no element. This and an empty script give E_FAIL, while a
  // null document or script gives E_INVALIDARG.
  EXPECT_EQ(engine->ExecuteAction(page.document, u"x(\"nothing\").Click", 0), E_FAIL);
  EXPECT_EQ(engine->ExecuteAction(page.document, u"", 0), E_FAIL);
  EXPECT_EQ(engine->ExecuteAction(nullptr, u"x(\"id:=go\").Click", 0), E_INVALIDARG);
  EXPECT_EQ(engine->ExecuteAction(page.document, nullptr, 0), E_INVALIDARG);
}

// The lookup uses the selectors and does not need a method after them. A step that matches nothing
// gives E_INVALIDARG here, where ExecuteAction reports E_FAIL.
TEST_F(ReplayEngineTest, FindStepElementGivesTheElementOfOneStep) {
  CComPtr<IPageElement> found;
  ASSERT_EQ(engine->FindStepElement(page.document, u"x(\"tagname:=input\",\"name:=pass\").Click", 0, found.Put()),
            S_OK);
  EXPECT_EQ(found.Get(), static_cast<IPageElement*>(ById(u"pass")));
  EXPECT_EQ(engine->FindStepElement(page.document, u"x(\"nothing\")", 0, found.Put()), E_INVALIDARG);
  // The pointer held the password field before the failed lookup; it must not keep that earlier
  // result.
  EXPECT_FALSE(found);
  EXPECT_EQ(engine->FindStepElement(page.document, u"x(\"id:=nobody\")", 0, found.Put()), E_INVALIDARG);
  EXPECT_EQ(engine->FindStepElement(nullptr, u"x(\"id:=go\")", 0, found.Put()), E_INVALIDARG);
  EXPECT_EQ(engine->FindStepElement(page.document, nullptr, 0, found.Put()), E_INVALIDARG);
}

// Values, passwords above all, are typed through the engine: no trace may carry one.
TEST_F(ReplayEngineTest, NoTraceCarriesAValueOrAStepsArgument) {
  CTraceCapture trace(TRACE_LEVEL_VERBOSE);
  engine->SetOption(1);
  engine->SetText(ById(u"pass"), u"hunter22", 1);
  engine->FireElementEvent(ById(u"user"), u"KeyPress", u"hunter22");
  engine->ExecuteAction(page.document, u"x(\"id:=user\").Type \"hunter22", 0);
  // This step finds no element, so the failure path is searched for the argument as well.
  engine->ExecuteAction(page.document, u"x(\"id:=nobody\").Type \"hunter22", 0);
  const std::u16string secret = u"hunter22";
  // Trace arguments are raw bytes, so the value is searched for as the bytes of its UTF-16 text,
  // without a terminator.
  const std::string bytes(reinterpret_cast<const char*>(secret.data()), secret.size() * sizeof(char16_t));
  const std::vector<TraceRecord> records = trace.Records();
  // Without any record the loop below would pass and prove nothing.
  EXPECT_FALSE(records.empty());
  for (const TraceRecord& record : records)
    for (const std::vector<uint8_t>& arg : record.args)
      EXPECT_EQ(std::string(arg.begin(), arg.end()).find(bytes), std::string::npos) << record.number;
}

}  // namespace
