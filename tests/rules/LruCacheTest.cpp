#include <gtest/gtest.h>

#include <string>

#include "engine/rules/LruCache.h"

namespace {

TEST(LruCacheTest, TheLeastRecentlyUsedEntryGoesFirst) {
  CLruCache<int, std::string> cache(3);
  cache.Insert(1, "one");
  cache.Insert(2, "two");
  cache.Insert(3, "three");
  ASSERT_NE(cache.Find(1), nullptr);  // 1 is now the most recent; 2 the least
  cache.Insert(4, "four");
  EXPECT_EQ(cache.Size(), 3u);
  EXPECT_EQ(cache.Find(2), nullptr);
  EXPECT_EQ(*cache.Find(1), "one");
  EXPECT_TRUE(cache.Contains(3));
  EXPECT_TRUE(cache.Contains(4));
  // Contains also counts as a use: 1 was used before 3 and 4 were, so it goes next.
  cache.Insert(5, "five");
  EXPECT_FALSE(cache.Contains(1));
}

TEST(LruCacheTest, InsertingAHeldKeyReplacesItsValueAndRefreshesIt) {
  CLruCache<int, std::string> cache(2);
  cache.Insert(1, "one");
  cache.Insert(2, "two");
  cache.Insert(1, "uno");
  EXPECT_EQ(cache.Size(), 2u);
  cache.Insert(3, "three");  // 2 is the least recent now
  EXPECT_EQ(*cache.Find(1), "uno");
  EXPECT_FALSE(cache.Contains(2));
  EXPECT_TRUE(cache.Erase(1));
  EXPECT_FALSE(cache.Erase(1));
  EXPECT_EQ(cache.Size(), 1u);
  cache.Clear();
  EXPECT_EQ(cache.Size(), 0u);
  EXPECT_EQ((CLruCache<int, int>(0).Capacity()), 1u);  // never zero
}

}  // namespace
