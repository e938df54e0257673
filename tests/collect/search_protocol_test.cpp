#include "collect/search_protocol.h"

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "regex/regex_object.h"
#include "text/codepage.h"

namespace qelvanto {
namespace {

// One record in the service's exact member order; `age` and `tail` let a test spoil it.
std::string Record(const std::string& number, const std::string& members, const std::string& name,
                   const std::string& age = "23", const std::string& member_key = "memberCount",
                   const std::string& creator_extra = "") {
    return "{\"groupNum\":" + number + ",\"ugroupId\":7001,\"ownerId\":88,\"logoIndex\":2,\"" +
           member_key + "\":" + members + ",\"name\":\"" + name +
           "\",\"creator\":{\"uid\":5,\"imid\":6,\"nick\":\"nick\",\"logoIndex\":1,\"jifen\":0," +
           creator_extra + "\"followed\":false,\"age\":" + age + "}}";
}

std::string Page(const std::vector<std::string>& records) {
    std::string body = "groupCallback({\"status\":0,\"total\":99,\"groups\":[";
    for (std::size_t i = 0; i < records.size(); ++i) body += (i ? "," : "") + records[i];
    return body + "]})";
}

std::vector<GroupRecord> Parse(const std::string& utf8_body) {
    return ParseGroupPage(Utf8ToAnsi(Text(utf8_body)));
}

// Each match is one whole record, from its opening brace to the brace that closes its creator,
// however many stand on one line; its captures are the name, the creator's nick and the
// followed flag, in that order (the first is what becomes the name).
TEST(SearchProtocol, RecordPatternMatchesEachWholeRecordWithItsThreeCaptures) {
    const std::string first = Record("1", "2", "first");
    const std::string second = Record("3", "4", "second");
    RegexObject matcher;
    ASSERT_TRUE(matcher.Create(Text(kGroupRecordPattern), Utf8ToAnsi(Text(Page({first, second})))));
    ASSERT_EQ(matcher.MatchCount(), 2);
    EXPECT_EQ(matcher.MatchText(1).str(), first);
    EXPECT_EQ(matcher.MatchText(2).str(), second);
    ASSERT_EQ(matcher.SubmatchCount(), 3);
    EXPECT_EQ(matcher.SubmatchText(1, 1).str(), "first");
    EXPECT_EQ(matcher.SubmatchText(1, 2).str(), "nick");
    EXPECT_EQ(matcher.SubmatchText(1, 3).str(), "false");
    EXPECT_EQ(matcher.SubmatchText(2, 1).str(), "second");
}

TEST(SearchProtocol, RecordsOfAJsonpPageInBodyOrder) {
    const auto records =
        Parse(Page({Record("123456", "350", "first"), Record("98765", "40", "second")}));
    EXPECT_EQ(records,
              (std::vector<GroupRecord>{{"first", "123456", "350"}, {"second", "98765", "40"}}));
}

TEST(SearchProtocol, ChineseNamesComeOutInCodePage936) {
    // u8"中文群" in the UTF-8 body.
    const auto records = Parse(Page({Record("1", "2", "\xe4\xb8\xad\xe6\x96\x87\xe7\xbe\xa4")}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, Text("\xd6\xd0\xce\xc4\xc8\xba"));
}

// A name cut from the page reads back exactly, wherever the euro sign stands and however many
// there are: no byte of it is read together with the closing quote.
TEST(SearchProtocol, NamesWithTheEuroSignComeOutExact) {
    const std::string euro = "\xE2\x82\xAC";
    const std::vector<std::string> names = {
        "price 5" + euro,      euro,        euro + euro + euro, euro + "5",
        "a" + euro + "b",      euro + euro, "\xEF\xA3\xB5",  // U+F8F5, Windows' 0xFF
        "\xE4\xB8\xAD" + euro,
    };
    for (const std::string& name : names) {
        const auto records = Parse(Page({Record("1", "2", name), Record("3", "4", "b")}));
        ASSERT_EQ(records.size(), 2u) << name;
        EXPECT_EQ(AnsiToUtf8(records[0].name).str(), name);
        EXPECT_EQ(records[0].group_number, Text("1"));
        EXPECT_EQ(records[1], (GroupRecord{"b", "3", "4"}));
    }
}

// The name is the one the directory meant: cut at the quote that ends the JSON string, its
// escapes decoded. The record itself is found as before.
TEST(SearchProtocol, NamesComeWithTheirJsonEscapesDecoded) {
    const auto records =
        Parse(Page({Record("1", "2", R"(say \"hi\" now)"), Record("3", "4", R"(\u4e2d\u6587)"),
                    Record("5", "6", R"(back\\)"), Record("7", "8", "\xE4\xB9\x97n"),
                    Record("9", "10", "\xE4\xB9\x97")}));
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0], (GroupRecord{R"(say "hi" now)", "1", "2"}));
    EXPECT_EQ(records[1], (GroupRecord{"\xd6\xd0\xce\xc4", "3", "4"}));  // 中文
    EXPECT_EQ(records[2], (GroupRecord{R"(back\)", "5", "6"}));
    // 乗 is 81 5C in code page 936, but its second byte escapes nothing.
    EXPECT_EQ(records[3], (GroupRecord{"\x81\x5Cn", "7", "8"}));
    EXPECT_EQ(records[4], (GroupRecord{"\x81\x5C", "9", "10"}));
}

struct NameCase {
    const char* what;
    Text field;        // code page 936, as the record pattern captures it
    std::string name;  // UTF-8
};

TEST(DecodeJsonName, DecodesEscapesAndEndsAtTheFirstUnescapedQuote) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<NameCase> cases = {
        {"plain", "plain", "plain"},
        {"plain cut at a quote", "plain\"rest", "plain"},
        {"escaped quotes", R"(say \"hi\" now"rest)", R"(say "hi" now)"},
        {"escaped backslash before the quote", R"(back\\"rest)", R"(back\)"},
        {"slash", R"(a\/b)", "a/b"},
        {"control letters", R"(\b\f\n\r\t)", "\b\f\n\r\t"},
        {"star", R"(\u2605)", "\xE2\x98\x85"},
        {"upper-case hex", R"(\u00E9\u00e9)", "\xC3\xA9\xC3\xA9"},
        {"surrogate pair", R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
        {"chinese in escapes", R"(\u6e38\u620f)", "\xE6\xB8\xB8\xE6\x88\x8F"},
        {"escapes between plain text", R"(\u2605\"x\u2605)", "\xE2\x98\x85\"x\xE2\x98\x85"},
        {"lone high surrogate", R"(\ud800)", fffd},
        {"high surrogate before a letter", R"(\ud800x)", fffd + "x"},
        {"high surrogate before another escape", R"(\ud800\u0041)", fffd + "A"},
        {"two high surrogates", R"(\ud800\ud800\udc00)", fffd + "\xF0\x90\x80\x80"},
        {"lone low surrogate", R"(\udc00)", fffd},
        {"nul", R"(a\u0000b)", "a" + fffd + "b"},
        {"unknown escape", R"(\x)", R"(\x)"},
        {"capital U", R"(\U2605)", R"(\U2605)"},
        {"short unicode escape before the quote", R"(\u12"rest)", R"(\u12)"},
        {"unicode escape with a non-hex digit", R"(\u12g4)", R"(\u12g4)"},
        {"backslash at the end", R"(a\)", R"(a\)"},
        // 乗 is 81 5C in code page 936: its second byte is no backslash.
        {"double-byte character ending in 5C before the quote", "\x81\x5C\"rest", "\xE4\xB9\x97"},
        {"double-byte character ending in 5C before n", "\x81\x5Cn", "\xE4\xB9\x97n"},
        {"double-byte character ending in 5C before an escape", "\x81\x5C\\\"x\"",
         "\xE4\xB9\x97\"x"},
        {"four-byte character beside escapes", "\\t\x94\x39\xFC\x36\\t",  // U+1F600
         "\t\xF0\x9F\x98\x80\t"},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(AnsiToUtf8(DecodeJsonName(c.field)).str(), c.name) << c.what;
    }
}

TEST(SearchProtocol, MemberKeyInOtherLetterCaseStillCounts) {
    const auto records = Parse(Page({Record("11", "77", "n", "23", "MemberCOUNT")}));
    EXPECT_EQ(records, (std::vector<GroupRecord>{{"n", "11", "77"}}));
}

TEST(SearchProtocol, RecordsThatDoNotKeepTheShapeAreNotSeen) {
    const std::vector<std::string> bodies = {
        Page({Record("1", "2", "n", "23", "memberCount", "\"vip\":1,")}),  // extra creator member
        Page({Record("-1", "2", "n")}),
        Page({Record("1", "-2", "n")}),
        Page({Record("1", "2", "n", "-23")}),
        Page({Record("1", "2.5", "n")}),
        Page({Record("1", " 2", "n")}),
        "",
        "groupCallback({\"groups\":[]})",
    };
    for (const auto& body : bodies) EXPECT_TRUE(Parse(body).empty()) << body;
}

// A NUL byte reads as the replacement character and ends nothing: in a name, between records,
// before the first one.
TEST(SearchProtocol, PageTextCarriesNulBytesAsTheReplacementCharacter) {
    using namespace std::string_literals;
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string body = "\0groupCallback("s + Page({Record("1", "2", "a\0b"s)}) + "\0\0"s +
                             Page({Record("3", "4", "\xE4\xB8\xAD")}) + "\0"s;
    const Text page = PageText(Bytes(body));
    EXPECT_EQ(AnsiToUtf8(page).str(), fffd + "groupCallback(" +
                                          Page({Record("1", "2", "a" + fffd + "b")}) + fffd + fffd +
                                          Page({Record("3", "4", "\xE4\xB8\xAD")}) + fffd);
    const auto records = ParseGroupPage(page);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(AnsiToUtf8(records[0].name).str(), "a" + fffd + "b");
    EXPECT_EQ(records[1], (GroupRecord{"\xD6\xD0", "3", "4"}));
    // Without a NUL it is the plain conversion.
    EXPECT_EQ(PageText(Bytes("\xE4\xB8\xAD"s)), Text("\xD6\xD0"));
    EXPECT_EQ(PageText(Bytes()), Text());
}

TEST(SearchProtocol, InvalidUtf8AroundRecordsIsHarmless) {
    const auto records = Parse("\xff\xfe\xc3(" + Page({Record("1", "2", "a\xe4\xb8")}) + "\x80");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].group_number, Text("1"));
}

