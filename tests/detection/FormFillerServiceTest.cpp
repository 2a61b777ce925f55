#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/host/BrowserHostInfo.h"
#include "engine/detection/FormFillerServiceImpl.h"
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

}  // namespace
