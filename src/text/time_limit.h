#pragma once

// How long one exchange with a server may take when the caller does not say: a page's fetch,
// and each wait of a PostgreSQL store on its database.

#include <chrono>

namespace qelvanto {

inline constexpr std::chrono::milliseconds kDefaultTimeLimit = std::chrono::seconds(60);

}  // namespace qelvanto
