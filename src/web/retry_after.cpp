/*
 * Turns a Retry-After value into a wait measured from `now`. An all-digit value is read as a delay
 * in seconds, capped at kLongestRetryAfter. Any other value goes to libcurl's date reader, and a
 * past date gives no wait.
 */
#include "web/retry_after.h"

#include <algorithm>
#include <ctime>
#include <string>

#include <curl/curl.h>

namespace qelvanto::web {
namespace {

using namespace std::chrono;

std::string_view WithoutBlanks(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // Trims spaces and tabs at both ends, so " 120\t" becomes "120".
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::optional<seconds> ParseRetryAfter(std::string_view value, system_clock::time_point now) {
    value = WithoutBlanks(value);
    if (value.empty() || value.find('\0') != std::string_view::npos) return std::nullopt;
    if (value.find_first_not_of("0123456789") == std::string_view::npos) {
        std::int64_t delay = 0;
        for (const char c : value) {
            delay = delay * 10 + (c - '0');
            // Checked after each digit so a long run of digits cannot overflow. Thirty digits
            // return the cap by the tenth.
            if (delay >= kLongestRetryAfter.count()) return kLongestRetryAfter;
        }
        return seconds(delay);
    }
    // -1 is never a date it reads: it gives 0 for any moment before 1970.
    const std::time_t date = curl_getdate(std::string(value).c_str(), nullptr);
    if (date == -1) return std::nullopt;
    const system_clock::time_point when = system_clock::time_point(seconds(date));
    if (when <= now) return seconds(0);
    // Rounds up, so a date 1.2 s ahead asks for 2 s.
    return std::min(ceil<seconds>(when - now), kLongestRetryAfter);
}

}  // namespace qelvanto::web
