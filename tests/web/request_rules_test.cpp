#include "web/request_rules.h"

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace qelvanto {
namespace {

const std::string kAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727; .NET CLR "
    "3.0.04506.648; .NET CLR 3.5.21022)";
const std::string kAcceptLine =
    "Accept: image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*";

struct PrepareCase {
    const char* name;
    std::string url;
    std::string headers;
    bool https;
    int port;
    std::string agent;
};

void PrintTo(const PrepareCase& c, std::ostream* os) { *os << c.name; }

class PrepareRequestCases : public ::testing::TestWithParam<PrepareCase> {};

TEST_P(PrepareRequestCases, PicksSchemePortAndAgent) {
    const auto& c = GetParam();
    const OutgoingRequest r =
        PrepareRequest(Text(c.url), "GET", Text(c.headers), Bytes(), Text(), true);
    EXPECT_EQ(r.https, c.https);
    EXPECT_EQ(r.port, c.port);
    EXPECT_EQ(r.user_agent.str(), c.agent);
}

INSTANTIATE_TEST_SUITE_P(
    HttpExchange, PrepareRequestCases,
    ::testing::Values(
        PrepareCase{"PlainHttp", "http://h:81/x", "", false, 81, kAgent},
        PrepareCase{"HttpsAnywhereMeansHttps", "http://h/r?u=https://x", "", true, 443, kAgent},
        PrepareCase{"HttpsUpperCase", "HTTPS://h/", "", true, 443, kAgent},
        PrepareCase{"AgentTrimmed", "http://h/", "user-agent:  Me 2 \r\n", false, 80, "Me 2"},
        PrepareCase{"AgentLineLastWithoutEnd", "http://h/", "User-Agent: Me", false, 80, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrepareRequest, TurnsTheCookieStoreOffOnlyForNonBlankCookies) {
    EXPECT_TRUE(PrepareRequest("http://h/", "GET", Text(), Bytes(), "  ", true).use_cookie_store);
    EXPECT_FALSE(PrepareRequest("http://h/", "GET", Text(), Bytes(), "a=1", true).use_cookie_store);
    EXPECT_EQ(
        PrepareRequest("http://h/", "GET", "RefererNo", Bytes(), "  ", true).header_text.str(),
        kAcceptLine + "\r\nAccept-Language: zh-cn\r\nCookie:   \r\n\r\n");
}

struct CookieCase {
    const char* name;
    std::string headers;
    std::string text;
    std::vector<std::pair<std::string, std::string>> cookies;
};

void PrintTo(const CookieCase& c, std::ostream* os) { *os << c.name; }

class CollectCookiesCases : public ::testing::TestWithParam<CookieCase> {};

TEST_P(CollectCookiesCases, BuildTextAndPairs) {
    const CollectedCookies got = CollectCookies(Text(GetParam().headers));
    EXPECT_EQ(got.text.str(), GetParam().text);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [n, d] : got.cookies) pairs.emplace_back(n.str(), d.str());
    EXPECT_EQ(pairs, GetParam().cookies);
}

INSTANTIATE_TEST_SUITE_P(
    HttpExchange, CollectCookiesCases,
    ::testing::Values(
        CookieCase{
            "TwoCookies",
            "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie: b=2; HttpOnly\r\n\r\n",
            "a=1;b=2;",
            {{"a", "1; path=/"}, {"b", "2; HttpOnly"}}},
        CookieCase{
            "LowerCaseName", "HTTP/1.1 200 OK\r\nset-cookie: a=1; x\r\n", "a=1;", {{"a", "1; x"}}},
        CookieCase{"NoSemicolonCountsWhole",
                   "HTTP/1.1 200 OK\r\nSet-Cookie: k=v\r\n",
                   "k=v;",
                   {{"k", "v"}}},
        CookieCase{"NoEqualsGivesEmptyName",
                   "HTTP/1.1 200 OK\r\nSet-Cookie: flag; x\r\n",
                   "flag;",
                   {{"", "flag; x"}}},
        CookieCase{"NoSetCookie", "HTTP/1.1 200 OK\r\nX: y\r\n", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// What a caller of the exchange or of FetchUrl gets as the raw headers: what came, else the
// blank buffer after a connection that gave no answer, else nothing.
TEST(HandedBackHeaders, AreTheBlankBufferOnlyAfterAConnectionWithoutAnswer) {
    const std::string blank(2048, ' ');
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    EXPECT_EQ(HandedBackHeaders(FetchFailure::kNone, head).str(), head);
    EXPECT_EQ(HandedBackHeaders(FetchFailure::kNone, "").str(), "");  // timed out or called off
    EXPECT_EQ(HandedBackHeaders(FetchFailure::kNoConnection, "").str(), "");
    EXPECT_EQ(HandedBackHeaders(FetchFailure::kHostNotFound, "").str(), "");
    EXPECT_EQ(HandedBackHeaders(FetchFailure::kConnectionLost, "").str(), blank);
    EXPECT_EQ(HandedBackHeaders(FetchFailure::kNoStatusLine, "").str(), blank);
    EXPECT_EQ(HandedBackHeaders(FetchFailure::kConnectionLost, head).str(), head);
    EXPECT_EQ(HandedBackHeaders(FetchFailure::kIncompleteBody, head).str(), head);
}

struct AddressCase {
    const char* name;
    std::string url;
    std::optional<web::RequestAddress> address;  // nothing: no request can go there
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

web::RequestAddress Address(bool https, const char* host, int port, const char* path) {
    return {https, Text(host), port, Text(path)};
}

class ReadRequestAddressCases : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ReadRequestAddressCases, TakeSchemeHostAndPortFromTheParserAndThePathAsWritten) {
    const AddressCase& c = GetParam();
    const std::optional<web::RequestAddress> got = web::ReadRequestAddress(c.url);
    ASSERT_EQ(got.has_value(), c.address.has_value());
    if (!got) return;
    EXPECT_EQ(got->https, c.address->https);
    EXPECT_EQ(got->host.str(), c.address->host.str());
    EXPECT_EQ(got->port, c.address->port);
    EXPECT_EQ(got->path.str(), c.address->path.str());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRequestAddressCases,
    ::testing::Values(
        AddressCase{"Http", "http://h:81/a/b?c=1", Address(false, "h", 81, "/a/b?c=1")},
        AddressCase{"HttpDefaultPort", "http://h/x", Address(false, "h", 80, "/x")},
        AddressCase{"HttpsDefaultPort", "https://h/x", Address(true, "h", 443, "/x")},
        AddressCase{"HttpsOnItsOwnPort", "https://h:8443/x", Address(true, "h", 8443, "/x")},
        AddressCase{"SchemeAndHostInAnyCase", "HTTPS://Search.Example/X",
                    Address(true, "search.example", 443, "/X")},
        // "https://" in the query, or a host that also stands in the scheme, change nothing.
        AddressCase{"SchemeInsideQuery", "http://h/r?u=https://x",
                    Address(false, "h", 80, "/r?u=https://x")},
        AddressCase{"HostInsideScheme", "http://t/x", Address(false, "t", 80, "/x")},
        AddressCase{"UserInfoIsNoHost", "http://u:p@h:82/z", Address(false, "h", 82, "/z")},
        AddressCase{"Ipv6Literal", "http://[::1]:83/v", Address(false, "[::1]", 83, "/v")},
        AddressCase{"Ipv6LiteralInAnyCase", "http://[FE80::A]/",
                    Address(false, "[fe80::a]", 80, "/")},
        AddressCase{"Ipv6ZoneKept", "http://[fe80::1%25eth0]:84/",
                    Address(false, "[fe80::1%25eth0]", 84, "/")},
        AddressCase{"NoPath", "http://h", Address(false, "h", 80, "/")},
        AddressCase{"QueryWithoutPath", "http://h?x=1", Address(false, "h", 80, "/?x=1")},
        AddressCase{"EmptyPortIsTheDefault", "http://h:/x", Address(false, "h", 80, "/x")},
        // The path as written: RequestTarget escapes it on the way out.
        AddressCase{"PathAsWritten", "http://h/a/../b/./c d%zz\xd6\xd0#f",
                    Address(false, "h", 80, "/a/../b/./c d%zz\xd6\xd0#f")},
        AddressCase{"NoScheme", "h:81/x", std::nullopt},
        AddressCase{"OtherScheme", "ftp://h/x", std::nullopt},
        AddressCase{"NoHost", "http:///x", std::nullopt},
        AddressCase{"NoHostBeforePort", "http://:81/x", std::nullopt},
        AddressCase{"PortZero", "http://h:0/x", std::nullopt},
        AddressCase{"PortTooLarge", "http://h:65536/x", std::nullopt},
        AddressCase{"PortNotANumber", "http://h:8a/x", std::nullopt},
        AddressCase{"BadIpv6Literal", "http://[::g]/x", std::nullopt},
        AddressCase{"BlankInHost", "http://a b/x", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelvanto
