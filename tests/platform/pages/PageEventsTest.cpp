/*
 * Checks how a page's events travel from their source to the sinks that plug-in code attaches. A
 * test attaches a recording sink to an element with a mask of event kinds, then injects user input
 * or calls the element directly. Injected input waits on the scheduler until Pump, so the order is
 * attach, inject, pump, then read what the sink recorded. The page holds a reference to an
 * attached sink until Detach or Close, and some tests follow this through the global count of live
 * objects.
 */
#include <gtest/gtest.h>

#include "platform/win32/Clock.h"
#include "tests/platform/pages/PageTestSupport.h"

namespace {

class PageEventsTest : public ::testing::Test {
 protected:
  PageEventsTest() : page_(LoadSamplePage("login")) {}

  CComPtr<IPageEventConnection> Attach(CPageElement* element, ULONG kinds, IPageEventSink* sink) {
    CComPtr<IPageEventConnection> connection;
    // EXPECT and not ASSERT, because a fatal assertion returns void and does not compile in a
    // function with a result.
    EXPECT_EQ(element->AttachEvents(kinds, sink, connection.Put()), S_OK);
    return connection;
  }

  // Declared before page_, so the manual clock is in place before the page is built and is
  // destroyed after it.
  CManualClockScope clock_;
  PageFixture page_;
};

TEST_F(PageEventsTest, EnterOnAWatchedButtonReachesTheSinkUntilDetach) {
  const int32_t liveAtStart = g_liveObjectCount.load();
  CPageElement* button = page_.ById(u"signin");
  ASSERT_TRUE(button);
  CComPtr<IPageEventConnection> connection;
  {
    CComPtr<CRecordingSink> sink = CreateFrameworkObject<CRecordingSink>();
    CRecordingSink* seen = sink.Get();
    connection = Attach(button, 0x230, sink);
    sink.Reset();  // the host's reference keeps it
    // The connection is alive here too, yet the total rises by one, for the sink: connections are
    // not part of this count.
    EXPECT_EQ(g_liveObjectCount.load(), liveAtStart + 1);

    page_.document->InjectKey(button, 13);
    EXPECT_TRUE(seen->events.empty());  // nothing inside the call: delivery is on the scheduler
    page_.Pump();
    ASSERT_EQ(seen->events.size(), 1u);  // key down only: 0x230 has no key press or key up
    const SeenEvent& event = seen->events[0];
    EXPECT_EQ(event.kind, 0x200u);
    EXPECT_EQ(event.keyCode, 13u);
    EXPECT_EQ(event.button, 0u);  // not a mouse event
    EXPECT_EQ(event.target.Get(), static_cast<IPageElement*>(button));
    CComPtr<IUnknown> watched;
    ASSERT_EQ(connection->GetWatchedObject(watched.Put()), S_OK);
    EXPECT_EQ(event.watched.Get(), watched.Get());

    // After Detach nothing arrives, and the host's reference is gone with it.
    CComPtr<CRecordingSink> keep(seen);
    keep->events.clear();
    // keep holds its own reference, because Detach gives up the host's, which would otherwise be
    // the last one.
    EXPECT_EQ(connection->Detach(), S_OK);
    page_.document->InjectKey(button, 13);
    page_.Pump();
    EXPECT_TRUE(keep->events.empty());
  }
  // keep ended with the block, so the sink is gone although connection is still held and can
  // answer a second Detach.
  EXPECT_EQ(g_liveObjectCount.load(), liveAtStart);
  EXPECT_EQ(connection->Detach(), S_FALSE);
  EXPECT_EQ(page_.document->ConnectionCount(), 0u);
}

TEST_F(PageEventsTest, AConnectionGetsOnlyTheKindsOfItsMask) {
  struct Case {
    ULONG mask;
    bool onBody;
    bool click;  // else a key
    std::vector<ULONG> kinds;
  };
  // Expected kinds stand in delivery order, not by value: one key under 0x380 gives 0x200, 0x80,
  // 0x100. The mask 0x220 is 0x200 + 0x20, so a click gives 0x20 and its 0x10 is left out.
  const Case cases[] = {
      {0x200, false, false, {0x200}},
      {0x200, false, true, {}},
      {0x230, false, true, {0x20, 0x10}},  // mouse down, then up
      {0x220, false, true, {0x20}},
      {0x4, false, true, {0x4}},
      {0x4, true, true, {0x4}},  // a click anywhere reaches the body
      {0x4, true, false, {}},
      {0x380, false, false, {0x200, 0x80, 0x100}},
  };
  CPageElement* button = page_.ById(u"signin");
  for (const Case& c : cases) {
    CComPtr<CRecordingSink> sink = CreateFrameworkObject<CRecordingSink>();
    CPageElement* watched = c.onBody ? page_.document->Body() : button;
    CComPtr<IPageEventConnection> connection = Attach(watched, c.mask, sink);
    if (c.click) page_.document->InjectClick(button, 1);
    else page_.document->InjectKey(button, 13);
    page_.Pump();
    EXPECT_EQ(sink->Kinds(), c.kinds) << "mask " << c.mask;
    for (const SeenEvent& e : sink->events) {
      EXPECT_EQ(e.target.Get(), static_cast<IPageElement*>(button));
      // The target stays the button even when the body is watched. The cast goes through
      // IPageElement to get the IUnknown of that interface, the address the event is expected to
      // carry.
      EXPECT_EQ(e.watched.Get(), static_cast<IUnknown*>(static_cast<IPageElement*>(watched)));
      if (c.click) {
        EXPECT_EQ(e.button, 1u);
      }
    }
    connection->Detach();
  }
}

TEST_F(PageEventsTest, EventsReachTheTargetsConnectionsBeforeItsAncestors) {
  CPageElement* user = page_.ById(u"username");
  CComPtr<CRecordingSink> sink = CreateFrameworkObject<CRecordingSink>();
  // Attached before the input, so the order checked below comes from the tree and not from the
  // order of attaching. Both connections share a sink, so one key gives two entries.
  CComPtr<IPageEventConnection> onBody = Attach(page_.document->Body(), PAGE_EVENT_KEY_DOWN, sink);
  CComPtr<IPageEventConnection> onInput = Attach(user, PAGE_EVENT_KEY_DOWN, sink);
  page_.document->InjectKey(user, 32);
  page_.Pump();
  ASSERT_EQ(sink->events.size(), 2u);
  EXPECT_EQ(sink->events[0].watched.Get(), static_cast<IUnknown*>(static_cast<IPageElement*>(user)));
  EXPECT_EQ(sink->events[1].watched.Get(),
            static_cast<IUnknown*>(static_cast<IPageElement*>(page_.document->Body())));
  EXPECT_EQ(sink->events[1].keyCode, 32u);
  onBody->Detach();
  onInput->Detach();
}

TEST_F(PageEventsTest, ASinkThatDetachesWhileHandlingGetsNothingMore) {
  CPageElement* button = page_.ById(u"signin");
  CComPtr<CRecordingSink> sink = CreateFrameworkObject<CRecordingSink>();
  CComPtr<IPageEventConnection> connection = Attach(button, 0x230, sink);
  // Runs inside Pump, during delivery of the mouse down (0x20); the mouse up (0x10) of the same
  // click then has to find the connection gone. The local sink reference keeps the object alive
  // when Detach drops the page's reference in the middle of the handler.
  sink->onEvent = [&](const SeenEvent&) { connection->Detach(); };
  page_.document->InjectClick(button, 1);
  page_.Pump();
  EXPECT_EQ(sink->Kinds(), (std::vector<ULONG>{0x20}));
}

TEST_F(PageEventsTest, ClosingThePageReleasesEverySinkAndStopsDelivery) {
  const int32_t liveAtStart = g_liveObjectCount.load();
  CPageElement* user = page_.ById(u"username");
  CRecordingSink* seen = nullptr;
  CComPtr<IPageEventConnection> connection;
  {
    CComPtr<CRecordingSink> sink = CreateFrameworkObject<CRecordingSink>();
    seen = sink.Get();
    connection = Attach(user, PAGE_EVENT_KEY_DOWN, sink);
  }
  page_.document->InjectKey(user, 13);  // queued before the page goes
  page_.document->Close();
  // The block above dropped the test's reference, so Close releases the last one. The count falls
  // before Pump, so the key still in the queue does not keep the sink alive.
  EXPECT_EQ(g_liveObjectCount.load(), liveAtStart);
  page_.Pump();
  (void)seen;  // released: must not be touched
  // A connection can outlive the page's closing; Detach then has nothing left to do. The element
  // pointer stays usable because page_ still holds the document, but a new attach is refused and
  // hands out null.
  EXPECT_EQ(connection->Detach(), S_FALSE);
  CComPtr<CRecordingSink> late = CreateFrameworkObject<CRecordingSink>();
  CComPtr<IPageEventConnection> refused;
  EXPECT_EQ(user->AttachEvents(PAGE_EVENT_KEY_DOWN, late, refused.Put()), E_FAIL);
  EXPECT_EQ(refused.Get(), nullptr);
}

TEST_F(PageEventsTest, EventsQueuedForAReleasedDocumentAreDropped) {
  // A separate scheduler can outlive the document, whose last reference ends with the block while
  // both inputs still wait.
  auto scheduler = std::make_shared<CHostScheduler>();
  CComPtr<CRecordingSink> sink = CreateFrameworkObject<CRecordingSink>();
  {
    CComPtr<CPageDocument> document = CPageDocument::Create(scheduler, LoadSamplePage("login"));
    CPageElement* user = document->ElementById(u"username");
    CComPtr<IPageEventConnection> connection;
    ASSERT_EQ(user->AttachEvents(PAGE_EVENT_KEY_DOWN, sink, connection.Put()), S_OK);
    document->InjectKey(user, 13);
    document->InjectClick(document->ElementById(u"signin"));
  }
  // The count is of queued inputs, not of page events: the key and the click are one entry each,
  // though a click raises several kinds.
  EXPECT_EQ(scheduler->RunDue(), 2u);  // they run, find the page gone, and do nothing
  EXPECT_TRUE(sink->events.empty());
}

TEST_F(PageEventsTest, CreatedEventsAnswerTheInterfaceOfTheirKindAndDispatchToConnections) {
  CPageElement* user = page_.ById(u"username");
  CComPtr<CRecordingSink> sink = CreateFrameworkObject<CRecordingSink>();
  CComPtr<IPageEventConnection> connection =
      Attach(user, PAGE_EVENT_KEY_PRESS | PAGE_EVENT_MOUSE_CLICK | PAGE_EVENT_CHANGE, sink);

  CComPtr<IPageEvent> key, mouse, change;
  ASSERT_EQ(page_.document->CreateEvent(PAGE_EVENT_KEY_PRESS, key.Put()), S_OK);
  ASSERT_EQ(page_.document->CreateEvent(PAGE_EVENT_MOUSE_CLICK, mouse.Put()), S_OK);
  ASSERT_EQ(page_.document->CreateEvent(PAGE_EVENT_CHANGE, change.Put()), S_OK);
  // The kind given to CreateEvent decides which interface an event answers; a change event has
  // neither of these two. The Init calls below depend on it, since they use the result of QueryAs
  // unchecked.
  EXPECT_TRUE(QueryAs<IPageKeyEvent>(key.Get()));
  EXPECT_FALSE(QueryAs<IPageMouseEvent>(key.Get()));
  EXPECT_TRUE(QueryAs<IPageMouseEvent>(mouse.Get()));
  EXPECT_FALSE(QueryAs<IPageKeyEvent>(mouse.Get()));
  EXPECT_FALSE(QueryAs<IPageKeyEvent>(change.Get()));
  EXPECT_FALSE(QueryAs<IPageMouseEvent>(change.Get()));

  QueryAs<IPageKeyEvent>(key.Get())->InitKeyEvent(u'a', 0, 0, 0);
  QueryAs<IPageMouseEvent>(mouse.Get())->InitMouseEvent(4, 0, 0, 0, 0, 0);
  EXPECT_EQ(user->DispatchEvent(key), S_OK);
  EXPECT_EQ(user->DispatchEvent(mouse), S_OK);
  EXPECT_EQ(user->DispatchEvent(change), S_OK);
  EXPECT_EQ(user->DispatchEvent(nullptr), E_INVALIDARG);
  CComPtr<IPageEvent> zero;
  EXPECT_EQ(page_.document->CreateEvent(0, zero.Put()), E_INVALIDARG);

  page_.Pump();
  ASSERT_EQ(sink->events.size(), 3u);
  EXPECT_EQ(sink->events[0].kind, PAGE_EVENT_KEY_PRESS);
  EXPECT_EQ(sink->events[0].keyCode, static_cast<ULONG>(u'a'));
  EXPECT_EQ(sink->events[1].button, 4u);
  EXPECT_EQ(sink->events[2].kind, PAGE_EVENT_CHANGE);

  // Each accepted dispatch adds one entry. For the key event the number is its kind and the text
  // its character, so the code u'a' is logged as u"a". The CreateEvent calls and the refused null
  // dispatch leave no entry.
  const std::vector<PageAction>& actions = page_.document->Actions();
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0].kind, PageActionKind::DispatchEvent);
  EXPECT_EQ(actions[0].number, static_cast<LONG>(PAGE_EVENT_KEY_PRESS));
  EXPECT_EQ(actions[0].text, u"a");
  connection->Detach();
}

