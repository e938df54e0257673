// The cache of names a store connection keeps: bounded however many names come, keeping those
// used lately.

#include "store/bounded_cache.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace qelvanto {
namespace {

// A batch meets names without end: the cache never holds more than its limit, and a name met
// again after being forgotten is simply added again.
TEST(BoundedCache, NeverHoldsMoreThanItsLimitHoweverManyEntriesCome) {
    BoundedCache<std::string, std::int64_t> cache(1000);
    for (std::int64_t i = 0; i < 100'000; ++i) {
        const std::string key = "group " + std::to_string(i);
        ASSERT_EQ(cache.Find(key), nullptr) << i;
        EXPECT_EQ(cache.Add(key, i), i);
        ASSERT_LE(cache.size(), 1000u) << i;
    }
    EXPECT_GE(cache.size(), 500u);
    cache.Clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.Find("group 99999"), nullptr);
}

// What was added or found within the last limit/2 additions is found; what was not used for
// `limit` additions is forgotten.
TEST(BoundedCache, KeepsWhatWasUsedLatelyAndForgetsTheRest) {
    BoundedCache<std::int64_t, std::string> cache(100);
    cache.Add(-1, "used all along");
    cache.Add(-2, "used once");
    for (std::int64_t i = 0; i < 1000; ++i) {
        cache.Add(i, std::to_string(i));
        if (i % 10 == 0) {
            const std::string* kept = cache.Find(-1);
            ASSERT_NE(kept, nullptr) << i;
            EXPECT_EQ(*kept, "used all along");
        }
    }
    EXPECT_EQ(cache.Find(-2), nullptr);
    EXPECT_EQ(cache.Find(0), nullptr);
    EXPECT_EQ(cache.Find(900), nullptr);
    for (std::int64_t recent = 999; recent >= 960; --recent) {
        const std::string* found = cache.Find(recent);
        ASSERT_NE(found, nullptr) << recent;
        EXPECT_EQ(*found, std::to_string(recent));
    }
}

}  // namespace
}  // namespace qelvanto
