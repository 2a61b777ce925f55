/*
 * Tests the base class for reference-counted objects: which interface ids it answers, when an
 * object counts as live, what the last Release does and in which order, and how an owner is
 * attached, swapped and let go. The test classes and the fake owner write their steps into one
 * shared log, so a test can compare the whole order of events. The fixture sets that log up and
 * checks after the test that the live count is back where it started. A last test covers the
 * mapping of framework codes to HRESULTs and needs no objects.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/FrameworkObject.h"
#include "framework/FrameworkResult.h"
#include "tests/fixtures/CountingObjectOwner.h"

namespace {

// Points at the running fixture's log and is null between tests. CTwoFaces checks for null before
// writing, while CFailingInit does not and so can only be used inside the fixture.
std::vector<std::string>* g_log = nullptr;

struct IAlpha : IFrameworkObject {
  static constexpr IID iid = MakeGuid("11111111-2222-3333-4444-555555555555");
  virtual int Alpha() = 0;
};
struct IBeta : IFrameworkObject {
  static constexpr IID iid = MakeGuid("66666666-7777-8888-9999-AAAAAAAAAAAA");
  virtual int Beta() = 0;
};

// The order of the bases matters: a query for the zero id is answered with the first one, IAlpha.
class CTwoFaces : public CFrameworkObject<IAlpha, IBeta> {
 public:
  ~CTwoFaces() override {
    if (g_log) g_log->push_back("destructor");
  }
  int Alpha() override { return 1; }
  int Beta() override { return 2; }
  HRESULT Uninitialize() override {
    if (g_log) g_log->push_back("uninitialize");
    return S_OK;
  }
};

class CNoFaces : public CFrameworkObject<> {};

// Takes over g_log when constructed, so it has to be made in a test body, after SetUp, for its
// lock and unlock entries to land in the same log as the object's.
class CFakeOwner : public CCountingObjectOwner {
 public:
  CFakeOwner() { log = g_log; }
};

class FrameworkObjectTest : public testing::Test {
 protected:
  void SetUp() override {
    g_log = &log;
    start = g_liveObjectCount.load();
  }
  // Runs after the locals of the test body are gone, so objects held by a CComPtr there have
  // already been released when the count is compared.
  void TearDown() override {
    EXPECT_EQ(g_liveObjectCount.load(), start);
    g_log = nullptr;
  }
  std::vector<std::string> log;
  int32_t start = 0;
};

TEST_F(FrameworkObjectTest, QueryInterfaceAnswersItsIdsAndTheZeroId) {
  CComPtr<CTwoFaces> object = CreateFrameworkObject<CTwoFaces>();
  IAlpha* alpha = nullptr;
  ASSERT_EQ(object->QueryInterface(GUID_NULL, reinterpret_cast<void**>(&alpha)), FW_S_OK);
  EXPECT_EQ(alpha, static_cast<IAlpha*>(object.Get()));
  EXPECT_EQ(object->AddRef(), 3u);  // creator + zero-id query + this one
  object->Release();
  alpha->Release();

  IBeta* beta = nullptr;
  ASSERT_EQ(object->QueryInterface(IBeta::iid, reinterpret_cast<void**>(&beta)), FW_S_OK);
  EXPECT_EQ(beta->Beta(), 2);
  beta->Release();

  // Starts out non-null to show that a refused query sets the result to null instead of leaving it
  // alone.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->QueryInterface(MakeGuid("00000000-0000-0000-0000-000000000001"), &other), FW_E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(object->QueryInterface(IAlpha::iid, nullptr), FW_E_INVALIDARG);
}

// The zero id stands for the first interface, and here there is none, so it is refused like an
// unknown id.
TEST_F(FrameworkObjectTest, ObjectWithoutInterfacesAnswersNothingNotEvenTheZeroId) {
  CComPtr<CNoFaces> object = CreateFrameworkObject<CNoFaces>();
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->QueryInterface(GUID_NULL, &out), FW_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(object->QueryInterface(GUID_NULL, nullptr), FW_E_INVALIDARG);
}

TEST_F(FrameworkObjectTest, LiveCountFollowsConstructionNotReferences) {
  {
    // A new object starts with no references, so the AddRef and Release below take it from 0 to 1
    // and back, and that Release destroys it.
    CTwoFaces* raw = new CTwoFaces;  // counted before any AddRef
    EXPECT_EQ(g_liveObjectCount.load(), start + 1);
    raw->AddRef();
    raw->Release();
  }
  EXPECT_EQ(g_liveObjectCount.load(), start);
}

// The unlock has to come last. Once the owner lets go of the module, the code of the destructor
// may be unloaded, so nothing of the object may still have to run.
TEST_F(FrameworkObjectTest, LastReleaseUninitializesDestroysThenUnlocksTheOwner) {
  CFakeOwner owner;
  CTwoFaces* object = new CTwoFaces;
  object->AddRef();
  ASSERT_EQ(object->AttachOwner(&owner), FW_S_OK);
  EXPECT_EQ(object->GetOwner(), &owner);
  EXPECT_EQ(owner.refs, 1u);
  object->AddRef();
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_TRUE(owner.unlocks == 0);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(log, (std::vector<std::string>{"lock", "uninitialize", "destructor", "unlock"}));
  EXPECT_EQ(owner.refs, 0u);
  EXPECT_EQ(owner.locks, 1);
  EXPECT_EQ(owner.unlocks, 1);
}

// The owner may go with its last reference: the object keeps one until the module is unlocked,
// and gives it back once, also when the object's own destructor runs in between.
TEST_F(FrameworkObjectTest, TheOwnerIsHeldUntilTheUnlockThenReleasedOnce) {
  class CWatchingOwner : public CFakeOwner {
   public:
    // Notes the count at the moment of the unlock, because afterwards it can no longer be told
    // whether the object's reference was given back before or after.
    HRESULT UnlockModule(HMODULE module) override {
      refsAtUnlock = refs;
      return CFakeOwner::UnlockModule(module);
    }
    ULONG refsAtUnlock = 0;
  };
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "the owner also held by the test" : "the object the owner's only holder");
    CWatchingOwner owner;
    if (held) owner.AddRef();
    // 0 or 1 depending on the round. The object adds one, so the unlock must see 1 or 2, and the
    // count must then return to 0 or 1.
    const ULONG outside = owner.refs;
    CTwoFaces* object = new CTwoFaces;
    object->AddRef();
    ASSERT_EQ(object->AttachOwner(&owner), FW_S_OK);
    EXPECT_EQ(owner.refs, outside + 1);
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(owner.refsAtUnlock, outside + 1);
    EXPECT_EQ(owner.refs, outside);
    EXPECT_EQ(owner.unlocks, 1);
    log.clear();
  }
}

// The refused owner is left with no reference and gets no unlock, since its lock did not succeed.
// The first owner stays in place and is unlocked once, when the object goes at the end of the
// inner block.
TEST_F(FrameworkObjectTest, FailedLockLeavesThePreviousOwner) {
  CFakeOwner first, second;
  second.lockResult = FW_E_ACCESSDENIED;
  {
    CComPtr<CTwoFaces> object = CreateFrameworkObject<CTwoFaces>();
    ASSERT_EQ(object->AttachOwner(&first), FW_S_OK);
    EXPECT_EQ(object->AttachOwner(&second), FW_E_ACCESSDENIED);
    EXPECT_EQ(object->GetOwner(), &first);
    EXPECT_EQ(second.refs, 0u);
  }
  EXPECT_EQ(first.unlocks, 1);
  EXPECT_EQ(second.unlocks, 0);
}

TEST_F(FrameworkObjectTest, SetOwnerSwapsReferencesWithoutModuleLocks) {
  CFakeOwner a, b;
  CComPtr<CTwoFaces> object = CreateFrameworkObject<CTwoFaces>();
  object->SetOwner(&a);
  // Setting the same owner again must not add up: the count stays at 1.
  object->SetOwner(&a);
  EXPECT_EQ(a.refs, 1u);
  object->SetOwner(&b);
  EXPECT_EQ(a.refs, 0u);
  EXPECT_EQ(b.refs, 1u);
  object->AttachOwner(nullptr);  // a null owner only detaches
  EXPECT_EQ(object->GetOwner(), nullptr);
  EXPECT_EQ(b.refs, 0u);
  EXPECT_EQ(a.locks + b.locks, 0);
}

class CFailingInit : public CFrameworkObject<IAlpha> {
 public:
  HRESULT Initialize() override { return FW_E_FAIL; }
  HRESULT Uninitialize() override {
    g_log->push_back("uninitialize");
    return S_OK;
  }
  int Alpha() override { return 0; }
};

// Uninitialize runs once even though Initialize failed, so an override has to cope with an object
// that was only partly set up.
TEST_F(FrameworkObjectTest, FailedInitializeGivesUpTheReferenceThroughUninitialize) {
  CComPtr<CFailingInit> out;
  EXPECT_EQ(CreateInitializedObject(out), FW_E_FAIL);
  EXPECT_FALSE(out);
  EXPECT_EQ(log, std::vector<std::string>{"uninitialize"});
}

struct CodeCase {
  uint32_t code;
  uint32_t expected;
};

TEST(FrameworkCodeToHResultTest, MapsEveryRowAndCollapsesTheRest) {
  // Codes without a row of their own fall back on the top bit: 0x00012345 becomes 0, while
  // 0x80012345 becomes 0x80004005, which is E_FAIL.
  const CodeCase cases[] = {
      {0x80010203, 0x80070057}, {0x00010001, 1},          {0x00010000, 0},          {0, 0},
      {0x00012345, 0},          {0x80012345, 0x80004005}, {0x8001FFFF, 0x80004005}, {0x80000100, 0x80070490},
      {0x80000200, 0x8007007A}, {0x80000208, 0x80028CA0}, {0x80000201, 0x80028CA0}, {0x80000205, 0x8000FFFF},
      {0x80010302, 0x8007007F}, {0x80000213, 0x80071A90}, {0x80047E00, 0x80004005},
  };
  for (const CodeCase& c : cases)
    EXPECT_EQ(static_cast<uint32_t>(FrameworkCodeToHResult(MakeHr(c.code))), c.expected) << std::hex << c.code;
  // Walks the real table as well, so a new row is covered without a case above. Two rows with the
  // same code but different results would fail here, since a lookup can give only one of them.
  for (const FrameworkResultRow& row : g_frameworkResultTable)
    EXPECT_EQ(FrameworkCodeToHResult(row.frameworkCode), row.hresult);
}

}  // namespace
