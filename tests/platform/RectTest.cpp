/*
 * Checks the functions that work on RECT edges, and the identity test for COM-style objects.
 * Tables of small ordinary rectangles stand beside ones at the ends of LONG, because sizes have to
 * be worked in 64 bits and moved edges held to the range. A rectangle takes in its left and top
 * edges but not its right and bottom ones, and the point and intersection results follow from
 * that. The last test builds objects with two interfaces and compares them through both.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/host/HostObject.h"
#include "platform/win32/Rect.h"

namespace {

constexpr LONG kMax = std::numeric_limits<LONG>::max();
constexpr LONG kMin = std::numeric_limits<LONG>::min();

TEST(RectTest, EmptyMeansNoWidthOrNoHeight) {
  struct Case {
    RECT rect;
    bool empty;
  };
  // Inverted edges count as empty, as in {10, 0, 5, 10}. The full-range row is not empty, although
  // its width of 4294967295 would wrap to -1 in 32 bits.
  const Case cases[] = {
      {{0, 0, 0, 0}, true},     {{0, 0, 10, 0}, true},  {{0, 0, 0, 10}, true},
      {{10, 0, 5, 10}, true},   {{0, 10, 10, 5}, true}, {{-1, -1, -1, -1}, true},
      {{0, 0, 1, 1}, false},    {{-5, -5, -4, -4}, false}, {{kMin, kMin, kMax, kMax}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsRectEmpty(c.rect), c.empty) << c.rect.left << "," << c.rect.top << "," << c.rect.right << ","
                                            << c.rect.bottom;
}

TEST(RectTest, PointsOnTheRightAndBottomEdgesLieOutside) {
  const RECT r{10, 20, 30, 40};
  struct Case {
    LONG x, y;
    bool inside;
  };
  const Case cases[] = {
      {10, 20, true}, {29, 39, true}, {30, 20, false}, {10, 40, false}, {9, 25, false}, {15, 19, false},
  };
  for (const Case& c : cases) EXPECT_EQ(PtInRect(r, c.x, c.y), c.inside) << c.x << "," << c.y;
  EXPECT_FALSE(PtInRect(RECT{5, 5, 5, 5}, 5, 5));  // an empty rectangle holds no point
}

TEST(RectTest, EqualityAndContainmentCompareEdges) {
  EXPECT_TRUE(EqualRect(RECT{1, 2, 3, 4}, RECT{1, 2, 3, 4}));
  EXPECT_FALSE(EqualRect(RECT{1, 2, 3, 4}, RECT{1, 2, 3, 5}));
  // Two empty rectangles are equal only when their edges are.
  EXPECT_FALSE(EqualRect(RECT{0, 0, 0, 0}, RECT{-1, -1, -1, -1}));
  EXPECT_TRUE(RectContains(RECT{0, 0, 100, 100}, RECT{0, 0, 100, 100}));
  EXPECT_FALSE(RectContains(RECT{0, 0, 100, 100}, RECT{90, 90, 120, 120}));
}

TEST(RectTest, UnionIgnoresEmptyRectangles) {
  struct Case {
    RECT a, b, out;
    bool nonEmpty;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {20, 5, 30, 40}, {0, 0, 30, 40}, true},
      {{0, 0, 0, 0}, {20, 5, 30, 40}, {20, 5, 30, 40}, true},  // the origin is not pulled in
      {{20, 5, 30, 40}, {-1, -1, -1, -1}, {20, 5, 30, 40}, true},
      {{0, 0, 0, 0}, {7, 7, 3, 3}, {0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    // The 99s show that the output is written even when both inputs are empty: the last row
    // expects zeros, not the old contents.
    RECT out{99, 99, 99, 99};
    EXPECT_EQ(UnionRect(out, c.a, c.b), c.nonEmpty);
    EXPECT_EQ(out, c.out);
  }
}

TEST(RectTest, IntersectionIsEmptyAndZeroWhenNothingIsShared) {
  RECT out{};
  EXPECT_TRUE(IntersectRect(out, RECT{0, 0, 50, 50}, RECT{25, 10, 100, 30}));
  // The extra parentheses keep the preprocessor from splitting the braces at their commas into
  // further macro arguments.
  EXPECT_EQ(out, (RECT{25, 10, 50, 30}));
  out = RECT{1, 1, 1, 1};
  EXPECT_FALSE(IntersectRect(out, RECT{0, 0, 50, 50}, RECT{50, 0, 60, 50}));  // touching edges share nothing
  EXPECT_EQ(out, RECT{});
  EXPECT_FALSE(IntersectRect(out, RECT{0, 0, 50, 50}, RECT{10, 10, 10, 20}));
  EXPECT_EQ(out, RECT{});
}

TEST(RectTest, InflateAndOffsetHoldTheEdgesInRange) {
  RECT r{100, 100, 300, 200};
  InflateRect(r, 64, 150);
  EXPECT_EQ(r, (RECT{36, -50, 364, 350}));
  InflateRect(r, -36, -50);
  EXPECT_EQ(r, (RECT{72, 0, 328, 300}));
  OffsetRect(r, -72, 10);
  EXPECT_EQ(r, (RECT{0, 10, 256, 310}));

  // A page's extreme rectangle widened does not wrap round.
  RECT big{kMin + 5, kMin, kMax - 5, kMax};
  InflateRect(big, 10, 1);
  EXPECT_EQ(big, (RECT{kMin, kMin, kMax, kMax}));
  RECT far{0, 0, 10, 10};
  // The right edge is 10, and 10 plus the largest int64_t overflows 64 bits too, so the sum itself
  // must be held, not just its conversion to LONG.
  OffsetRect(far, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(far, (RECT{kMax, kMin, kMax, kMin}));
}

TEST(RectTest, SizesAndCentresAreWorkedIn64Bits) {
  EXPECT_EQ(RectArea(RECT{0, 0, 100, 20}), 2000);
  // 32-bit products of these would overflow.
  EXPECT_EQ(RectArea(RECT{0, 0, 70000, 70000}), int64_t{4900000000});
  EXPECT_EQ(RectArea(RECT{kMin, 0, kMax, kMax}), (int64_t{kMax} - kMin) * kMax);
  // Both sides are 4294967295, so the product is near 2^64 and is held at the int64_t maximum.
  // Swapping left and right makes the width negative, and the product is held at the minimum.
  EXPECT_EQ(RectArea(RECT{kMin, kMin, kMax, kMax}), std::numeric_limits<int64_t>::max());  // held
  EXPECT_EQ(RectArea(RECT{kMax, kMin, kMin, kMax}), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(RectWidth(RECT{kMin, 0, kMax, 0}), int64_t{0xFFFFFFFF});

  EXPECT_EQ(RectCentreX(RECT{80, 80, 110, 110}), 95);
  EXPECT_EQ(RectCentreY(RECT{90, 93, 120, 127}), 110);
  EXPECT_EQ(RectCentreX(RECT{kMin, 0, kMax, 0}), -1);  // no overflow in the sum
  // The width 3 halves to 1, giving -3 + 1 = -2; halving the sum of the edges would give -1.
  EXPECT_EQ(RectCentreX(RECT{-3, 0, 0, 0}), -2);      // left + width / 2
}

struct IProbe : IUnknown {
  static constexpr IID iid = MakeGuid("0B6C3F1E-8D27-4A95-B3E0-7C9A5D21F648");
};
struct ISecond : IUnknown {
  static constexpr IID iid = MakeGuid("D4E95A07-2F3B-4C81-9E6D-58A1B7C0F329");
};
// Each interface derives from IUnknown on its own, so the object has two IUnknown bases at
// different addresses.
class CProbe : public CHostObject<IProbe, ISecond> {};

TEST(UnknownTest, SameObjectComparesIdentitiesNotPointers) {
  CComPtr<CProbe> one = MakeHostObject<CProbe>();
  CComPtr<CProbe> other = MakeHostObject<CProbe>();
  IProbe* asProbe = one.Get();
  ISecond* asSecond = one.Get();
  // If the two pointers were equal, the next check would pass on a plain address comparison and
  // prove nothing.
  ASSERT_NE(static_cast<void*>(asProbe), static_cast<void*>(asSecond));
  EXPECT_TRUE(IsSameObject(asProbe, asSecond));
  EXPECT_FALSE(IsSameObject(asProbe, static_cast<ISecond*>(other.Get())));
  EXPECT_FALSE(IsSameObject(asProbe, static_cast<ISecond*>(nullptr)));
  EXPECT_TRUE(IsSameObject(static_cast<IProbe*>(nullptr), static_cast<ISecond*>(nullptr)));
}

}  // namespace
