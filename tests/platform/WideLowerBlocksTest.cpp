#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/TextConvert.h"
#include "platform/win32/WideLowerBlocks.h"
#include "tests/fixtures/MarkedPrefixes.h"

namespace {

uint32_t UnitSum(std::u16string_view units) {
  uint32_t h = 0;
  for (char16_t c : units) h = h * 33 + c;
  return h;
}

// What the one-pass form must give for `text` stored at `at` (terminated there), against the
// unit-wise lowering and sum: the length, the lowered units, the sum, and nothing written past
// the room it was given.
void ExpectLoweredInBlocks(const char16_t* at, std::u16string_view text, size_t capacity, const std::string& where) {
  std::u16string out(capacity + kLowerBlockSlack + 1, u'#');
  uint32_t sum = 7;
  const size_t n = ToLowerWideTerminatedInBlocks(at, out.data(), capacity, &sum);
  if (text.size() > capacity) {
    EXPECT_EQ(n, capacity + 1) << where;
  } else {
    ASSERT_EQ(n, text.size()) << where;
    const std::u16string expected = ToLowerWide(text);
    EXPECT_EQ(out.substr(0, n), expected) << where;
    EXPECT_EQ(sum, UnitSum(expected)) << where;
  }
  EXPECT_EQ(out.back(), u'#') << where;  // the slack is all it may write past the capacity
}

// Every length around the blocks, every start within a 16-byte boundary, a unit past ASCII in
// the first block, the middle and the last unit, capacities at, around and below the end, and
// units after the terminator that would change the sum or the lowering if they were counted.
TEST(WideLowerBlocksTest, OnePassAgreesWithTheUnitWiseLoweringAndSum) {
  const std::u16string_view fills[] = {u"Your Field 12 Name: ABCXYZ@[`{ ITEM NO.*", u"abcdefghijklmnopqrstuvwxyz0123456789"};
  const char16_t pastAscii[] = {u'İ', u'É', u'ẞ', u'Ａ', 0x0080, 0xD83D};
  std::vector<std::u16string> texts = {u"", u"İ"};
  for (std::u16string_view fill : fills)
    AddMarkedPrefixes(texts, fill, std::u16string_view(pastAscii, std::size(pastAscii)));
  texts.push_back(std::u16string(300, u'W'));
  const std::u16string_view afterEnds[] = {u"XYZ", u"İ", u"QQQQQQQQQQQQQQQQ"};
  std::vector<char16_t> storage(400);
  for (const std::u16string& text : texts)
    for (std::u16string_view after : afterEnds)
      for (size_t start = 0; start < 8; ++start) {
        char16_t* at = storage.data() + start;
        std::fill(storage.begin(), storage.end(), u'#');
        std::copy(text.begin(), text.end(), at);
        at[text.size()] = 0;
        std::copy(after.begin(), after.end(), at + text.size() + 1);
        for (size_t capacity : {text.size(), text.size() + 1, text.size() + 9, text.size() - 1}) {
          if (capacity == SIZE_MAX) continue;  // the empty text has no shorter room
          ExpectLoweredInBlocks(at, text, capacity,
                                std::to_string(text.size()) + " from " + std::to_string(start) + " room " +
                                    std::to_string(capacity) + " then " + Utf16ToUtf8(after));
        }
      }
  uint32_t sum = 7;
  EXPECT_EQ(ToLowerWideTerminatedInBlocks(nullptr, nullptr, 4, &sum), 0u);
  EXPECT_EQ(sum, 0u);
}

// Pages mapped by hand, the last one not readable: a text that ends right before it, at every
// length and so at every place of its last block, must be read without touching it; a text that
// runs from one readable page into the next is read whole.
class WideLowerBlocksPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* mapped = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    base_ = static_cast<char*>(mapped);
    ASSERT_EQ(mprotect(base_ + 2 * page_, page_, PROT_NONE), 0);
  }
  void TearDown() override {
    if (base_) munmap(base_, 3 * page_);
  }
  // Where a text of `length` units with its terminator ends exactly at the unreadable page.
  char16_t* EndingAtTheGuard(size_t length) {
    return reinterpret_cast<char16_t*>(base_ + 2 * page_) - (length + 1);
  }

  size_t page_ = 0;
  char* base_ = nullptr;
};

TEST_F(WideLowerBlocksPageTest, ATextEndingAtAnUnreadablePageIsReadUpToItsEnd) {
  const std::u16string fill = u"Remember Me On This Computer, Email Address Or User Name:";
  for (size_t length = 0; length <= fill.size(); ++length) {
    const std::u16string text = fill.substr(0, length);
    char16_t* at = EndingAtTheGuard(length);
    std::copy(text.begin(), text.end(), at);
    at[length] = 0;
    for (size_t capacity : {length, length + 9, size_t{256}})
      ExpectLoweredInBlocks(at, text, capacity, std::to_string(length) + " room " + std::to_string(capacity));
  }
}

TEST_F(WideLowerBlocksPageTest, ATextAcrossTwoReadablePagesIsReadWhole) {
  const std::u16string fill = u"Your Field 12 Name: Your Field 12 Name: Your Field 12 Name:";
  char16_t* pageEnd = reinterpret_cast<char16_t*>(base_ + page_);
  for (size_t before = 1; before <= 20; ++before) {
    char16_t* at = pageEnd - before;
    std::copy(fill.begin(), fill.end(), at);
    at[fill.size()] = 0;
    ExpectLoweredInBlocks(at, fill, 256, std::to_string(before) + " units before the page's end");
  }
  // And one that fills the second page to its last unit.
  char16_t* at = EndingAtTheGuard(fill.size());
  std::copy(fill.begin(), fill.end(), at);
  at[fill.size()] = 0;
  ASSERT_LT(reinterpret_cast<char*>(at), base_ + 2 * page_);
  ExpectLoweredInBlocks(at, fill, 256, "up to the guard");
}

}  // namespace
