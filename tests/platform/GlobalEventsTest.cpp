/*
 * Checks that raised events reach subscribed sinks on another thread, and that subscriptions end
 * when they should. Setup goes the way a client would: load the module, ask it for a factory,
 * create the library object and take a subscription manager from it. The sink records what it
 * receives under a lock, since the delivering thread and the test both touch it. Raising and
 * delivering are separate steps, so tests wait for delivery before they look at the results.
 */
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/corelib/ComponentModule.h"
#include "platform/services/GlobalEvents.h"
#include "platform/corelib/LibraryObject.h"
#include "platform/corelib/PropertyCollection.h"
#include "tests/fixtures/PlatformRootScope.h"

namespace {

constexpr GUID kEventA = MakeGuid("0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9");
constexpr GUID kEventB = MakeGuid("1C2D3E4F-5061-4728-93A4-B5C6D7E8F90A");

// Records each event it is given; a test may hold it inside a delivery.
class CRecordingSink : public CLibraryObject<IGlobalEventSink> {
 public:
  // The lock is held for the recording alone and is free while the hook runs. A hook may block for
  // long, and a test takes the same lock in the meantime; holding it across the hook would
  // deadlock the two.
  HRESULT OnGlobalEvent(IGlobalEvent* event) override {
    {
      std::lock_guard guard(lock);
      threads.push_back(std::this_thread::get_id());
      CComPtr<IFrameworkObject> payload;
      event->GetPayload(payload.Put());
      payloads.push_back(QueryAs<IPropertyCollection>(payload.Get()));
    }
    if (onEvent) onEvent();
    std::lock_guard guard(lock);
    // Written after the hook has returned, so its place in the list shows when the delivery really
    // finished.
    order.push_back("delivery ended");
    return FW_S_OK;
  }
  std::mutex lock;
  std::vector<std::thread::id> threads;
  std::vector<CComPtr<IPropertyCollection>> payloads;
  std::vector<const char*> order;
  // May stay empty. It is read without the lock, so a test sets it before raising an event.
  std::function<void()> onEvent;
};

class GlobalEventsTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterGlobalEventsComponent();
    ASSERT_TRUE(CPlatformRootScope::WriteFile(u"C:\\Framework\\kxGEvt.dll"));
    HMODULE module = LoadLibraryExW(u"C:\\Framework\\kxGEvt.dll", nullptr, 0);
    ASSERT_NE(module, nullptr);
    auto getFactory = reinterpret_cast<GetFactoryFn>(GetProcAddress(module, "GetFactory"));
    ASSERT_NE(getFactory, nullptr);
    CComPtr<IComponentFactory> factory;
    ASSERT_EQ(getFactory(&CLSID_GlobalEventLibrary, factory.Put()), FW_S_OK);
    CComPtr<IGlobalEventLibrary> library;
    ASSERT_EQ(factory->CreateObject(IGlobalEventLibrary::iid, library.Out()), FW_S_OK);
    ASSERT_EQ(library->GetSubscriptionManager(manager.Put()), FW_S_OK);
    // The module handle is given up here, while the manager obtained through it stays in use for
    // the rest of the test.
    FreeLibrary(module);
    sink = MakeLibraryObject<CRecordingSink>();
  }
  // Runs before the fixture's members are destroyed, so the manager and the sink still exist
  // during the reset.
  void TearDown() override { ResetGlobalEvents(); }

  // Returns the cookie that ends the subscription. It must not be zero, and zero is accordingly
  // refused as unknown when unsubscribing.
  DWORD Subscribe(const GUID& id = kEventA) {
    DWORD cookie = 0;
    EXPECT_EQ(manager->Subscribe(id, GLOBAL_EVENT_DELIVER_ASYNC, sink, 0, 0, &cookie), FW_S_OK);
    EXPECT_NE(cookie, 0u);
    return cookie;
  }

  CPlatformRootScope root;
  CComPtr<IGlobalEventManager> manager;
  CComPtr<CRecordingSink> sink;
};

TEST_F(GlobalEventsTest, AnEventReachesItsSubscribersOnTheLibrarysThreadWithItsPayload) {
  Subscribe();
  CComPtr<IPropertyCollection> payload = CreatePropertyCollection();
  ASSERT_TRUE(payload->SetBool(1, true));
  ASSERT_EQ(RaiseGlobalEvent(kEventB, payload), FW_S_OK);  // nobody listens to this one
  ASSERT_EQ(RaiseGlobalEvent(kEventA, payload), FW_S_OK);
  WaitForGlobalEventsDelivered();
  std::lock_guard guard(sink->lock);
  // One entry proves two things: the event without a listener still succeeded when raised, and it
  // was not handed to this sink.
  ASSERT_EQ(sink->threads.size(), 1u);
  EXPECT_NE(sink->threads[0], std::this_thread::get_id());
  EXPECT_EQ(sink->payloads[0].Get(), payload.Get());  // shared, not copied
}

