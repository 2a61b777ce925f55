#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/HostEventRecord.h"
#include "platform/host/PluginHost.h"
#include "framework/PublisherImpl.h"
#include "tests/fixtures/TraceCapture.h"

namespace {

struct ISubscriber : IFrameworkObject {
  static constexpr IID iid = MakeGuid("7E0D4C21-5B3A-4F89-A1C6-2D9E8F7B6A54");
};

// The handler target: records which handler ran with which event data.
class CSubscriber : public CFrameworkObject<ISubscriber> {
 public:
  std::vector<std::string> calls;
  std::vector<IUnknown*> data;
};

CSubscriber* AsSubscriber(IUnknown* target) { return static_cast<CSubscriber*>(static_cast<ISubscriber*>(target)); }

HRESULT OnFirst(IUnknown* target, IUnknown* eventData, uint64_t, uint64_t) {
  AsSubscriber(target)->calls.push_back("first");
  AsSubscriber(target)->data.push_back(eventData);
  return S_OK;
}
HRESULT OnSecond(IUnknown* target, IUnknown*, uint64_t, uint64_t) {
  AsSubscriber(target)->calls.push_back("second");
  return S_FALSE;
}

struct EventRow {
  GUID id;
  uint32_t priority;
};
// The plug-in instance's subscription table: three events at 100, the rest at 0.
const EventRow kEvents[] = {
    {MakeGuid("{1A779B9C-A949-4327-B2F7-342B996290CF}"), 100},
    {MakeGuid("{C7BF71B4-808F-4E83-ADB1-44A7309DD08E}"), 100},
    {MakeGuid("{0ABACA2E-5074-40C8-9227-505045EF6B82}"), 100},
    {MakeGuid("{8F834AFB-9238-492F-B180-13BE4939DEDB}"), 0},
    {MakeGuid("{4774DE6F-4648-4C48-963D-BC610D3F3B28}"), 0},
    {MakeGuid("{EC381A7C-E62E-47B3-8C07-EE0DA2DBA4DB}"), 0},
    {MakeGuid("{B434923D-C84C-4222-8EDD-850DD4DC01B2}"), 0},
    {MakeGuid("{B1278DD8-5E0A-4A1C-9828-E07EF2BE51B4}"), 0},
    {MakeGuid("{9CBD6A1A-393F-4913-865F-2B3963E903C7}"), 0},
};
constexpr uint32_t kCookie = 17;

class PublisherImplTest : public testing::Test {
 protected:
  void SetUp() override {
    baseline = g_liveObjectCount.load();
    host = MakeHostObject<CSimulatedHost>();
    subscriber = CreateFrameworkObject<CSubscriber>();
    ASSERT_EQ(CPublisherImpl::CreateInstance(publisher.Put(), subscriber->GetUnknown(), kCookie), S_OK);
  }
  void TearDown() override {
    publisher.Reset();
    subscriber.Reset();
    host.Reset();
    EXPECT_EQ(g_liveObjectCount.load(), baseline);  // no reference was left behind
  }
  CHostEventRegistry& Registry() { return host->EventRegistry(); }
  void AddAll() {
    for (const EventRow& e : kEvents) ASSERT_EQ(publisher->Add(e.id, OnFirst, e.priority), S_OK);
  }

