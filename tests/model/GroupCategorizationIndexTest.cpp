// The scan index against a plain walk over the same entries: the next position a scan must test
// is the first, in its direction, that lies within reach of the anchor or the running rectangle,
// or that its kind of scan tests at any distance.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/model/GroupCategorizationIndex.h"
#include "tests/model/ModelTestSupport.h"

namespace {

using Entry = CGroupCategorizationIndex::Entry;

bool Meets(const RECT& a, const RECT& b, int64_t slack) {
  auto extent = [](const RECT& r, int64_t& low, int64_t& high) {
    low = std::min<int64_t>({r.top, r.bottom, RectCentreY(r)});
    high = std::max<int64_t>({r.top, r.bottom, RectCentreY(r)});
  };
  int64_t al = 0, ah = 0, bl = 0, bh = 0;
  extent(a, al, ah);
  extent(b, bl, bh);
  return al <= bh + slack && ah >= bl - slack;
}

int64_t PlainNext(const std::vector<Entry>& entries, int64_t from, bool backward, bool strict, const RECT& anchor,
                  const RECT& running, int64_t slack) {
  const int64_t n = static_cast<int64_t>(entries.size());
  for (int64_t i = from; backward ? i >= 0 : i < n; i += backward ? -1 : 1) {
    const Entry& e = entries[static_cast<size_t>(i)];
    if (!e.present) continue;
    const uint8_t anywhere = strict ? CGroupCategorizationIndex::kStrictAnywhere : CGroupCategorizationIndex::kLooseAnywhere;
    if ((e.reach & anywhere) || Meets(e.rect, anchor, slack) || Meets(e.rect, running, slack)) return i;
  }
  return backward ? -1 : n;
}

RECT RandomRect(std::mt19937& random, int64_t spread) {
  const LONG top = static_cast<LONG>(random() % spread) - static_cast<LONG>(spread / 4);
  const LONG height = static_cast<LONG>(random() % 60) - 10;  // some flat or given bottom first
  return Rect(0, top, 100, top + height);
}

// Entries of a seed: some positions without an input, a few tested at any distance.
struct SeededEntries {
  SeededEntries(std::mt19937& random, uint32_t seed)
      : count(1 + random() % (seed % 10 == 0 ? 300 : 40)), spread(200 + random() % 5000), slack(random() % 200),
        entries(count) {
    for (Entry& e : entries) {
      e.present = random() % 6 != 0;
      e.rect = RandomRect(random, spread);
      e.reach = static_cast<uint8_t>(random() % 5 == 0 ? random() % 4 : 0);
    }
  }
  size_t count;
  int64_t spread, slack;
  std::vector<Entry> entries;
};

TEST(GroupCategorizationIndexTest, NextToTestAgreesWithAPlainWalk) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 random(seed);
    const auto [count, spread, slack, entries] = SeededEntries(random, seed);
    CGroupCategorizationIndex index;
    index.Build(entries, slack);
    ASSERT_EQ(index.Count(), count);
    for (int query = 0; query < 200; ++query) {
      const int64_t from = static_cast<int64_t>(random() % (count + 2)) - 1;
      const bool backward = random() % 2, strict = random() % 2;
      const RECT anchor = RandomRect(random, spread), running = RandomRect(random, spread);
      const int64_t expected = from < 0 ? (backward ? -1 : from)
                               : from >= static_cast<int64_t>(count)
                                   ? (backward ? from : static_cast<int64_t>(count))
                                   : PlainNext(entries, from, backward, strict, anchor, running, slack);
      ASSERT_EQ(index.NextToTest(from, backward, strict, anchor, running), expected)
          << "seed " << seed << " query " << query << " from " << from << (backward ? " backward" : " forward")
          << (strict ? " strict" : " loose");
    }
  }
}

// Whether a span of positions, clipped to the index, holds an input within reach of a rectangle.
TEST(GroupCategorizationIndexTest, AnyMeetsAgreesWithAPlainWalk) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 random(seed);
    const auto [count, spread, slack, entries] = SeededEntries(random, seed);
    CGroupCategorizationIndex index;
    index.Build(entries, slack);
    for (int query = 0; query < 200; ++query) {
      const int64_t n = static_cast<int64_t>(count);
      const int64_t from = static_cast<int64_t>(random() % (count + 4)) - 2;
      const int64_t to = static_cast<int64_t>(random() % (count + 4)) - 2;
      const RECT rect = RandomRect(random, spread);
      bool expected = false;
      for (int64_t i = std::max<int64_t>(from, 0); i <= std::min(to, n - 1); ++i)
        expected = expected || (entries[static_cast<size_t>(i)].present &&
                                Meets(entries[static_cast<size_t>(i)].rect, rect, slack));
      ASSERT_EQ(index.AnyMeets(from, to, index.Around(rect)), expected)
          << "seed " << seed << " query " << query << " from " << from << " to " << to;
    }
  }
}

