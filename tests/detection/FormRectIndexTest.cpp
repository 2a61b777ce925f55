#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/detection/FormRectIndex.h"
#include "platform/win32/Rect.h"

namespace {

size_t FirstByScan(const std::vector<RECT>& forms, const RECT& rect) {
  for (size_t i = 0; i < forms.size(); ++i)
    if (CFormRectIndex::Holds(forms[i], rect)) return i;
  return CFormRectIndex::kNone;
}

TEST(FormRectIndexTest, FindsTheFirstListedHolderAsAScanWould) {
  // Overlapping, nested, tall, empty, inside-out and negative rectangles, in no order: the index
  // must answer every element as the scan over the list in order does.
  std::mt19937 random(45);
  std::uniform_int_distribution<LONG> coordinate(-3000, 30000), size(-20, 900), tall(8000, 40000);
  std::vector<RECT> forms = {{-1, -1, -1, -1}, {-2, -2, -2, -2}, {0, 0, 0, 0}, {-3, -3, -2, -2}};
  for (int i = 0; i < 400; ++i) {
    const LONG left = coordinate(random), top = coordinate(random);
    const LONG height = i % 25 == 0 ? tall(random) : size(random);
    forms.push_back({left, top, left + size(random), top + height});
  }
  CFormRectIndex index;
  for (size_t i = 0; i < forms.size(); ++i) index.Add(forms[i], i);
  std::vector<RECT> elements(forms.begin(), forms.begin() + 40);  // equal to a form's rectangle
  for (int i = 0; i < 4000; ++i) {
    const LONG left = coordinate(random), top = coordinate(random);
    elements.push_back({left, top, left + size(random) / 3, top + size(random) / 20});
  }
  elements.push_back({0, 0, 0, 0});
  size_t held = 0;
  for (const RECT& element : elements) {
    const size_t expected = FirstByScan(forms, element);
    held += expected != CFormRectIndex::kNone;
    ASSERT_EQ(index.FirstHolding(element), expected)
        << element.left << "," << element.top << "," << element.right << "," << element.bottom;
  }
  EXPECT_GT(held, 100u);  // the case table reaches the forms, not only the misses

  index.Clear();
  EXPECT_EQ(index.FirstHolding(forms[10]), CFormRectIndex::kNone);
}

TEST(FormRectIndexTest, AnEarlierFormWinsOverALaterOneOfTheSameBand) {
  CFormRectIndex index;
  index.Add({0, 0, 1000, 1000}, 0);  // the page-sized form first
  index.Add({100, 100, 200, 140}, 1);
  EXPECT_EQ(index.FirstHolding({110, 110, 190, 130}), 0u);
  index.Clear();
  index.Add({100, 100, 200, 140}, 0);
  index.Add({0, 0, 1000, 1000}, 1);
  EXPECT_EQ(index.FirstHolding({110, 110, 190, 130}), 0u);
  EXPECT_EQ(index.FirstHolding({300, 300, 310, 310}), 1u);
  // An empty form holds only its equal.
  index.Add({500, 500, 500, 600}, 2);
  EXPECT_EQ(index.FirstHolding({500, 500, 500, 600}), 1u);
  index.Clear();
  index.Add({500, 500, 500, 600}, 0);
  EXPECT_EQ(index.FirstHolding({500, 500, 500, 600}), 0u);
  EXPECT_EQ(index.FirstHolding({499, 540, 501, 560}), CFormRectIndex::kNone);
}

// Forms above the page, on it, across the end of the bands kept in a table and far below it,
// overlapping where they meet: every answer is the scan's.
TEST(FormRectIndexTest, FormsAboveAndFarDownThePageAnswerAsTheScan) {
  const std::vector<RECT> forms = {
      {0, -5000, 400, -4700},           {0, -4800, 400, 300},          {0, 100, 400, 700},
      {0, 1048000, 400, 1049000},       {0, 1048500, 400, 1048900},    {0, 2000000, 400, 2000300},
      {0, 2147480000, 400, 2147483000}, {0, -2147483000, 400, -2147482000},
  };
  CFormRectIndex index;
  for (size_t i = 0; i < forms.size(); ++i) index.Add(forms[i], i);
  std::vector<RECT> elements(forms.begin(), forms.end());
  for (const RECT& form : forms)
    for (LONG step = 0; step < 8; ++step) {
      const LONG top = form.top - 300 + step * (form.bottom - form.top + 600) / 8;
      elements.push_back({100, top, 200, top + 20});
    }
  size_t held = 0;
  for (const RECT& element : elements) {
    const size_t expected = FirstByScan(forms, element);
    held += expected != CFormRectIndex::kNone;
    EXPECT_EQ(index.FirstHolding(element), expected) << element.top;
  }
  EXPECT_GT(held, forms.size() * 2);
}

}  // namespace