TEST(SearchProtocol, ManyNearRecordsEndWithADefiniteCount) {
    // Every record fails at its last member, so the lazy groups could try every later record.
    std::vector<std::string> near;
    for (int i = 0; i < 10'000; ++i) near.push_back(Record(std::to_string(i), "5", "g", "-1"));
    EXPECT_EQ(Parse(Page(near)).size(), 0u);
    // Good records before the hostile part are kept.
    std::string body = Page({Record("1", "2", "a"), Record("3", "4", "b")}) + Page(near);
    EXPECT_EQ(Parse(body).size(), 2u);
}

// The work a record costs the matcher grows with its length, and so does the budget: a long
// record is found, and so is every record after it.
class SearchProtocolCases : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SearchProtocolCases, IsKeptWithTheRecordsAroundIt) {
    const std::string long_name(GetParam(), 'n');
    for (bool first : {true, false}) {
        std::vector<std::string> records = {Record("1", "2", long_name), Record("3", "4", "b")};
        if (!first) records.insert(records.begin(), Record("5", "6", "a"));
        const auto found = Parse(Page(records));
        ASSERT_EQ(found.size(), records.size()) << "long record first: " << first;
        EXPECT_EQ(found[first ? 0 : 1].name.size(), GetParam());
        EXPECT_EQ(found.back(), (GroupRecord{"b", "3", "4"}));
    }
}

