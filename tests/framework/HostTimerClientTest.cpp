/*
 * Drives a timer client embedded in an owner object against a simulated host and a manual clock.
 * The owner connects through the global host reference, then posts messages or starts timers;
 * these wait in the host's scheduler until a test runs or advances it, and come back through
 * OnHostMessage into the received list. Connecting has to come first, and destroying the owner or
 * unregistering the client has to withdraw what is still pending.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/win32/Clock.h"
#include "framework/FrameworkObject.h"
#include "framework/HostTimerClient.h"
#include "framework/PluginHostRef.h"
#include "tests/fixtures/TraceCapture.h"

namespace {

struct ITimedOwner : IFrameworkObject {
  static constexpr IID iid = MakeGuid("3C2B1A09-8F7E-4D6C-5B4A-392817160504");
};

// An owner that embeds a client, as the module's objects do.
class CTimedOwner : public CFrameworkObject<ITimedOwner> {
 public:
  // The client gets the owner twice: as the typed target for OnHostMessage and as its IUnknown.
  CTimedOwner() : client(this, GetUnknown()) {}
  HRESULT OnHostMessage(UINT message, uint64_t param) {
    received.emplace_back(message, param);
    return 0;
  }
  CHostTimerClientOf<CTimedOwner> client;
  std::vector<std::pair<UINT, uint64_t>> received;
};

class HostTimerClientTest : public testing::Test {
 protected:
  // The global host reference is set before the owner exists, because Connect takes no host
  // argument and fails with E_INVALIDARG when the global is empty.
  void SetUp() override {
    host = MakeHostObject<CSimulatedHost>();
    g_pluginHost = host.Get();
    owner = CreateFrameworkObject<CTimedOwner>();
  }
  void TearDown() override {
    // The owner goes first, so its client is destroyed while the host and its scheduler still
    // exist.
    owner.Reset();
    g_pluginHost.Reset();
  }
  CHostScheduler& Scheduler() { return host->Scheduler(); }
  CComPtr<IHostTimerService> Service() {
    IHostTimerService* s = nullptr;
    host->GetService(IHostTimerService::iid, reinterpret_cast<void**>(&s));
    // Adopt takes over the reference GetService stored in s, so no extra release is needed.
    return CComPtr<IHostTimerService>::Adopt(s);
  }

  // Declared first, so the clock is under manual control before the host is made and until after
  // the members below are destroyed.
  CManualClockScope clock;
  CComPtr<CSimulatedHost> host;
  CComPtr<CTimedOwner> owner;
};

TEST_F(HostTimerClientTest, NothingIsSentBeforeConnect) {
  CTraceCapture trace;
  UINT id = 0;
  EXPECT_EQ(owner->client.Post(101, 7, false), E_FAIL);
  EXPECT_EQ(owner->client.StartTimer(102, 0, 10, &id), E_FAIL);
  EXPECT_EQ(owner->client.StopTimer(1), E_FAIL);
  EXPECT_EQ(Scheduler().PendingCount(), 0u);
  Scheduler().AdvanceBy(100);
  EXPECT_TRUE(owner->received.empty());
  // One error record for each of the three refused calls, all with message id 13.
  EXPECT_EQ(trace.Find(13, TRACE_LEVEL_ERROR).size(), 3u);
}

TEST_F(HostTimerClientTest, SecondConnectAnswersFalseAndKeepsTheCookie) {
  ASSERT_EQ(owner->client.Connect(5), S_OK);
  const UINT cookie = owner->client.Cookie();
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(owner->client.Connect(5), S_FALSE);
  EXPECT_EQ(owner->client.Cookie(), cookie);
}

TEST_F(HostTimerClientTest, ConnectWithoutHostIsInvalid) {
  g_pluginHost.Reset();
  EXPECT_EQ(owner->client.Connect(5), E_INVALIDARG);
  EXPECT_FALSE(owner->client.IsConnected());
}

TEST_F(HostTimerClientTest, PostedMessagesArriveOnceInOrderWithTheirParams) {
  ASSERT_EQ(owner->client.Connect(1), S_OK);
  owner->client.Post(101, 0x1234567890ULL, false);
  owner->client.Post(102, 2, true);
  EXPECT_TRUE(owner->received.empty());  // only when the host pumps
  Scheduler().RunDue();
  // The second run shows that a delivered message has left the queue.
  Scheduler().RunDue();
  EXPECT_EQ(owner->received, (std::vector<std::pair<UINT, uint64_t>>{{101, 0x1234567890ULL}, {102, 2}}));
}

TEST_F(HostTimerClientTest, OneShotTimerFiresOnceWhenTheClockPassesIt) {
  ASSERT_EQ(owner->client.Connect(1), S_OK);
  UINT id = 0;
  ASSERT_EQ(owner->client.StartTimer(180, 9, 100, &id), S_OK);
  EXPECT_NE(id, 0u);
  // The timer is due at 100: 99 is one short, and the next step of 1 reaches it exactly.
  Scheduler().AdvanceBy(99);
  EXPECT_TRUE(owner->received.empty());
  Scheduler().AdvanceBy(1);
  ASSERT_EQ(owner->received.size(), 1u);
  EXPECT_EQ(owner->received[0], (std::pair<UINT, uint64_t>{180, 9}));
  Scheduler().AdvanceBy(1000);
  EXPECT_EQ(owner->received.size(), 1u);
  // Stopping a timer that already fired is passed on to the host unchecked.
  EXPECT_EQ(owner->client.StopTimer(id), S_FALSE);
}

// Each expiry has to take its timer off the client's record. Otherwise 100 expiries plus the last
// start would leave 101 entries where one is expected.
TEST_F(HostTimerClientTest, ARearmedPollKeepsOneTimerOnRecord) {
  ASSERT_EQ(owner->client.Connect(1), S_OK);
  UINT id = 0;
  owner->client.StartTimer(7, 0, 500, &id);
  for (int i = 0; i < 100; ++i) {
    Scheduler().AdvanceBy(500);
    owner->client.StartTimer(7, 0, 500, &id);  // the poll re-arms from its handler
  }
  EXPECT_EQ(owner->received.size(), 100u);
  EXPECT_EQ(owner->client.PendingTimerCount(), 1u);
}

TEST_F(HostTimerClientTest, StoppedTimerNeverFires) {
  ASSERT_EQ(owner->client.Connect(1), S_OK);
  UINT id = 0;
  owner->client.StartTimer(180, 0, 50, &id);
  EXPECT_EQ(owner->client.StopTimer(id), S_OK);
  Scheduler().AdvanceBy(100);
  EXPECT_TRUE(owner->received.empty());
}

TEST_F(HostTimerClientTest, NothingReachesAClientThatIsGone) {
  ASSERT_EQ(owner->client.Connect(1), S_OK);
  UINT id = 0;
  owner->client.Post(101, 1, false);
  owner->client.StartTimer(102, 2, 10, &id);
  CComPtr<IHostTimerService> service = Service();
  // The downcast relies on the simulated host implementing this service with CHostTimerService.
  auto* timers = static_cast<CHostTimerService*>(service.Get());
  EXPECT_EQ(timers->ConnectionCount(), 1u);
  owner.Reset();  // destroys the embedded client; under ASan a late delivery would be a use after free
  EXPECT_EQ(timers->ConnectionCount(), 0u);
  // Both the undelivered post and the running timer were withdrawn with the client.
  EXPECT_EQ(Scheduler().PendingCount(), 0u);
  Scheduler().AdvanceBy(100);
}

TEST_F(HostTimerClientTest, UnregisterStopsDeliveryAndClearsTheCookie) {
  ASSERT_EQ(owner->client.Connect(1), S_OK);
  owner->client.Post(101, 1, false);
  EXPECT_EQ(owner->client.Unregister(), S_OK);
  EXPECT_FALSE(owner->client.IsConnected());
  Scheduler().AdvanceBy(10);
  EXPECT_TRUE(owner->received.empty());
  EXPECT_EQ(owner->client.Post(101, 1, false), E_FAIL);
}

TEST_F(HostTimerClientTest, TimersOfTwoClientsStayApart) {
  CComPtr<CTimedOwner> other = CreateFrameworkObject<CTimedOwner>();
  ASSERT_EQ(owner->client.Connect(1), S_OK);
  ASSERT_EQ(other->client.Connect(2), S_OK);
  UINT a = 0, b = 0;
  owner->client.StartTimer(1, 10, 30, &a);
  other->client.StartTimer(2, 20, 20, &b);
  // The refusal must also leave the timer alone: a is due at 30 and still fires below, after b at
  // 20.
  EXPECT_EQ(other->client.StopTimer(a), S_FALSE);  // not its timer
  Scheduler().AdvanceBy(30);
  EXPECT_EQ(owner->received, (std::vector<std::pair<UINT, uint64_t>>{{1, 10}}));
  EXPECT_EQ(other->received, (std::vector<std::pair<UINT, uint64_t>>{{2, 20}}));
}

}  // namespace
