#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/rules/WordTable.h"

namespace {

TEST(WordTableTest, KeepsTheFirstValueOfAKeyAndRefusesKeyZero) {
  CWordTable table;
  EXPECT_EQ(table.Find(7), 0u);
  EXPECT_FALSE(table.Contains(7));
  EXPECT_TRUE(table.Insert(7, 3));
  EXPECT_FALSE(table.Insert(7, 4));
  EXPECT_FALSE(table.Insert(0, 1));
  EXPECT_EQ(table.Find(7), 3u);
  EXPECT_EQ(table.Find(0), 0u);
  EXPECT_FALSE(table.Contains(0));
  EXPECT_EQ(table.Size(), 1u);
  // A value of 0 is kept: the key is there, with no field type.
  EXPECT_TRUE(table.Insert(9, 0));
  EXPECT_TRUE(table.Contains(9));
  EXPECT_EQ(table.Find(9), 0u);
}

// Many keys, some sharing their home slot (multiples of a power of two), against a map: every key
// is found with its value through each growth, and keys never inserted are not.
TEST(WordTableTest, AgreesWithAMapThroughGrowth) {
  CWordTable table;
  std::map<uint32_t, uint32_t> expected;
  std::mt19937 random(45);
  for (uint32_t i = 1; i <= 5000; ++i) {
    const uint32_t key = i % 3 == 0 ? i << 20 : static_cast<uint32_t>(random()) | 1u;
    const bool fresh = expected.emplace(key, i).second;
    EXPECT_EQ(table.Insert(key, i), fresh) << key;
    if (i % 500 == 0) {
      for (const auto& [k, v] : expected) ASSERT_EQ(table.Find(k), v) << k;
    }
  }
  EXPECT_EQ(table.Size(), expected.size());
  for (uint32_t probe = 2; probe < 20000; probe += 2)
    if (!expected.count(probe)) {
      EXPECT_FALSE(table.Contains(probe)) << probe;
    }
}

}  // namespace
