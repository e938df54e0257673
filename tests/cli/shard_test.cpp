// A keyword list split into shards by the keywords' own bytes.

#include "cli/shard.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qelvanto {
namespace {

// The hash is a promise to users who split lists across machines and versions: these values
// must never change.
TEST(KeywordHash, IsFnv1a64OfTheBytes) {
    // The empty string hashes to the FNV-1a 64-bit offset basis, since no byte changes it.
    EXPECT_EQ(KeywordHash(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(KeywordHash("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(KeywordHash("foobar"), 0x85944171f73967e8ull);
    EXPECT_EQ(KeywordHash("\xE6\xB8\xB8\xE6\x88\x8F"), 0x28655af0ba041b38ull);  // 游戏
    EXPECT_EQ(ShardOfKeyword("\xE6\xB8\xB8\xE6\x88\x8F", 1'000'000), 375865u);
    // The offset basis ends in 0x25, which leaves 1 modulo 4. The expected 2 matches a 1-based
    // shard taken as the hash modulo the count, plus one.
    EXPECT_EQ(ShardOfKeyword("", 4), 2u);
}

// Each keyword is distinct and ends with the same multibyte suffix, so non-ASCII bytes also go
// through the hash.
std::vector<std::string> ManyKeywords(int count) {
    std::vector<std::string> keywords;
    for (int i = 0; i < count; ++i) keywords.push_back("kw" + std::to_string(i) + "\xE7\xBE\xA4");
    return keywords;
}

TEST(KeywordsOfShard, TheSharesPartitionTheListInItsOrder) {
    const std::vector<std::string> keywords = ManyKeywords(10'000);
    for (const std::uint32_t count : {1u, 2u, 7u, 64u, 10'000u}) {
        SCOPED_TRACE(count);
        std::vector<int> times_taken(keywords.size(), 0);
        // Every shard from 1 to count is taken, so times_taken counts how often each keyword
        // appears across all shares.
        for (std::uint32_t index = 1; index <= count; ++index) {
            // at only moves forward, so a keyword that comes before one already seen is not found
            // and fails as out of order.
            std::size_t at = 0;  // a share keeps the list's order
            for (const std::string& keyword : KeywordsOfShard(keywords, {index, count})) {
                while (at < keywords.size() && keywords[at] != keyword) ++at;
                ASSERT_LT(at, keywords.size()) << keyword << " out of order";
                ++times_taken[at];
            }
        }
        for (std::size_t i = 0; i < keywords.size(); ++i)
            ASSERT_EQ(times_taken[i], 1) << keywords[i];
    }
    // Not all in one shard: the hash spreads them.
    EXPECT_GT(KeywordsOfShard(keywords, {1, 4}).size(), 2'000u);
    // With 10,000 keywords over 4 shards, about 2,500 per shard are expected. The bounds only rule
    // out a badly skewed split.
    EXPECT_LT(KeywordsOfShard(keywords, {1, 4}).size(), 3'000u);
}

// A shard depends only on a keyword's own bytes. Once the removed and the added keyword are
// erased, every shard must hold the same keywords in the same order.
TEST(KeywordsOfShard, AddingOrRemovingAKeywordMovesNoOther) {
    const std::vector<std::string> keywords = ManyKeywords(10'000);
    std::vector<std::string> changed(keywords.begin() + 1, keywords.end());  // one removed
    changed.insert(changed.begin() + 5000, "new \xE6\xB8\xB8\xE6\x88\x8F");  // one added
    for (std::uint32_t index = 1; index <= 8; ++index) {
        std::vector<std::string> before = KeywordsOfShard(keywords, {index, 8});
        std::vector<std::string> after = KeywordsOfShard(changed, {index, 8});
        std::erase(before, keywords.front());
        std::erase(after, "new \xE6\xB8\xB8\xE6\x88\x8F");
        EXPECT_EQ(before, after) << index;
    }
}

struct ShardCase {
    std::string text;
    std::optional<Shard> shard;
};

// The brackets make leading and trailing spaces visible in failure output.
std::ostream& operator<<(std::ostream& out, const ShardCase& c) {
    return out << '[' << c.text << ']';
}

class ParseShardCases : public ::testing::TestWithParam<ShardCase> {};

TEST_P(ParseShardCases, TakesKOfNWithinTheLimits) {
    EXPECT_EQ(ParseShard(GetParam().text), GetParam().shard);
}

// Accepted forms are plain decimal digits with 1 ≤ k ≤ n ≤ 1,000,000, with leading zeros allowed.
// Signs, spaces, extra parts, decimals and empty fields are rejected. 4294967297 is 2^32 + 1,
// which would read as 1 if cut to 32 bits, so it must be rejected rather than wrapped.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseShardCases,
    ::testing::Values(ShardCase{"1/1", Shard{1, 1}}, ShardCase{"2/4", Shard{2, 4}},
                      ShardCase{"4/4", Shard{4, 4}}, ShardCase{"007/10", Shard{7, 10}},
                      ShardCase{"1000000/1000000", Shard{1'000'000, 1'000'000}},
                      ShardCase{"0/4", {}}, ShardCase{"5/4", {}}, ShardCase{"1/0", {}},
                      ShardCase{"1/1000001", {}}, ShardCase{"1/4294967297", {}},
                      ShardCase{"-1/4", {}}, ShardCase{"+1/4", {}}, ShardCase{"1/+4", {}},
                      ShardCase{" 1/4", {}}, ShardCase{"1/4 ", {}}, ShardCase{"1 / 4", {}},
                      ShardCase{"1", {}}, ShardCase{"1/", {}}, ShardCase{"/4", {}},
                      ShardCase{"1/2/3", {}}, ShardCase{"1.0/2", {}}, ShardCase{"", {}},
                      ShardCase{"a/b", {}}));

}  // namespace
}  // namespace qelvanto
