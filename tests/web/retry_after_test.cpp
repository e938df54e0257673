#include "web/retry_after.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qelvanto::web {
namespace {

using namespace std::chrono;

struct RetryAfterCase {
    std::string value;
    std::optional<seconds> wait;  // nothing: the value is ignored
};

// Reckoned from 2026-03-01 12:00:00.250 UTC.
const system_clock::time_point kNow =
    sys_days(year(2026) / March / 1) + hours(12) + milliseconds(250);

TEST(ParseRetryAfter, ReadsDelaysAndDatesAndIgnoresEverythingElse) {
    const std::vector<RetryAfterCase> cases = {
        {"0", seconds(0)},
        {"7", seconds(7)},
        {"120", seconds(120)},
        {" 7\t", seconds(7)},
        {"007", seconds(7)},
        {"2147483647", seconds(2147483647)},
        {"99999999999999999999999", kLongestRetryAfter},
        // The same moment in the three forms, 89.75 s ahead: a wait of 90 s.
        {"Sun, 01 Mar 2026 12:01:30 GMT", seconds(90)},
        {"Sunday, 01-Mar-26 12:01:30 GMT", seconds(90)},
        {"Sun Mar  1 12:01:30 2026", seconds(90)},
        {"Wed, 01 Apr 2026 12:00:01 GMT", seconds(31 * 86400 + 1)},
        {"Friday, 01-Mar-30 12:00:00 GMT", seconds(1461 * 86400)},  // 2030
        {"Sat, 28 Feb 2026 23:59:60 GMT", seconds(0)},              // past: no wait
        {"Sun, 06 Nov 1994 08:49:37 GMT", seconds(0)},
        {"Sunday, 06-Nov-94 08:49:37 GMT", seconds(0)},   // 1994, not 2094
        {"Tuesday, 01-Mar-77 12:00:01 GMT", seconds(0)},  // 1977, not 2077
        // Looser forms of a date are read as what they plainly mean, as HTTP asks of a
        // recipient: any letter case, one digit for the day, another zone or none (GMT).
        {"sun, 01 mar 2026 12:01:30 gmt", seconds(90)},
        {"Sun, 1 Mar 2026 12:01:30 GMT", seconds(90)},
        {"Sun Mar 1 12:01:30 2026", seconds(90)},
        {"Sun, 01 Mar 2026 12:01:30 UTC", seconds(90)},
        {"Sun, 01 Mar 2026 13:01:30 +0100", seconds(90)},
        {"Sun, 01 Mar 2026 12:01:30", seconds(90)},
        {"Sun, 01 Mar 2026 12:01:30 GMT trailing", seconds(90)},
        {"Sun, 30 Feb 2026 12:01:30 GMT", seconds(86400 + 90)},  // runs on into March
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"5.5", std::nullopt},
        {"5 s", std::nullopt},
        {"0x10", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"12:01:30", std::nullopt},  // a time without a date
        {"Sun, 01 Mar 2026 24:00:00 GMT", std::nullopt},
        {"Sun, 01 Mar 2026 12:60:00 GMT", std::nullopt},
        {std::string("Sun, 01 Mar 2026 12:01:30 GMT\0", 30), std::nullopt},
    };
    for (const RetryAfterCase& c : cases) {
        EXPECT_EQ(ParseRetryAfter(c.value, kNow), c.wait) << '"' << c.value << '"';
    }
}

}  // namespace
}  // namespace qelvanto::web
