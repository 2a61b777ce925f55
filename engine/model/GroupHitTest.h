// The placement tests of the element groups, in the platform's rectangle rules.
#pragma once

#include "platform/win32/Rect.h"

// How far above and below a row an element may reach and still lie on it.
constexpr int64_t kRowSlack = 8;

// Whether `rect` lies on the row of `row`: its top no more than the slack above, its bottom no
// more than the slack below; left and right are not compared.
constexpr bool IsOnRowOf(const RECT& rect, const RECT& row) {
  return rect.top >= static_cast<int64_t>(row.top) - kRowSlack &&
         rect.bottom <= static_cast<int64_t>(row.bottom) + kRowSlack;
}

// Whether the centre of `rect` lies in `group` (right and bottom edges excluded).
constexpr bool CentreLiesIn(const RECT& rect, const RECT& group) {
  return PtInRect(group, RectCentreX(rect), RectCentreY(rect));
}
