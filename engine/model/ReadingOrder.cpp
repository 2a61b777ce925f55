#include "engine/model/ReadingOrder.h"

#include <numeric>

bool ComesBeforeInReadingOrder(const RECT& a, const RECT& b) {
  const int64_t topA = a.top, topB = b.top;
  const int64_t gap = topA > topB ? topA - topB : topB - topA;
  if (gap <= kReadingOrderRowTolerance) return a.left < b.left;
  return topA < topB;
}

bool IsInReadingOrder(const std::vector<RECT>& rects) {
  // Tops that never go up leave the first sort as it is and cut the rows in list order; then
  // the list is in order when no row goes left.
  int64_t rowTop = 0;
  for (size_t i = 0; i < rects.size(); ++i) {
    const int64_t top = rects[i].top;
    if (i == 0) {
      rowTop = top;
      continue;
    }
    if (top < rects[i - 1].top) return false;
    if (top - rowTop > kReadingOrderRowTolerance)
      rowTop = top;
    else if (rects[i].left < rects[i - 1].left)
      return false;
  }
  return true;
}

std::vector<size_t> ReadingOrderPermutation(const std::vector<RECT>& rects) {
  std::vector<size_t> order(rects.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (rects[a].top != rects[b].top) return rects[a].top < rects[b].top;
    return a < b;
  });

  // Rows: a new one starts at the first top more than the tolerance below the current row's first.
  std::vector<size_t> row(rects.size());
  size_t current = 0;
  int64_t rowTop = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const int64_t top = rects[order[i]].top;
    if (i == 0) {
      rowTop = top;
    } else if (top - rowTop > kReadingOrderRowTolerance) {
      ++current;
      rowTop = top;
    }
    row[order[i]] = current;
  }

  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (row[a] != row[b]) return row[a] < row[b];
    if (rects[a].left != rects[b].left) return rects[a].left < rects[b].left;
    return a < b;
  });
  return order;
}
