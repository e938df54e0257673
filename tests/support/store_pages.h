#pragma once

// The pages the store's tests record: a fixed moment and made-up rows.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "store/harvest_store.h"

namespace qelvanto::testing {

// A fixed moment, so that nothing depends on today's date.
inline const StoreClock::time_point kNoon =
    StoreClock::time_point{} + 20'000 * std::chrono::hours{24} + std::chrono::hours{12};

// Rows `first` to `first + count - 1`: ID from 1, names "group N", group numbers from 100000,
// popularity falling from 1000.
inline std::vector<GroupRow> Page(int first, int count, std::string_view name_prefix = "group ") {
    std::vector<GroupRow> rows;
    for (int i = first; i < first + count; ++i) {
        rows.push_back({std::to_string(i + 1), std::string(name_prefix) + std::to_string(i),
                        std::to_string(100000 + i), std::to_string(1000 - i)});
    }
    return rows;
}

}  // namespace qelvanto::testing
