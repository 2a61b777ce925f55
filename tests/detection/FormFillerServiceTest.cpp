#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "platform/host/BrowserHostInfo.h"
#include "engine/detection/FormFillerServiceImpl.h"
#include "engine/detection/FormResultsImpl.h"
#include "framework/FrameworkObject.h"

namespace {

struct Heard {
  UINT listener;
  UINT event;
};

class CEventListener : public CFrameworkObject<IZuzEventListener> {
 public:
  CEventListener(UINT id, std::vector<Heard>* log) : id_(id), log_(log) {}
  HRESULT OnEngineEvent(UINT eventId, IFrameworkObject*) override {
    log_->push_back({id_, eventId});
    return S_OK;
  }

 private:
  UINT id_;
  std::vector<Heard>* log_;
};

struct INothing : IFrameworkObject {
  static constexpr IID iid = MakeGuid("0C0C0C0C-1111-2222-3333-444455556666");
};
class CNotAListener : public CFrameworkObject<INothing> {};

// Runs what the test gives it on every event, after counting it.
class CActingListener : public CFrameworkObject<IZuzEventListener> {
 public:
  HRESULT OnEngineEvent(UINT eventId, IFrameworkObject*) override {
    ++heard;
    if (act) act(eventId);
    return S_OK;
  }
  std::function<void(UINT)> act;
  int heard = 0;
};

// Hears events and results from any thread; a call while it is not registered is a fault.
class CCheckedListener : public CFrameworkObject<IZuzEventListener, IDetectionResultsListener> {
 public:
  HRESULT OnEngineEvent(UINT, IFrameworkObject*) override { return Heard(); }
  HRESULT OnResults(IFormResults*) override { return Heard(); }
  std::atomic<bool> registered{false};
  std::atomic<int> heard{0};
  std::atomic<int> unregisteredCalls{0};
  bool yields = false;  // gives other threads a turn in the middle of a fire

 private:
  HRESULT Heard() {
    ++heard;
    if (!registered.load()) ++unregisteredCalls;
    if (yields) std::this_thread::yield();
    return S_OK;
  }
};


class FormFillerServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    start = g_liveObjectCount.load();
    service = CreateFrameworkObject<CFormFillerServiceImpl>();
    a = CreateFrameworkObject<CEventListener>(1u, &heard);
    b = CreateFrameworkObject<CEventListener>(2u, &heard);
  }
  void TearDown() override {
    service.Reset();
    a.Reset();
    b.Reset();
    g_browserType = 0;
    EXPECT_EQ(g_liveObjectCount.load(), start);
  }
  IFormFillerEvents* Events() { return service.Get(); }

  int32_t start = 0;
  std::vector<Heard> heard;
  CComPtr<CFormFillerServiceImpl> service;
  CComPtr<CEventListener> a, b;
};

TEST_F(FormFillerServiceTest, QueryInterfaceAnswersBothInterfaces) {
  CComPtr<IFormFillerEvents> events;
  ASSERT_EQ(service->QueryInterface(IFormFillerEvents::iid, events.Out()), FW_S_OK);
  CComPtr<IFormFillerService> main;
  ASSERT_EQ(events->QueryInterface(GUID_NULL, main.Out()), FW_S_OK);
  EXPECT_EQ(main.Get(), static_cast<IFormFillerService*>(service.Get()));
  void* none = nullptr;
  EXPECT_EQ(service->QueryInterface(IZuzEventListener::iid, &none), FW_E_NOINTERFACE);
}

