// The platform's rectangle rules, for page and screen rectangles alike: left and top lie inside,
// right and bottom just outside, and a rectangle without width or height is empty. Sizes, centres
// and moved edges are worked in 64 bits, so that a page's extreme coordinates cannot overflow;
// edges moved past the 32-bit range are held at its ends.
#pragma once

#include <cstdint>

#include "platform/win32/WinTypes.h"

constexpr bool IsRectEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
constexpr bool EqualRect(const RECT& a, const RECT& b) { return a == b; }
constexpr void SetRectEmpty(RECT& r) { r = RECT{}; }

// Right and bottom edges excluded.
constexpr bool PtInRect(const RECT& r, LONG x, LONG y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Whether `inner`'s edges all lie within `outer`'s (edges may touch; emptiness is not looked at).
constexpr bool RectContains(const RECT& outer, const RECT& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

constexpr int64_t RectWidth(const RECT& r) { return static_cast<int64_t>(r.right) - r.left; }
constexpr int64_t RectHeight(const RECT& r) { return static_cast<int64_t>(r.bottom) - r.top; }
// Width times height; negative for a rectangle turned inside out in one direction. The few
// products beyond 64 bits (edges near both ends of the range) are held at the 64-bit ends.
constexpr int64_t RectArea(const RECT& r) {
  int64_t area = 0;
  if (__builtin_mul_overflow(RectWidth(r), RectHeight(r), &area))
    return (RectWidth(r) < 0) != (RectHeight(r) < 0) ? INT64_MIN : INT64_MAX;
  return area;
}

// The middle of the rectangle, left + width / 2 (halving toward zero); always a 32-bit value.
constexpr LONG RectCentreX(const RECT& r) { return static_cast<LONG>(r.left + RectWidth(r) / 2); }
constexpr LONG RectCentreY(const RECT& r) { return static_cast<LONG>(r.top + RectHeight(r) / 2); }

// The smallest rectangle holding both; an empty one is ignored. Both empty: `out` is all zero and
// the answer false.
bool UnionRect(RECT& out, const RECT& a, const RECT& b);
// The common part; none (or an empty input): `out` is all zero and the answer false.
bool IntersectRect(RECT& out, const RECT& a, const RECT& b);
// Widens by dx on the left and right and dy at the top and bottom (negative values shrink).
void InflateRect(RECT& r, int64_t dx, int64_t dy);
void OffsetRect(RECT& r, int64_t dx, int64_t dy);
