// Reading order of the page model's inputs and texts: rows from top to bottom, each row from left
// to right, where two items whose tops differ by at most 16 pixels share a row.
//
// The pairwise rule is not transitive (tops 0, 10 and 20: 0 and 10 share a row, 10 and 20 share a
// row, 0 and 20 do not), so it is no ordering that std::sort may be given. Lists are sorted with
// SortInReadingOrder instead: items by top, rows cut where a top lies more than 16 pixels below the
// first top of the row, then each row by left edge. For a page whose rows are clearly apart this is
// the order the pairwise rule gives; for any page it is defined.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/win32/WinTypes.h"

constexpr int64_t kReadingOrderRowTolerance = 16;

// The pairwise rule: true when a comes before b. For one comparison, never for sorting.
bool ComesBeforeInReadingOrder(const RECT& a, const RECT& b);

// The reading-order permutation of the rectangles: indexes into `rects`, first item first.
// Items of one row with equal left edges keep their order in `rects`.
std::vector<size_t> ReadingOrderPermutation(const std::vector<RECT>& rects);

// True only when ReadingOrderPermutation(rects) leaves every item where it is: tops that never go
// up and rows that never go left. False says nothing: the permutation may still be the identity.
bool IsInReadingOrder(const std::vector<RECT>& rects);

// Sorts `items` in reading order; `rectOf(item)` gives an item's rectangle and is called once per item.
template <class T, class RectOf>
void SortInReadingOrder(std::vector<T>& items, RectOf rectOf) {
  std::vector<RECT> rects;
  rects.reserve(items.size());
  for (const T& item : items) rects.push_back(rectOf(item));
  if (IsInReadingOrder(rects)) return;  // inputs mostly arrive down the page
  std::vector<size_t> order = ReadingOrderPermutation(rects);
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (size_t index : order) sorted.push_back(std::move(items[index]));
  items = std::move(sorted);
}
