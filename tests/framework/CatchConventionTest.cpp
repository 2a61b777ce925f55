/*
 * Checks how a thrown value becomes a recorded kind, type name and message, and how the guarded
 * call wrappers turn a throw into a failure result plus trace records. The first tests throw
 * through a local helper and read the returned guard; the later ones go through RunGuarded and
 * RunGuardedVoid and read the captured trace. The catch list decides which types are told apart
 * and which end in the catch-all kind.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <typeinfo>

#include "platform/win32/AtlException.h"
#include "framework/CatchConvention.h"
#include "tests/fixtures/TraceCapture.h"

namespace {

constexpr GUID kCallerId = MakeGuid("A0A0A0A0-B1B1-C2C2-D3D3-E4E4E4E4E4E4");

// Recording has to happen inside the catch block, while the exception is still the current one.
// The guard is returned by value, so it can be read after the handler has ended.
template <class Throw>
CExceptionGuard Catch(CatchList list, Throw&& thrower) {
  CExceptionGuard guard;
  try {
    thrower();
  } catch (...) {
    RecordCurrentException(guard, list, "/src/framework/Some.cpp", 42);
  }
  return guard;
}

struct KindCase {
  const char* what;
  std::function<void()> thrower;
  int kind;
  std::u16string type;
  std::u16string message;
};

TEST(CatchConventionTest, RecordsEveryKindOfTheFullList) {
  // Derived types must win over their base: bad_alloc and bad_cast are std::exceptions too, yet
  // have kinds 19 and 17, and only runtime_error falls to 15. A char is recorded as its character,
  // an unsigned char as its number, and a double matches no listed type, so it gives kind 1.
  const std::vector<KindCase> cases = {
      {"int", [] { throw 7; }, 26, u"int", u"7"},
      {"atl", [] { AtlThrow(E_INVALIDARG); }, 21, u"CAtlException", u"0x80070057"},
      {"com", [] { throw _com_error(E_FAIL); }, 20, u"_com_error", u"Error 0x80004005"},
      {"bad_alloc", [] { throw std::bad_alloc(); }, 19, u"std::bad_alloc", u"std::bad_alloc"},
      {"bad_cast", [] { throw std::bad_cast(); }, 17, u"std::bad_cast", u"std::bad_cast"},
      {"runtime_error", [] { throw std::runtime_error("boom"); }, 15, u"std::exception", u"boom"},
      {"char", [] { throw 'x'; }, 22, u"char", u"x"},
      {"unsigned char", [] { throw static_cast<unsigned char>(200); }, 23, u"unsigned char", u"200"},
      {"short", [] { throw static_cast<short>(-3); }, 24, u"short", u"-3"},
      {"unsigned short", [] { throw static_cast<unsigned short>(65535); }, 25, u"unsigned short", u"65535"},
      {"unsigned int", [] { throw 4000000000u; }, 27, u"unsigned int", u"4000000000"},
      {"long", [] { throw -9L; }, 28, u"long", u"-9"},
      {"unsigned long", [] { throw 9UL; }, 29, u"unsigned long", u"9"},
      {"narrow text", [] { throw "narrow"; }, 30, u"LPCSTR", u"narrow"},
      {"wide text", [] { throw u"wide"; }, 31, u"LPCWSTR", u"wide"},
      {"other", [] { throw 1.5; }, 1, u"...", u"Unknown"},
  };
  for (const KindCase& c : cases) {
    CExceptionGuard g = Catch(CatchList::All, c.thrower);
    EXPECT_TRUE(g.HasCaught()) << c.what;
    EXPECT_EQ(g.Kind(), c.kind) << c.what;
    EXPECT_EQ(g.TypeName(), c.type) << c.what;
    EXPECT_EQ(g.Message(), c.message) << c.what;
    // The guard keeps only the file name of the path that Catch passed in.
    EXPECT_EQ(g.SourceFile(), "Some.cpp") << c.what;
    EXPECT_EQ(g.Line(), 42) << c.what;
  }
}

TEST(CatchConventionTest, StandardListCatchesAllocAndAtlAndStillStopsTheRest) {
  EXPECT_EQ(Catch(CatchList::Standard, [] { throw std::bad_alloc(); }).Kind(), 19);
  EXPECT_EQ(Catch(CatchList::Standard, [] { AtlThrow(E_OUTOFMEMORY); }).Message(), u"0x8007000E");
  // The full list gives a runtime_error kind 15; the shorter list has no entry for it, so it lands
  // in the catch-all.
  CExceptionGuard other = Catch(CatchList::Standard, [] { throw std::runtime_error("x"); });
  EXPECT_EQ(other.Kind(), 1);
  EXPECT_EQ(other.TypeName(), u"...");
}

TEST(CatchConventionTest, GuardedCallReturnsFailureAndTracesLogAndSummary) {
  CTraceCapture trace;
  // The lambda only throws, so its return type is spelled out; it would otherwise be deduced as
  // void.
  int result = RunGuarded(-1, kCallerId, 20, []() -> int { throw 7; }, CatchList::All);
  EXPECT_EQ(result, -1);
  auto logged = trace.Find(12, TRACE_LEVEL_ERROR);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].WideText(0).find(u"int"), std::u16string::npos);
  EXPECT_EQ(logged[0].WideText(1), u"7");
  // The summary is traced under the event number given to RunGuarded, with the caller's GUID as
  // its message id.
  auto summary = trace.Find(20, TRACE_LEVEL_ERROR);
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].messageId, kCallerId);
  EXPECT_NE(summary[0].WideText(0).find(u"CatchConventionTest.cpp"), std::u16string::npos);
}

TEST(CatchConventionTest, GuardedCallPassesTheNormalResultAndTracesNothing) {
  CTraceCapture trace;
  // S_FALSE differs from both S_OK and the failure value, so a wrapper that normalised the result
  // would be noticed.
  EXPECT_EQ(RunGuarded(E_FAIL, kCallerId, 20, [] { return S_FALSE; }), S_FALSE);
  EXPECT_TRUE(RunGuardedVoid(kCallerId, 21, [] {}));
  EXPECT_TRUE(trace.Records().empty());
}

TEST(CatchConventionTest, WithTracingOffTheFailureResultStillComesBack) {
  CTraceSession::Clear();
  EXPECT_EQ(RunGuarded(E_OUTOFMEMORY, kCallerId, 20, []() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
  EXPECT_FALSE(RunGuardedVoid(kCallerId, 21, [] { AtlThrow(E_FAIL); }));
  LogCaughtException(u"first", u"second");
  EXPECT_TRUE(CTraceSession::Records().empty());
}

}  // namespace
