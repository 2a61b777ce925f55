// Where a login group's scan can still meet something. A scan tests every element of the form in
// turn, but an element lying well above or below both the group's anchor and its running
// rectangle never joins and takes no grouping flag: entries and text areas in either scan, and in
// the strict scan anything but a button that may be a login button. The index finds the next
// element a scan must test, so that each scan walks only near its anchor and over the elements
// that any scan must see.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/Rect.h"

class CGroupCategorizationIndex {
 public:
  // What the loose and the strict scans must test at any distance.
  enum Reach : uint8_t { kNear = 0, kLooseAnywhere = 1, kStrictAnywhere = 2 };

  struct Entry {
    bool present = false;  // an input stands at this position
    RECT rect{};
    uint8_t reach = kNear;
    bool rowButton = false;  // may be tested as a button on the row of a group's running rectangle
  };

  // `slack`: how far above or below a rectangle an element can still be placed by it. With
  // `columns`, the entries' edges are indexed for AnyInColumns too.
  void Build(const std::vector<Entry>& entries, int64_t slack, bool columns = false);
  void Clear();
  bool Empty() const { return count_ == 0; }
  size_t Count() const { return count_; }

  // The rows within reach of a rectangle.
  struct Window {
    int64_t low, high;
  };
  Window Around(const RECT& rect) const;

  // The first position from `from` on (or, backward, the last up to it) that a scan with this
  // anchor and running rectangle must test; -1 backward or Count() forward when none is left.
  int64_t NextToTest(int64_t from, bool backward, bool strict, const RECT& anchor, const RECT& running) const {
    return NextToTest(from, backward, strict, Around(anchor), Around(running));
  }
  int64_t NextToTest(int64_t from, bool backward, bool strict, Window anchor, Window running) const;
  // Whether an element from `from` to `to` (both included) lies within the window.
  bool AnyMeets(int64_t from, int64_t to, Window window) const;

  // Edges at which two loose scans of differently placed anchors can tell an element apart: a
  // right edge in [rightLow, rightHigh) or a left edge in (leftLow, leftHigh].
  struct Columns {
    int64_t rightLow, rightHigh, leftLow, leftHigh;
  };
  // Whether an element from `from` to `to` (both included) has such an edge or is a row button;
  // true as well where the answer would take more than a short search, or the edges are not indexed.
  bool AnyInColumns(int64_t from, int64_t to, const Columns& columns) const;

 private:
  bool Meets(size_t position, Window window) const {
    return lowest_[leaves_ + position] <= window.high && highest_[leaves_ + position] >= window.low;
  }
  // The first (last) position in [from, to] whose vertical extent meets the window; -1 for none.
  int64_t FirstMeeting(size_t node, size_t nodeLow, size_t nodeHigh, size_t from, size_t to, Window window) const;
  int64_t LastMeeting(size_t node, size_t nodeLow, size_t nodeHigh, size_t from, size_t to, Window window) const;
  void BuildColumns(const std::vector<Entry>& entries);
  bool InColumns(size_t node, size_t nodeLow, size_t nodeHigh, size_t from, size_t to, const Columns& columns,
                 int& budget) const;

  size_t count_ = 0;
  size_t leaves_ = 0;
  int64_t slack_ = 0;
  // A tree over positions: the lowest top and highest bottom of each span (edges and centre
  // taken in order, so that a turned rectangle is covered too).
  std::vector<int64_t> lowest_, highest_;
  // The same tree's least and greatest left and right edges, and whether a span holds a row button.
  std::vector<int64_t> minLeft_, maxLeft_, minRight_, maxRight_;
  std::vector<uint8_t> rowButtons_;
  bool columns_ = false;
  // For each position, the next (previous) one at which a loose or strict scan must test
  // whatever lies in between.
  std::vector<int64_t> nextLoose_, previousLoose_, nextStrict_, previousStrict_;
};
