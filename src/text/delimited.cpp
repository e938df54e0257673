#include "text/delimited.h"

#include <charconv>
#include <chrono>
#include <string>

#include "text/codepage.h"

namespace qelvanto {
namespace {

// Lets a caller write a double quote inside a delimiter. Built on first use, so it never
// depends on the order in which the library's statics are set up.
const Text& QuoteMarker() {
    static const Text marker = Utf8ToAnsi(Text("#引号"));
    return marker;
}

Text ExpandQuoteMarker(const Text& delimiter) {
    if (FindText(delimiter, QuoteMarker()) < 0) return delimiter;
    return ReplaceSubtext(delimiter, QuoteMarker(), Text("\""), std::nullopt, std::nullopt, true);
}

// What follows the hour, the minute and the second in a style.
struct TimeMarks {
    Text after_hour;
    Text after_minute;
    Text after_second;
};

const TimeMarks& MarksOf(TimeStyle style) {
    static const TimeMarks chinese_units{Utf8ToAnsi(Text("时")), Utf8ToAnsi(Text("分")),
                                         Utf8ToAnsi(Text("秒"))};
    static const TimeMarks colons{":", ":", ""};
    static const TimeMarks dashes{"-", "-", ""};
    static const TimeMarks slashes{"/", "/", ""};
    switch (style) {
        case TimeStyle::kChineseUnits:
            return chinese_units;
        case TimeStyle::kColons:
            return colons;
        case TimeStyle::kDashes:
            return dashes;
        case TimeStyle::kSlashes:
            break;
    }
    return slashes;
}

}  // namespace

Text TextBetween(const Text& subject, const Text& left, const Text& right, std::optional<int> start,
                 bool case_sensitive) {
    const Text l = ExpandQuoteMarker(left);
    const Text r = ExpandQuoteMarker(right);
    const bool ignore_case = !case_sensitive;

    const int p = FindText(subject, l, start, ignore_case);
    if (p < 0) return {};
    // The remainder begins right after the left delimiter. Searching the subject from there
    // counts characters from the remainder's first byte, so no copy of the remainder is needed.
    const int remainder_start = p + TextLength(l);  // 1-based; at most length + 1
    if (r.empty()) return {};
    const int q = FindText(subject, r, remainder_start, ignore_case);
    if (q < 0) return {};
    return TextMid(subject, remainder_start, q - remainder_start);
}

Text TextBefore(const Text& subject, const Text& delimiter, std::optional<int> start,
                bool ignore_case) {
    const int from = (start && *start > 0) ? *start : 1;
    const int p = FindText(subject, delimiter, from, ignore_case);
    if (p < 0) return {};
    return TextLeft(subject, p - 1);
}

Text FormatTimeOfDay(TimeStyle style, std::optional<DateTime> time) {
    const DateTime t = time ? *time : Now();
    const TimeMarks& marks = MarksOf(style);
    return ConcatText(NumberToText(static_cast<std::int32_t>(HourOf(t))), marks.after_hour,
                      NumberToText(static_cast<std::int32_t>(MinuteOf(t))), marks.after_minute,
                      NumberToText(static_cast<std::int32_t>(SecondOf(t))), marks.after_second);
}

Text FormatTimeOfDay(std::optional<int> style, std::optional<DateTime> time) {
    const int number = style.value_or(static_cast<int>(TimeStyle::kChineseUnits));
    if (number < static_cast<int>(TimeStyle::kChineseUnits) ||
        number > static_cast<int>(TimeStyle::kSlashes))
        return {};
    return FormatTimeOfDay(static_cast<TimeStyle>(number), time);
}

Text ScriptTimestamp() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    if (ms < 0) return {};
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, ms);
    if (ec != std::errc{}) return {};
    return Text(std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

}  // namespace qelvanto
