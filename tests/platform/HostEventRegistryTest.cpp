/*
 * Exercises a registry that reads event records from publishers and calls their handlers when an
 * event is fired. A publisher offers records, each with an event id, a cookie, a priority and a
 * target with its function; registering turns them into subscriptions. Firing gathers the matching
 * handlers, calls them by priority and returns their results in call order. The fakes here supply
 * the records and log the calls, and can be told to misbehave so that refusals are seen to leave
 * nothing registered.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/HostEventRegistry.h"
#include "platform/host/PluginHost.h"

namespace {

// The target of the handlers: a host object that logs the calls it gets.
struct ILog : IUnknown {
  static constexpr IID iid = MakeGuid("0C1D2E3F-4A5B-4C6D-8E9F-A0B1C2D3E4F5");
};
class CLog : public CHostObject<ILog> {
 public:
  std::vector<std::string> calls;
  CHostEventRegistry* registry = nullptr;  // for the handler that unregisters
  IEventPublisher* unregisterOnCall = nullptr;
};
// Goes down through the interface the object really derives from. The cast is unchecked, so these
// handlers may be registered only with a CLog as target.
CLog* AsLog(IUnknown* target) { return static_cast<CLog*>(static_cast<ILog*>(target)); }

// Logs the argument so that a test can see it arrive, for example "A9" when 9 was fired.
HRESULT LogA(IUnknown* target, IUnknown*, uint64_t arg2, uint64_t) {
  AsLog(target)->calls.push_back("A" + std::to_string(arg2));
  return S_OK;
}
HRESULT LogB(IUnknown* target, IUnknown*, uint64_t, uint64_t) {
  AsLog(target)->calls.push_back("B");
  // Differs from the other handler's result, so the list of results shows which handler answered
  // at which place.
  return S_FALSE;
}
// Changes the registry from within a call made by it. Both pointers on the log must be set before
// the event is fired.
HRESULT LogAndUnregister(IUnknown* target, IUnknown*, uint64_t, uint64_t) {
  CLog* log = AsLog(target);
  log->calls.push_back("U");
  return log->registry->Unregister(log->unregisterOnCall);
}

// A record with fixed answers. It keeps its own reference to the target, which matters when the
// tests count references.
class CRecord : public CHostObject<IHostEventRecord> {
 public:
  CRecord(GUID id, uint32_t cookie, uint32_t priority, IUnknown* target, EventHandlerProc handler)
      : id_(id), cookie_(cookie), priority_(priority), target_(target), handler_(handler) {}
  HRESULT GetCookie(uint32_t* c) override {
    *c = cookie_;
    return S_OK;
  }
  HRESULT GetEventId(GUID* id) override {
    *id = id_;
    return S_OK;
  }
  BOOL IsSameEvent(IHostEvent*) override { return FALSE; }
  // The value is written even when failure is switched on, so a caller that ignores the result
  // would not notice.
  HRESULT GetPriority(uint32_t* p) override {
    *p = priority_;
    return failPriority ? E_UNEXPECTED : S_OK;
  }
  // Passes a counted reference to the caller, who must release it. A record may lack a target or a
  // function and still report success, leaving it to the registry to check.
  HRESULT GetHandler(IUnknown** target, EventHandlerProc* handler) override {
    if (target_) target_->AddRef();
    *target = target_.Get();
    *handler = handler_;
    return S_OK;
  }
  BOOL IsSameRecord(IHostEventRecord*) override { return FALSE; }
  bool failPriority = false;

 private:
  GUID id_;
  uint32_t cookie_, priority_;
  CComPtr<IUnknown> target_;
  EventHandlerProc handler_;
};

class CPublisher : public CHostObject<IEventPublisher> {
 public:
  // A claimed count other than zero replaces the real one, which lets a publisher promise more
  // records than it has.
  HRESULT GetCount(uint32_t* count) override {
    *count = claimedCount ? claimedCount : static_cast<uint32_t>(records.size());
    return S_OK;
  }
  HRESULT GetAt(uint32_t index, IHostEventRecord** out) override {
    // Past the end the output is left untouched; this is where a claim that is too high comes to
    // light.
    if (index >= records.size()) return E_FAIL;
    records[index]->AddRef();
    *out = records[index].Get();
    return S_OK;
  }
  IObjectOwner* GetOwner() const override { return nullptr; }
  void SetOwner(IObjectOwner*) override {}
  HRESULT AttachOwner(IObjectOwner*) override { return S_OK; }

  // The list owns the new record. The returned pointer is for adjusting it and is valid until the
  // list is cleared.
  CRecord* Add(GUID id, uint32_t cookie, uint32_t priority, IUnknown* target, EventHandlerProc handler) {
    records.push_back(MakeHostObject<CRecord>(id, cookie, priority, target, handler));
    return records.back().Get();
  }
  std::vector<CComPtr<CRecord>> records;
  uint32_t claimedCount = 0;
};

constexpr GUID kNavigation = MakeGuid("{1A779B9C-A949-4327-B2F7-342B996290CF}");
constexpr GUID kComplete = MakeGuid("{0ABACA2E-5074-40C8-9227-505045EF6B82}");

class HostEventRegistryTest : public testing::Test {
 protected:
  // Adding a reference is the way to learn the count; the one added for the question is released
  // and subtracted again.
  ULONG Refs(IUnknown* object) {
    const ULONG n = object->AddRef();
    object->Release();
    return n - 1;
  }
  CComPtr<CSimulatedHost> host = MakeHostObject<CSimulatedHost>();
  // Refers to a registry reached through the host, so the host must be declared first and outlive
  // its use.
  CHostEventRegistry& registry = host->EventRegistry();
  CComPtr<CLog> log = MakeHostObject<CLog>();
  CComPtr<CPublisher> first = MakeHostObject<CPublisher>();
  CComPtr<CPublisher> second = MakeHostObject<CPublisher>();
};

TEST_F(HostEventRegistryTest, IsTheHostServiceForItsId) {
  IUnknown* service = nullptr;
  // The service comes back with a reference of its own, released below.
  ASSERT_EQ(host->GetService(IHostEventRegistry::iid, reinterpret_cast<void**>(&service)), S_OK);
  EXPECT_EQ(service, static_cast<IHostEventRegistry*>(&registry));
  service->Release();
}

TEST_F(HostEventRegistryTest, ReadsTheRecordsInOrderAndCallsByPriorityThenRegistration) {
  first->Add(kNavigation, 1, 0, log, LogA);
  first->Add(kComplete, 1, 0, log, LogB);
  second->Add(kNavigation, 2, 100, log, LogB);
  second->Add(kNavigation, 2, 0, log, LogA);
  ASSERT_EQ(registry.Register(first), S_OK);
  ASSERT_EQ(registry.Register(second), S_OK);

  const auto subs = registry.Subscriptions();
  ASSERT_EQ(subs.size(), 4u);
  EXPECT_EQ(subs[0].eventId, kNavigation);
  EXPECT_EQ(subs[1].eventId, kComplete);
  // Subscriptions are listed as they were read, publisher by publisher; the higher priority does
  // not move this one forward.
  EXPECT_EQ(subs[2].cookie, 2u);
  EXPECT_EQ(subs[2].priority, 100u);
  EXPECT_EQ(subs[3].publisher, static_cast<IEventPublisher*>(second.Get()));

  // Priority 100 goes first although it was registered later. The two at priority 0 follow in
  // order of registration, and the handler for the other event is not called.
  EXPECT_EQ(registry.FireEvent(kNavigation, nullptr, 9), (std::vector<HRESULT>{S_FALSE, S_OK, S_OK}));
  EXPECT_EQ(log->calls, (std::vector<std::string>{"B", "A9", "A9"}));
  EXPECT_EQ(registry.RegisterCallCount(), 2u);

  // Removes both records of this publisher in one step; a second attempt finds it unknown.
  EXPECT_EQ(registry.Unregister(second), S_OK);
  EXPECT_EQ(registry.Unregister(second), E_INVALIDARG);
  log->calls.clear();
  EXPECT_EQ(registry.FireEvent(kNavigation, nullptr, 1), std::vector<HRESULT>{S_OK});
  EXPECT_EQ(log->calls, std::vector<std::string>{"A1"});
  EXPECT_EQ(registry.Unregister(first), S_OK);
}

TEST_F(HostEventRegistryTest, TabEventsReachOnlyTheSubscriptionsOfThatTab) {
  first->Add(kNavigation, 1, 0, log, LogA);
  second->Add(kNavigation, 2, 0, log, LogB);
  ASSERT_EQ(registry.Register(first), S_OK);
  ASSERT_EQ(registry.Register(second), S_OK);
  // The cookie in a record is compared with the tab number: 2 selects the second publisher's
  // handler and leaves the first silent.
  EXPECT_EQ(registry.FireTabEvent(kNavigation, 2, nullptr), std::vector<HRESULT>{S_FALSE});
  EXPECT_EQ(log->calls, std::vector<std::string>{"B"});
  // An unknown tab, or a known tab without that event, gives an empty list of results and not an
  // error.
  EXPECT_TRUE(registry.FireTabEvent(kNavigation, 3, nullptr).empty());
  EXPECT_TRUE(registry.FireTabEvent(kComplete, 1, nullptr).empty());
  registry.Unregister(first);
  registry.Unregister(second);
}

TEST_F(HostEventRegistryTest, RefusesBadPublishersWholeAndKeepsNothing) {
  // Counts taken before any attempt; a refused registration must bring both back to these values.
  const ULONG logRefs = Refs(log);
  const ULONG publisherRefs = Refs(first);
  struct Case {
    const char* what;
    void (*arrange)(CPublisher&, CLog*);
    HRESULT expected;
  };
  // Where a good record comes before the bad one, the good one must be dropped too: a publisher is
  // taken whole or not at all.
  const Case cases[] = {
      {"no records", [](CPublisher&, CLog*) {}, E_INVALIDARG},
      {"too many records", [](CPublisher& p, CLog*) { p.claimedCount = CHostEventRegistry::kMaxRecords + 1; },
       E_INVALIDARG},
      {"a record it cannot hand out",
       [](CPublisher& p, CLog* l) {
         p.Add(kNavigation, 1, 0, l, LogA);
         p.claimedCount = 2;
       },
       E_FAIL},
      {"a record without target",
       [](CPublisher& p, CLog* l) {
         p.Add(kNavigation, 1, 0, l, LogA);
         p.Add(kComplete, 1, 0, nullptr, LogA);
       },
       E_FAIL},
      {"a record without function",
       [](CPublisher& p, CLog* l) { p.Add(kNavigation, 1, 0, l, nullptr); }, E_FAIL},
      {"a record that fails a getter",
       [](CPublisher& p, CLog* l) {
         p.Add(kNavigation, 1, 0, l, LogA);
         p.Add(kComplete, 1, 0, l, LogA)->failPriority = true;
       },
       E_UNEXPECTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One publisher serves every case, so records and claimed count are cleared first. The failing
    // getter is a property of its record and goes with it.
    first->records.clear();
    first->claimedCount = 0;
    c.arrange(*first, log);
    EXPECT_EQ(registry.Register(first), c.expected);
    EXPECT_TRUE(registry.Subscriptions().empty());
    EXPECT_TRUE(registry.FireEvent(kNavigation, nullptr).empty());
    EXPECT_EQ(Refs(first), publisherRefs);
    // The records hold references to the log themselves and must go before its count can be
    // compared.
    first->records.clear();
    EXPECT_EQ(Refs(log), logRefs);
  }
  EXPECT_EQ(registry.Register(nullptr), E_INVALIDARG);
  EXPECT_EQ(registry.Unregister(nullptr), E_INVALIDARG);
}

TEST_F(HostEventRegistryTest, APublisherRegistersOnce) {
  first->Add(kNavigation, 1, 0, log, LogA);
  ASSERT_EQ(registry.Register(first), S_OK);
  // The repeat is refused without disturbing the first registration, so one subscription remains.
  EXPECT_EQ(registry.Register(first), E_FAIL);
  EXPECT_EQ(registry.Subscriptions().size(), 1u);
  EXPECT_EQ(registry.Unregister(first), S_OK);
}

TEST_F(HostEventRegistryTest, AHandlerMayUnregisterWhileTheEventIsDelivered) {
  log->registry = &registry;
  log->unregisterOnCall = first;
  first->Add(kNavigation, 1, 100, log, LogAndUnregister);
  first->Add(kNavigation, 1, 0, log, LogB);
  ASSERT_EQ(registry.Register(first), S_OK);
  // The calls were taken before the first one ran, so the second still arrives this time.
  EXPECT_EQ(registry.FireEvent(kNavigation, nullptr), (std::vector<HRESULT>{S_OK, S_FALSE}));
  // The unregistration takes effect from the next firing on.
  EXPECT_TRUE(registry.FireEvent(kNavigation, nullptr).empty());
  EXPECT_EQ(log->calls, (std::vector<std::string>{"U", "B"}));
}

}  // namespace