TEST_F(GlobalEventsTest, SubscriptionsEndByTheirCookieOnceAndReleaseTheSink) {
  DWORD cookie = 0;
  // These four calls each have one bad argument: no sink, an unsupported delivery mode, the null
  // event id, and nowhere to put the cookie.
  EXPECT_EQ(manager->Subscribe(kEventA, GLOBAL_EVENT_DELIVER_ASYNC, nullptr, 0, 0, &cookie), FW_E_INVALIDARG);
  EXPECT_EQ(manager->Subscribe(kEventA, 2, sink, 0, 0, &cookie), FW_E_INVALIDARG);
  EXPECT_EQ(manager->Subscribe(GUID_NULL, GLOBAL_EVENT_DELIVER_ASYNC, sink, 0, 0, &cookie), FW_E_INVALIDARG);
  EXPECT_EQ(manager->Subscribe(kEventA, GLOBAL_EVENT_DELIVER_ASYNC, sink, 0, 0, nullptr), FW_E_INVALIDARG);
  const DWORD first = Subscribe();
  const DWORD second = Subscribe(kEventB);
  EXPECT_NE(first, second);
  // Two and no more, so the refused calls above left nothing behind.
  EXPECT_EQ(GlobalEventSubscriptionCount(), 2u);
  EXPECT_EQ(manager->Unsubscribe(first), FW_S_OK);
  EXPECT_EQ(manager->Unsubscribe(first), FW_E_NOT_FOUND);
  EXPECT_EQ(manager->Unsubscribe(0), FW_E_NOT_FOUND);
  RaiseGlobalEvent(kEventA, nullptr);
  WaitForGlobalEventsDelivered();
  EXPECT_TRUE(sink->threads.empty());
  EXPECT_EQ(manager->Unsubscribe(second), FW_S_OK);
  // AddRef returns the new count: one for the test and one for this call. A reference still held
  // by a subscription would make it three.
  EXPECT_EQ(sink->AddRef(), 2u);  // only the test's reference is left
  sink->Release();
}

TEST_F(GlobalEventsTest, UnsubscribeReturnsOnlyAfterTheDeliveryInFlightEnds) {
  const DWORD cookie = Subscribe();
  // The first promise tells the test that the delivery has begun; the second lets the delivery
  // end.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  sink->onEvent = [&] {
    entered.set_value();
    released.wait();
  };
  RaiseGlobalEvent(kEventA, nullptr);
  entered.get_future().wait();
  // Needs a thread of its own: the call blocks until the delivery ends, and the delivery ends only
  // after the test thread releases it further down.
  std::thread stopper([&] {
    EXPECT_EQ(manager->Unsubscribe(cookie), FW_S_OK);
    std::lock_guard guard(sink->lock);
    sink->order.push_back("unsubscribed");
  });
  // Without this wait the check below could pass merely because the new thread had not yet got as
  // far as unsubscribing.
  WaitForUnsubscribeWaiters(1);
  {
    std::lock_guard guard(sink->lock);
    EXPECT_TRUE(sink->order.empty());  // the unsubscribe is waiting, not done
  }
  release.set_value();
  stopper.join();
  EXPECT_EQ(sink->order, (std::vector<const char*>{"delivery ended", "unsubscribed"}));
}

TEST_F(GlobalEventsTest, ASubscriberMayUnsubscribeFromInsideItsOwnDelivery) {
  const DWORD cookie = Subscribe();
  HRESULT inside = E_FAIL;
  // Here the call comes from the delivering thread. If it waited for the delivery in flight it
  // would wait for itself, so it has to return at once.
  sink->onEvent = [&] { inside = manager->Unsubscribe(cookie); };
  RaiseGlobalEvent(kEventA, nullptr);
  RaiseGlobalEvent(kEventA, nullptr);
  WaitForGlobalEventsDelivered();
  EXPECT_EQ(inside, FW_S_OK);
  // Two events were raised, but the first delivery ended the subscription, so the second found
  // nobody.
  EXPECT_EQ(sink->threads.size(), 1u);
  EXPECT_EQ(GlobalEventSubscriptionCount(), 0u);
}

TEST_F(GlobalEventsTest, TheLastReleaseOfAManagerEndsItsSubscriptions) {
  Subscribe();
  Subscribe(kEventB);
  // Drops the fixture's reference without any call to unsubscribe; the manager's end must clear
  // both subscriptions.
  manager.Reset();
  EXPECT_EQ(GlobalEventSubscriptionCount(), 0u);
  RaiseGlobalEvent(kEventA, nullptr);
  WaitForGlobalEventsDelivered();
  EXPECT_TRUE(sink->threads.empty());
}

}  // namespace
