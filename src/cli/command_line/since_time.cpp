#include "cli/command_line/since_time.h"

#include <chrono>

namespace qelvanto {

std::optional<StoreClock::time_point> SinceTime(std::string_view date) {
    using namespace std::chrono;
    // Digits at `at` of `text`, as a number; nothing when there are other characters.
    const auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
        if (date.size() < at + length) return std::nullopt;
        int value = 0;
        for (const char c : date.substr(at, length)) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        return value;
    };
    const std::optional<int> y = number(0, 4);
    const std::optional<int> mo = number(5, 2);
    const std::optional<int> d = number(8, 2);
    if (!y || !mo || !d || date.size() < 10 || date[4] != '-' || date[7] != '-')
        return std::nullopt;
    const year_month_day day{year{*y}, month{static_cast<unsigned>(*mo)},
                             std::chrono::day{static_cast<unsigned>(*d)}};
    if (!day.ok()) return std::nullopt;

    // What DATE names, in whole seconds (which hold any year of four digits): its day, or its
    // minute or second of "THH:MMZ" or "THH:MM:SSZ".
    sys_seconds start = sys_days{day};
    seconds span = days{1};
    if (date.size() != 10) {
        const std::size_t length = date.size();
        if ((length != 17 && length != 20) || date[10] != 'T' || date[13] != ':' ||
            date.back() != 'Z' || (length == 20 && date[16] != ':'))
            return std::nullopt;
        const std::optional<int> h = number(11, 2);
        const std::optional<int> mi = number(14, 2);
        const std::optional<int> sec = length == 20 ? number(17, 2) : std::optional<int>(0);
        if (!h || !mi || !sec || *h > 23 || *mi > 59 || *sec > 59) return std::nullopt;
        start += hours{*h} + minutes{*mi} + seconds{*sec};
        span = length == 20 ? seconds{1} : minutes{1};
    }
    // Its last moment: a harvest begun at any time of it, to the store's millisecond, is at or
    // before it. Outside the years the clock holds (1677 to 2262) it is before or after every
    // recorded harvest, as the clock's first or last moment is.
    const sys_seconds end = start + span;
    constexpr StoreClock::time_point kFirst = StoreClock::time_point::min();
    constexpr StoreClock::time_point kLast = StoreClock::time_point::max();
    if (end < ceil<seconds>(kFirst)) return kFirst;
    if (end > floor<seconds>(kLast)) return kLast;
    return time_point_cast<StoreClock::duration>(end) - StoreClock::duration{1};
}

}  // namespace qelvanto