TEST_F(PageEventsTest, FocusMovesTheActiveElementWithBlurAndFocusEvents) {
  CPageElement* user = page_.ById(u"username");
  CPageElement* pass = page_.ById(u"password");
  CComPtr<CRecordingSink> sink = CreateFrameworkObject<CRecordingSink>();
  CComPtr<IPageEventConnection> connection = Attach(page_.document->Body(), PAGE_EVENT_FOCUS | PAGE_EVENT_BLUR, sink);
  user->Focus();
  pass->Focus();
  CComPtr<IPageElement> active;
  page_.document->GetActiveElement(active.Put());
  EXPECT_EQ(active.Get(), static_cast<IPageElement*>(pass));
  pass->Blur();
  active.Reset();
  page_.document->GetActiveElement(active.Put());
  EXPECT_EQ(active.Get(), static_cast<IPageElement*>(page_.document->Body()));
  page_.Pump();
  // user->Focus() gives FOCUS, pass->Focus() gives BLUR on user and then FOCUS on pass, and
  // pass->Blur() gives the last BLUR. The active element had already changed before Pump; it falls
  // back to the body when nothing has focus.
  EXPECT_EQ(sink->Kinds(), (std::vector<ULONG>{PAGE_EVENT_FOCUS, PAGE_EVENT_BLUR, PAGE_EVENT_FOCUS, PAGE_EVENT_BLUR}));
  ASSERT_EQ(sink->events.size(), 4u);
  EXPECT_EQ(sink->events[1].target.Get(), static_cast<IPageElement*>(user));
  connection->Detach();
}