INSTANTIATE_TEST_SUITE_P(NameLengths, SearchProtocolCases,
                         ::testing::Values(std::size_t{19'990}, std::size_t{100'000},
                                           std::size_t{16} << 20));

TEST(SearchProtocol, CallersMatcherIsReusedAcrossPages) {
    RegexObject matcher;
    EXPECT_EQ(ParseGroupPage(Utf8ToAnsi(Text(Page({Record("1", "2", "a")}))), matcher).size(), 1u);
    EXPECT_EQ(matcher.SubmatchCount(), 3);
    EXPECT_TRUE(ParseGroupPage(Text("nothing"), matcher).empty());
    EXPECT_EQ(matcher.SubmatchCount(), 0);
    const auto records = ParseGroupPage(
        Utf8ToAnsi(Text(Page({Record("5", "6", "c"), Record("7", "8", "d")}))), matcher);
    EXPECT_EQ(records, (std::vector<GroupRecord>{{"c", "5", "6"}, {"d", "7", "8"}}));
}

TEST(SearchProtocol, UrlPiecesInOrder) {
    const std::string url =
        BuildSearchUrl(0, "ab", "1700000000123", "http://h/group/search/").str();
    const std::string head =
        "http://h/group/search/0?callback=groupCallback&name=%61%62&currentuid=";
    ASSERT_EQ(url.substr(0, head.size()), head);
    const std::string rest = url.substr(head.size());
    ASSERT_EQ(rest.size(), 9u + 3u + 13u) << rest;
    EXPECT_EQ(rest.find_first_not_of("0123456789"), 9u);
    EXPECT_EQ(rest.substr(9), "&_=1700000000123");
}

