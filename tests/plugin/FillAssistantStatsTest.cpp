/*
 * Drives a per-page usage record through its life: a page URL is set, items are counted, flags are
 * raised, and Flush turns the lot into one statistics submission. The fixture registers the
 * statistics component and empties its list of submissions, so each test reads back just what its
 * own flushes sent. What the tests keep returning to is that Flush resets the record whether it
 * sent, had nothing to send or failed. The last test drops the fixture and lets a plugin tab do
 * the work, with navigation supplying the URL and triggering the flush.
 */
#include <gtest/gtest.h>

#include "framework/ProductInfo.h"
#include "plugin/FillAssistantStats.h"
#include "platform/services/StatisticsComponent.h"
#include "tests/fixtures/PluginTabEnvironment.h"

namespace {

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

class FillAssistantStatsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Registration has to come before the first Flush: with the component unregistered, Flush
    // answers E_FAIL.
    RegisterStatisticsComponent();
    ClearStatisticsSubmissions();
    ASSERT_EQ(CProductInfo::Instance().GetLayoutCode(&layout), S_OK);
  }
  void TearDown() override {
    ClearStatisticsSubmissions();
    UnregisterStatisticsComponent();
  }
  // The record's pairs without "e" (the edition's layout, checked on its own).
  static Pairs WithoutLayout(const StatisticsSubmission& s) {
    Pairs pairs;
    for (const auto& pair : s.pairs)
      if (pair.first != u"e") pairs.push_back(pair);
    return pairs;
  }

  // Declared ahead of stats, so it is constructed before the record and destroyed after it.
  CPlatformRootScope root;
  // Read once in SetUp and compared with the pair "e", which keeps the other expectations
  // independent of the edition.
  std::u16string layout;
  CFillAssistantStats stats;
};

TEST_F(FillAssistantStatsTest, ARecordCarriesThePageAndTheCountsInNameOrder) {
  ASSERT_EQ(stats.SetSiteUrl(u"https://h/p"), S_OK);
  // "name" and "NAME" fold into one lower-case key with a count of 2, while "Card" becomes "card"
  // with 1.
  for (const char16_t* item : {u"name", u"Card", u"NAME"}) EXPECT_EQ(stats.IncrementCounter(item), S_OK);
  EXPECT_EQ(stats.Counters(), (std::map<std::u16string, uint32_t>{{u"card", 1}, {u"name", 2}}));
  ASSERT_EQ(stats.Flush(), S_OK);

  const std::vector<StatisticsSubmission> sent = StatisticsSubmissions();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].eventId, 11021u);
  EXPECT_EQ(sent[0].subId, 0u);
  EXPECT_EQ(sent[0].flag1, 1);
  EXPECT_EQ(sent[0].flag2, 1);
  EXPECT_EQ(WithoutLayout(sent[0]), (Pairs{{u"a", u"https://h//p"},
                                           {u"b", u"1"},  // no owner
                                           {u"c", u"2"},
                                           {u"d", u"card:1,name:2"},
                                           {u"f", u"0"},
                                           {u"g", u"0"}}));
  // Find answers with a pointer, so it is checked with an ASSERT before the next line reads
  // through it.
  ASSERT_NE(sent[0].Find(u"e"), nullptr);
  EXPECT_EQ(*sent[0].Find(u"e"), layout);

  // Everything starts again: the next flush has nothing to send.
  EXPECT_TRUE(stats.Counters().empty());
  EXPECT_TRUE(stats.SiteUrl().empty());
  EXPECT_EQ(stats.Flush(), S_OK);
  EXPECT_EQ(StatisticsSubmissions().size(), 1u);
}

TEST_F(FillAssistantStatsTest, CountersFollowCodeUnitOrderOfTheLowerCaseNames) {
  stats.SetSiteUrl(u"http://shop.example/cart");
  // The list type is spelled out because nullptr and string literals have no common type to
  // deduce. The empty and the null name leave no counter behind: six names go in and four come
  // out.
  for (const char16_t* item : std::initializer_list<const char16_t*>{u"b", u"\u00C4", u"A", u"_x", u"", nullptr})
    stats.IncrementCounter(item);
  ASSERT_EQ(stats.Flush(), S_OK);
  ASSERT_EQ(StatisticsSubmissions().size(), 1u);
  // The order is that of the folded names: U+005F, U+0061, U+0062, U+00E4. Sorting before folding
  // would put "A" (U+0041) ahead of "_x". Folding also reaches beyond ASCII.
  EXPECT_EQ(*StatisticsSubmissions()[0].Find(u"d"), u"_x:1,a:1,b:1,\u00E4:1");
}

