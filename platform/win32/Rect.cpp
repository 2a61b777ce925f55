/*
 * Combines, grows and shifts rectangles, writing the result through a reference. Moves are clamped
 * twice: the distance first, so that the 64-bit sums cannot overflow, then each resulting edge, so
 * that it fits a LONG.
 */
#include "platform/win32/Rect.h"

#include <algorithm>
#include <limits>

namespace {

LONG Held(int64_t value) {
  constexpr int64_t kLow = std::numeric_limits<LONG>::min();
  constexpr int64_t kHigh = std::numeric_limits<LONG>::max();
  return static_cast<LONG>(std::clamp(value, kLow, kHigh));
}

// Moves beyond any page keep the arithmetic below in range.
int64_t Bounded(int64_t delta) { return std::clamp<int64_t>(delta, -(int64_t{1} << 33), int64_t{1} << 33); }

}  // namespace

bool UnionRect(RECT& out, const RECT& a, const RECT& b) {
  const bool aEmpty = IsRectEmpty(a), bEmpty = IsRectEmpty(b);
  if (aEmpty && bEmpty) {
    SetRectEmpty(out);
    return false;
  }
  if (aEmpty) {
    out = b;
  } else if (bEmpty) {
    out = a;
  } else {
    out = RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
               std::max(a.bottom, b.bottom)};
  }
  return true;
}

bool IntersectRect(RECT& out, const RECT& a, const RECT& b) {
  // Worked out in a local before `out` is written, so `out` may be the same object as `a` or `b`.
  const RECT common{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                    std::min(a.bottom, b.bottom)};
  if (IsRectEmpty(a) || IsRectEmpty(b) || IsRectEmpty(common)) {
    SetRectEmpty(out);
    return false;
  }
  out = common;
  return true;
}

void InflateRect(RECT& r, int64_t dx, int64_t dy) {
  // The bound of 2^33 is wider than the whole 32-bit range, so a distance cut to it still drives
  // the edge to the same end.
  dx = Bounded(dx), dy = Bounded(dy);
  r = RECT{Held(r.left - dx), Held(r.top - dy), Held(r.right + dx), Held(r.bottom + dy)};
}

void OffsetRect(RECT& r, int64_t dx, int64_t dy) {
  dx = Bounded(dx), dy = Bounded(dy);
  r = RECT{Held(r.left + dx), Held(r.top + dy), Held(r.right + dx), Held(r.bottom + dy)};
}
