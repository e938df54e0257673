/*
 * Tests the delimiter helpers TextBetween and TextBefore, FormatTimeOfDay and ScriptTimestamp,
 * mostly as parameterised gtest tables whose case names become the test names. Subjects are byte
 * strings in a double-byte encoding, so some cases put a delimiter byte in the second byte of a
 * two-byte character to check that it is not taken as a match. Start positions are 1-based and
 * optional, and the tables pin the results for zero, negative, INT_MIN and INT_MAX starts. The
 * time tests build DateTime values as a day count plus a fraction of a day for the time.
 */
#include "text/delimited.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/print_text.h"

namespace qelvanto {

namespace {

// Wraps a view as Text so the tables can hold std::string fields and still compare as Text.
Text T(std::string_view s) { return Text(s); }

// "#引号"
const std::string kQuote = "#\xd2\xfd\xba\xc5";

// One row of the TextBetween table. An empty start is passed on as std::nullopt, which searches
// from the first byte. case_sensitive false matches the delimiters regardless of ASCII letter
// case.
struct BetweenCase {
    const char* name;
    std::string subject;
    std::string left;
    std::string right;
    std::optional<int> start;
    bool case_sensitive;
    std::string expected;
};

// Makes gtest print only the case name when it reports a parameter, so failures name their row.
void PrintTo(const BetweenCase& c, std::ostream* os) { *os << c.name; }

class TextBetweenCases : public testing::TestWithParam<BetweenCase> {};

TEST_P(TextBetweenCases, CutsTextBetweenDelimiters) {
    const BetweenCase& c = GetParam();
    EXPECT_EQ(TextBetween(T(c.subject), T(c.left), T(c.right), c.start, c.case_sensitive),
              T(c.expected));
}

// A group record as the search endpoint sends it, after conversion to code page 936.
const std::string kRecord =
    "{\"gc\":123456789,\"gn\":\"\xd6\xd0\xce\xc4 Group\",\"mc\":321,\"gi\":\"x\"}";

// The final lambda turns each name into its test name, so every name must be a unique identifier.
// Example, RightDirectlyAfterLeftFromStartFive: in "abcd[]efg]" start 5 lands on the '[' at byte 5
// and the ']' at byte 6 closes it, so the cut is empty instead of running to the later ']'. With a
// start, a left delimiter before it is passed over, as in LeftOnlyBeforeStart.
INSTANTIATE_TEST_SUITE_P(
    TextBetween, TextBetweenCases,
    testing::Values(
        BetweenCase{"GroupNumber", kRecord, "\"gc\":", ",", std::nullopt, false, "123456789"},
        BetweenCase{"NameWithoutQuotes", kRecord, "\"gn\":\"", "\",", std::nullopt, false,
                    "\xd6\xd0\xce\xc4 Group"},
        BetweenCase{"NameThroughQuoteMarker", kRecord, kQuote + "gn" + kQuote + ":" + kQuote,
                    kQuote + ",", std::nullopt, false, "\xd6\xd0\xce\xc4 Group"},
        BetweenCase{"MarkerAloneIsOneQuote", "say \"hi\" now", kQuote, kQuote, std::nullopt, false,
                    "hi"},
        BetweenCase{"LeftMissing", "abc", "x", "c", std::nullopt, false, ""},
        BetweenCase{"LeftOnlyBeforeStart", "[a] [b]", "[", "]", 2, false, "b"},
        BetweenCase{"LeftMissingAfterStart", "[a] b", "[", "]", 2, false, ""},
        BetweenCase{"RightMissingAfterLeft", "a]b[cde", "[", "]", std::nullopt, false, ""},
        BetweenCase{"RightBeforeLeftIgnored", "]x[yy]z", "[", "]", std::nullopt, false, "yy"},
        BetweenCase{"RightDirectlyAfterLeftFromStartFive", "abcd[]efg]", "[", "]", 5, false, ""},
        BetweenCase{"EmptyRight", "a[b]c", "[", "", std::nullopt, false, ""},
        BetweenCase{"EmptyLeftIsFoundAtFirstByte", "ab]c", "", "]", std::nullopt, false, "ab"},
        BetweenCase{"EmptySubject", "", "", "", std::nullopt, false, ""},
        BetweenCase{"LeftAtVeryEnd", "ab[", "[", "]", std::nullopt, false, ""},
        BetweenCase{"IgnoresCaseByDefault", "<TD>x</td>", "<td>", "</TD>", std::nullopt, false,
                    "x"},
        BetweenCase{"CaseSensitiveWhenAsked", "<TD>x</td>", "<td>", "</TD>", std::nullopt, true,
                    ""},
        // The right delimiter's second-byte look-alike inside the remainder is skipped: the
        // remainder "\xc4]" + "]" holds 0x5D as a second byte first.
        BetweenCase{"RightNeverAtSecondByte", "[\xc4]x]", "[", "]", std::nullopt, false, "\xc4]x"},
        BetweenCase{"IntMinStart", "[a]", "[", "]", INT_MIN, false, "a"},
        BetweenCase{"IntMaxStart", "[a]", "[", "]", INT_MAX, false, ""}),
    [](const testing::TestParamInfo<BetweenCase>& info) { return std::string(info.param.name); });

// Builds a page of more than 200,000 bytes with the target near its end, so the search crosses a
// long mix of ASCII and two-byte characters. The delimiters differ in case from the page, which
// relies on the default case-ignoring comparison.
TEST(TextBetween, FindsDelimitersDeepInALargePage) {
    std::string page;
    while (page.size() < 200'000) page += "<div class=\"x\">\xd6\xd0\xce\xc4 text ab</div>\n";
    page += "<span id=\"TARGET\">\xba\xc3 found</span>";
    EXPECT_EQ(TextBetween(T(page), "<span id=\"target\">", "</SPAN>"), T("\xba\xc3 found"));
}

// One row of the TextBefore table. The flag here is ignore_case, so false means exact case, the
// opposite sense of BetweenCase's flag.
struct BeforeCase {
    const char* name;
    std::string subject;
    std::string delimiter;
    std::optional<int> start;
    bool ignore_case;
    std::string expected;
};

void PrintTo(const BeforeCase& c, std::ostream* os) { *os << c.name; }

class TextBeforeCases : public testing::TestWithParam<BeforeCase> {};

TEST_P(TextBeforeCases, GivesTextInFrontOfDelimiter) {
    const BeforeCase& c = GetParam();
    EXPECT_EQ(TextBefore(T(c.subject), T(c.delimiter), c.start, c.ignore_case), T(c.expected));
}

// CountsFromFirstByteWhateverStart: with start 3 in "a;b;c", the first ';' at or after byte 3 is
// at byte 4, and the result still begins at byte 1, giving "a;b". A start of zero or below acts as
// 1, and an INT_MAX start finds nothing, which gives empty.
INSTANTIATE_TEST_SUITE_P(
    TextBefore, TextBeforeCases,
    testing::Values(BeforeCase{"CookiePart", "sid=1; path=/", ";", std::nullopt, false, "sid=1"},
                    BeforeCase{"DelimiterAtFirstByte", ";a", ";", std::nullopt, false, ""},
                    BeforeCase{"Missing", "abc", ";", std::nullopt, false, ""},
                    BeforeCase{"StartZeroAsOne", "a;b;c", ";", 0, false, "a"},
                    BeforeCase{"NegativeStartAsOne", "a;b;c", ";", -4, false, "a"},
                    BeforeCase{"IntMinStartAsOne", "a;b;c", ";", INT_MIN, false, "a"},
                    BeforeCase{"CountsFromFirstByteWhateverStart", "a;b;c", ";", 3, false, "a;b"},
                    BeforeCase{"RespectsCaseByDefault", "aXbxc", "x", std::nullopt, false, "aXb"},
                    BeforeCase{"IgnoresCaseWhenAsked", "aXbxc", "x", std::nullopt, true, "a"},
                    BeforeCase{"IntMaxStart", "a;b", ";", INT_MAX, false, ""},
                    BeforeCase{"EmptySubject", "", ";", std::nullopt, false, ""}),
    [](const testing::TestParamInfo<BeforeCase>& info) { return std::string(info.param.name); });

// One second as a fraction of a day, because DateTime counts days. 45000.0 plus (h*3600 + m*60 +
// s) of these gives that time of day.
constexpr double kSecond = 1.0 / 86400.0;

// 时, 分 and 秒 in code page 936.
const std::string kHourMark = "\xca\xb1";
const std::string kMinuteMark = "\xb7\xd6";
const std::string kSecondMark = "\xc3\xeb";

// Style 0 or an omitted style puts each unit mark after hour, minute and second. Styles 1 to 3
// separate the fields with ':', '-' and '/'. Any other number, negative ones included, gives empty
// Text. Fields have no zero padding, so 09:05:03 prints as 9:5:3.
TEST(FormatTimeOfDay, WritesFourStylesWithoutLeadingZeros) {
    const DateTime t{45000.0 + (9 * 3600 + 5 * 60 + 3) * kSecond};
    const Text chinese = T("9" + kHourMark + "5" + kMinuteMark + "3" + kSecondMark);
    EXPECT_EQ(FormatTimeOfDay(std::nullopt, t), chinese);
    EXPECT_EQ(FormatTimeOfDay(0, t), chinese);
    EXPECT_EQ(FormatTimeOfDay(1, t), T("9:5:3"));
    EXPECT_EQ(FormatTimeOfDay(2, t), T("9-5-3"));
    EXPECT_EQ(FormatTimeOfDay(3, t), T("9/5/3"));
    EXPECT_EQ(FormatTimeOfDay(4, t), Text());
    EXPECT_EQ(FormatTimeOfDay(-1, t), Text());
    EXPECT_EQ(FormatTimeOfDay(INT_MIN, t), Text());
    EXPECT_EQ(FormatTimeOfDay(1, DateTime{45000.0}), T("0:0:0"));
    EXPECT_EQ(FormatTimeOfDay(1, DateTime{45000.0 + (23 * 3600 + 59 * 60 + 58) * kSecond}),
              T("23:59:58"));
}

// Checks that each TimeStyle enumerator gives the same output as its underlying int. kColons is
// then checked against the expected colon output directly.
TEST(FormatTimeOfDay, NamedStylesMatchTheirNumbers) {
    const DateTime t{45000.0 + (13 * 3600 + 7 * 60 + 42) * kSecond};
    for (TimeStyle style :
         {TimeStyle::kChineseUnits, TimeStyle::kColons, TimeStyle::kDashes, TimeStyle::kSlashes}) {
        EXPECT_EQ(FormatTimeOfDay(style, t), FormatTimeOfDay(static_cast<int>(style), t))
            << static_cast<int>(style);
    }
    EXPECT_EQ(FormatTimeOfDay(TimeStyle::kColons, t), T("13:7:42"));
}

// Without a time, the current clock is used. The exact value is unknown, so only the shape is
// checked: at least five bytes, as in "0:0:0", and exactly two colons.
TEST(FormatTimeOfDay, DefaultsToTheCurrentTime) {
    const Text now = FormatTimeOfDay(1);
    // h:m:s with one or two digits each.
    ASSERT_GE(now.size(), 5u);
    EXPECT_EQ(std::count(now.str().begin(), now.str().end(), ':'), 2);
}

// The clock ScriptTimestamp() reads, in milliseconds since 1970.
long long SystemClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(ScriptTimestamp, IsMillisecondDigitsSinceTheEpoch) {
    // Between two reads of the same clock around it; when the clock was set back between them
    // (as time synchronisation does soon after boot), the bracket says nothing and is taken
    // again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const long long before = SystemClockMs();
        const Text stamp = ScriptTimestamp();
        const long long after = SystemClockMs();
        if (after < before) continue;
        ASSERT_EQ(stamp.size(), 13u);  // true from 2001 to 2286
        // Every byte must be an ASCII digit, so the stamp has no sign, separator or space.
        for (unsigned char c : stamp.view()) EXPECT_TRUE(c >= '0' && c <= '9');
        EXPECT_GE(std::stoll(stamp.str()), before);
        EXPECT_LE(std::stoll(stamp.str()), after);
        return;
    }
    FAIL() << "the clock went back at every try";
}

}  // namespace
}  // namespace qelvanto
