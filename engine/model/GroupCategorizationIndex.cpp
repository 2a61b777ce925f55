/*
 * Keeps a segment tree over the vertical extents of a form's elements, so that a scan can skip
 * those too far above or below to matter. Build fills it from a list of entries; the queries check
 * their positions against the element count and descend from node 1, dropping spans that cannot
 * meet the window. Per-position arrays beside the tree give the nearest element that a scan tests
 * at any distance, and NextToTest returns the nearer of the two answers. Optional arrays over the
 * same nodes hold column edges for AnyInColumns. Nothing is updated in place: a changed element
 * needs a new Build.
 */
#include "engine/model/GroupCategorizationIndex.h"

#include <algorithm>
#include <limits>

namespace {

// How many elements NextToTest looks at one by one before it searches the tree.
constexpr int64_t kProbes = 8;
// How many spans of the tree AnyInColumns opens before it gives the careful answer.
constexpr int kColumnSearchSpans = 64;

// The vertical extent of a rectangle with its centre, whichever way round its edges lie.
void Extent(const RECT& rect, int64_t& low, int64_t& high) {
  // The extent is kept in 64 bits so that Around can widen it by the slack without overflow at
  // extreme coordinates.
  const int64_t top = rect.top, bottom = rect.bottom, centre = RectCentreY(rect);
  low = std::min({top, bottom, centre});
  high = std::max({top, bottom, centre});
}

}  // namespace

void CGroupCategorizationIndex::Clear() {
  // A zero count keeps the queries off the emptied arrays, since they compare their positions with
  // it before they read a node.
  count_ = leaves_ = 0;
  lowest_.clear();
  highest_.clear();
  minLeft_.clear();
  maxLeft_.clear();
  minRight_.clear();
  maxRight_.clear();
  rowButtons_.clear();
  columns_ = false;
  nextLoose_.clear();
  previousLoose_.clear();
  nextStrict_.clear();
  previousStrict_.clear();
}

void CGroupCategorizationIndex::Build(const std::vector<Entry>& entries, int64_t slack, bool columns) {
  Clear();
  count_ = entries.size();
  slack_ = slack;
  columns_ = columns;
  if (count_ == 0) return;
  // Rounding up to a power of two puts position i at node leaves_ + i and the children of node k
  // at 2k and 2k + 1. Five entries give 8 leaves and arrays of 16, where position 3 is node 11
  // with the ancestors 5, 2 and 1; node 0 is not used.
  leaves_ = 1;
  while (leaves_ < count_) leaves_ *= 2;
  // The reversed extremes are neutral in the min and max below, so absent entries and padding
  // leaves add nothing to a span, and such a leaf fails the window test.
  lowest_.assign(2 * leaves_, std::numeric_limits<int64_t>::max());
  highest_.assign(2 * leaves_, std::numeric_limits<int64_t>::min());
  for (size_t i = 0; i < count_; ++i)
    if (entries[i].present) Extent(entries[i].rect, lowest_[leaves_ + i], highest_[leaves_ + i]);
  // Children have higher numbers than their parent, so counting down finishes both before they are
  // combined. The last node handled is 1, the root.
  for (size_t node = leaves_; node-- > 1;) {
    lowest_[node] = std::min(lowest_[2 * node], lowest_[2 * node + 1]);
    highest_[node] = std::max(highest_[2 * node], highest_[2 * node + 1]);
  }
  if (columns) BuildColumns(entries);
  const int64_t n = static_cast<int64_t>(count_);
  // The extra slot holding n gives the last element a successor to read; the backward arrays use
  // -1 for none.
  nextLoose_.assign(count_ + 1, n);
  nextStrict_.assign(count_ + 1, n);
  previousLoose_.assign(count_, -1);
  previousStrict_.assign(count_, -1);
  // Runs from the end, as each position takes over its successor's answer unless it must itself be
  // tested. With loose elements at 1 and 4 of six, nextLoose_ becomes 1 1 4 4 4 6 6 and
  // previousLoose_ -1 1 1 1 4 4.
  for (size_t i = count_; i-- > 0;) {
    const uint8_t reach = entries[i].present ? entries[i].reach : uint8_t{kNear};
    nextLoose_[i] = (reach & kLooseAnywhere) ? static_cast<int64_t>(i) : nextLoose_[i + 1];
    nextStrict_[i] = (reach & kStrictAnywhere) ? static_cast<int64_t>(i) : nextStrict_[i + 1];
  }
  for (size_t i = 0; i < count_; ++i) {
    const uint8_t reach = entries[i].present ? entries[i].reach : uint8_t{kNear};
    const int64_t before = i == 0 ? -1 : previousLoose_[i - 1], beforeStrict = i == 0 ? -1 : previousStrict_[i - 1];
    previousLoose_[i] = (reach & kLooseAnywhere) ? static_cast<int64_t>(i) : before;
    previousStrict_[i] = (reach & kStrictAnywhere) ? static_cast<int64_t>(i) : beforeStrict;
  }
}

