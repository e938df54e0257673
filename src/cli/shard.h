#pragma once

// A process's share of a keyword list, so that several processes (on one machine or many) can
// split a list without talking to each other. A keyword's shard depends on its bytes alone:
// adding or removing a keyword moves no other one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelvanto {

// Shard `index` of `count`, from 1.
struct Shard {
    std::uint32_t index = 1;
    std::uint32_t count = 1;
    friend bool operator==(const Shard&, const Shard&) = default;
};

// The most shards a list may be split into.
inline constexpr std::uint32_t kMaxShards = 1'000'000;

// FNV-1a, 64 bits, of the keyword's bytes (UTF-8 as given): offset basis 14695981039346656037,
// prime 1099511628211. Part of the tool's promise: it never changes between versions.
std::uint64_t KeywordHash(std::string_view keyword);

// The shard (1 to `count`) that `keyword` belongs to: KeywordHash mod count, plus 1.
std::uint32_t ShardOfKeyword(std::string_view keyword, std::uint32_t count);

// "K/N" with 1 <= K <= N <= kMaxShards, in decimal digits; nothing for anything else.
std::optional<Shard> ParseShard(std::string_view text);

// The keywords of `keywords` that belong to `shard`, in their order.
std::vector<std::string> KeywordsOfShard(const std::vector<std::string>& keywords, Shard shard);

}  // namespace qelvanto
