// The listed forms' rectangles filed by horizontal bands of the page, so that finding the first
// listed form that holds an element looks only at the forms crossing the element's centre line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <unordered_map>
#include <vector>

#include "engine/model/ModelArena.h"
#include "platform/win32/Rect.h"
#include "platform/win32/WinTypes.h"

class CFormRectIndex {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // Files the form listed at `position`; positions are given in increasing order.
  void Add(const RECT& rect, size_t position);
  void Clear();
  // The lowest position whose rectangle holds `rect` (equal to it, or holding its centre); kNone
  // when no filed form does.
  size_t FirstHolding(const RECT& rect) const;

  // Asked for every element placed: inline.
  static constexpr bool Holds(const RECT& formRect, const RECT& rect) {
    return EqualRect(formRect, rect) || PtInRect(formRect, RectCentreX(rect), RectCentreY(rect));
  }

 private:
  struct Entry {
    RECT rect;
    size_t position;
  };
  // A band's entries in position order, chained through nodes_: a band costs no list of its own.
  static constexpr uint32_t kEnd = UINT32_MAX;
  struct Chain {
    uint32_t first = kEnd;
    uint32_t last = kEnd;
  };
  struct Node {
    Entry entry;
    uint32_t next;
  };
  static constexpr int kBandShift = 8;   // bands of 256 pixels
  static constexpr int64_t kMaxBands = 32;  // taller forms are looked at for every element
  static constexpr int64_t kTableBands = 4096;  // the bands from the page's top kept in a plain table

  void Append(int64_t band, const Entry& entry);
  const Chain* ChainOf(int64_t band) const;

  // Made with the results, in the detection's arena.
  std::pmr::vector<Chain> table_{CModelArena::Current()};  // bands [0, kTableBands) as far as used
  std::pmr::unordered_map<int64_t, Chain> others_{CModelArena::Current()};  // bands above or far below
  std::pmr::vector<Node> nodes_{CModelArena::Current()};
  // Tall forms and those that do not hold their own centre (empty or inside-out rectangles).
  std::pmr::vector<Entry> everywhere_{CModelArena::Current()};
};
