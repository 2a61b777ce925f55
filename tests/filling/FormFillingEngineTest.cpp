/*
 * Drives the form-filling engine against a simulated login page on a clock that the tests move,
 * and checks the page writes, their order and the completion report. Most tests load a page, make
 * an engine, fill, move time with Advance and let the engine go with engine.Reset(); the report
 * comes only once neither the caller nor the run holds the engine. Under kAtOnceFlags the fields
 * are written inside the fill call. Under kInteractiveFlags a run with one open connection types
 * queued fields, verifies them and submits from timers. The last tests steer the service's
 * process-wide engine creator, which has to be cleared again afterwards.
 */
#include <gtest/gtest.h>

#include "engine/detection/FormFillingEngineFactory.h"
#include "engine/filling/FillCompletionResultImpl.h"
#include "engine/model/FormImpl.h"
#include "tests/filling/FillEngineFixture.h"

namespace {

using Strings = std::vector<std::string>;

// --- Writing at once ------------------------------------------------------------------------------

TEST_F(FillEngineTest, WithoutInteractiveFillEveryFieldIsWrittenAtOnceAndTheReportFollowsTheRelease) {
  // The focus handler on the user input would queue the login fields under the interactive flags;
  // here it must make no difference.
  Load({UserInput({{u"onfocus", u"go()"}}), PassInput(), ThirdInput()}, kAtOnceFlags);
  MakeEngine();
  ASSERT_EQ(engine->FillForm(filled.form, Login(u" ann ", u"s3cret!", u"branch-4"), 0, nullptr), S_OK);
  // The blanks around the user name are dropped on the way: " ann " is written as "ann".
  EXPECT_EQ(Values(), (Strings{"SetValue user=ann", "SetValue pass=s3cret!", "SetValue third=branch-4"}));
  EXPECT_EQ(Connections(), 0u);
  EXPECT_EQ(EventIds(), (std::vector<UINT>{ZUZ_EVENT_FILL_START}));
  EXPECT_TRUE(callback->complete.empty());
  Advance(2000);
  EXPECT_TRUE(callback->complete.empty());  // nothing runs for the engine while the caller holds it

  // Dropping the caller's reference finishes the fill, so the report and the result event can be
  // checked only after this line.
  engine.Reset();
  ASSERT_EQ(callback->complete.size(), 1u);
  const HeardComplete& heard = callback->complete[0];
  EXPECT_EQ(heard.filled, 1);
  EXPECT_EQ(heard.mode, uint32_t{FILL_MODE_FORM});
  EXPECT_EQ(heard.refilled, 0);
  EXPECT_EQ(heard.submitted, 0);
  EXPECT_TRUE(heard.form);
  EXPECT_EQ(heard.unfilled, 0u);
  // The bool of each pair tells whether the event carried something; with the report option on,
  // both do.
  EXPECT_EQ(recorder->events, (std::vector<std::pair<UINT, bool>>{{ZUZ_EVENT_FILL_START, true}, {ZUZ_EVENT_FILL_RESULT, true}}));
}

TEST_F(FillEngineTest, ACompleteFillAskedToSubmitSubmitsAtTheRelease) {
  Load({UserInput(), PassInput()}, kAtOnceFlags);
  MakeEngine();
  // The 1 asks for a submit. It is not carried out in the call but held until the release, because
  // the check made there has to find the fields in place first.
  ASSERT_EQ(Fill(1), S_OK);
  EXPECT_TRUE(Writes(PageActionKind::Submit, false).empty());
  engine.Reset();
  ASSERT_EQ(callback->complete.size(), 1u);
  EXPECT_EQ(callback->complete[0].submitted, 1);
  EXPECT_EQ(Writes(PageActionKind::Submit, false), (Strings{"Submit login"}));
}

// --- The focus-driven run ---------------------------------------------------------------------------

TEST_F(FillEngineTest, AUserNameWithAFocusHandlerQueuesTheLoginFieldsAndTypesEachAfterItsFocus) {
  // The third login field is a select. It is written inside the fill call even though the user
  // name and the password are queued behind the focus handler.
  PageNode remember = Node(u"select", {{u"id", u"third"}, {u"name", u"third"}}, Rect(10, 90, 200, 110));
  remember.children = {Node(u"option", {}, {}, u"one"), Node(u"option", {}, {}, u"two")};
  Load({UserInput({{u"onfocus", u"go()"}}), PassInput(), remember}, kInteractiveFlags);
  MakeEngine();
  ASSERT_EQ(engine->FillForm(filled.form, Login(u"ann", u"s3cret!", u"two"), 0, nullptr), S_OK);
  // Only the select was written; then the first queued field got the focus.
  Strings before = Writes();
  // Guards the iterator arithmetic below: with fewer than two writes, end() - 2 would point before
  // the start.
  ASSERT_GE(before.size(), 2u);
  EXPECT_EQ(Strings(before.end() - 2, before.end()), (Strings{"Click user", "Focus user"}));
  // What remains after cutting the click and the focus must belong to the select alone. The text
  // itself is typed by a later step, so no value has been written yet.
  before.resize(before.size() - 2);
  for (const std::string& line : before) EXPECT_NE(line.find(" third"), std::string::npos) << line;
  EXPECT_TRUE(Values().empty());
  EXPECT_EQ(Connections(), 1u);

  // Runs the work that is due without a delay. That carries the whole queue here: type the user
  // name, click and focus the password, type it, then check.
  Advance(0);
  const Strings writes = Writes();
  // Gives the position of the first equal line, or writes.size() when there is none. A missing
  // last link would then pass as "later" in the chain below, so both value lines are asserted to
  // be present first.
  auto at = [&](const std::string& line) { return std::find(writes.begin(), writes.end(), line) - writes.begin(); };
  ASSERT_NE(at("SetValue user=ann"), long(writes.size()));
  ASSERT_NE(at("SetValue pass=s3cret!"), long(writes.size()));
  EXPECT_LT(at("Focus user"), at("SetValue user=ann"));
  EXPECT_LT(at("SetValue user=ann"), at("Click pass"));
  EXPECT_LT(at("Click pass"), at("Focus pass"));
  EXPECT_LT(at("Focus pass"), at("SetValue pass=s3cret!"));
  // The check ran right after the last step and the run ended.
  EXPECT_EQ(Connections(), 0u);
  EXPECT_TRUE(callback->complete.empty());
  engine.Reset();
  ASSERT_EQ(callback->complete.size(), 1u);
  EXPECT_EQ(callback->complete[0].filled, 1);
}

// A decoy text input over the password input, which the page focuses in its place.
PageNode Decoy() {
  return Node(u"input", {{u"id", u"decoy"}, {u"type", u"text"}}, Rect(10, 50, 200, 70));
}

TEST_F(FillEngineTest, APasswordWhoseFocusedElementIsNoPasswordInputIsTriedFiveTimesThenWrittenByTheHelper) {
  PageNode pass = PassInput();
  pass.attributes.push_back({u"onfocus", u"hide()"});
  Load({UserInput(), pass, Decoy()}, kInteractiveFlags);
  MakeEngine();
  ASSERT_EQ(Fill(), S_OK);
  // Only the password has a focus handler, so the user name is written inside the call and the
  // password alone waits in the queue.
  EXPECT_EQ(Values(), (Strings{"SetValue user=ann"}));
  // Has to come before the first timed step, so that each attempt finds a text input focused where
  // it expects a password input.
  Page(u"decoy")->Focus();
  Advance(0);
  // The retries wait 30, 60, 90 and 120 ms: 300 ms in all.
  Advance(299);
  EXPECT_EQ(Values(), (Strings{"SetValue user=ann"}));
  EXPECT_EQ(Connections(), 1u);
  // The attempts fall at 0, 30, 90, 180 and 300 ms. The fifth one gives up on typing and hands the
  // value to the helper, which writes to the model's own input and not to the focused decoy.
  Advance(1);
  EXPECT_EQ(Values(), (Strings{"SetValue user=ann", "SetValue pass=s3cret!"}));
  EXPECT_EQ(Connections(), 0u);
  engine.Reset();
  ASSERT_EQ(callback->complete.size(), 1u);
  // The value that went in through the helper still counts as a complete fill.
  EXPECT_EQ(callback->complete[0].filled, 1);
}

// When the focus sits on a different password input, the engine types there and attaches that
// element to the model's input, so that later work on the model reaches the input that holds the
// value.
TEST_F(FillEngineTest, TypingIntoTheFocusedPasswordInputMakesItTheModelsElement) {
  PageNode pass = PassInput();
  pass.attributes.push_back({u"onfocus", u"swap()"});
  PageNode twin = PassInput();
  // Only the attributes are replaced; the copy keeps everything else of the password node, so the
  // two differ by id, name and handler.
  twin.attributes = {{u"id", u"twin"}, {u"type", u"password"}};
  Load({UserInput(), pass, twin}, kInteractiveFlags);
  MakeEngine();
  ASSERT_EQ(Fill(), S_OK);
  Page(u"twin")->Focus();  // the page shows another password input in the same place
  Advance(0);
  EXPECT_EQ(Values(), (Strings{"SetValue user=ann", "SetValue twin=s3cret!"}));
  CComPtr<IPageElement> attached;
  CComPtr<IInputElement> model;
  // Asks for the first element of role 2, the password's role, to see which page element the model
  // now points to.
  filled.form->GetElementByRole(2, 0, model.Put());
  ASSERT_TRUE(model);
  ASSERT_EQ(model->GetPageElement(attached.Put()), S_OK);
  EXPECT_EQ(attached.Get(), static_cast<IPageElement*>(Page(u"twin")));
}

TEST_F(FillEngineTest, TheRetryTimersFollowThirtyMillisecondsTimesTheAttempt) {
  // The password input is of type text here, so the typing attempts fail until the attribute is
  // changed further down.
  Load({UserInput({{u"onfocus", u"go()"}}), PassInput(u"text")}, kInteractiveFlags);
  MakeEngine();
  ASSERT_EQ(Fill(), S_OK);
  Advance(0);
  // Moving the focus onto the password input lets the attempt after the next wait type it.
  for (uint64_t wait : {30, 60, 90}) {
    // One millisecond before the wait is over, only the user name is there. The next millisecond
    // runs the attempt, which fails and sets a wait 30 ms longer than the last.
    Advance(wait - 1);
    EXPECT_EQ(Values().size(), 1u) << wait;
    Advance(1);
  }
  // Three waits have passed, 30 + 60 + 90 = 180 ms. The attempt 120 ms later, at 300 ms, writes
  // the value although the type is spelt with a capital P.
  Page(u"pass")->SetAttribute(u"type", u"Password");
  Advance(119);
  EXPECT_EQ(Values().size(), 1u);
  Advance(1);
  EXPECT_EQ(Values(), (Strings{"SetValue user=ann", "SetValue pass=s3cret!"}));
}

TEST_F(FillEngineTest, WithNothingDeferredTheFirstCheckComes150MillisecondsAfterTheFill) {
  Load({UserInput(), PassInput()}, kInteractiveFlags);
  MakeEngine();
  ASSERT_EQ(Fill(), S_OK);
  EXPECT_EQ(Values(), (Strings{"SetValue user=ann", "SetValue pass=s3cret!"}));
  // Both fields are already written, yet the run stays connected because the check is still to
  // come.
  EXPECT_EQ(Connections(), 1u);
  // The caller lets go first: the run's own reference keeps the engine until the check.
  engine.Reset();
  EXPECT_TRUE(callback->complete.empty());
  // Plays a page that cut the value: "an" is only the beginning of "ann", which the check takes
  // for a lost value.
  Page(u"user")->SetValue(u"an");
  Advance(149);
  // Two writes of the fill and the test's own SetValue make three; the check adds the fourth.
  EXPECT_EQ(Values().size(), 3u);
  Advance(1);
  EXPECT_EQ(Values().back(), "SetValue user=ann");  // the check found the half value and wrote it again
  EXPECT_TRUE(callback->complete.empty());
  // The failed check is followed by one without verification 950 ms later, which ends the run.
  Advance(949);
  EXPECT_TRUE(callback->complete.empty());
  // The report is due 150 + 950 = 1100 ms after the fill. The end of the run drops the last
  // reference, as the caller let go long before.
  Advance(1);
  ASSERT_EQ(callback->complete.size(), 1u);
  EXPECT_EQ(Connections(), 0u);
}

TEST_F(FillEngineTest, ASubmitWaits100MillisecondsAfterTheCheck) {
  Load({UserInput(), PassInput()}, kInteractiveFlags);
  MakeEngine();
  ASSERT_EQ(Fill(1), S_OK);
  // With the caller gone first, the report marks the very moment at which the run ends.
  engine.Reset();
  Advance(150);
  // The check at 150 ms found everything in place, but the submit has a 100 ms timer of its own.
  // The run therefore stays connected and ends at 250 ms.
  EXPECT_EQ(Connections(), 1u);
  Advance(99);
  EXPECT_TRUE(callback->complete.empty());
  Advance(1);
  ASSERT_EQ(callback->complete.size(), 1u);
  EXPECT_EQ(callback->complete[0].submitted, 1);
  EXPECT_EQ(Connections(), 0u);
}

TEST_F(FillEngineTest, WithTheVerifyOptionOffAQueuedRunStillEndsAndTheReportFollowsTheLastRelease) {
  // Bit 0x1 is an off switch: 1932 is 0x78C, which leaves it clear, and setting it turns the
  // verification off.
  Load({UserInput({{u"onfocus", u"go()"}}), PassInput()}, kInteractiveFlags, 1932 | 0x1);
  MakeEngine();
  ASSERT_EQ(Fill(), S_OK);
  Advance(0);
  EXPECT_EQ(Values().size(), 2u);
  EXPECT_EQ(Connections(), 0u);  // the run ended without a check
  engine.Reset();
  ASSERT_EQ(callback->complete.size(), 1u);
}

TEST_F(FillEngineTest, ARunThatCannotConnectDropsItsQueueOrCompletesAtTheRelease) {
  Load({UserInput({{u"onfocus", u"go()"}}), PassInput()}, kInteractiveFlags);
  MakeEngine();
  // Without the host the run cannot connect, so no timer will ever serve the queue.
  g_pluginHost.Reset();
  // The queued fields could be typed only by the run, so the call fails and the queue is dropped.
  // Even a second later nothing may have been written.
  EXPECT_EQ(Fill(), E_FAIL);
  EXPECT_TRUE(Values().empty());
  Advance(1000);
  EXPECT_TRUE(Values().empty());
  engine.Reset();
  // A failed fill is reported too, once, at the release.
  ASSERT_EQ(callback->complete.size(), 1u);

  // Nothing queued: the fields are written and the report waits only for the caller.
  Load({UserInput(), PassInput()}, kInteractiveFlags);
  MakeEngine();
  // Succeeds without a connection because both fields were written inside the call and nothing
  // depends on a later step.
  EXPECT_EQ(Fill(), S_OK);
  EXPECT_EQ(Values().size(), 2u);
  engine.Reset();
  // The callback's list was not cleared between the two halves, so this counts the failed fill's
  // report as well.
  EXPECT_EQ(callback->complete.size(), 2u);
}

TEST_F(FillEngineTest, ASecondFillOfOneEngineTakesNoSecondRunReference) {
  Load({UserInput(), PassInput()}, kInteractiveFlags);
  MakeEngine();
  ASSERT_EQ(Fill(), S_OK);
  // Joins the run that is already waiting. If it took another reference, the single end of the run
  // would drop only one of the two and the engine would never report.
  ASSERT_EQ(Fill(), S_OK);
  engine.Reset();
  Advance(150);
  // One run, one reference: the check's end of the run lets the engine go.
  ASSERT_EQ(callback->complete.size(), 1u);
}

// --- The check ---------------------------------------------------------------------------------------

struct CheckCase {
  const char16_t* pageValue;  // what the page shows after the fill
  uint16_t options;
  // Begins with the two writes of the fill itself; a third entry is the check writing the field
  // again.
  std::vector<std::string> values;  // the page's value writes
  // A field that was written again does not make the fill complete: filled stays 0, refilled
  // becomes 1 and the field is still counted in unfilled.
  uint8_t filled, refilled;
  uint32_t unfilled;
};

// The masks in the table each change one option of 1932, which is 0x78C. Clearing 0x80 takes away
// the second write but not the check; setting 0x1 takes away the check, so even a cut value passes
// as filled.
TEST_F(FillEngineTest, TheCheckAtTheReleaseWritesLostFieldsAgain) {
  const CheckCase cases[] = {
      // The first half of the written value: lost, written again.
      {u"ann-smi", 1932, {"SetValue user=ann-smith", "SetValue pass=s3cret!", "SetValue user=ann-smith"}, 0, 1, 1},
      // Empty: lost as well.
      {u"", 1932, {"SetValue user=ann-smith", "SetValue pass=s3cret!", "SetValue user=ann-smith"}, 0, 1, 1},
      // Another case of the same text is in place.
      {u"ANN-SMITH", 1932, {"SetValue user=ann-smith", "SetValue pass=s3cret!"}, 1, 0, 0},
      // A different text was the page's own doing: left alone.
      {u"bob", 1932, {"SetValue user=ann-smith", "SetValue pass=s3cret!"}, 1, 0, 0},
      // Without the refill option a lost field stays queued and the fill failed.
      {u"ann", 1932 & ~0x80, {"SetValue user=ann-smith", "SetValue pass=s3cret!"}, 0, 0, 1},
      // Without the verify option nothing is checked.
      {u"ann", 1932 | 0x1, {"SetValue user=ann-smith", "SetValue pass=s3cret!"}, 1, 0, 0},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(Narrow(c.pageValue) + " " + std::to_string(c.options));
    // The callback outlives each row's engine, so the report of the row before has to go before
    // exactly one is expected.
    callback->complete.clear();
    Load({UserInput(), PassInput()}, kAtOnceFlags, c.options);
    MakeEngine();
    ASSERT_EQ(engine->FillForm(filled.form, Login(u"ann-smith", u"s3cret!"), 0, nullptr), S_OK);
    Page(u"user")->SetValue(c.pageValue);
    // The log now holds the fill's writes and the test's own SetValue. It is emptied so that only
    // what the check writes at the release is read from it; the fill's two lines are put in front
    // by hand below.
    document->ClearActions();
    engine.Reset();
    std::vector<std::string> values = {"SetValue user=ann-smith", "SetValue pass=s3cret!"};
    for (const std::string& line : Values()) values.push_back(line);
    EXPECT_EQ(values, c.values);
    ASSERT_EQ(callback->complete.size(), 1u);
    EXPECT_EQ(callback->complete[0].filled, c.filled);
    EXPECT_EQ(callback->complete[0].refilled, c.refilled);
    EXPECT_EQ(callback->complete[0].unfilled, c.unfilled);
  }
}

TEST_F(FillEngineTest, ALostFieldOfAFillAskedToSubmitLeavesTheFormUnsubmitted) {
  Load({UserInput(), PassInput()}, kAtOnceFlags);
  MakeEngine();
  ASSERT_EQ(Fill(1), S_OK);
  // An emptied password counts as lost. The submit that was asked for is then given up, so a login
  // is not sent after one of its fields went missing.
  Page(u"pass")->SetValue(u"");
  engine.Reset();
  ASSERT_EQ(callback->complete.size(), 1u);
  EXPECT_EQ(callback->complete[0].submitted, 0);
  EXPECT_TRUE(Writes(PageActionKind::Submit, false).empty());
}

// --- Options and settings ------------------------------------------------------------------------------

TEST_F(FillEngineTest, WithTheReportOptionOffNoCallbackIsCalledAndEvent35CarriesNothing) {
  // Bit 0x2 is an off switch as well: 1932 leaves it clear, and setting it turns the report off.
  Load({UserInput(), PassInput()}, kAtOnceFlags, 1932 | 0x2);
  MakeEngine();
  ASSERT_EQ(Fill(), S_OK);
  engine.Reset();
  EXPECT_TRUE(callback->complete.empty());
  // The result event is still fired, so a listener learns that the fill ended but gets no result
  // with it.
  EXPECT_EQ(recorder->events, (std::vector<std::pair<UINT, bool>>{{ZUZ_EVENT_FILL_START, true}, {ZUZ_EVENT_FILL_RESULT, false}}));
}

TEST_F(FillEngineTest, NullSettingsAreRefusedAndTheEarlierOnesKept) {
  Load({UserInput(), PassInput()}, kAtOnceFlags);
  MakeEngine();
  // Each refused call must leave the earlier setting alone. The report at the end shows that the
  // callback was kept, and the colour found on the page shows the same for the watermark style.
  EXPECT_EQ(engine->SetFillCallback(nullptr), E_INVALIDARG);
  EXPECT_EQ(engine->SetWatermarkStyle(u"#000000", nullptr, 10), E_INVALIDARG);
  EXPECT_EQ(engine->SetHighlightColor(nullptr), E_INVALIDARG);
  ASSERT_EQ(Fill(), S_OK);
  // The watermark style set first still marks the fields.
  bool marked = false;
  // The colour can reach the page as a single style property or inside a whole attribute, so both
  // kinds of write are searched.
  for (const PageAction& action : document->Actions())
    if ((action.kind == PageActionKind::SetStyleProperty || action.kind == PageActionKind::SetAttribute) &&
        action.text.find(u"#FDBB30") != std::u16string::npos)
      marked = true;
  EXPECT_TRUE(marked);
  engine.Reset();
  EXPECT_EQ(callback->complete.size(), 1u);
}

// --- Refusals --------------------------------------------------------------------------------------------

TEST_F(FillEngineTest, RefusedFillsWriteNothing) {
  Load({UserInput(), PassInput()}, kAtOnceFlags);
  MakeEngine();
  EXPECT_EQ(engine->FillForm(nullptr, Login(u"a", u"b"), 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(engine->FillForm(filled.form, nullptr, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(engine->FillFormData(filled.form, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(engine->FillField(filled.form, Input(u"user"), nullptr, nullptr), E_INVALIDARG);
  // With category 1 the same fill that works elsewhere is refused, and before it touches the page.
  filled.form->SetCategory(1);
  EXPECT_EQ(Fill(), E_FAIL);
  // Looks at the whole log and not just at the values, because a refused fill must not click or
  // focus anything either.
  EXPECT_TRUE(document->Actions().empty());
  // An element whose page element is gone.
  CComPtr<CInputElementImpl> orphan;
  // The input is made straight from the model and never attached to the page, so there is nothing
  // to write to.
  ASSERT_EQ(CreateInputElement(1, 1, orphan), S_OK);
  EXPECT_EQ(engine->FillField(filled.form, orphan, u"x", nullptr), E_FAIL);
  EXPECT_TRUE(document->Actions().empty());
  // A form without a page document.
  filled.form->SetPageDocument(nullptr);
  EXPECT_EQ(engine->FillForm(filled.form, Login(u"a", u"b"), 0, nullptr), E_FAIL);
}

TEST_F(FillEngineTest, FillFieldWritesOneTextAndReportsModeThree) {
  Load({UserInput(), PassInput()}, kAtOnceFlags);
  MakeEngine();
  EXPECT_EQ(engine->FillField(filled.form, Input(u"user"), u"carol", nullptr), S_OK);
  // The other login field stays untouched: only the input that was handed in is written.
  EXPECT_EQ(Values(), (Strings{"SetValue user=carol"}));
  engine.Reset();
  ASSERT_EQ(callback->complete.size(), 1u);
  EXPECT_EQ(callback->complete[0].mode, uint32_t{FILL_MODE_FIELD});
  // FillField fires no start event and keeps the engine's source id (none yet): no event 35 reaches us.
  EXPECT_TRUE(recorder->events.empty());
}

TEST_F(FillEngineTest, ALostFieldWithoutALoginRoleIsQueuedButNotWrittenAgain) {
  Load({UserInput(), PassInput(), Node(u"input", {{u"id", u"note"}, {u"type", u"text"}}, Rect(10, 90, 200, 110))},
       kAtOnceFlags);
  // The input needs a type of its own, because the helper refuses a field whose type is 0. It gets
  // no login role, which is what keeps the check from writing it again.
  Input(u"note")->SetFieldType(9);
  MakeEngine();
  ASSERT_EQ(Fill(), S_OK);  // the login fill reads the verify option, which an engine starts without
  ASSERT_EQ(engine->FillField(filled.form, Input(u"note"), u"remember me", nullptr), S_OK);
  Page(u"note")->SetValue(u"");
  document->ClearActions();
  engine.Reset();
  EXPECT_TRUE(Values().empty());
  ASSERT_EQ(callback->complete.size(), 1u);
  // One lost field is enough to make the whole fill incomplete, although the login fields are
  // still in place.
  EXPECT_EQ(callback->complete[0].filled, 0);
  EXPECT_EQ(callback->complete[0].unfilled, 1u);
  EXPECT_EQ(callback->complete[0].refilled, 0);
}

TEST_F(FillEngineTest, ADataFillFiresEvent34AndReportsModeTwo) {
  Load({UserInput(), PassInput(), Node(u"input", {{u"id", u"city"}, {u"type", u"text"}}, Rect(10, 90, 200, 110))},
       kAtOnceFlags);
  Input(u"city")->SetFieldType(30);  // address line 3
  // Has to follow SetFieldType, so that the index the data fill looks in holds the new type.
  static_cast<CFormImpl*>(filled.form.Get())->IndexFieldTypes();  // detection's index of the types
  MakeEngine();
  CComPtr<IPropertyCollection> data = CreatePropertyCollection();
  // The key equals the input's field type, 30, and this match is what brings the text to the city
  // input.
  data->SetString(30, u"Springfield");
  EXPECT_EQ(engine->FillFormData(filled.form, data, nullptr), S_OK);
  EXPECT_EQ(Values(), (std::vector<std::string>{"SetValue city=Springfield"}));  // the data fill wrote it
  engine.Reset();
  ASSERT_EQ(callback->complete.size(), 1u);
  EXPECT_EQ(callback->complete[0].mode, uint32_t{FILL_MODE_DATA});
  EXPECT_EQ(EventIds(), (std::vector<UINT>{ZUZ_EVENT_DATA_FILL_START, ZUZ_EVENT_FILL_RESULT}));
}

TEST_F(FillEngineTest, CreationNeedsServiceAndStoreAndAnswersBothInterfaces) {
  // Starts from a pointer that is not null, so that the check below proves a failing call clears
  // it.
  IFormFillingEngine* none = reinterpret_cast<IFormFillingEngine*>(1);
  EXPECT_EQ(CFormFillingEngineImpl::CreateInstance(nullptr, Store(), &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(CChromeFormFillingEngineImpl::CreateInstance(service, nullptr, &none), E_INVALIDARG);
  MakeEngine();
  CComPtr<IFillEngineMessageSink> sink;
  EXPECT_EQ(engine->QueryInterface(IFillEngineMessageSink::iid, reinterpret_cast<void**>(sink.Put())), FW_S_OK);
  EXPECT_TRUE(sink);
  IFormFillingEngine* root = nullptr;
  EXPECT_EQ(engine->QueryInterface(IID{}, reinterpret_cast<void**>(&root)), FW_S_OK);
  EXPECT_EQ(root, engine.Get());
  // The query added a reference to the raw pointer. It has to be given back by hand, or the engine
  // would outlive the test.
  root->Release();
  EXPECT_EQ(engine->QueryInterface(IID{}, nullptr), FW_E_INVALIDARG);
  EXPECT_EQ(sink->OnHostMessage(9, 0), S_OK);  // an unknown message changes nothing
}

TEST(FillCompletionResult, FormAndUnfilledElementsAreHandedOutOnlyWhenThere) {
  // Made with neither a form nor unfilled elements, so both getters must fail instead of handing
  // out null with S_OK. The second argument, 2, comes back as the mode.
  CComPtr<CFillCompletionResultImpl> result = CreateFrameworkObject<CFillCompletionResultImpl>(1, 2, nullptr, nullptr, 0, 1);
  CComPtr<IForm> form;
  EXPECT_EQ(result->GetForm(form.Put()), E_FAIL);
  CComPtr<IElementCollection> unfilled;
  EXPECT_EQ(result->GetUnfilledElements(unfilled.Put()), E_FAIL);
  uint32_t mode = 0;
  EXPECT_EQ(result->GetMode(&mode), S_OK);
  EXPECT_EQ(mode, 2u);
  FillCompletionResult* same = nullptr;
  EXPECT_EQ(result->QueryInterface(FillCompletionResult::iid, reinterpret_cast<void**>(&same)), FW_S_OK);
  same->Release();
}

// --- The service makes the engines ----------------------------------------------------------------------

HRESULT g_creatorResult = S_OK;
// When false, the creator answers S_OK but hands out no engine.
bool g_creatorMakes = true;
// A creator steered by the two globals above, so that a test can play a failure code or a success
// without an engine.
HRESULT TestCreator(bool chrome, CFormFillerServiceImpl* service, IRulesDataStore* store, IFormFillingEngine** out) {
  (void)chrome;
  if (FAILED(g_creatorResult)) return g_creatorResult;  // a failing creator hands out nothing
  if (g_creatorMakes) CFormFillingEngineImpl::CreateInstance(service, store, out);
  return g_creatorResult;
}

TEST_F(FillEngineTest, TheServiceMakesTheChromeEngineOnlyInChrome) {
  IFormFillingEngine* none = reinterpret_cast<IFormFillingEngine*>(1);
  // With no creator registered the service cannot make an engine: it fails and clears the caller's
  // pointer.
  SetFormFillingEngineCreator(nullptr);
  EXPECT_EQ(service->CreateFormFillingEngine(&none), E_FAIL);
  EXPECT_EQ(none, nullptr);
  RegisterFormFillingEngineCreator();
  for (UINT type : {BROWSER_TYPE_IE, BROWSER_TYPE_FIREFOX, BROWSER_TYPE_CHROME}) {
    g_browserType = type;
    CComPtr<IFormFillingEngine> made;
    ASSERT_EQ(service->CreateFormFillingEngine(made.Put()), S_OK);
    // The Chrome engine derives from the common one, so for Chrome both casts succeed, while the
    // other browsers pass only the second.
    EXPECT_EQ(dynamic_cast<CChromeFormFillingEngineImpl*>(made.Get()) != nullptr, type == BROWSER_TYPE_CHROME);
    EXPECT_NE(dynamic_cast<CFormFillingEngineImpl*>(made.Get()), nullptr);
  }
  SetFormFillingEngineCreator(&TestCreator);
  g_creatorResult = E_OUTOFMEMORY;
  EXPECT_EQ(service->CreateFormFillingEngine(&none), E_OUTOFMEMORY);
  EXPECT_EQ(none, nullptr);
  g_creatorResult = S_OK;
  g_creatorMakes = false;
  // The service turns a success without an engine into a failure, so its callers can count on a
  // pointer whenever it answers S_OK.
  EXPECT_EQ(service->CreateFormFillingEngine(&none), E_FAIL);
  g_creatorMakes = true;
  // The creator belongs to the whole process; left in place, it would serve the tests that run
  // later.
  SetFormFillingEngineCreator(nullptr);
}

}  // namespace