TEST_F(FormFillerServiceTest, ListenersHearOnlyTheirSourceInRegistrationOrder) {
  ASSERT_EQ(Events()->Subscribe(7, a->GetUnknown()), S_OK);
  ASSERT_EQ(Events()->Subscribe(7, b->GetUnknown()), S_OK);
  ASSERT_EQ(Events()->Subscribe(8, b->GetUnknown()), S_OK);  // the same listener under another source
  EXPECT_EQ(Events()->Subscribe(7, a->GetUnknown()), E_INVALIDARG);  // duplicate
  EXPECT_EQ(service->FireEngineEvent(7, ZUZ_EVENT_FILL_RESULT, nullptr), S_OK);
  EXPECT_EQ(service->FireEngineEvent(8, ZUZ_EVENT_PAGE_INFO, nullptr), S_OK);
  EXPECT_EQ(service->FireEngineEvent(9, ZUZ_EVENT_PAGE_INFO, nullptr), S_OK);
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0].listener, 1u);
  EXPECT_EQ(heard[1].listener, 2u);
  EXPECT_EQ(heard[1].event, 35u);
  EXPECT_EQ(heard[2].listener, 2u);
  EXPECT_EQ(heard[2].event, 29u);
}

TEST_F(FormFillerServiceTest, SourceZeroAndNullListenersAreRefused) {
  EXPECT_EQ(Events()->Subscribe(0, a->GetUnknown()), E_INVALIDARG);
  EXPECT_EQ(Events()->Subscribe(1, nullptr), E_INVALIDARG);
  ASSERT_EQ(Events()->Subscribe(1, a->GetUnknown()), S_OK);
  EXPECT_EQ(service->FireEngineEvent(0, ZUZ_EVENT_RULES_FILE_READ_START, nullptr), E_INVALIDARG);
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(service->FireDetectionResults(0, nullptr), E_INVALIDARG);
}

TEST_F(FormFillerServiceTest, UnsubscribeRemovesAndUnknownRemovalFails) {
  EXPECT_EQ(Events()->Unsubscribe(3, a->GetUnknown()), E_INVALIDARG);
  ASSERT_EQ(Events()->Subscribe(3, a->GetUnknown()), S_OK);
  EXPECT_EQ(Events()->Unsubscribe(3, b->GetUnknown()), E_INVALIDARG);
  EXPECT_EQ(Events()->Unsubscribe(3, a->GetUnknown()), S_OK);
  EXPECT_EQ(Events()->Unsubscribe(3, a->GetUnknown()), E_INVALIDARG);  // the entry is gone
  EXPECT_EQ(service->FireEngineEvent(3, 1, nullptr), S_OK);
  EXPECT_TRUE(heard.empty());
}

TEST_F(FormFillerServiceTest, ObjectsThatAreNotListenersAreSkipped) {
  CComPtr<CNotAListener> other = CreateFrameworkObject<CNotAListener>();
  ASSERT_EQ(Events()->Subscribe(4, other->GetUnknown()), S_OK);
  ASSERT_EQ(Events()->Subscribe(4, a->GetUnknown()), S_OK);
  EXPECT_EQ(service->FireEngineEvent(4, 2, nullptr), S_OK);
  ASSERT_EQ(heard.size(), 1u);
  // The results registry is separate: an event listener there is not called for events.
  ASSERT_EQ(service->SubscribeResultsListener(4, b->GetUnknown()), S_OK);
  EXPECT_EQ(service->UnsubscribeResultsListener(4, b->GetUnknown()), S_OK);
}

TEST_F(FormFillerServiceTest, InitializeRecordsTheBrowserAndRegistersUntilUninitialize) {
  CComPtr<CSimulatedHost> host = MakeHostObject<CSimulatedHost>();
  EXPECT_EQ(service->Initialize(nullptr), E_INVALIDARG);
  EXPECT_EQ(service->Initialize(host), E_FAIL);  // no browser information
  CComPtr<CBrowserHostInfo> info = MakeHostObject<CBrowserHostInfo>(UINT(BROWSER_TYPE_CHROME));
  host->RegisterService(IBrowserHostInfo::iid, static_cast<IBrowserHostInfo*>(info.Get()));
  IDetectionEngine* engine = nullptr;
  EXPECT_EQ(service->CreateDetectionEngine(1, nullptr, &engine), E_FAIL);  // before Initialize
  ASSERT_EQ(service->Initialize(host), S_OK);
  EXPECT_EQ(g_browserType, 3u);
  EXPECT_TRUE(host->HasService(IFormFillerService::iid));
  ASSERT_EQ(Events()->Subscribe(1, a->GetUnknown()), S_OK);
  EXPECT_EQ(service->Uninitialize(), S_OK);
  EXPECT_FALSE(host->HasService(IFormFillerService::iid));
  EXPECT_EQ(service->FireEngineEvent(1, 2, nullptr), S_OK);
  EXPECT_TRUE(heard.empty());  // registries emptied
  EXPECT_EQ(service->Uninitialize(), E_FAIL);  // no host any more
}

