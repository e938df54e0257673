#pragma once

// Delimited text and the time of day.

#include <optional>

#include "text/text.h"

namespace qelvanto {

// The text between the first `left` at or after `start` and the first `right` after it;
// empty when either is missing. "#引号" in a delimiter stands for a double quote. Letter case
// is ignored unless `case_sensitive` is true.
Text TextBetween(const Text& subject, const Text& left, const Text& right,
                 std::optional<int> start = std::nullopt, bool case_sensitive = false);

// The text in front of the first `delimiter` found from `start`; empty when it is missing.
// Letter case counts unless `ignore_case` is true (the opposite default to TextBetween).
Text TextBefore(const Text& subject, const Text& delimiter, std::optional<int> start = std::nullopt,
                bool ignore_case = false);

// How FormatTimeOfDay joins hour, minute and second (written without leading zeros).
enum class TimeStyle {
    kChineseUnits = 0,  // "9时5分3秒"
    kColons = 1,        // "9:5:3"
    kDashes = 2,        // "9-5-3"
    kSlashes = 3,       // "9/5/3"
};

// The time of day of `time` (default Now()) in `style`.
Text FormatTimeOfDay(TimeStyle style, std::optional<DateTime> time = std::nullopt);
// The same with the style as its number (default 0); a number that names no style gives the
// empty text.
Text FormatTimeOfDay(std::optional<int> style = std::nullopt,
                     std::optional<DateTime> time = std::nullopt);

// Milliseconds since 1970-01-01 00:00:00 UTC as decimal digits; empty when no time is known.
Text ScriptTimestamp();

}  // namespace qelvanto