  int32_t baseline = 0;
  CComPtr<CSimulatedHost> host;
  CComPtr<CSubscriber> subscriber;
  CComPtr<CPublisherImpl> publisher;
};

TEST_F(PublisherImplTest, RegisterWithoutRecordsFailsWithoutCallingTheHost) {
  CTraceCapture trace;
  EXPECT_EQ(publisher->Register(host), E_FAIL);
  EXPECT_EQ(Registry().RegisterCallCount(), 0u);
  EXPECT_TRUE(Registry().Subscriptions().empty());
  EXPECT_EQ(trace.Find(61, TRACE_LEVEL_ERROR).size(), 1u);
  EXPECT_EQ(publisher->Register(nullptr), E_INVALIDARG);
}

TEST_F(PublisherImplTest, RecordsAreOfferedToTheHostInOrderWithTheirPriorities) {
  AddAll();
  uint32_t count = 0;
  ASSERT_EQ(publisher->GetCount(&count), S_OK);
  EXPECT_EQ(count, std::size(kEvents));
  ASSERT_EQ(publisher->Register(host), S_OK);
  EXPECT_EQ(Registry().RegisterCallCount(), 1u);
  const auto offered = Registry().Subscriptions();
  ASSERT_EQ(offered.size(), std::size(kEvents));
  for (size_t i = 0; i < offered.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(offered[i].eventId, kEvents[i].id);
    EXPECT_EQ(offered[i].priority, kEvents[i].priority);
    EXPECT_EQ(offered[i].cookie, kCookie);
    EXPECT_EQ(offered[i].publisher, static_cast<IEventPublisher*>(publisher.Get()));
  }
  EXPECT_EQ(Registry().Unregister(publisher), S_OK);
}

TEST_F(PublisherImplTest, TheHostCallsTheHandlerWithTheTargetAndTheEventData) {
  ASSERT_EQ(publisher->Add(kEvents[0].id, OnFirst, 100), S_OK);
  ASSERT_EQ(publisher->Add(kEvents[4].id, OnSecond, 0), S_OK);
  ASSERT_EQ(publisher->Register(host), S_OK);
  CComPtr<CSubscriber> data = CreateFrameworkObject<CSubscriber>();

  EXPECT_EQ(Registry().FireEvent(kEvents[0].id, data->GetUnknown()), std::vector<HRESULT>{S_OK});
  EXPECT_EQ(Registry().FireEvent(kEvents[4].id, nullptr), std::vector<HRESULT>{S_FALSE});
  EXPECT_TRUE(Registry().FireEvent(kEvents[8].id, nullptr).empty());
  EXPECT_EQ(subscriber->calls, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(subscriber->data, std::vector<IUnknown*>{data->GetUnknown()});

  // Unregistered, nothing arrives; releasing the publisher then frees every record and the target.
  ASSERT_EQ(Registry().Unregister(publisher), S_OK);
  EXPECT_TRUE(Registry().FireEvent(kEvents[0].id, nullptr).empty());
  EXPECT_EQ(subscriber->calls.size(), 2u);
}

TEST_F(PublisherImplTest, HigherPriorityHandlersRunFirstAcrossPublishers) {
  CComPtr<CSubscriber> other = CreateFrameworkObject<CSubscriber>();
  CComPtr<CPublisherImpl> late;
  ASSERT_EQ(CPublisherImpl::CreateInstance(late.Put(), other->GetUnknown(), 2), S_OK);
  ASSERT_EQ(publisher->Add(kEvents[0].id, OnFirst, 0), S_OK);
  ASSERT_EQ(late->Add(kEvents[0].id, OnSecond, 100), S_OK);
  ASSERT_EQ(publisher->Register(host), S_OK);
  ASSERT_EQ(late->Register(host), S_OK);
  EXPECT_EQ(Registry().FireEvent(kEvents[0].id, nullptr), (std::vector<HRESULT>{S_FALSE, S_OK}));
  EXPECT_EQ(other->calls, std::vector<std::string>{"second"});
  EXPECT_EQ(subscriber->calls, std::vector<std::string>{"first"});
  EXPECT_EQ(Registry().Unregister(late), S_OK);
  EXPECT_EQ(Registry().Unregister(publisher), S_OK);
}

TEST_F(PublisherImplTest, AddWithoutTargetFails) {
  CComPtr<CPublisherImpl> empty;
  ASSERT_EQ(CPublisherImpl::CreateInstance(empty.Put(), nullptr, 1), S_OK);
  CTraceCapture trace;
  EXPECT_EQ(empty->Add(kEvents[0].id, OnFirst, 100), E_FAIL);
  EXPECT_EQ(trace.Find(20, TRACE_LEVEL_ERROR).size(), 1u);
  EXPECT_EQ(trace.Find(20, TRACE_LEVEL_ERROR)[0].WideText(0), u"{1a779b9c-a949-4327-b2f7-342b996290cf}");
  EXPECT_EQ(empty->AddEvent(kEvents[0].id, nullptr, OnFirst, 1, 100), E_INVALIDARG);
  // A record without a function could never be called: refused rather than listed.
  EXPECT_EQ(empty->AddEvent(kEvents[0].id, subscriber->GetUnknown(), nullptr, 1, 100), E_INVALIDARG);
  uint32_t count = 99;
  ASSERT_EQ(empty->GetCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
}

TEST_F(PublisherImplTest, GetAtPastTheEndFailsAndLeavesTheOutPointer) {
  AddAll();
  CTraceCapture trace;
  IHostEventRecord* sentinel = reinterpret_cast<IHostEventRecord*>(0x1234);
  IHostEventRecord* out = sentinel;
  EXPECT_EQ(publisher->GetAt(std::size(kEvents), &out), E_FAIL);
  EXPECT_EQ(out, sentinel);
  const auto traced = trace.Find(51, TRACE_LEVEL_ERROR);
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_EQ(traced[0].U32(0), std::size(kEvents));
  EXPECT_EQ(traced[0].U32(1), std::size(kEvents));

  ASSERT_EQ(publisher->GetAt(8, &out), S_OK);
  CComPtr<IHostEventRecord> last = CComPtr<IHostEventRecord>::Adopt(out);
  GUID id;
  ASSERT_EQ(last->GetEventId(&id), S_OK);
  EXPECT_EQ(id, kEvents[8].id);
}

TEST_F(PublisherImplTest, SameEventTwiceMakesTwoRecordsButTheSameRecordIsRefused) {
  ASSERT_EQ(publisher->Add(kEvents[0].id, OnFirst, 100), S_OK);
  ASSERT_EQ(publisher->Add(kEvents[0].id, OnFirst, 100), S_OK);
  CComPtr<IHostEventRecord> first, second;
  ASSERT_EQ(publisher->GetAt(0, first.Put()), S_OK);
  ASSERT_EQ(publisher->GetAt(1, second.Put()), S_OK);
  EXPECT_NE(first.Get(), second.Get());
  EXPECT_TRUE(first->IsSameRecord(second));

  CTraceCapture trace;
  EXPECT_EQ(publisher->AddRecord(first), E_FAIL);
  EXPECT_EQ(trace.Find(42, TRACE_LEVEL_ERROR).size(), 1u);
  EXPECT_EQ(publisher->AddRecord(nullptr), E_FAIL);
  uint32_t count = 0;
  ASSERT_EQ(publisher->GetCount(&count), S_OK);
  EXPECT_EQ(count, 2u);

  // A record made elsewhere is appended and traced with its event and cookie.
  CComPtr<IHostEventRecord> foreign;
  ASSERT_EQ(CreateHostEventRecord(kEvents[3].id, subscriber->GetUnknown(), foreign.Put(), OnSecond, 5, 0), S_OK);
  ASSERT_EQ(publisher->AddRecord(foreign), S_OK);
  const auto added = trace.Find(43, TRACE_LEVEL_INFORMATION);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].WideText(0), u"{8f834afb-9238-492f-b180-13be4939dedb}");
  EXPECT_EQ(added[0].U32(1), 5u);
}

TEST_F(PublisherImplTest, RemoveAllEmptiesTheListAndReleasesTheRecords) {
  AddAll();
  CComPtr<IHostEventRecord> held;
  ASSERT_EQ(publisher->GetAt(0, held.Put()), S_OK);
  publisher->RemoveAll();
  uint32_t count = 1;
  ASSERT_EQ(publisher->GetCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(publisher->Register(host), E_FAIL);
  EXPECT_EQ(held->AddRef(), 2u);  // ours and this one: the publisher keeps none
  held->Release();
}

TEST_F(PublisherImplTest, AHostWithoutTheRegistryFailsWithItsOwnResult) {
  AddAll();
  ASSERT_EQ(host->RevokeService(IHostEventRegistry::iid, static_cast<IHostEventRegistry*>(&Registry())), S_OK);
  CTraceCapture trace;
  EXPECT_EQ(publisher->Register(host), E_NOINTERFACE);
  EXPECT_EQ(trace.Find(62, TRACE_LEVEL_ERROR).size(), 1u);
  EXPECT_EQ(Registry().RegisterCallCount(), 0u);
}

TEST_F(PublisherImplTest, GetHostEventRegistryReleasesWhatTheOutPointerHeld) {
  IHostEventRegistry* registry = nullptr;
  EXPECT_EQ(GetHostEventRegistry(&registry, nullptr), E_FAIL);
  ASSERT_EQ(GetHostEventRegistry(&registry, host), S_OK);
  ASSERT_EQ(registry, static_cast<IHostEventRegistry*>(&Registry()));
  const ULONG refs = registry->AddRef() - 1;
  registry->Release();
  ASSERT_EQ(GetHostEventRegistry(&registry, host), S_OK);  // the first reference is given back
  EXPECT_EQ(registry->AddRef() - 1, refs);
  registry->Release();
  registry->Release();
}

TEST_F(PublisherImplTest, AnswersItsInterfaceAndTheZeroIdWithFrameworkCodes) {
  void* out = nullptr;
  EXPECT_EQ(publisher->QueryInterface(IEventPublisher::iid, &out), FW_S_OK);
  EXPECT_EQ(out, static_cast<IEventPublisher*>(publisher.Get()));
  publisher->Release();
  EXPECT_EQ(publisher->QueryInterface(GUID_NULL, &out), FW_S_OK);
  publisher->Release();
  EXPECT_EQ(publisher->QueryInterface(IHostEventRecord::iid, &out), FW_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

TEST_F(PublisherImplTest, LastReleaseGivesBackTheTargetAndEveryRecord) {
  AddAll();
  ASSERT_EQ(publisher->Register(host), S_OK);
  ASSERT_EQ(Registry().Unregister(publisher), S_OK);
  const int32_t live = g_liveObjectCount.load();
  publisher.Reset();
  EXPECT_EQ(g_liveObjectCount.load(), live - 1 - static_cast<int32_t>(std::size(kEvents)));
  EXPECT_EQ(subscriber->AddRef(), 2u);  // the fixture's reference and this one
  subscriber->Release();
}

}  // namespace