TEST_F(PageEventsTest, ClicksToggleCheckboxesAndSubmitButtonsSubmitTheirForm) {
  CPageElement* form = page_.ById(u"login");
  CPageElement* remember = page_.ById(u"remember");
  CComPtr<CRecordingSink> sink = CreateFrameworkObject<CRecordingSink>();
  CComPtr<IPageEventConnection> connection = Attach(form, PAGE_EVENT_SUBMIT | PAGE_EVENT_CHANGE, sink);

  ASSERT_EQ(remember->Click(), S_OK);  // the plug-in's click: at once
  EXPECT_TRUE(remember->IsChecked());
  // The box stays checked until Pump runs this click, which toggles it back: true, true, false.
  page_.document->InjectClick(remember);  // the user's: when the scheduler runs
  EXPECT_TRUE(remember->IsChecked());
  page_.Pump();
  EXPECT_FALSE(remember->IsChecked());

  ASSERT_EQ(page_.ById(u"signin")->Click(), S_OK);
  EXPECT_EQ(form->SubmitCount(), 1u);
  page_.document->InjectClick(page_.ById(u"signin"), 2);  // not the main button: no submit
  page_.Pump();
  EXPECT_EQ(form->SubmitCount(), 1u);
  // Two toggles give two CHANGE events and the button's Click() gives one SUBMIT; the click with
  // button 2 adds nothing.
  EXPECT_EQ(sink->Kinds(), (std::vector<ULONG>{PAGE_EVENT_CHANGE, PAGE_EVENT_CHANGE, PAGE_EVENT_SUBMIT}));
  ASSERT_EQ(form->Submit(), S_OK);
  EXPECT_EQ(form->SubmitCount(), 2u);
  EXPECT_EQ(page_.document->Actions().back().kind, PageActionKind::Submit);
  // Submit is for the form itself: the checkbox inside it refuses with E_FAIL.
  EXPECT_EQ(remember->Submit(), E_FAIL);
  connection->Detach();
}

TEST_F(PageEventsTest, TypedTextGrowsTheValueWithKeyEvents) {
  CPageElement* user = page_.ById(u"username");
  CComPtr<CRecordingSink> sink = CreateFrameworkObject<CRecordingSink>();
  CComPtr<IPageEventConnection> connection = Attach(user, PAGE_EVENT_KEY_DOWN, sink);
  // Each character gives one key down, whose code is that of the key and not of the character:
  // u'a' (97) arrives as u'A' (65).
  page_.document->InjectText(user, u"ab");
  page_.Pump();
  EXPECT_EQ(user->CurrentValue(), u"ab");
  ASSERT_EQ(sink->events.size(), 2u);
  EXPECT_EQ(sink->events[0].keyCode, static_cast<ULONG>(u'A'));
  EXPECT_TRUE(page_.document->Actions().empty());  // the user's typing is not the plug-in's write
  connection->Detach();
}

}  // namespace