TEST(SearchProtocol, UrlEncodesEveryKeywordByteFromUtf8) {
    struct Case {
        Text keyword;
        std::string encoded;
    };
    const std::vector<Case> cases = {
        {"Az09", "%41%7A%30%39"},
        {" ", "%20"},
        {"a&b=c", "%61%26%62%3D%63"},
        {"\xd6\xd0\xce\xc4", "%E4%B8%AD%E6%96%87"},  // 中文
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string url = BuildSearchUrl(12, c.keyword, "", "B/").str();
        EXPECT_EQ(url.substr(0, url.find("&currentuid=")),
                  "B/12?callback=groupCallback&name=" + c.encoded);
        EXPECT_EQ(url.substr(url.size() - 3), "&_=");  // no time known
    }
}

// Host names compare as DNS compares them; a name that only holds the placeholder is another.
TEST(SearchProtocol, PlaceholderHostIsKnownInEveryLetterCase) {
    const std::string placeholder = QELVANTO_PLACEHOLDER_SEARCH_HOST;
    std::string upper = placeholder;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const struct {
        std::string host;
        bool placeholder;
    } cases[] = {
        {placeholder, true},           {upper, true},
        {placeholder + ".", true},     {"x" + placeholder, false},
        {placeholder + ".org", false}, {placeholder.substr(1), false},
        {"127.0.0.1", false},          {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPlaceholderSearchHost(c.host), c.placeholder) << c.host;
}

TEST(SearchProtocol, DefaultBaseIsTheSearchPath) {
    const std::string base = DefaultSearchBase().str();
    EXPECT_EQ(base.substr(0, 7), "http://");
    EXPECT_EQ(base.substr(base.size() - 14), "/group/search/");
    EXPECT_EQ(BuildSearchUrl(3, "a", "9").str().substr(0, base.size() + 2), base + "3?");
}

}  // namespace
}  // namespace qelvanto
