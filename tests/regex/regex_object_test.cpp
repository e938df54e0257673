/*
 * Exercises RegexObject from outside: Create compiles a pattern under optional case, line and
 * global flags, searches the subject in one go and stores the result, and every later query only
 * reads that stored result. Matches and groups are numbered from one and report byte offsets into
 * the subject, so a multi-byte character advances positions by its byte length. Numbers out of
 * range give empty text and position -1. AllMatches turns a whole result into a list that gtest
 * can compare. The long-subject tests check positions against per-character offsets from
 * DecodeAnsi, under Limits whose offset_table_bytes is zero.
 */
#include "regex/regex_object.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/codepage.h"

namespace qelvanto {
namespace {

// One match as text plus byte position; the defaulted equality and the stream operator let whole
// vectors be compared and printed on failure.
struct Positioned {
    std::string text;
    int position;
    friend bool operator==(const Positioned&, const Positioned&) = default;
};

// Prints a match of ab at offset 2 as "ab"@2.
std::ostream& operator<<(std::ostream& out, const Positioned& p) {
    return out << '"' << p.text << "\"@" << p.position;
}

// Walks matches 1 to MatchCount inclusive, since numbering starts at one; position starts at -100
// so a MatchText that left it unwritten shows up in the comparison.
std::vector<Positioned> AllMatches(const RegexObject& rx) {
    std::vector<Positioned> out;
    for (int i = 1; i <= rx.MatchCount(); ++i) {
        int position = -100;
        Text text = rx.MatchText(i, &position);
        out.push_back({text.str(), position});
    }
    return out;
}

// Options as Create takes them; nullopt means omitted.
struct OptionCase {
    const char* name;
    const char* pattern;
    const char* subject;
    std::optional<bool> case_sensitive;
    std::optional<bool> multi_line;
    std::optional<bool> global;
    // The MatchCount expected after Create.
    int count;
};

// Prints only the case name, so a failure names the case instead of dumping raw subject bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class RegexObjectCases : public testing::TestWithParam<OptionCase> {};

// Create must succeed for every case, including those with no match; only the count is checked.
TEST_P(RegexObjectCases, CountsMatches) {
    const OptionCase& c = GetParam();
    RegexObject rx;
    ASSERT_TRUE(rx.Create(c.pattern, c.subject, c.case_sensitive, c.multi_line, c.global));
    EXPECT_EQ(rx.MatchCount(), c.count);
}

// The name generator uses each case's name field as the test name, so names must be unique
// identifiers. Together the cases pin the defaults: an omitted flag means case is ignored, ^ and $
// match at line breaks, and every match is taken (3 matches of a in aXaXa, 1 when global is
// false). a* on an empty subject still yields one empty match, and the lazy group yields two
// matches over two bracketed items instead of one spanning both.
INSTANTIATE_TEST_SUITE_P(
    RegexObject, RegexObjectCases,
    testing::Values(OptionCase{"OmittedIgnoresCase", "abc", "xABCx", {}, {}, {}, 1},
                    OptionCase{"CaseSensitiveWhenAsked", "abc", "xABCx", true, {}, {}, 0},
                    OptionCase{"FalseIgnoresCase", "abc", "xABCx", false, {}, {}, 1},
                    // Greek alpha against capital alpha: case is ignored beyond ASCII.
                    OptionCase{"IgnoresCaseOfEveryLetter", "\xa6\xc1", "\xa6\xa1", {}, {}, {}, 1},
                    OptionCase{"CyrillicCaseSensitive", "\xa7\xd5", "\xa7\xa5", true, {}, {}, 0},
                    OptionCase{"OmittedIsMultiLine", "^b$", "a\nb\nc", {}, {}, {}, 1},
                    OptionCase{"SingleLineWhenAsked", "^b$", "a\nb\nc", {}, false, {}, 0},
                    OptionCase{"SingleLineDollarOnlyAtEnd", "b$", "a\nb\n", {}, false, {}, 0},
                    OptionCase{"OmittedIsGlobal", "a", "aXaXa", {}, {}, {}, 3},
                    OptionCase{"FirstOnlyWhenNotGlobal", "a", "aXaXa", {}, {}, false, 1},
                    OptionCase{"DotStopsAtLineFeed", "a.b", "a\nb", {}, {}, {}, 0},
                    OptionCase{"DotTakesCarriageReturn", "a.b", "a\rb", {}, {}, {}, 1},
                    OptionCase{"DotTakesDoubleByteCharacter",
                               "^a.b$",
                               "a\xd6\xd0"
                               "b",
                               {},
                               {},
                               {},
                               1},
                    OptionCase{"DigitClassIsAscii", "\\d", "\xa3\xb1", {}, {}, {}, 0},
                    // The trail byte 0x41 of this character is no letter A.
                    OptionCase{"TrailByteIsNoLetter", "a", "\x81\x41", {}, {}, {}, 0},
                    // The trail byte 0x5C of this character is no backslash: the pattern is the
                    // character followed by the letter d, not an escape.
                    OptionCase{"TrailByteIsNoBackslash",
                               "\x81\x5c"
                               "d",
                               "\x81\x5c"
                               "d 7",
                               {},
                               {},
                               {},
                               1},
                    OptionCase{"NoMatchIsNoFailure", "zzz", "abc", {}, {}, {}, 0},
                    OptionCase{"EmptySubject", "a*", "", {}, {}, {}, 1},
                    OptionCase{"NonGreedyGroupTakesShortest", "<(.*?)>", "<a><b>", {}, {}, {}, 2}),
    [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// Positions count bytes, not UTF-16 units: the first abc follows four bytes and sits at 4; the
// second follows abc and another four bytes, so it sits at 4 + 3 + 4 = 11, although the four-byte
// character would decode to two units.
TEST(RegexObject, PositionsAreByteOffsetsAfterDoubleByteCharacters) {
    RegexObject rx;
    // "中文" then abc, then the GB18030 four-byte form of an emoji (a surrogate pair in
    // UTF-16) then abc.
    ASSERT_TRUE(rx.Create("abc",
                          "\xd6\xd0\xce\xc4"
                          "abc"
                          "\x94\x39\xfc\x36"
                          "abc"));
    EXPECT_EQ(AllMatches(rx), (std::vector<Positioned>{{"abc", 4}, {"abc", 11}}));
}

// After a match the search resumes at its end, so ab at 0 is followed by ab at 2; the multi-byte
// form checks that a two-byte match likewise advances the position by 2.
TEST(RegexObject, PositionsOfAdjacentIdenticalMatches) {
    RegexObject rx;
    ASSERT_TRUE(rx.Create("ab", "abab"));
    EXPECT_EQ(AllMatches(rx), (std::vector<Positioned>{{"ab", 0}, {"ab", 2}}));
    ASSERT_TRUE(rx.Create("\xd6\xd0", "\xd6\xd0\xd6\xd0"));
    EXPECT_EQ(AllMatches(rx), (std::vector<Positioned>{{"\xd6\xd0", 0}, {"\xd6\xd0", 2}}));
}

// The match is found with case ignored, but the returned text is taken from the subject's own
// bytes.
TEST(RegexObject, MatchTextKeepsTheSubjectsLetterCase) {
    RegexObject rx;
    ASSERT_TRUE(rx.Create("name", "x NaMe y"));
    EXPECT_EQ(AllMatches(rx), (std::vector<Positioned>{{"NaMe", 2}}));
}

// An empty match steps on by one whole character, and the end of the subject also gets a match: x*
// on ab gives empty matches at 0, 1 and 2. After a two-byte character the steps are 0, 2, 3. For
// a* on baa: empty at 0, then aa at 1, then empty at 3 after the aa.
TEST(RegexObject, EmptyMatchesMoveOnByOneCharacter) {
    RegexObject rx;
    ASSERT_TRUE(rx.Create("x*", "ab"));
    EXPECT_EQ(AllMatches(rx), (std::vector<Positioned>{{"", 0}, {"", 1}, {"", 2}}));
    // One step is a whole character, never half of one.
    ASSERT_TRUE(rx.Create("x*",
                          "\xd6\xd0"
                          "a"));
    EXPECT_EQ(AllMatches(rx), (std::vector<Positioned>{{"", 0}, {"", 2}, {"", 3}}));
    ASSERT_TRUE(rx.Create("a*", "baa"));
    EXPECT_EQ(AllMatches(rx), (std::vector<Positioned>{{"", 0}, {"aa", 1}, {"", 3}}));
}

// Byte trace: the two-byte character occupies 0 and 1, so 12-345 starts at 2 and its second group
// 345 at 5; after the space at 8, the second match 6-7 and its first group both start at 9.
TEST(RegexObject, SubmatchesWithPositions) {
    RegexObject rx;
    ASSERT_TRUE(rx.Create("(\\d+)-(\\d+)",
                          "\xd6\xd0"
                          "12-345 6-7"));
    ASSERT_EQ(rx.MatchCount(), 2);
    EXPECT_EQ(rx.SubmatchCount(), 2);
    int position = -100;
    EXPECT_EQ(rx.SubmatchText(1, 2, &position), Text("345"));
    EXPECT_EQ(position, 5);
    EXPECT_EQ(rx.SubmatchText(2, 1, &position), Text("6"));
    EXPECT_EQ(position, 9);
    // The group's own position, also when its text occurs earlier in the match.
    ASSERT_TRUE(rx.Create("a(a)", "xaa"));
    EXPECT_EQ(rx.SubmatchText(1, 1, &position), Text("a"));
    EXPECT_EQ(position, 2);
}

// SubmatchCount counts the pattern's groups even when one took no part; such a group gives empty
// text and position -1, while the group that matched b reports 0.
TEST(RegexObject, GroupThatTookNoPartIsEmpty) {
    RegexObject rx;
    ASSERT_TRUE(rx.Create("(a)|(b)", "b"));
    EXPECT_EQ(rx.SubmatchCount(), 2);
    int position = -100;
    EXPECT_EQ(rx.SubmatchText(1, 1, &position), Text());
    EXPECT_EQ(position, -1);
    EXPECT_EQ(rx.SubmatchText(1, 2, &position), Text("b"));
    EXPECT_EQ(position, 0);
}

// Valid match numbers run from 1 to MatchCount and group numbers from 1 to SubmatchCount; 0,
// negatives and one past the end all give empty text, and MatchText writes -1 as the position.
TEST(RegexObject, NumbersOutOfRangeGiveEmptyText) {
    RegexObject rx;
    ASSERT_TRUE(rx.Create("(a)", "aa"));
    ASSERT_EQ(rx.MatchCount(), 2);
    for (int match : {-1, 0, 3}) {
        int position = -100;
        EXPECT_EQ(rx.MatchText(match, &position), Text()) << match;
        EXPECT_EQ(position, -1) << match;
        EXPECT_EQ(rx.SubmatchText(match, 1), Text()) << match;
    }
    for (int group : {-1, 0, 2}) EXPECT_EQ(rx.SubmatchText(1, group), Text()) << group;
}

// The position argument may be omitted or null; asking for group 1 of a pattern without groups
// still gives empty text.
TEST(RegexObject, PositionIsWrittenOnlyWhenAsked) {
    RegexObject rx;
    ASSERT_TRUE(rx.Create("b", "ab"));
    EXPECT_EQ(rx.MatchText(1), Text("b"));
    EXPECT_EQ(rx.MatchText(1, nullptr), Text("b"));
    EXPECT_EQ(rx.SubmatchText(1, 1, nullptr), Text());
}

// The first Create leaves a result, so these checks show that a failed Create clears it, while
// Pattern still reports the pattern that failed to compile.
TEST(RegexObject, PatternThatDoesNotCompileLeavesNothing) {
    RegexObject rx;
    ASSERT_TRUE(rx.Create("a", "a"));
    for (const char* bad : {"(", "a{2,1}", "[z-a]", "\\"}) {
        EXPECT_FALSE(rx.Create(bad, "a(")) << bad;
        EXPECT_EQ(rx.MatchCount(), 0) << bad;
        EXPECT_EQ(rx.SubmatchCount(), 0) << bad;
        EXPECT_EQ(rx.MatchText(1), Text()) << bad;
        EXPECT_EQ(rx.Replace("x"), Text()) << bad;
        EXPECT_EQ(rx.Pattern(), Text(bad)) << bad;
    }
}

// A default-built object answers every query with empty values; Pattern is set only by Create.
TEST(RegexObject, EverythingIsEmptyBeforeCreate) {
    RegexObject rx;
    EXPECT_EQ(rx.Pattern(), Text());
    EXPECT_EQ(rx.MatchCount(), 0);
    EXPECT_EQ(rx.SubmatchCount(), 0);
    EXPECT_EQ(rx.MatchText(1), Text());
    EXPECT_EQ(rx.Replace("x"), Text());
    ASSERT_TRUE(rx.Create("p+", "pp"));
    EXPECT_EQ(rx.Pattern(), Text("p+"));
}

// With no match SubmatchCount is 0, although the pattern has two groups, so the count comes from
// the stored matches.
TEST(RegexObject, SubmatchCountIsZeroWithoutMatch) {
    RegexObject rx;
    ASSERT_TRUE(rx.Create("(a)(b)", "xyz"));
    EXPECT_EQ(rx.SubmatchCount(), 0);
    ASSERT_TRUE(rx.Create("(a)(b)", "ab"));
    EXPECT_EQ(rx.SubmatchCount(), 2);
}

// Replace works on the stored subject and stored flags: global with case ignored turns both a and
// A into -, non-global only the first; $2$1 swaps the groups, and bytes around them are copied as
// they are. With no match the subject comes back unchanged.
TEST(RegexObject, ReplaceEveryMatchOrOnlyTheFirst) {
    RegexObject rx;
    ASSERT_TRUE(rx.Create("a",
                          "\xd6\xd0"
                          "AXa"));
    EXPECT_EQ(rx.Replace("-"), Text("\xd6\xd0"
                                    "-X-"));
    ASSERT_TRUE(rx.Create("a",
                          "\xd6\xd0"
                          "AXa",
                          {}, {}, false));
    EXPECT_EQ(rx.Replace("-"), Text("\xd6\xd0"
                                    "-Xa"));
    ASSERT_TRUE(rx.Create("(\\w)(\\d)", "a1 b2"));
    EXPECT_EQ(rx.Replace("$2$1\xce\xc4"), Text("1a\xce\xc4 2b\xce\xc4"));
    // The stored subject and its matches stay as they were.
    EXPECT_EQ(AllMatches(rx), (std::vector<Positioned>{{"a1", 0}, {"b2", 3}}));
    ASSERT_TRUE(rx.Create("zz", "abc"));
    EXPECT_EQ(rx.Replace("x"), Text("abc"));
}

// Each Create replaces subject, matches and flags: positions now count the leading two-byte
// character, and case_sensitive true finds no B in xb.
TEST(RegexObject, SecondCreateReplacesSubject) {
    RegexObject rx;
    ASSERT_TRUE(rx.Create("b", "abc"));
    ASSERT_TRUE(rx.Create("b",
                          "\xd6\xd0"
                          "bb"));
    EXPECT_EQ(AllMatches(rx), (std::vector<Positioned>{{"b", 2}, {"b", 3}}));
    EXPECT_EQ(rx.Replace("c"), Text("\xd6\xd0"
                                    "cc"));
    ASSERT_TRUE(rx.Create("B", "xb", true));
    EXPECT_EQ(rx.MatchCount(), 0);
}

// The copy constructor and copy assignment each take a full copy of the result; later Creates on
// the original (one non-global match of z, so Replace gives yzz) or on the copy leave the others
// untouched.
TEST(RegexObject, CopiesAreIndependent) {
    RegexObject original;
    ASSERT_TRUE(original.Create("(b)", "abab"));
    RegexObject copy(original);
    RegexObject assigned;
    ASSERT_TRUE(assigned.Create("x", "x"));
    assigned = original;
    ASSERT_TRUE(original.Create("z", "zzz", {}, {}, false));
    for (const RegexObject* rx : {&copy, &assigned}) {
        EXPECT_EQ(AllMatches(*rx), (std::vector<Positioned>{{"b", 1}, {"b", 3}}));
        EXPECT_EQ(rx->SubmatchText(2, 1), Text("b"));
        EXPECT_EQ(rx->Pattern(), Text("(b)"));
        EXPECT_EQ(rx->Replace("c"), Text("acac"));
    }
    EXPECT_EQ(original.MatchCount(), 1);
    EXPECT_EQ(original.Replace("y"), Text("yzz"));
    // A copy matches on its own after its own Create.
    ASSERT_TRUE(copy.Create("a", "aa"));
    EXPECT_EQ(copy.MatchCount(), 2);
    EXPECT_EQ(assigned.MatchCount(), 2);
}

// The first search finds x at 0; the next one hits the backtracking limit on the run of a's, yet x
// stays as the only match.
TEST(RegexObject, HitLimitKeepsTheMatchesFoundBefore) {
    RegexObject rx;
    // The second search backtracks exponentially over the run of a's.
    ASSERT_TRUE(rx.Create("(a+)+b|^x", Text("x\n" + std::string(40, 'a') + "c")));
    EXPECT_EQ(rx.MatchCount(), 1);
    EXPECT_EQ(rx.MatchText(1), Text("x"));
}

// Where the search gave up, as a byte offset, or -1 when it got through.
TEST(RegexObject, GaveUpAtTellsWhereTheSearchStopped) {
    // Forty a's and then c with no b make (a+)+b fail only after exponential backtracking.
    const std::string heavy = std::string(40, 'a') + "c";
    struct Case {
        const char* pattern;
        std::string subject;
        bool global;
        int gave_up_at;
    };
    // In each heavy case the reported offset is the first a of the run: 2 after x and a line feed,
    // 4 when a two-byte character comes before the line feed, and 0 when the run opens the
    // subject. Non-global stops after x and searches no further, so it reports -1.
    const Case cases[] = {
        {"a", "aaa", true, -1},
        {"x", "", true, -1},
        {"(a+)+b|^x", "x\n" + heavy, true, 2},
        // A byte offset: the double-byte character before it counts two.
        {"(a+)+b|^x", "x\xd6\xd0\n" + heavy, true, 4},
        {"(a+)+b|^x", "x\n" + heavy, false, -1},  // the one match it looks for came first
        {"(a+)+b", heavy + "\nab", true, 0},
        {"(", "x", true, -1},  // does not compile: nothing was searched
    };
    for (const Case& c : cases) {
        RegexObject rx;
        // The result of Create is ignored because one case does not compile; GaveUpAt and Subject
        // are checked either way.
        rx.Create(c.pattern, Text(c.subject), std::nullopt, std::nullopt, c.global);
        EXPECT_EQ(rx.GaveUpAt(), c.gave_up_at) << c.pattern << " on " << c.subject;
        // The subject is kept even when the pattern fails to compile.
        EXPECT_EQ(rx.Subject(), Text(c.subject));
    }
}

// A subject of a few hundred kilobytes of every kind of character, in a fixed pseudo-random
// order, so that characters of each kind fall on the places where a long subject is cut up.
std::string MixedSubject(std::size_t size, unsigned seed, std::size_t ascii_prefix) {
    // The pieces are drawn by a linear congruential step from a fixed seed, so each run builds the
    // same subject; the higher bits of the state, shifted down by 16, choose the piece.
    static const char* const kPieces[] = {
        "a",
        "Z",
        "\n",
        " ",
        "\"",
        "\xd6\xd0",          // a double-byte character
        "\x81\x40",          // double-byte with a trail byte in the ASCII range
        "\x81\x30\x81\x30",  // four bytes, one unit (U+0080)
        "\x95\x32\x82\x36",  // four bytes, a surrogate pair (U+20000)
        "\x80",
        "\xff",          // single high bytes
        "\xa1\x20",      // a lead byte without a trail: replaced, then a space
        "\x81\x30\x20",  // a broken four-byte start
    };
    // The prefix of 0 to 3 ASCII bytes shifts every later piece, so the places where the subject
    // is cut fall at a different byte phase in each run.
    std::string out(ascii_prefix, 'p');
    unsigned state = seed;
    while (out.size() < size) {
        state = state * 1103515245u + 12345u;
        out += kPieces[(state >> 16) % std::size(kPieces)];
    }
    // A lead byte at the very end.
    out += "\xd6";
    return out;
}

// DecodeAnsi yields units with the byte offset each came from; a character that decodes to two
// units repeats its offset, so keeping only offsets that differ from the previous one gives one
// start per character. With unit offsets 0, 2, 2, 6 the starts are 0, 2, 6, and the appended
// subject size closes the last character.
TEST(RegexObject, PositionsInALongSubjectAreThoseOfEveryCharacter) {
    for (std::size_t prefix = 0; prefix < 4; ++prefix) {
        const std::string subject =
            MixedSubject(150'000, 7 + static_cast<unsigned>(prefix), prefix);
        // The whole subject decoded at once says where every character starts.
        std::u16string units;
        std::vector<std::uint32_t> offsets;
        DecodeAnsi(subject, units, &offsets);
        std::vector<std::size_t> starts;
        for (std::size_t k = 0; k < units.size(); ++k)
            if (k == 0 || offsets[k] != offsets[k - 1]) starts.push_back(offsets[k]);
        starts.push_back(subject.size());

        // Small enough that the subject is cut into slices and stretches.
        RegexObject::Limits limits;
        limits.offset_table_bytes = 0;
        // One object is given a Text it must copy and the other a temporary it may take over; both
        // must report the same results.
        RegexObject by_copy(limits);
        RegexObject by_move(limits);
        const Text text(subject);
        ASSERT_TRUE(by_copy.Create("([\\s\\S])", text));
        ASSERT_TRUE(by_move.Create("([\\s\\S])", Text(subject)));
        for (const RegexObject* rx : {&by_copy, &by_move}) {
            // [\s\S] takes exactly one character each time, so there is one match per character
            // start, excluding the closing size.
            ASSERT_EQ(static_cast<std::size_t>(rx->MatchCount()), starts.size() - 1);
            for (int i = 1; i <= rx->MatchCount(); ++i) {
                // Match i covers the bytes from start i-1 up to start i; the group wraps the whole
                // match, so it has the same text and position.
                const std::size_t at = starts[static_cast<std::size_t>(i) - 1];
                const Text expected(subject.substr(at, starts[static_cast<std::size_t>(i)] - at));
                int position = -1;
                int group_position = -1;
                ASSERT_EQ(rx->MatchText(i, &position), expected) << "match " << i;
                ASSERT_EQ(position, static_cast<int>(at)) << "match " << i;
                ASSERT_EQ(rx->SubmatchText(i, 1, &group_position), expected) << "match " << i;
                ASSERT_EQ(group_position, static_cast<int>(at)) << "match " << i;
            }
        }
    }
}

TEST(RegexObject, LongMatchesAndGroupsSpanTheirWholeText) {
    // Matches far longer than any stretch of the subject, with groups ending far inside them.
    const std::string subject = MixedSubject(300'000, 3, 1);
    const Text text(subject);
    RegexObject::Limits limits;
    limits.offset_table_bytes = 0;
    RegexObject rx(limits);
    ASSERT_TRUE(rx.Create("([\\s\\S]{30000})[\\s\\S]{40000}", text));
    std::u16string units;
    std::vector<std::uint32_t> offsets;
    DecodeAnsi(subject, units, &offsets);
    std::vector<std::size_t> starts;
    for (std::size_t k = 0; k < units.size(); ++k)
        if (k == 0 || offsets[k] != offsets[k - 1]) starts.push_back(offsets[k]);
    starts.push_back(subject.size());
    // Each match takes 70000 characters and matches do not overlap, so the count is the number of
    // characters divided by 70000, rounded down; 215000 characters give 3 matches, and the
    // remainder stays unmatched.
    const int count = static_cast<int>((starts.size() - 1) / 70000);
    ASSERT_EQ(rx.MatchCount(), count);
    for (int i = 1; i <= count; ++i) {
        // Match i begins at character (i-1)*70000 and its group ends 30000 characters in; starts
        // turns these character indexes into byte offsets.
        const std::size_t first = static_cast<std::size_t>(i - 1) * 70000;
        const std::size_t b = starts[first];
        int position = -1;
        EXPECT_EQ(rx.MatchText(i, &position), Text(subject.substr(b, starts[first + 70000] - b)));
        EXPECT_EQ(position, static_cast<int>(b));
        EXPECT_EQ(rx.SubmatchText(i, 1, &position),
                  Text(subject.substr(b, starts[first + 30000] - b)));
        EXPECT_EQ(position, static_cast<int>(b));
    }
}

}  // namespace
}  // namespace qelvanto
