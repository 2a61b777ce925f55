#include <gtest/gtest.h>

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

}  // namespace
