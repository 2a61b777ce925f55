#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/StatsSubmitter.h"
#include "platform/corelib/FrameworkErrorReport.h"
#include "platform/corelib/LibraryObject.h"
#include "platform/corelib/ObjectFactory.h"

namespace {

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

class StatsSubmitterTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterStatisticsComponent();
    ClearStatisticsSubmissions();
    CFrameworkErrorReport::ClearSubmitted();
  }
  void TearDown() override {
    SetObjectFactoryAvailable(true);
    ClearStatisticsSubmissions();
    UnregisterStatisticsComponent();
    CFrameworkErrorReport::ClearSubmitted();
  }
};

TEST_F(StatsSubmitterTest, NumbersGoAsUpperCaseHexWithoutPrefix) {
  const struct {
    DWORD value;
    const char16_t* text;
  } cases[] = {{255, u"FF"}, {0, u"0"}, {0xABCDEF01, u"ABCDEF01"}, {10, u"A"}};
  for (const auto& c : cases) {
    ClearStatisticsSubmissions();
    CStatsSubmitter submitter;
    ASSERT_EQ(submitter.SubmitNumber(7, 3, u"n", c.value, 1, 0), S_OK);
    const std::vector<StatisticsSubmission> sent = StatisticsSubmissions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].eventId, 7u);
    EXPECT_EQ(sent[0].subId, 3u);
    EXPECT_EQ(sent[0].flag1, 1);
    EXPECT_EQ(sent[0].flag2, 0);
    EXPECT_EQ(sent[0].count, 1u);
    EXPECT_EQ(sent[0].pairs, (Pairs{{u"n", c.text}})) << c.value;
  }
  CStatsSubmitter submitter;
  EXPECT_EQ(submitter.SubmitNumber(7, 3, nullptr, 1, 1, 1), E_INVALIDARG);
  EXPECT_EQ(StatisticsSubmissions().size(), 1u);
}

TEST_F(StatsSubmitterTest, APairWhoseSecondNameContinuesTheFirstIsRefused) {
  CStatsSubmitter submitter;
  EXPECT_EQ(submitter.SubmitPair(1, 0, u"a", 1, u"ab", 2, 0, 0), E_INVALIDARG);
  EXPECT_EQ(submitter.SubmitPair(1, 0, u"a", 1, u"a", 2, 0, 0), E_INVALIDARG);
  EXPECT_EQ(submitter.SubmitPair(1, 0, nullptr, 1, u"b", 2, 0, 0), E_INVALIDARG);
  EXPECT_EQ(submitter.SubmitPair(1, 0, u"a", 1, nullptr, 2, 0, 0), E_INVALIDARG);
  EXPECT_TRUE(StatisticsSubmissions().empty());

  ASSERT_EQ(submitter.SubmitPair(1, 0, u"ab", 26, u"a", 31, 1, 1), S_OK);
  const std::vector<StatisticsSubmission> sent = StatisticsSubmissions();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].pairs, (Pairs{{u"ab", u"1A"}, {u"a", u"1F"}}));
  // The test is case-sensitive: "A" does not continue "a".
  EXPECT_EQ(submitter.SubmitPair(1, 0, u"a", 1, u"Ab", 2, 0, 0), S_OK);
}

TEST_F(StatsSubmitterTest, ListsOfDifferentLengthAreRefusedAndAnEventGoesWithoutLists) {
  CStatsSubmitter submitter;
  EXPECT_EQ(submitter.SubmitLists(5, 0, {u"x", u"y"}, {u"1"}, 1, 1), E_INVALIDARG);
  EXPECT_TRUE(StatisticsSubmissions().empty());

  ASSERT_EQ(submitter.SubmitEvent(5, 2, 1, 0), S_OK);
  ASSERT_EQ(submitter.SubmitLists(5, 0, {}, {}, 1, 1), S_OK);
  const std::vector<StatisticsSubmission> sent = StatisticsSubmissions();
  ASSERT_EQ(sent.size(), 2u);
  for (const StatisticsSubmission& s : sent) {
    EXPECT_EQ(s.count, 0u);
    EXPECT_FALSE(s.listsGiven);
    EXPECT_TRUE(s.pairs.empty());
  }
  EXPECT_EQ(sent[0].subId, 2u);
}

