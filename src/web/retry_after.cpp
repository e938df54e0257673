#include "web/retry_after.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace qelvanto::web {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> kDayNames = {"Mon", "Tue", "Wed", "Thu",
                                                       "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDayNames = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads a date's pieces from the front of a text; every piece is matched exactly, letter
// case included, as the date grammar writes it.
class DateReader {
  public:
    explicit DateReader(std::string_view text) : rest_(text) {}

    bool AtEnd() const { return rest_.empty(); }

    bool Take(std::string_view piece) {
        if (!rest_.starts_with(piece)) return false;
        rest_.remove_prefix(piece.size());
        return true;
    }

    // Exactly `count` digits; -1 when they are not there.
    int Digits(std::size_t count) {
        if (rest_.size() < count) return -1;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = rest_[i];
            if (c < '0' || c > '9') return -1;
            value = value * 10 + (c - '0');
        }
        rest_.remove_prefix(count);
        return value;
    }

    // The index of the name that stands next; -1 when none does.
    template <std::size_t N>
    int OneOf(const std::array<std::string_view, N>& names) {
        for (std::size_t i = 0; i < N; ++i) {
            if (Take(names[i])) return static_cast<int>(i);
        }
        return -1;
    }

  private:
    std::string_view rest_;
};

struct DateParts {
    int year = -1;
    int month = -1;  // 0 for January
    int day = -1;
    int hour = -1;
    int minute = -1;
    int second = -1;
};

bool ReadTimeOfDay(DateReader& in, DateParts& d) {
    d.hour = in.Digits(2);
    if (!in.Take(":")) return false;
    d.minute = in.Digits(2);
    if (!in.Take(":")) return false;
    d.second = in.Digits(2);
    return d.hour >= 0 && d.hour <= 23 && d.minute >= 0 && d.minute <= 59 && d.second >= 0 &&
           d.second <= 60;  // 60: a leap second
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool ReadImfFixdate(std::string_view text, DateParts& d) {
    DateReader in(text);
    if (in.OneOf(kDayNames) < 0 || !in.Take(", ")) return false;
    d.day = in.Digits(2);
    if (!in.Take(" ")) return false;
    d.month = in.OneOf(kMonthNames);
    if (!in.Take(" ")) return false;
    d.year = in.Digits(4);
    return in.Take(" ") && ReadTimeOfDay(in, d) && in.Take(" GMT") && in.AtEnd();
}

// "Sunday, 06-Nov-94 08:49:37 GMT": a two-digit year that would lie more than 50 years ahead
// of `now` is the latest past year with those digits.
bool ReadRfc850Date(std::string_view text, system_clock::time_point now, DateParts& d) {
    DateReader in(text);
    if (in.OneOf(kLongDayNames) < 0 || !in.Take(", ")) return false;
    d.day = in.Digits(2);
    if (!in.Take("-")) return false;
    d.month = in.OneOf(kMonthNames);
    if (!in.Take("-")) return false;
    const int two_digits = in.Digits(2);
    if (two_digits < 0) return false;
    const int this_year = static_cast<int>(year_month_day(floor<days>(now)).year());
    d.year = this_year - this_year % 100 + two_digits;
    if (d.year > this_year + 50) d.year -= 100;
    return in.Take(" ") && ReadTimeOfDay(in, d) && in.Take(" GMT") && in.AtEnd();
}

// "Sun Nov  6 08:49:37 1994"
bool ReadAsctimeDate(std::string_view text, DateParts& d) {
    DateReader in(text);
    if (in.OneOf(kDayNames) < 0 || !in.Take(" ")) return false;
    d.month = in.OneOf(kMonthNames);
    if (!in.Take(" ")) return false;
    d.day = in.Take(" ") ? in.Digits(1) : in.Digits(2);
    if (!in.Take(" ") || !ReadTimeOfDay(in, d) || !in.Take(" ")) return false;
    d.year = in.Digits(4);
    return in.AtEnd();
}

std::optional<system_clock::time_point> HttpDate(std::string_view text,
                                                 system_clock::time_point now) {
    DateParts d;
    if (!ReadImfFixdate(text, d) && !ReadRfc850Date(text, now, d) && !ReadAsctimeDate(text, d))
        return std::nullopt;
    if (d.year < 0 || d.month < 0 || d.day < 0) return std::nullopt;
    const year_month_day date{year(d.year), month(static_cast<unsigned>(d.month) + 1),
                              day(static_cast<unsigned>(d.day))};
    if (!date.ok()) return std::nullopt;
    return sys_days(date) + hours(d.hour) + minutes(d.minute) + seconds(d.second);
}

std::string_view WithoutBlanks(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::optional<seconds> ParseRetryAfter(std::string_view value, system_clock::time_point now) {
    value = WithoutBlanks(value);
    if (value.empty()) return std::nullopt;
    if (value.find_first_not_of("0123456789") == std::string_view::npos) {
        std::int64_t delay = 0;
        for (const char c : value) {
            delay = delay * 10 + (c - '0');
            if (delay >= kLongestRetryAfter.count()) return kLongestRetryAfter;
        }
        return seconds(delay);
    }
    const std::optional<system_clock::time_point> date = HttpDate(value, now);
    if (!date) return std::nullopt;
    if (*date <= now) return seconds(0);
    return std::min(ceil<seconds>(*date - now), kLongestRetryAfter);
}

}  // namespace qelvanto::web