TEST_F(FillAssistantStatsTest, WithoutCountersOnlyFlagFSendsAndThenWithoutCAndD) {
  stats.SetSiteUrl(u"https://h/p");
  stats.SetAutoHide();
  // Having too little to send is not an error: the answer is S_OK, and flag G is dropped all the
  // same.
  EXPECT_EQ(stats.Flush(), S_OK);
  EXPECT_TRUE(StatisticsSubmissions().empty());  // flag G alone is not enough
  EXPECT_FALSE(stats.AutoHide());

  stats.SetSiteUrl(u"https://h/p");
  stats.SetFillFailed();
  stats.SetAutoHide();
  ASSERT_EQ(stats.Flush(), S_OK);
  const std::vector<StatisticsSubmission> sent = StatisticsSubmissions();
  ASSERT_EQ(sent.size(), 1u);
  // Without counters the pairs "c" and "d" are left out altogether rather than sent with a zero or
  // an empty text.
  EXPECT_EQ(WithoutLayout(sent[0]), (Pairs{{u"a", u"https://h//p"}, {u"b", u"1"}, {u"f", u"1"}, {u"g", u"1"}}));
  EXPECT_FALSE(stats.FillFailed());
  EXPECT_FALSE(stats.AutoHide());
}

TEST_F(FillAssistantStatsTest, OnlyWebAndFileUrlsAreKept) {
  const struct {
    const char16_t* url;
    HRESULT result;
    const char16_t* kept;
  } cases[] = {
      {u"https://h/p", S_OK, u"https://h//p"},
      {u"ftp://files.example/x", E_FAIL, u"https://h//p"},
      {u"mailto:a@b.example", E_FAIL, u"https://h//p"},
      {u"not a url", E_FAIL, u"https://h//p"},
      {u"http://www.example.com/a/b?q=1", S_OK, u"http://www.example.com//a/b"},
      {nullptr, E_INVALIDARG, u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stats.SetSiteUrl(c.url), c.result) << (c.url ? "url" : "null");
    EXPECT_EQ(stats.SiteUrl(), c.kept);
  }
}

TEST_F(FillAssistantStatsTest, WithoutAUrlNothingIsSentAndTheCountersStillGo) {
  stats.IncrementCounter(u"card");
  stats.SetFillFailed();
  // The counter and the flag are discarded with S_OK, so they cannot be counted towards a page
  // whose URL is set later.
  EXPECT_EQ(stats.Flush(), S_OK);
  EXPECT_TRUE(StatisticsSubmissions().empty());
  EXPECT_TRUE(stats.Counters().empty());
  EXPECT_FALSE(stats.FillFailed());
}

TEST_F(FillAssistantStatsTest, AFailedSendIsAnsweredAndNothingCarriesOver) {
  stats.SetSiteUrl(u"https://h/p");
  stats.IncrementCounter(u"card");
  // Arms a single failure: the Flush right after it returns this very code, and the one after that
  // succeeds.
  FailNextStatisticsSubmission(MakeHr(0x80041002));
  EXPECT_EQ(stats.Flush(), MakeHr(0x80041002));
  EXPECT_TRUE(stats.Counters().empty());
  stats.SetSiteUrl(u"https://h/q");
  stats.IncrementCounter(u"name");
  ASSERT_EQ(stats.Flush(), S_OK);
  // The failed record is not in the list, and "d" holds only name:1, so the lost "card" count was
  // not sent late either.
  ASSERT_EQ(StatisticsSubmissions().size(), 1u);
  EXPECT_EQ(*StatisticsSubmissions()[0].Find(u"d"), u"name:1");

  // TearDown unregisters once more, so the call has to stand being repeated.
  UnregisterStatisticsComponent();
  stats.SetSiteUrl(u"https://h/q");
  stats.IncrementCounter(u"name");
  EXPECT_EQ(stats.Flush(), E_FAIL);
  EXPECT_TRUE(stats.Counters().empty());
}

// The tab's record as the instance keeps it: given the page at navigation, sent on leaving it.
TEST(FillAssistantStatsTabTest, ATabSendsItsRecordWhenThePageIsLeft) {
  CPluginTabEnvironment env;
  ASSERT_EQ(env.OpenTab(1), S_OK);
  CComPtr<CKivoraPluginInstance> instance = env.Instance(1);
  const std::u16string signin = u"https://accounts.northwind.example/signin";
  env.Navigate(signin);
  env.Complete(signin);
  env.Navigate(u"https://www.example.com/next");
  EXPECT_TRUE(StatisticsSubmissions().empty());  // nothing used on the page: nothing to say

  env.Navigate(signin);
  env.Complete(signin);
  // Having an owner changes pair "b": the tests without one expect 1, this one expects 0.
  ASSERT_TRUE(instance->FillAssistantStats().HasOwner());
  instance->FillAssistantStats().IncrementCounter(u"Item");
  env.Navigate(u"https://www.example.com/next");
  const std::vector<StatisticsSubmission> sent = StatisticsSubmissions();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].eventId, 11021u);
  EXPECT_EQ(*sent[0].Find(u"a"), u"https://accounts.northwind.example//signin");
  EXPECT_EQ(*sent[0].Find(u"b"), u"0");  // the tab's page results, none yet
  // Still 2 with a single counter, so "c" is not the number of names listed in "d".
  EXPECT_EQ(*sent[0].Find(u"c"), u"2");
  EXPECT_EQ(*sent[0].Find(u"d"), u"item:1");
  instance.Reset();
}

}  // namespace
