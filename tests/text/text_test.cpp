/*
 * Tests the core Text helpers: searching, cutting, comparing, trimming and replacing, number
 * parsing and printing, byte-buffer conversions and the clock readers. Text is a byte string in
 * which a byte of 0x80 or more starts a two-byte character, so matches count only at character
 * starts; many cases put a matching byte in second position to show it is skipped. Positions are
 * 1-based with optional starts, and the tables pin results at zero, negative, INT_MIN and INT_MAX.
 * FindText is also checked against a plain reference scan on generated inputs, and Now against the
 * system clock under pinned time zones.
 */
#include "text/text.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/print_text.h"
#include "text/thread_hooks.h"

namespace qelvanto {

namespace {

// Wraps a view as Text so the tables can keep std::string fields.
Text T(std::string_view s) { return Text(s); }

// ---- FindText ----

struct FindCase {
    const char* name;
    std::string subject;
    std::string needle;
    // Optional 1-based start; values below 1 act as 1.
    std::optional<int> start;
    bool ignore_case;
    // 1-based byte position of the match, or -1 when there is none.
    int expected;
};

// Prints only the case name when gtest reports a parameter.
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

class FindTextCases : public testing::TestWithParam<FindCase> {};

TEST_P(FindTextCases, GivesPositionOfFirstMatchAtCharacterStart) {
    const FindCase& c = GetParam();
    EXPECT_EQ(FindText(T(c.subject), T(c.needle), c.start, c.ignore_case), c.expected);
}

// Long enough that the second-byte traps placed after it lie far beyond the first blocks the
// search scans.
const std::string kLongAscii(1000, 'x');

// An empty needle gives 1 whenever the start lies inside the subject, even at a later start, and
// gives -1 once the start passes the last byte or the subject is empty. NeverAtSecondByte: in C4
// 41 41 42 the first 41 is the second byte of a character, so "A" is found at 3. In the long
// lead-byte runs, 2000 lead bytes pair into 1000 characters, so the D0 at byte 2001 starts a
// character; with 2001 lead bytes that D0 becomes a second byte.
INSTANTIATE_TEST_SUITE_P(
    FindText, FindTextCases,
    testing::Values(
        FindCase{"EmptyNeedleOmittedStart", "abc", "", std::nullopt, false, 1},
        FindCase{"EmptyNeedleLaterStartStillOne", "abc", "", 2, false, 1},
        FindCase{"EmptyNeedlePastEnd", "abc", "", 5, false, -1},
        FindCase{"EmptyNeedleStartJustPastEnd", "abc", "", 4, false, -1},
        FindCase{"EmptyNeedleEmptySubject", "", "", std::nullopt, false, -1},
        FindCase{"EmptySubject", "", "a", std::nullopt, false, -1},
        FindCase{"StartZeroIsFirstByte", "abc", "a", 0, false, 1},
        FindCase{"NegativeStartIsFirstByte", "abc", "a", -3, false, 1},
        FindCase{"IntMinStartIsFirstByte", "abc", "a", INT_MIN, false, 1},
        FindCase{"IntMaxStartFindsNothing", "abc", "a", INT_MAX, false, -1},
        FindCase{"FromStartThree", "aXbX", "X", 3, false, 4},
        FindCase{"IgnoreCaseFolds", "aBc", "b", std::nullopt, true, 2},
        FindCase{"CaseSensitiveDoesNotFold", "aBc", "b", std::nullopt, false, -1},
        FindCase{"NeedleLongerThanRest", "abc", "bcd", std::nullopt, false, -1},
        FindCase{"NeedleAtVeryEnd", "abcdef", "ef", std::nullopt, false, 5},
        FindCase{"NeverAtSecondByte", "\xc4\x41\x41\x42", "A", std::nullopt, false, 3},
        FindCase{"NeverAtSecondByteIgnoringCase", "\xc4\x61\x41\x42", "a", std::nullopt, true, 3},
        FindCase{"SecondByteOnlyIsNotFound", "\xc4\x41", "A", std::nullopt, false, -1},
        // 0xD6 0xD0 0xD6 0xD0 is two characters; 0xD0 0xD6 straddles them.
        FindCase{"StraddlingBytesNotFound", "\xd6\xd0\xd6\xd0", "\xd0\xd6", std::nullopt, false,
                 -1},
        FindCase{"TwoByteNeedleFound", "ab\xd6\xd0", "\xd6\xd0", std::nullopt, false, 3},
        // Starting on a second byte makes it a character start.
        FindCase{"StartOnSecondByteCountsFromThere", "\xc4\x41\x41", "A", 2, false, 2},
        FindCase{"TrailingLeadByteIsOwnCharacter", "ab\xc4", "\xc4", std::nullopt, false, 3},
        FindCase{"LetterFoldedInSecondByte", "\xc4\x41", "\xc4\x61", std::nullopt, true, 1},
        FindCase{"OnlyAsciiLettersFold", "\xe4", "\xc4", std::nullopt, true, -1},
        // The fast path tests 16 candidates at a time: a second byte deep in a long run.
        FindCase{"LongAsciiThenSecondByte", kLongAscii + "\xc4\x41\x41\x42", "A", std::nullopt,
                 false, 1003},
        FindCase{"LongAsciiThenSecondByteIgnoringCase", kLongAscii + "\xc4\x41\x41\x42", "ab",
                 std::nullopt, true, 1003},
        FindCase{"LongLeadRunEvenCountStartsCharacter",
                 std::string(2000, '\xd6') + "\xd0" + std::string(30, 'y'), "\xd0", std::nullopt,
                 false, 2001},
        FindCase{"LongLeadRunOddCountIsSecondByte",
                 std::string(2001, '\xd6') + "\xd0" + std::string(30, 'y'), "\xd0", std::nullopt,
                 false, -1},
        FindCase{"LongLeadRunMatchOnCharacterStart", std::string(2001, '\xd6') + "zz", "\xd6z",
                 std::nullopt, false, 2001},
        FindCase{"LongLeadRunMatchOnSecondByteOnly", std::string(2002, '\xd6') + "zz", "\xd6z",
                 std::nullopt, false, -1},
        FindCase{"ManyMissesBeforeMatch",
                 std::string(100, 'a') + "\xc4\x61\x62" + std::string(100, 'a') + "ab", "ab",
                 std::nullopt, false, 204}),
    [](const testing::TestParamInfo<FindCase>& info) { return std::string(info.param.name); });

// An independent, plainly written search to check the fast one against on many inputs.
int ReferenceFind(const std::string& s, const std::string& needle, int start, bool fold) {
    // Folds only ASCII 'A' to 'Z', by adding 32.
    auto f = [&](unsigned char b) { return (b >= 'A' && b <= 'Z') ? b + 32 : b; };
    // Turns the 1-based start into a 0-based index; any start below 2 means index 0.
    std::size_t i = start > 1 ? static_cast<std::size_t>(start) - 1 : 0;
    // A start past the end fails before the empty-needle check, so an empty needle at start 4 of
    // "abc" gives -1.
    if (i >= s.size()) return -1;
    // An empty needle gives 1 rather than the start position.
    if (needle.empty()) return 1;
    // Tries only the positions where the whole needle still fits.
    for (; i + needle.size() <= s.size();) {
        bool ok = true;
        for (std::size_t k = 0; k < needle.size() && ok; ++k) {
            const auto a = static_cast<unsigned char>(s[i + k]);
            const auto b = static_cast<unsigned char>(needle[k]);
            ok = fold ? f(a) == f(b) : a == b;
        }
        if (ok) return static_cast<int>(i) + 1;
        // Steps one whole character: a byte of 0x80 or more takes the next byte with it, so a
        // candidate never sits on a second byte.
        i += static_cast<unsigned char>(s[i]) >= 0x80 ? 2 : 1;
    }
    return -1;
}

// Runs 3000 rounds of pseudo-random subjects of 0 to 79 bytes, with needles of 1 to 3 bytes,
// starts from -1 to 4 and either fold setting. The first disagreement stops the test and reports
// its round number.
TEST(FindText, AgreesWithPlainScanOnGeneratedTexts) {
    // A small fixed alphabet of letters and lead bytes makes matches, straddles and second-byte
    // hits frequent.
    const char alphabet[] = {'a', 'A', 'b', '\xc4', '\xd6', '\x41', '\x61'};
    // Uses a fixed seed so every run generates the same inputs and a failing round can be
    // reproduced.
    unsigned state = 12345;
    auto next = [&] {
        // A linear congruential step; unsigned arithmetic wraps modulo 2^32 by definition.
        state = state * 1103515245u + 12345u;
        // Keeps bits 16 to 30, which gives a value from 0 to 32767.
        return (state >> 16) & 0x7fff;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string s(next() % 80, ' ');
        for (char& ch : s) ch = alphabet[next() % sizeof alphabet];
        std::string needle(1 + next() % 3, ' ');
        for (char& ch : needle) ch = alphabet[next() % sizeof alphabet];
        const int start = static_cast<int>(next() % 6) - 1;
        const bool fold = next() % 2 == 0;
        ASSERT_EQ(FindText(T(s), T(needle), start, fold), ReferenceFind(s, needle, start, fold))
            << "round " << round;
    }
}

// ---- Cutting ----

TEST(TextCutting, ClampsCountsAndStarts) {
    const Text abc("abc");
    const Text abcdef("abcdef");
    // A count below 1 gives empty Text, and a count beyond the length gives the whole text, so no
    // cut runs off either end.
    EXPECT_EQ(TextLeft(abc, 0), Text());
    EXPECT_EQ(TextLeft(abc, 9), abc);
    EXPECT_EQ(TextLeft(abc, INT_MIN), Text());
    EXPECT_EQ(TextLeft(abc, INT_MAX), abc);
    EXPECT_EQ(TextLeft(abc, 2), Text("ab"));
    EXPECT_EQ(TextRight(abc, -1), Text());
    EXPECT_EQ(TextRight(abc, 2), Text("bc"));
    EXPECT_EQ(TextRight(abc, INT_MAX), abc);
    // TextMid's start 0 gives nothing instead of acting as 1, unlike the search functions.
    EXPECT_EQ(TextMid(abcdef, 0, 2), Text());
    // Start 5 with count 10 is cut back to the two bytes that are left.
    EXPECT_EQ(TextMid(abcdef, 5, 10), Text("ef"));
    EXPECT_EQ(TextMid(abcdef, 2, 3), Text("bcd"));
    // Start 4 of a three-byte text lies past the end and gives empty; start 3 still reaches the
    // last byte.
    EXPECT_EQ(TextMid(abc, 4, 1), Text());
    EXPECT_EQ(TextMid(abc, 3, 1), Text("c"));
    // A start of INT_MIN gives empty even with count INT_MAX, whose sum is -1. An INT_MAX start
    // with an INT_MAX count also gives empty instead of wrapping round.
    EXPECT_EQ(TextMid(abc, INT_MIN, INT_MAX), Text());
    EXPECT_EQ(TextMid(abc, INT_MAX, INT_MAX), Text());
    EXPECT_EQ(TextMid(abc, 1, INT_MAX), abc);
    EXPECT_EQ(TextMid(abc, 2, INT_MIN), Text());
    EXPECT_EQ(TextLength(Text()), 0);
    // A Text built from nullptr has length 0, like an empty one.
    EXPECT_EQ(TextLength(Text(nullptr)), 0);
    // Length counts bytes, so one two-byte character gives 2.
    EXPECT_EQ(TextLength(Text("\xd6\xd0")), 2);
}

// ---- CompareText ----

TEST(CompareText, OrdersByFirstDifferingUnsignedByte) {
    // Passing false folds ASCII case. The two lines below show that an omitted flag and true both
    // compare exact case.
    EXPECT_EQ(CompareText("ABC", "abc", false), 0);
    EXPECT_NE(CompareText("ABC", "abc"), 0);
    EXPECT_NE(CompareText("ABC", "abc", true), 0);
    // Null and empty Text compare equal.
    EXPECT_EQ(CompareText(Text(nullptr), Text("")), 0);
    // These results are exactly -1 or 1, not byte differences.
    EXPECT_EQ(CompareText("a", "b"), -1);
    EXPECT_EQ(CompareText("b", "a"), 1);
    // A proper prefix sorts first.
    EXPECT_EQ(CompareText("ab", "abc"), -1);
    EXPECT_EQ(CompareText("abc", "ab"), 1);
    EXPECT_EQ(CompareText("\xd6", "a"), 1);       // bytes compare unsigned
    EXPECT_EQ(CompareText("[", "a", false), -1);  // '[' is not a letter, so 'A'..'Z' fold only
}

// ---- TrimText ----

struct TrimCase {
    const char* name;
    std::string in;
    std::string out;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class TrimTextCases : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimTextCases, DropsSpacesAndFullWidthSpacesOnly) {
    EXPECT_EQ(TrimText(T(GetParam().in)), T(GetParam().out));
}

// Only the ASCII space and the A1 A1 pair at a character start count as blanks; tabs and line ends
// are kept. StraddlingA1A1NotBlank: B0 A1 and A1 B0 are two characters, so the inner A1 A1 is no
// blank and only the trailing space goes. TrailingLoneLeadByte: the final A1 has no second byte
// and is kept.
INSTANTIATE_TEST_SUITE_P(
    TrimText, TrimTextCases,
    testing::Values(TrimCase{"TabAndLineEndsAreNotBlanks", "\t a \r\n", "\t a \r\n"},
                    TrimCase{"SpacesBothSides", "  a b  ", "a b"},
                    // full-width space, 中, full-width space
                    TrimCase{"FullWidthSpaces", "\xa1\xa1\xd6\xd0\xa1\xa1", "\xd6\xd0"},
                    TrimCase{"OnlyBlanks", " \xa1\xa1 ", ""}, TrimCase{"Empty", "", ""},
                    // 0xA1 0xA1 straddling two characters is not a blank: 0xB0 0xA1 is one.
                    TrimCase{"StraddlingA1A1NotBlank", "\xb0\xa1\xa1\xb0 ", "\xb0\xa1\xa1\xb0"},
                    TrimCase{"SpaceAsSecondByteStays", "\xc4 ", "\xc4 "},
                    TrimCase{"TrailingLoneLeadByte", " a\xa1", "a\xa1"},
                    TrimCase{"LoneA1NotBlank", "\xa1", "\xa1"}),
    [](const testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.name); });

// ---- ReplaceSubtext ----

struct ReplaceCase {
    const char* name;
    std::string text;
    std::string find;
    // An omitted replacement removes each match.
    std::optional<std::string> replacement;
    std::optional<int> start;
    // Omitted or negative means replace every match; zero replaces none.
    std::optional<int> count;
    // True matches exact case; false folds ASCII letters.
    bool case_sensitive;
    std::string expected;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class ReplaceSubtextCases : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceSubtextCases, ReplacesOccurrencesAtCharacterStarts) {
    const ReplaceCase& c = GetParam();
    std::optional<Text> with;
    // Passes nullopt through, not an empty Text, so ReplaceSubtext sees the replacement as
    // omitted.
    if (c.replacement) with = T(*c.replacement);
    EXPECT_EQ(ReplaceSubtext(T(c.text), T(c.find), with, c.start, c.count, c.case_sensitive),
              T(c.expected));
}

// FromStartThree: in "aXbXc" start 3 passes over the X at byte 2 and replaces only the one at byte
// 4, and the bytes before the start stay in the result. NoOverlap: after "aa" matches at byte 1
// the scan goes on at byte 3, so "aaaa" gives "bb". Replacement text is not searched again, so
// replacing "a" with "aa" in "ab" gives "aab". An INT_MIN start acts as 1.
INSTANTIATE_TEST_SUITE_P(
    ReplaceSubtext, ReplaceSubtextCases,
    testing::Values(
        ReplaceCase{"CountOne", "aXbXc", "X", "12", std::nullopt, 1, true, "a12bXc"},
        ReplaceCase{"CountOmittedMeansAll", "aXbXc", "X", "12", std::nullopt, std::nullopt, true,
                    "a12b12c"},
        ReplaceCase{"NegativeCountMeansAll", "aXbXc", "X", "12", std::nullopt, -1, true, "a12b12c"},
        ReplaceCase{"IntMinCountMeansAll", "aXbXc", "X", "", std::nullopt, INT_MIN, true, "abc"},
        ReplaceCase{"CountZeroMeansNone", "aXbXc", "X", "12", std::nullopt, 0, true, "aXbXc"},
        ReplaceCase{"FromStartThree", "aXbXc", "X", "12", 3, std::nullopt, true, "aXb12c"},
        ReplaceCase{"StartPastEnd", "aXbXc", "X", "12", 6, std::nullopt, true, "aXbXc"},
        ReplaceCase{"IntMaxStart", "aXbXc", "X", "12", INT_MAX, std::nullopt, true, "aXbXc"},
        ReplaceCase{"IntMinStart", "aXbXc", "X", "1", INT_MIN, std::nullopt, true, "a1b1c"},
        ReplaceCase{"EmptyFindUnchanged", "aXbXc", "", "12", std::nullopt, std::nullopt, true,
                    "aXbXc"},
        ReplaceCase{"OmittedReplacementRemoves", "aXbXc", "X", std::nullopt, std::nullopt,
                    std::nullopt, true, "abc"},
        ReplaceCase{"IgnoringCase", "axbXc", "X", "-", std::nullopt, std::nullopt, false, "a-b-c"},
        ReplaceCase{"CaseSensitiveKeepsOtherCase", "axbXc", "X", "-", std::nullopt, std::nullopt,
                    true, "axb-c"},
        ReplaceCase{"NoOverlap", "aaaa", "aa", "b", std::nullopt, std::nullopt, true, "bb"},
        ReplaceCase{"ReplacementNotRescanned", "ab", "a", "aa", std::nullopt, std::nullopt, true,
                    "aab"},
        ReplaceCase{"NotAtSecondByte", "\xc4X X", "X", "_", std::nullopt, std::nullopt, true,
                    "\xc4X _"},
        // After a match the scan counts characters afresh from the byte behind it.
        ReplaceCase{"CharactersCountedAfterMatch", "\xc4\xc4\x41", "\xc4", "-", std::nullopt,
                    std::nullopt, true, "--\x41"},
        ReplaceCase{"SchemeEverywhere", "http://a/?u=http://b", "http://", std::nullopt,
                    std::nullopt, std::nullopt, true, "a/?u=b"},
        ReplaceCase{"EmptyText", "", "X", "1", std::nullopt, std::nullopt, true, ""}),
    [](const testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

// ---- ReplaceRange ----

TEST(ReplaceRange, RemovesClampedRangeAndInsertsReplacement) {
    // The start is 1-based and count bytes are removed from it. Bytes 1 to 12 are "Set-Cookie: ",
    // so "a=b" remains.
    EXPECT_EQ(ReplaceRange("Set-Cookie: a=b", 1, 12), Text("a=b"));
    // Start 0 acts as 1.
    EXPECT_EQ(ReplaceRange("abc", 0, 1), Text("bc"));
    EXPECT_EQ(ReplaceRange("abc", 7, 2), Text("abc"));
    // A start past the end removes nothing and appends the replacement.
    EXPECT_EQ(ReplaceRange("abc", 7, 2, Text("Z")), Text("abcZ"));
    EXPECT_EQ(ReplaceRange("abc", 2, 1, Text("XY")), Text("aXYc"));
    // Count 0 inserts before the start byte and removes nothing.
    EXPECT_EQ(ReplaceRange("abc", 2, 0, Text("XY")), Text("aXYbc"));
    // A negative count removes nothing; it does not count backwards.
    EXPECT_EQ(ReplaceRange("abc", 2, -5), Text("abc"));
    // An INT_MAX count is cut at the end, so everything from byte 2 on is removed.
    EXPECT_EQ(ReplaceRange("abc", 2, INT_MAX), Text("a"));
    // An INT_MIN start acts as 1, so the whole text is replaced.
    EXPECT_EQ(ReplaceRange("abc", INT_MIN, INT_MAX, Text("z")), Text("z"));
    EXPECT_EQ(ReplaceRange("abc", INT_MAX, INT_MAX), Text("abc"));
    // An empty text at start 1 just receives the replacement.
    EXPECT_EQ(ReplaceRange("", 1, 1, Text("q")), Text("q"));
}

// ---- Small builders ----

TEST(ToLowerText, LowersOnlyOneByteLetters) {
    // Only ASCII 'A' to 'Z' are lowered.
    EXPECT_EQ(ToLowerText("AbC-Z"), Text("abc-z"));
    EXPECT_EQ(ToLowerText("\xc4\x41\x41"), Text("\xc4\x41\x61"));  // second byte 'A' stays
    EXPECT_EQ(ToLowerText("A\xc4"), Text("a\xc4"));                // trailing lead byte
    EXPECT_EQ(ToLowerText(""), Text());
}

TEST(TextBuilders, ConcatBlankAndCharFromCode) {
    // A null Text among the parts adds nothing.
    EXPECT_EQ(ConcatText(Text("a"), Text(nullptr), Text("b")), Text("ab"));
    EXPECT_EQ(ConcatText(Text("a")), Text("a"));
    // Gives that many spaces; zero or negative counts give empty.
    EXPECT_EQ(BlankText(3), Text("   "));
    EXPECT_EQ(BlankText(0), Text());
    EXPECT_EQ(BlankText(INT_MIN), Text());
    // Codes 1 to 255 give one byte. Code 0 and codes outside a byte give empty Text, not a zero
    // byte.
    EXPECT_EQ(CharFromCode(0), Text());
    EXPECT_EQ(CharFromCode(65), Text("A"));
    EXPECT_EQ(CharFromCode(255), Text("\xff"));
    EXPECT_EQ(CharFromCode(256), Text());
    EXPECT_EQ(CharFromCode(-1), Text());
}

// ---- Numbers ----

struct IntCase {
    std::string text;
    std::int32_t value;
};

// Skips ASCII whitespace and full-width spaces, takes one sign, then reads ASCII or full-width
// digits up to the first other character. The value wraps modulo 2^32 into int32, so 2147483648
// reads as INT_MIN and 4294967297 as 1. Neither hex nor exponents are read: "0x1F" stops at 'x'
// after the 0, and "1e3" stops at 'e'.
TEST(TextToInt, ReadsSignAndDigitsWithWrapAround) {
    const IntCase cases[] = {
        {" -12abc", -12},
        {"", 0},
        {"+7", 7},
        {"12abc", 12},
        {"abc", 0},
        {"1e3", 1},
        {"0x1F", 0},
        {"2147483648", INT_MIN},
        {"-2147483648", INT_MIN},
        {"2147483647", INT_MAX},
        {"4294967297", 1},
        {"99999999999999999999999", -159383553},  // wrapped modulo 2^32
        {"\t\n\v\f\r 5", 5},
        {"--5", 0},
        {"+-5", 0},
        {"-", 0},
        {"\xa3\xb5\xa3\xb0", 50},          // full-width 5 0
        {"\xa1\xa1\xa3\xad\xa3\xb3", -3},  // full-width space, full-width '-', full-width 3
        {"\xa3", 0},                       // lone lead byte at the end
        {"\xc4\x35", 0},                   // a digit as second byte is no digit
        {"7\xa3", 7},
    };
    for (const IntCase& c : cases) EXPECT_EQ(TextToInt(T(c.text)), c.value) << c.text;
}

struct WideIntCase {
    std::string text;
    std::int64_t value;
};

// The same reading as TextToInt, without the wrap: the exact value, held at the 64-bit range.
TEST(TextToWideInt, ReadsLikeTextToIntButExactly) {
    // Values past the 64-bit range stay at INT64_MAX or INT64_MIN instead of wrapping. A long run
    // of leading zeros does not count as overflow.
    const WideIntCase cases[] = {
        {" -12abc", -12},
        {"", 0},
        {"+7", 7},
        {"1e3", 1},
        {"--5", 0},
        {"\t\n\v\f\r 5", 5},
        {"\xa3\xb5\xa3\xb0", 50},
        {"\xa1\xa1\xa3\xad\xa3\xb3", -3},
        {"\xc4\x35", 0},
        {"2147483648", 2147483648},
        {"4294967295", 4294967295},
        {"4294967296", 4294967296},
        {"-4294967296", -4294967296},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", INT64_MAX},
        {"99999999999999999999999", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"-99999999999999999999999", INT64_MIN},
        {"000000000000000000000000042", 42},
    };
    for (const WideIntCase& c : cases) EXPECT_EQ(TextToWideInt(T(c.text)), c.value) << c.text;
}

struct NumberCase {
    std::string text;
    double value;
};

// Reads an optional sign, digits with an optional point, and an exponent marked e or d in either
// case. A marker with no digits after it is dropped, so "1e" and "1e+" give 1. Text it cannot
// read, including "inf", "nan" and hex, gives 0, and underflow gives 0.
TEST(TextToNumber, ReadsDecimalPrefixWithEOrDExponent) {
    const NumberCase cases[] = {
        {"80", 80},
        {"1.5e3", 1500},
        {"2d2", 200},
        {"2D-1", 0.2},
        {" -2.5x", -2.5},
        {"+.5", 0.5},
        {"5.", 5},
        {".", 0},
        {"", 0},
        {"abc", 0},
        {"1e", 1},
        {"1e+", 1},
        {"1e+2", 100},
        {"0x10", 0},
        {"inf", 0},
        {"nan", 0},
        {"1e-400", 0},
        {"\xa3\xb1\xa3\xae\xa3\xb5", 1.5},  // full-width 1 . 5
        {"12\xd6\xd0", 12},
    };
    for (const NumberCase& c : cases) EXPECT_DOUBLE_EQ(TextToNumber(T(c.text)), c.value) << c.text;
    // Overflow gives infinity, even when the exponent is too large for any integer type.
    EXPECT_TRUE(std::isinf(TextToNumber("1e400")));
    EXPECT_TRUE(std::isinf(TextToNumber("-1e99999999999999999999")));
    // A zero mantissa stays 0 under a huge exponent.
    EXPECT_EQ(TextToNumber("0e99999999"), 0.0);
    // Four hundred nines overflow a double and give exactly HUGE_VAL.
    EXPECT_EQ(TextToNumber(Text(std::string(400, '9'))), HUGE_VAL);
}

// Integers print plainly and booleans as two fixed words. Doubles print with up to 13 significant
// digits and switch to exponent form beyond that or below 1e-4, which matches printf's %.13g on
// these values.
TEST(NumberToText, WritesIntegersBooleansAndThirteenDigits) {
    EXPECT_EQ(NumberToText(std::int32_t{-7}), Text("-7"));
    EXPECT_EQ(NumberToText(std::int32_t{0}), Text("0"));
    EXPECT_EQ(NumberToText(std::int32_t{INT_MIN}), Text("-2147483648"));
    EXPECT_EQ(NumberToText(true), Text("\xd5\xe6"));   // 真
    EXPECT_EQ(NumberToText(false), Text("\xbc\xd9"));  // 假
    EXPECT_EQ(NumberToText(1.0), Text("1"));
    EXPECT_EQ(NumberToText(3.0), Text("3"));
    EXPECT_EQ(NumberToText(2.5), Text("2.5"));
    EXPECT_EQ(NumberToText(0.1), Text("0.1"));
    EXPECT_EQ(NumberToText(-0.5), Text("-0.5"));
    EXPECT_EQ(NumberToText(1234567890123.0), Text("1234567890123"));
    EXPECT_EQ(NumberToText(12345678901234.0), Text("1.234567890123e+13"));
    EXPECT_EQ(NumberToText(0.0001), Text("0.0001"));
    EXPECT_EQ(NumberToText(0.00001), Text("1e-05"));
    EXPECT_EQ(NumberToText(1.0 / 3.0), Text("0.3333333333333"));
    EXPECT_EQ(NumberToText(HUGE_VAL), Text("inf"));
}

// Prints the 32-bit two's-complement pattern, so -1 is FFFFFFFF and INT_MIN is 80000000.
TEST(ToHexText, WritesUnsignedUpperCaseWithoutLeadingZeros) {
    EXPECT_EQ(ToHexText(10), Text("A"));
    EXPECT_EQ(ToHexText(255), Text("FF"));
    EXPECT_EQ(ToHexText(0), Text("0"));
    EXPECT_EQ(ToHexText(-1), Text("FFFFFFFF"));
    EXPECT_EQ(ToHexText(INT_MIN), Text("80000000"));
}

// ---- Bytes ----

TEST(BytesConversions, StopAtZeroAndClampCounts) {
    const Bytes with_zero(std::string_view("ab\0c", 4));
    // A zero byte ends the Text converted from Bytes, but it still counts in BytesLength.
    EXPECT_EQ(BytesToText(with_zero), Text("ab"));
    EXPECT_EQ(BytesToText(Bytes()), Text());
    EXPECT_EQ(BytesLength(TextToBytes(Text())), 0);
    EXPECT_EQ(TextToBytes("\xd6\xd0"), Bytes(std::string_view("\xd6\xd0")));
    EXPECT_EQ(BytesLength(with_zero), 4);
    const Bytes three(std::string_view("abc"));
    // A negative count gives empty Bytes, a count past the size gives all of them, and a cut may
    // keep a zero byte.
    EXPECT_EQ(BytesLeft(three, -1), Bytes());
    EXPECT_EQ(BytesLeft(three, INT_MIN), Bytes());
    EXPECT_EQ(BytesLeft(three, 9), three);
    EXPECT_EQ(BytesLeft(with_zero, 3), Bytes(std::string_view("ab\0", 3)));
    EXPECT_EQ(BlankBytes(0), Bytes());
    EXPECT_EQ(BlankBytes(INT_MIN), Bytes());
    // BlankBytes fills with zero bytes, not spaces.
    EXPECT_EQ(BlankBytes(2), Bytes(std::string_view("\0\0", 2)));
    EXPECT_EQ(ConcatBytes(Bytes(), Bytes()), Bytes());
    // Concatenation keeps the zero byte: 4 + 0 + 3 = 7.
    EXPECT_EQ(ConcatBytes(with_zero, Bytes(), three).size(), 7u);
}

// ---- Clock ----

constexpr double kSecond = 1.0 / 86400.0;

struct TimeCase {
    const char* name;
    // Days since the DateTime base, with the time of day as the fraction.
    double days;
    int hour, minute, second;
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

class TimeOfDayCases : public testing::TestWithParam<TimeCase> {};

// The time is rounded to the nearest whole second before it is split, so 86399.6 seconds into a
// day wraps to 0:0:0.
TEST_P(TimeOfDayCases, ReadsTimeRoundedToNearestSecond) {
    const TimeCase& c = GetParam();
    const DateTime t{c.days};
    EXPECT_EQ(HourOf(t), c.hour);
    EXPECT_EQ(MinuteOf(t), c.minute);
    EXPECT_EQ(SecondOf(t), c.second);
}

// NegativeDateUsesAbsoluteFraction: -1 minus six hours is -1.25, whose absolute fractional part,
// 0.25, reads as 6:00:00. Values far outside the range, infinity and NaN all read as 0:0:0.
INSTANTIATE_TEST_SUITE_P(
    HourMinuteSecond, TimeOfDayCases,
    testing::Values(
        TimeCase{"Midnight", 45000.0, 0, 0, 0},
        TimeCase{"NineFiveThree", 45000.0 + (9 * 3600 + 5 * 60 + 3) * kSecond, 9, 5, 3},
        TimeCase{"JustBeforeMidnightRoundsUp", 45000.0 + 86399.6 * kSecond, 0, 0, 0},
        TimeCase{"JustBelowHalfSecondRoundsDown", 45000.0 + 86399.4 * kSecond, 23, 59, 59},
        // Before the base date the fraction still counts the time of day.
        TimeCase{"NegativeDateUsesAbsoluteFraction", -1.0 - (6 * 3600) * kSecond, 6, 0, 0},
        TimeCase{"ZeroValue", 0.0, 0, 0, 0}, TimeCase{"FarPastIsClamped", -1e300, 0, 0, 0},
        TimeCase{"FarFutureIsClamped", 1e300, 0, 0, 0},
        TimeCase{"InfinityIsClamped", HUGE_VAL, 0, 0, 0},
        TimeCase{"NotANumberReadsAsZero", std::nan(""), 0, 0, 0}),
    [](const testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

TEST(Now, IsWholeSecondsOfLocalTimeInTheValidRange) {
    const DateTime now = Now();
    EXPECT_GT(now.days, 43000.0);  // after 2017
    EXPECT_LT(now.days, 2958465.0);
    // Now has no sub-second part, so the fraction of a day times 86400 lies within a millisecond
    // of a whole number.
    const double seconds = (now.days - std::floor(now.days)) * 86400.0;
    EXPECT_NEAR(seconds, std::round(seconds), 1e-3);
}

// Sets TZ for the life of the object and gives the process its own zone back after it.
class PinnedTimeZone {
  public:
    // Saves any TZ already set before overwriting it, and calls tzset so the C library rereads the
    // zone at once.
    explicit PinnedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Restores the saved TZ, or removes TZ when none was set, then calls tzset again so later
    // tests see the process's own zone.
    ~PinnedTimeZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    // Not copyable, so only one object restores a given saved value.
    PinnedTimeZone(const PinnedTimeZone&) = delete;
    PinnedTimeZone& operator=(const PinnedTimeZone&) = delete;

  private:
    // Empty when TZ was unset, which tells that case apart from an empty TZ value.
    std::optional<std::string> old_;
};

struct ZoneCase {
    const char* name;
    const char* zone;  // a POSIX TZ value
    // Seconds that local time is ahead of UTC, positive to the east; this is the opposite sign to
    // the POSIX TZ string.
    long long offset_seconds;
};

void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.name; }

class NowInZoneCases : public testing::TestWithParam<ZoneCase> {};

// The clock Now() reads, in whole seconds since 1970.
long long SystemClockSecond() {
    // Floors to the second that contains the current instant.
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
        .time_since_epoch()
        .count();
}

// Now() is the time of day and the date of the zone in force: the same second of the system
// clock moved by the zone's offset, its days counted from 1899-12-30. Offsets of half hours on
// both sides of UTC tell local time from UTC and from an offset of the wrong sign.
TEST_P(NowInZoneCases, IsTheLocalTimeOfTheZoneInForce) {
    const ZoneCase& c = GetParam();
    const PinnedTimeZone zone(c.zone);
    // Compared only when two reads of the same clock around it fall in one second, so that
    // neither a second that ticks over nor a step of the clock (as time synchronisation makes
    // soon after boot) between the reads can make the two differ.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const long long before = SystemClockSecond();
        const DateTime now = Now();
        if (SystemClockSecond() != before) continue;
        // Moves the UTC second by the zone's offset to get local seconds since the system clock's
        // epoch.
        const long long local = before + c.offset_seconds;
        // 25569 is the day number of the system clock's epoch in DateTime's count, so adding the
        // whole local days gives the date.
        EXPECT_EQ(std::floor(now.days), static_cast<double>(25569 + local / 86400));
        // Second of the day; for example, 45000 gives hour 12, minute 30, second 0.
        const long long second_of_day = local % 86400;
        EXPECT_EQ(HourOf(now), second_of_day / 3600);
        EXPECT_EQ(MinuteOf(now), second_of_day / 60 % 60);
        EXPECT_EQ(SecondOf(now), second_of_day % 60);
        return;
    }
    FAIL() << "the clock never stayed within one second around Now()";
}

INSTANTIATE_TEST_SUITE_P(
    Now, NowInZoneCases,
    testing::Values(ZoneCase{"FiveAndAHalfHoursEast", "<+0530>-5:30", 5 * 3600 + 30 * 60},
                    ZoneCase{"NineAndAHalfHoursWest", "<-0930>9:30", -(9 * 3600 + 30 * 60)}),
    [](const testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.name); });

TEST(UptimeMs, MovesForward) {
    // Reading as uint32 gives the elapsed time even across a wrap: a = INT_MAX and b = INT_MIN
    // give a difference of 1.
    const std::int32_t a = UptimeMs();
    const std::int32_t b = UptimeMs();
    // Read as a wrapping counter, the difference is small and not negative.
    const auto diff = static_cast<std::uint32_t>(b) - static_cast<std::uint32_t>(a);
    // Two reads in a row cannot be a minute apart, so a huge difference would mean b came out
    // behind a.
    EXPECT_LT(diff, 60'000u);
}

}  // namespace
}  // namespace qelvanto