TEST_F(FormFillerServiceTest, ConcurrentRegistrationKeepsEveryListenerOnce) {
  std::vector<CComPtr<CEventListener>> listeners;
  for (UINT i = 0; i < 64; ++i) listeners.push_back(CreateFrameworkObject<CEventListener>(i, &heard));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (size_t i = t; i < listeners.size(); i += 4) Events()->Subscribe(5, listeners[i]->GetUnknown());
    });
  for (auto& th : threads) th.join();
  service->FireEngineEvent(5, 1, nullptr);
  EXPECT_EQ(heard.size(), 64u);
}

// A listener may register and unregister listeners, itself included, while it is being called:
// the fire under way calls the listeners it found when it began, the next fire the new list.
TEST_F(FormFillerServiceTest, ListenersChangingTheListDuringAFireTakeEffectOnTheNextFire) {
  CComPtr<CActingListener> leaver = CreateFrameworkObject<CActingListener>();
  CComPtr<CActingListener> joiner = CreateFrameworkObject<CActingListener>();
  leaver->act = [&](UINT) {
    EXPECT_EQ(Events()->Unsubscribe(6, leaver->GetUnknown()), S_OK);
    EXPECT_EQ(Events()->Unsubscribe(6, b->GetUnknown()), S_OK);  // removed but already found
    EXPECT_EQ(Events()->Subscribe(6, joiner->GetUnknown()), S_OK);
    service->FireEngineEvent(6, 99, nullptr);  // a nested fire sees the list as it is now
  };
  ASSERT_EQ(Events()->Subscribe(6, a->GetUnknown()), S_OK);
  ASSERT_EQ(Events()->Subscribe(6, leaver->GetUnknown()), S_OK);
  ASSERT_EQ(Events()->Subscribe(6, b->GetUnknown()), S_OK);

  EXPECT_EQ(service->FireEngineEvent(6, 1, nullptr), S_OK);
  EXPECT_EQ(leaver->heard, 1);
  EXPECT_EQ(joiner->heard, 1);  // by the nested fire only
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0].listener, 1u);  // a, before the leaver acted
  EXPECT_EQ(heard[1].listener, 1u);  // a, in the nested fire
  EXPECT_EQ(heard[1].event, 99u);
  EXPECT_EQ(heard[2].listener, 2u);  // b, found by the outer fire before it was removed
  EXPECT_EQ(heard[2].event, 1u);

  heard.clear();
  EXPECT_EQ(service->FireEngineEvent(6, 2, nullptr), S_OK);
  EXPECT_EQ(leaver->heard, 1);
  EXPECT_EQ(joiner->heard, 2);
  ASSERT_EQ(heard.size(), 1u);  // a; b is gone
  EXPECT_EQ(Events()->Unsubscribe(6, a->GetUnknown()), S_OK);
  EXPECT_EQ(Events()->Unsubscribe(6, joiner->GetUnknown()), S_OK);
  EXPECT_EQ(Events()->Unsubscribe(6, leaver->GetUnknown()), E_INVALIDARG);
}

