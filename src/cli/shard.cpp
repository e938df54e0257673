/*
 * Assigns each keyword to a shard from a hash of its bytes alone, reads "K/N" shard specs, and
 * filters a keyword list down to one shard's share, keeping the list's order.
 */
#include "cli/shard.h"

#include <charconv>

namespace qelvanto {

std::uint64_t KeywordHash(std::string_view keyword) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char byte : keyword) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ull;
    }
    return hash;
}

// The +1 moves the remainder 0 to count-1 onto 1-based shard numbers: a hash of 7 with count 3
// gives 7 % 3 + 1 = shard 2.
std::uint32_t ShardOfKeyword(std::string_view keyword, std::uint32_t count) {
    return static_cast<std::uint32_t>(KeywordHash(keyword) % count) + 1;
}

std::optional<Shard> ParseShard(std::string_view text) {
    // Digits only: from_chars alone would take a sign and stop at the first stray character.
    const auto number = [](std::string_view digits) -> std::optional<std::uint32_t> {
        // Nine digits at most keeps the value below 10^9, so from_chars cannot overflow a uint32;
        // counts above kMaxShards are refused afterwards.
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        std::uint32_t value = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return value;
    };
    // Only the first slash splits, so in "1/2/3" the count part "2/3" fails its digit check.
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::optional<std::uint32_t> index = number(text.substr(0, slash));
    const std::optional<std::uint32_t> count = number(text.substr(slash + 1));
    // An index of 0 or above the count is refused, so "0/4" and "5/4" both give nothing.
    if (!index || !count || *index < 1 || *index > *count || *count > kMaxShards)
        return std::nullopt;
    return Shard{*index, *count};
}

std::vector<std::string> KeywordsOfShard(const std::vector<std::string>& keywords, Shard shard) {
    std::vector<std::string> share;
    for (const std::string& keyword : keywords)
        if (ShardOfKeyword(keyword, shard.count) == shard.index) share.push_back(keyword);
    return share;
}

}  // namespace qelvanto