void CGroupCategorizationIndex::BuildColumns(const std::vector<Entry>& entries) {
  constexpr int64_t kLeast = std::numeric_limits<int64_t>::min(), kMost = std::numeric_limits<int64_t>::max();
  minLeft_.assign(2 * leaves_, kMost);
  maxLeft_.assign(2 * leaves_, kLeast);
  minRight_.assign(2 * leaves_, kMost);
  maxRight_.assign(2 * leaves_, kLeast);
  rowButtons_.assign(2 * leaves_, 0);
  for (size_t i = 0; i < count_; ++i) {
    if (!entries[i].present) continue;
    const size_t leaf = leaves_ + i;
    // On a leaf the least and greatest edge are equal, which makes the span test in InColumns
    // exact there.
    minLeft_[leaf] = maxLeft_[leaf] = entries[i].rect.left;
    minRight_[leaf] = maxRight_[leaf] = entries[i].rect.right;
    rowButtons_[leaf] = entries[i].rowButton ? 1 : 0;
  }
  for (size_t node = leaves_; node-- > 1;) {
    minLeft_[node] = std::min(minLeft_[2 * node], minLeft_[2 * node + 1]);
    maxLeft_[node] = std::max(maxLeft_[2 * node], maxLeft_[2 * node + 1]);
    minRight_[node] = std::min(minRight_[2 * node], minRight_[2 * node + 1]);
    maxRight_[node] = std::max(maxRight_[2 * node], maxRight_[2 * node + 1]);
    rowButtons_[node] = rowButtons_[2 * node] | rowButtons_[2 * node + 1];
  }
}

CGroupCategorizationIndex::Window CGroupCategorizationIndex::Around(const RECT& rect) const {
  int64_t low = 0, high = 0;
  Extent(rect, low, high);
  return Window{low - slack_, high + slack_};
}

// Tries the left half first, so the first leaf reached is the lowest position. A span may pass the
// test though no leaf in it does: extents 0 to 10 and 100 to 110 combine to 0 to 110, which meets
// a window of 40 to 60. The right half must therefore still be searched when the left one yields
// nothing.
int64_t CGroupCategorizationIndex::FirstMeeting(size_t node, size_t nodeLow, size_t nodeHigh, size_t from, size_t to,
                                                Window window) const {
  if (nodeHigh < from || nodeLow > to || lowest_[node] > window.high || highest_[node] < window.low) return -1;
  if (nodeLow == nodeHigh) return static_cast<int64_t>(nodeLow);
  const size_t middle = nodeLow + (nodeHigh - nodeLow) / 2;
  const int64_t found = FirstMeeting(2 * node, nodeLow, middle, from, to, window);
  return found >= 0 ? found : FirstMeeting(2 * node + 1, middle + 1, nodeHigh, from, to, window);
}

// The mirror of FirstMeeting: the right half goes first, so the highest position wins.
int64_t CGroupCategorizationIndex::LastMeeting(size_t node, size_t nodeLow, size_t nodeHigh, size_t from, size_t to,
                                               Window window) const {
  if (nodeHigh < from || nodeLow > to || lowest_[node] > window.high || highest_[node] < window.low) return -1;
  if (nodeLow == nodeHigh) return static_cast<int64_t>(nodeLow);
  const size_t middle = nodeLow + (nodeHigh - nodeLow) / 2;
  const int64_t found = LastMeeting(2 * node + 1, middle + 1, nodeHigh, from, to, window);
  return found >= 0 ? found : LastMeeting(2 * node, nodeLow, middle, from, to, window);
}