// Results listeners live in a registry of their own, with the same rules.
TEST_F(FormFillerServiceTest, ResultsReachOnlyTheResultsListenersOfTheirSource) {
  CComPtr<CCheckedListener> listener = CreateFrameworkObject<CCheckedListener>();
  // Empty results: the service hands them on without reading them.
  CComPtr<CFormResultsImpl> results = CreateFrameworkObject<CFormResultsImpl>();
  listener->registered = true;
  EXPECT_EQ(service->FireDetectionResults(2, results), S_OK);  // nobody registered yet
  ASSERT_EQ(service->SubscribeResultsListener(2, listener->GetUnknown()), S_OK);
  EXPECT_EQ(service->SubscribeResultsListener(2, listener->GetUnknown()), E_INVALIDARG);
  ASSERT_EQ(Events()->Subscribe(2, a->GetUnknown()), S_OK);  // an event listener is not told of results
  EXPECT_EQ(service->FireDetectionResults(2, results), S_OK);
  EXPECT_EQ(service->FireDetectionResults(3, results), S_OK);
  EXPECT_EQ(service->FireDetectionResults(2, nullptr), E_INVALIDARG);
  EXPECT_EQ(service->FireEngineEvent(2, 5, nullptr), S_OK);  // the event registry is apart
  EXPECT_EQ(listener->heard.load(), 1);
  EXPECT_EQ(heard.size(), 1u);
  EXPECT_EQ(service->UnsubscribeResultsListener(2, listener->GetUnknown()), S_OK);
  EXPECT_EQ(service->FireDetectionResults(2, results), S_OK);
  EXPECT_EQ(listener->heard.load(), 1);
  EXPECT_EQ(Events()->Unsubscribe(2, a->GetUnknown()), S_OK);
}

// Fires on several threads while listeners come and go: a listener is never called once its
// unregistration has returned, a listener that stays hears every fire once, and a registry that
// goes empty and fills again in between loses nobody.
TEST(FormFillerServiceStress, ListenersComingAndGoingAreCalledOnlyWhileRegistered) {
  const int32_t start = g_liveObjectCount.load();
  {
    CComPtr<CFormFillerServiceImpl> service = CreateFrameworkObject<CFormFillerServiceImpl>();
    CComPtr<CFormResultsImpl> results = CreateFrameworkObject<CFormResultsImpl>();
    CComPtr<CCheckedListener> stayer = CreateFrameworkObject<CCheckedListener>();
    stayer->registered = true;
    stayer->yields = true;  // called first, it holds a fire between finding the list and the rest
    ASSERT_EQ(service->Subscribe(7, stayer->GetUnknown()), S_OK);
    constexpr int kChangers = 2, kFirers = 2, kRounds = 1000, kFires = 5000;
    std::vector<CComPtr<CCheckedListener>> comers;
    for (int i = 0; i < kChangers; ++i) comers.push_back(CreateFrameworkObject<CCheckedListener>());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kChangers; ++t)
      threads.emplace_back([&, t] {
        CCheckedListener* comer = comers[t].Get();
        for (int round = 0; round < kRounds; ++round) {
          comer->registered = true;
          // The events of source 7 always have the stayer; the results registry empties each round.
          if (service->Subscribe(7, comer->GetUnknown()) != S_OK) ++failures;
          if (service->SubscribeResultsListener(9, comer->GetUnknown()) != S_OK) ++failures;
          std::this_thread::yield();
          if (service->UnsubscribeResultsListener(9, comer->GetUnknown()) != S_OK) ++failures;
          if (service->Unsubscribe(7, comer->GetUnknown()) != S_OK) ++failures;
          comer->registered = false;
        }
      });
    for (int t = 0; t < kFirers; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < kFires; ++i) {
          if (service->FireEngineEvent(7, ZUZ_EVENT_PAGE_INFO, nullptr) != S_OK) ++failures;
          if (service->FireDetectionResults(9, results) != S_OK) ++failures;
        }
      });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(stayer->heard.load(), kFirers * kFires);
    for (const CComPtr<CCheckedListener>& comer : comers) EXPECT_EQ(comer->unregisteredCalls.load(), 0);
    EXPECT_EQ(service->Unsubscribe(7, stayer->GetUnknown()), S_OK);
    // Everything came and went: the next fires reach nobody.
    const int before = stayer->heard.load() + comers[0]->heard.load() + comers[1]->heard.load();
    service->FireEngineEvent(7, ZUZ_EVENT_PAGE_INFO, nullptr);
    service->FireDetectionResults(9, results);
    EXPECT_EQ(stayer->heard.load() + comers[0]->heard.load() + comers[1]->heard.load(), before);
  }
  EXPECT_EQ(g_liveObjectCount.load(), start);  // every reference the registries took was given back
}

}  // namespace