// Whether a span holds a row button or an edge within the given columns: never no where a plain
// walk finds one and, on indexes small enough to search whole, exactly the plain walk's answer.
TEST(GroupCategorizationIndexTest, AnyInColumnsAgreesWithAPlainWalk) {
  int found = 0, missed = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 random(seed);
    const size_t count = 1 + random() % (seed % 4 == 0 ? 400 : 64);
    const bool buttons = seed % 3 != 0;
    std::vector<Entry> entries(count);
    for (Entry& e : entries) {
      e.present = random() % 6 != 0;
      const LONG left = static_cast<LONG>(random() % 400) - 50;
      e.rect = Rect(left, 0, left + static_cast<LONG>(random() % 200) - 20, 24);  // some turned round
      e.rowButton = buttons && random() % 40 == 0;
    }
    CGroupCategorizationIndex index, plain;
    index.Build(entries, 100, true);
    plain.Build(entries, 100);
    for (int query = 0; query < 200; ++query) {
      const int64_t n = static_cast<int64_t>(count);
      const int64_t from = static_cast<int64_t>(random() % (count + 4)) - 2;
      const int64_t to = static_cast<int64_t>(random() % (count + 4)) - 2;
      const int64_t rightLow = static_cast<int64_t>(random() % 400) - 50, leftLow = static_cast<int64_t>(random() % 400) - 50;
      const CGroupCategorizationIndex::Columns columns{rightLow, rightLow + static_cast<int64_t>(random() % 12), leftLow,
                                                       leftLow + static_cast<int64_t>(random() % 12)};
      bool expected = false;
      for (int64_t i = std::max<int64_t>(from, 0); i <= std::min(to, n - 1); ++i) {
        const Entry& e = entries[static_cast<size_t>(i)];
        expected = expected || (e.present && (e.rowButton || (e.rect.right >= columns.rightLow && e.rect.right < columns.rightHigh) ||
                                              (e.rect.left > columns.leftLow && e.rect.left <= columns.leftHigh)));
      }
      const bool actual = index.AnyInColumns(from, to, columns);
      // Without its edges indexed, the careful answer wherever the span holds a position.
      ASSERT_EQ(plain.AnyInColumns(from, to, columns), std::max<int64_t>(from, 0) <= std::min(to, n - 1));
      if (count <= 64 || expected) {
        ASSERT_EQ(actual, expected) << "seed " << seed << " query " << query << " from " << from << " to " << to;
      }
      found += expected;
      missed += !expected && !actual;
    }
  }
  // Both answers came up, and the plain walk's no was often given in full on the large indexes too.
  EXPECT_GT(found, 1000);
  EXPECT_GT(missed, 1000);
}

TEST(GroupCategorizationIndexTest, AnEmptyIndexLeavesEveryScanAtItsEnd) {
  CGroupCategorizationIndex index;
  index.Build({}, 100);
  EXPECT_TRUE(index.Empty());
  EXPECT_EQ(index.NextToTest(0, false, false, Rect(0, 0, 1, 1), Rect(0, 0, 1, 1)), 0);
  EXPECT_EQ(index.NextToTest(0, true, true, Rect(0, 0, 1, 1), Rect(0, 0, 1, 1)), 0);
  EXPECT_FALSE(index.AnyMeets(0, 10, index.Around(Rect(0, 0, 1, 1))));
  EXPECT_FALSE(index.AnyInColumns(0, 10, {0, 1000, 0, 1000}));
  // No input at all: nothing to test either way.
  index.Build(std::vector<Entry>(5), 100);
  EXPECT_EQ(index.NextToTest(0, false, false, Rect(0, 0, 1, 1), Rect(0, 0, 1, 1)), 5);
  EXPECT_EQ(index.NextToTest(4, true, false, Rect(0, 0, 1, 1), Rect(0, 0, 1, 1)), -1);
}

}  // namespace