int64_t CGroupCategorizationIndex::NextToTest(int64_t from, bool backward, bool strict, Window anchorWindow,
                                              Window runningWindow) const {
  const int64_t n = static_cast<int64_t>(count_);
  if (from >= 0 && from < n) {
    // The next few elements are looked at one by one: within a group, or between buttons that
    // every loose scan tests, what must be tested is mostly that close.
    const std::vector<int64_t>& anywhere = backward ? (strict ? previousStrict_ : previousLoose_)
                                                    : (strict ? nextStrict_ : nextLoose_);
    const int64_t step = backward ? -1 : 1;
    for (int64_t i = from, probes = 0; i >= 0 && i < n && probes < kProbes; i += step, ++probes) {
      const size_t at = static_cast<size_t>(i);
      // An entry that names its own position marks an element to be tested at any distance, so the
      // windows need not be asked.
      if (anywhere[at] == i || Meets(at, runningWindow) || Meets(at, anchorWindow)) return i;
    }
  }
  if (backward) {
    if (from < 0) return -1;
    if (from >= n) return from;  // outside the index: the scan tests it as it stands
    const size_t at = static_cast<size_t>(from);
    int64_t best = (strict ? previousStrict_ : previousLoose_)[at];
    for (const Window window : {anchorWindow, runningWindow}) {
      if (best == from) break;
      const size_t low = static_cast<size_t>(best + 1);  // only what lies after the best so far
      if (low > at) continue;
      if (const int64_t found = LastMeeting(1, 0, leaves_ - 1, low, at, window); found >= 0) best = found;
    }
    return best;
  }
  if (from < 0) return from;
  if (from >= n) return n;
  const size_t at = static_cast<size_t>(from);
  // This bound is the next element tested at any distance, or n. Only a nearer match can replace
  // it, so each search stops just short of the best so far: from 20 with a bound of 50, a match at
  // 35 leaves 20 to 34 for the second window.
  int64_t best = (strict ? nextStrict_ : nextLoose_)[at];
  for (const Window window : {anchorWindow, runningWindow}) {
    // Nothing can be nearer than the start itself. Leaving here also keeps a best of 0 from
    // wrapping around in the unsigned best - 1.
    if (best == from) break;
    const size_t high = static_cast<size_t>(best - 1);
    if (high < at) continue;
    if (const int64_t found = FirstMeeting(1, 0, leaves_ - 1, at, high, window); found >= 0) best = found;
  }
  return best;
}

bool CGroupCategorizationIndex::AnyMeets(int64_t from, int64_t to, Window window) const {
  from = std::max<int64_t>(from, 0);
  to = std::min<int64_t>(to, static_cast<int64_t>(count_) - 1);
  if (from > to) return false;
  return FirstMeeting(1, 0, leaves_ - 1, static_cast<size_t>(from), static_cast<size_t>(to), window) >= 0;
}

bool CGroupCategorizationIndex::InColumns(size_t node, size_t nodeLow, size_t nodeHigh, size_t from, size_t to,
                                          const Columns& columns, int& budget) const {
  if (nodeHigh < from || nodeLow > to) return false;
  // An empty span has its least edges above its greatest and meets nothing.
  const bool rights = maxRight_[node] >= columns.rightLow && minRight_[node] < columns.rightHigh;
  const bool lefts = maxLeft_[node] > columns.leftLow && minLeft_[node] <= columns.leftHigh;
  if (!rowButtons_[node] && !rights && !lefts) return false;
  // A row button settles a span only if the span lies wholly in the range, as the flag does not
  // tell where the button stands. Edges settle only a leaf, since a wider span mixes elements:
  // right edges of 10 and 90 pass for 40 to 50 although neither lies there.
  if (from <= nodeLow && nodeHigh <= to && (rowButtons_[node] || nodeLow == nodeHigh)) return true;
  // The budget is passed by reference, so both halves of every split draw on the same count.
  // Running out yields true, which may be wrong, whereas false is returned only when the whole
  // range has been ruled out.
  if (--budget < 0) return true;
  const size_t middle = nodeLow + (nodeHigh - nodeLow) / 2;
  return InColumns(2 * node, nodeLow, middle, from, to, columns, budget) ||
         InColumns(2 * node + 1, middle + 1, nodeHigh, from, to, columns, budget);
}

bool CGroupCategorizationIndex::AnyInColumns(int64_t from, int64_t to, const Columns& columns) const {
  from = std::max<int64_t>(from, 0);
  to = std::min<int64_t>(to, static_cast<int64_t>(count_) - 1);
  if (from > to) return false;
  // Comes after the range check, so an empty range is false even when no edges were indexed.
  if (!columns_) return true;
  int budget = kColumnSearchSpans;
  return InColumns(1, 0, leaves_ - 1, static_cast<size_t>(from), static_cast<size_t>(to), columns, budget);
}
