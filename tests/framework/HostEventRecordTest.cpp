/*
 * Tests the record that ties an event id to a target object, a handler function, a cookie and a
 * priority. The fixture makes two targets and a helper that creates records, and the tests read
 * the fields back, follow the target's reference count and compare records with each other. There
 * are two comparisons: the same event means equal id and cookie, the same record also means equal
 * target and function. The last tests cover missing arguments, both at creation and in a record
 * constructed directly.
 */
#include <gtest/gtest.h>

#include "framework/HostEventRecord.h"
#include "tests/fixtures/TraceCapture.h"

namespace {

struct ITarget : IFrameworkObject {
  static constexpr IID iid = MakeGuid("5A4B3C2D-1E0F-4A9B-8C7D-6E5F4A3B2C1D");
};
class CTarget : public CFrameworkObject<ITarget> {};

// The two handlers return different values, so a linker that merges identical functions cannot
// give them one address. The comparisons below need the two pointers to differ.
HRESULT HandlerA(IUnknown*, IUnknown*, uint64_t, uint64_t) { return S_OK; }
HRESULT HandlerB(IUnknown*, IUnknown*, uint64_t, uint64_t) { return S_FALSE; }

constexpr GUID kNavigation = MakeGuid("{1A779B9C-A949-4327-B2F7-342B996290CF}");
constexpr GUID kSubmit = MakeGuid("{4774DE6F-4648-4C48-963D-BC610D3F3B28}");

class HostEventRecordTest : public testing::Test {
 protected:
  // Uses EXPECT because gtest allows ASSERT only in functions that return void. If creation fails,
  // the caller gets an empty pointer back. Put lets the new record's reference go straight into
  // the smart pointer.
  CComPtr<IHostEventRecord> Make(REFGUID id, IUnknown* target, EventHandlerProc handler, uint32_t cookie,
                                 uint32_t priority = 100) {
    CComPtr<IHostEventRecord> record;
    EXPECT_EQ(CreateHostEventRecord(id, target, record.Put(), handler, cookie, priority), S_OK);
    return record;
  }
  // Made anew for each test with one reference held by the fixture, which is where the counts in
  // the tests start from.
  CComPtr<CTarget> target = CreateFrameworkObject<CTarget>();
  CComPtr<CTarget> otherTarget = CreateFrameworkObject<CTarget>();
};

TEST_F(HostEventRecordTest, KeepsWhatItWasMadeWithAndCountsTheTarget) {
  CComPtr<IHostEventRecord> record = Make(kNavigation, target->GetUnknown(), HandlerA, 7, 100);
  uint32_t cookie = 0, priority = 0;
  GUID id;
  ASSERT_EQ(record->GetCookie(&cookie), S_OK);
  ASSERT_EQ(record->GetPriority(&priority), S_OK);
  ASSERT_EQ(record->GetEventId(&id), S_OK);
  EXPECT_EQ(cookie, 7u);
  EXPECT_EQ(priority, 100u);
  EXPECT_EQ(id, kNavigation);

  IUnknown* handlerTarget = nullptr;
  EventHandlerProc handler = nullptr;
  ASSERT_EQ(record->GetHandler(&handlerTarget, &handler), S_OK);
  EXPECT_EQ(handlerTarget, target->GetUnknown());
  EXPECT_EQ(handler, &HandlerA);
  EXPECT_EQ(target->AddRef(), 4u);  // ours, the record's, the handler's and this one
  target->Release();
  // GetHandler returns the target with a reference of its own, which the caller has to give back.
  // After that and the Reset below, the fixture's reference and the probing AddRef are left, which
  // makes 2.
  handlerTarget->Release();
  record.Reset();
  EXPECT_EQ(target->AddRef(), 2u);
  target->Release();
}

TEST_F(HostEventRecordTest, AnswersBothInterfacesAndTheZeroId) {
  CComPtr<IHostEventRecord> record = Make(kNavigation, target->GetUnknown(), HandlerA, 1);
  void* out = nullptr;
  ASSERT_EQ(record->QueryInterface(IHostEventRecord::iid, &out), FW_S_OK);
  EXPECT_EQ(out, record.Get());
  // The query added a reference to the same object, so it can be given back through record instead
  // of the untyped pointer.
  record->Release();
  ASSERT_EQ(record->QueryInterface(GUID_NULL, &out), FW_S_OK);
  record->Release();
  ASSERT_EQ(record->QueryInterface(IHostEvent::iid, &out), FW_S_OK);
  // The untyped pointer has to be cast to exactly the interface that was asked for, since an
  // object's interfaces may lie at different addresses.
  IHostEvent* event = static_cast<IHostEvent*>(out);
  uint32_t cookie = 0;
  EXPECT_EQ(event->GetCookie(&cookie), S_OK);
  EXPECT_EQ(cookie, 1u);
  event->Release();
  EXPECT_EQ(record->QueryInterface(MakeGuid("DE10A79D-221E-40FB-A37B-B6352B00DA05"), &out), FW_E_NOINTERFACE);
}

TEST_F(HostEventRecordTest, SameEventNeedsTheSameCookieAndId) {
  CComPtr<IHostEventRecord> record = Make(kNavigation, target->GetUnknown(), HandlerA, 1);
  // Target, handler and priority all differ here, and it is still the same event.
  EXPECT_TRUE(record->IsSameEvent(Make(kNavigation, otherTarget->GetUnknown(), HandlerB, 1, 0)));
  EXPECT_FALSE(record->IsSameEvent(Make(kNavigation, target->GetUnknown(), HandlerA, 2)));
  EXPECT_FALSE(record->IsSameEvent(Make(kSubmit, target->GetUnknown(), HandlerA, 1)));
  // The ids differ only in their second half.
  EXPECT_FALSE(record->IsSameEvent(Make(MakeGuid("{1A779B9C-A949-4327-B2F7-342B996290CE}"), target->GetUnknown(),
                                        HandlerA, 1)));
  // A null is answered with false, so callers need no check of their own.
  EXPECT_FALSE(record->IsSameEvent(nullptr));
}

TEST_F(HostEventRecordTest, SameRecordAlsoNeedsTheSameTargetAndFunction) {
  CComPtr<IHostEventRecord> record = Make(kNavigation, target->GetUnknown(), HandlerA, 1);
  // The priorities are 100 and 0, so priority does not count for a record's identity either.
  EXPECT_TRUE(record->IsSameRecord(Make(kNavigation, target->GetUnknown(), HandlerA, 1, 0)));
  EXPECT_FALSE(record->IsSameRecord(Make(kNavigation, target->GetUnknown(), HandlerB, 1)));
  EXPECT_FALSE(record->IsSameRecord(Make(kNavigation, otherTarget->GetUnknown(), HandlerA, 1)));
  EXPECT_FALSE(record->IsSameRecord(Make(kSubmit, target->GetUnknown(), HandlerA, 1)));
  EXPECT_FALSE(record->IsSameRecord(nullptr));
}

// A missing target or function gives E_INVALIDARG and leaves the result null. A missing place for
// the result gives E_POINTER instead.
TEST_F(HostEventRecordTest, CreationRefusesMissingArguments) {
  IHostEventRecord* out = nullptr;
  EXPECT_EQ(CreateHostEventRecord(kNavigation, nullptr, &out, HandlerA, 1, 100), E_INVALIDARG);
  EXPECT_EQ(CreateHostEventRecord(kNavigation, target->GetUnknown(), &out, nullptr, 1, 100), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CreateHostEventRecord(kNavigation, target->GetUnknown(), nullptr, HandlerA, 1, 100), E_POINTER);
}

TEST_F(HostEventRecordTest, GetHandlerFailsWithoutATargetOrFunction) {
  // Records made directly (not through CreateHostEventRecord) may lack either.
  CTraceCapture trace;
  for (auto [t, h] : {std::pair<IUnknown*, EventHandlerProc>{nullptr, HandlerA},
                      std::pair<IUnknown*, EventHandlerProc>{target->GetUnknown(), nullptr}}) {
    // The constructor takes a null target or function as it is. Only CreateHostEventRecord refuses
    // them, which is why GetHandler checks both again.
    CComPtr<CHostEventRecord> record = CreateFrameworkObject<CHostEventRecord>(kNavigation, t, h, 3, 0);
    IUnknown* outTarget = nullptr;
    EventHandlerProc outHandler = nullptr;
    EXPECT_EQ(record->GetHandler(&outTarget, &outHandler), E_FAIL);
    // Stays null also when the record does have a target and only the function is missing, so a
    // failed call leaves the caller no reference to release.
    EXPECT_EQ(outTarget, nullptr);
  }
  // One error for each of the two incomplete records.
  EXPECT_EQ(trace.Find(10, TRACE_LEVEL_ERROR).size(), 2u);
}

}  // namespace
