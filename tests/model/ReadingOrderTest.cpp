#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "tests/model/ModelTestSupport.h"
#include "engine/model/ReadingOrder.h"

namespace {

TEST(ReadingOrderTest, RowsStartMoreThan16PixelsBelowTheirFirstTop) {
  struct Case {
    std::vector<RECT> rects;
    std::vector<size_t> order;
  };
  const Case cases[] = {
      {{}, {}},
      {{Rect(5, 5, 6, 6)}, {0}},
      // Equal left edges in one row keep their order.
      {{Rect(10, 12, 20, 20), Rect(10, 0, 20, 8), Rect(0, 30, 5, 40)}, {0, 1, 2}},
      // Tops 0, 10, 20, 30: 0 and 10 form a row, 20 and 30 the next, whatever their left edges.
      {{Rect(40, 30, 50, 40), Rect(30, 20, 40, 30), Rect(20, 10, 30, 20), Rect(10, 0, 20, 10)}, {3, 2, 1, 0}},
      {{Rect(0, 16, 5, 20), Rect(9, 0, 15, 5), Rect(0, 17, 5, 20)}, {0, 1, 2}},
      // Extreme coordinates do not overflow.
      {{Rect(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX), Rect(INT32_MIN, INT32_MIN, 0, 0)}, {1, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadingOrderPermutation(c.rects), c.order);
  EXPECT_TRUE(ComesBeforeInReadingOrder(Rect(0, INT32_MIN, 1, 1), Rect(0, INT32_MAX, 1, 1)));
  EXPECT_FALSE(ComesBeforeInReadingOrder(Rect(0, INT32_MAX, 1, 1), Rect(0, INT32_MIN, 1, 1)));
}

TEST(ReadingOrderTest, ListsAlreadyInOrderAreKnownWithoutSorting) {
  struct Case {
    std::vector<RECT> rects;
    bool inOrder;
  };
  const Case cases[] = {
      {{}, true},
      {{Rect(5, 5, 6, 6)}, true},
      // One row (tops within 16 of its first) left to right, then the next row.
      {{Rect(0, 0, 5, 5), Rect(10, 16, 15, 20), Rect(0, 17, 5, 20)}, true},
      // A row that goes left, even by one pixel, is not in order.
      {{Rect(10, 0, 15, 5), Rect(9, 10, 15, 15)}, false},
      // Nor is a top that goes up inside a row.
      {{Rect(0, 10, 5, 15), Rect(10, 9, 15, 15)}, false},
      // Equal left edges in one row keep their order.
      {{Rect(10, 0, 15, 5), Rect(10, 3, 15, 8)}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsInReadingOrder(c.rects), c.inOrder);
    std::vector<size_t> identity(c.rects.size());
    std::iota(identity.begin(), identity.end(), size_t{0});
    if (c.inOrder) {
      EXPECT_EQ(ReadingOrderPermutation(c.rects), identity);
    }
  }
}

TEST(ReadingOrderTest, AnOrderedListIsLeftAsTheFullSortLeavesIt) {
  // Lists coming down the page with small steps, some rows going left: whenever the quick check
  // says "in order", the full sort agrees.
  std::mt19937 random(45);
  std::uniform_int_distribution<int> step(-3, 12), left(0, 60);
  int ordered = 0;
  for (int round = 0; round < 2000; ++round) {
    std::vector<RECT> rects;
    int top = 0;
    for (int i = 0; i < 6; ++i) {
      top += step(random);
      const int x = left(random);
      rects.push_back(Rect(x, top, x + 10, top + 10));
    }
    std::vector<size_t> identity(rects.size());
    std::iota(identity.begin(), identity.end(), size_t{0});
    const bool sortedAlready = ReadingOrderPermutation(rects) == identity;
    if (IsInReadingOrder(rects)) {
      ++ordered;
      EXPECT_TRUE(sortedAlready) << "round " << round;
    }
    std::vector<size_t> items = identity;
    SortInReadingOrder(items, [&](size_t i) { return rects[i]; });
    EXPECT_EQ(items, ReadingOrderPermutation(rects)) << "round " << round;
  }
  EXPECT_GT(ordered, 0);
}

}  // namespace