TEST_F(StatsSubmitterTest, AddNameValueAppendsCopiesOfBothOrNeither) {
  StatsTextList names, values;
  const struct {
    const char16_t* name;
    const char16_t* value;
    bool added;
  } cases[] = {{nullptr, u"v", false}, {u"", u"v", false}, {u"n", nullptr, false}, {u"n", u"", true}, {u"m", u"w", true}};
  size_t expected = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(CStatsSubmitter::AddNameValue(names, values, c.name, c.value), c.added);
    expected += c.added;
    EXPECT_EQ(names.size(), expected);
    EXPECT_EQ(values.size(), expected);
  }
  std::u16string mine = u"z";
  CStatsSubmitter::AddNameValue(names, values, mine.c_str(), mine.c_str());
  mine[0] = u'q';  // the caller keeps its own text
  EXPECT_EQ(names.back(), u"z");
}

TEST_F(StatsSubmitterTest, WithoutTheStatisticsObjectNothingIsSentAndAnErrorIsReported) {
  UnregisterStatisticsComponent();
  CStatsSubmitter submitter;
  EXPECT_EQ(submitter.SubmitEvent(1, 0, 1, 1), E_FAIL);
  ASSERT_EQ(CFrameworkErrorReport::Submitted().size(), 1u);
  EXPECT_EQ(CFrameworkErrorReport::Submitted()[0].code, FW_E_NOINTERFACE);

  SetObjectFactoryAvailable(false);
  EXPECT_EQ(submitter.SubmitNumber(1, 0, u"n", 1, 1, 1), E_FAIL);
  EXPECT_EQ(CFrameworkErrorReport::Submitted().size(), 2u);

  // Not kept as failed: once the component is there the same submitter sends.
  SetObjectFactoryAvailable(true);
  RegisterStatisticsComponent();
  EXPECT_EQ(submitter.SubmitEvent(1, 0, 1, 1), S_OK);
  EXPECT_EQ(StatisticsSubmissions().size(), 1u);
}

// A statistics object of the test's own: counts how often it is made and answers what it is told.
class CCountingStatistics : public CLibraryObject<IFrameworkStatistics> {
 public:
  explicit CCountingStatistics(HRESULT answer) : answer_(answer) {}
  HRESULT Submit(DWORD, DWORD, BYTE, BYTE, DWORD, const char16_t* const*, const char16_t* const*) override {
    ++submits;
    return answer_;
  }
  static inline std::atomic<int> made{0}, submits{0};

 private:
  HRESULT answer_;
};

void RegisterCounting(HRESULT answer) {
  CCountingStatistics::made = 0;
  CCountingStatistics::submits = 0;
  RegisterFrameworkClass(CLSID_FrameworkStatistics, [answer](REFIID iid, void** out) -> HRESULT {
    ++CCountingStatistics::made;
    CComPtr<CCountingStatistics> object = MakeLibraryObject<CCountingStatistics>(answer);
    return object->QueryInterface(iid, out);
  });
}

TEST_F(StatsSubmitterTest, TheObjectIsMadeOnceAndItsAnswerIsTheResult) {
  RegisterCounting(MakeHr(0x80041234));
  {
    CStatsSubmitter submitter;
    EXPECT_EQ(submitter.SubmitEvent(1, 0, 1, 1), MakeHr(0x80041234));
    EXPECT_EQ(submitter.SubmitNumber(1, 0, u"n", 2, 1, 1), MakeHr(0x80041234));
  }
  EXPECT_EQ(CCountingStatistics::made.load(), 1);
  EXPECT_EQ(CCountingStatistics::submits.load(), 2);
}

TEST(StatsSubmitterStress, OneSubmitterMakesItsObjectOnceForManyThreads) {
  RegisterCounting(S_OK);
  constexpr int kThreads = 4, kEach = 50;
  {
    CStatsSubmitter submitter;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) submitter.SubmitNumber(1, 0, u"n", static_cast<DWORD>(i), 1, 1);
      });
    for (std::thread& t : threads) t.join();
  }
  EXPECT_EQ(CCountingStatistics::made.load(), 1);
  EXPECT_EQ(CCountingStatistics::submits.load(), kThreads * kEach);
  UnregisterStatisticsComponent();
}

}  // namespace
