/*
 * Tests NextHop, which turns a redirect answer into the next OutgoingRequest or into none, first
 * by calling it on a fixed starting hop and then end to end through the exchange against a raw
 * loopback server. Parameterised suites cover how the target is resolved, which answers are not
 * followed, when credential lines are dropped, and how the method and body lines change with the
 * status. The two HttpExchange suites check what the server actually receives on the followed
 * request.
 */
#include "web/redirect.h"

#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "raw_http_server.h"
#include "support/request_block_exchange.h"

namespace qelvanto::web {
namespace {

using tools::RawConnection;
using tools::RawHttpServer;
using tools::RawRequest;
using tools::RawResponse;

// Starting request for the direct suites: plain http to a.example:8080 at /dir/start?old=1,
// carrying cookie, authorization and body lines so each suite can see which of them survive.
// Relative cases resolve against this, e.g. "next?x=1" keeps the /dir/ directory and gives
// /dir/next?x=1, while "?x=2" keeps the path and replaces old=1.
OutgoingRequest Hop(OutgoingRequest::Method method = OutgoingRequest::Method::kGet) {
    OutgoingRequest hop;
    hop.https = false;
    hop.host = Text("a.example");
    hop.port = 8080;
    hop.path = Text("/dir/start?old=1");
    hop.method = method;
    // One block of CRLF-ended lines; the credential and method suites look for these lines by
    // exact substring.
    hop.header_text = Text(
        "Accept: */*\r\nCookie: s=1\r\nAuthorization: Basic eDp5\r\nContent-Type: text/plain\r\n"
        "Content-Length: 3\r\n");
    return hop;
}

// The status line always reads 302; the suites pass the status to NextHop separately, and the
// method cases expect results that differ by that argument alone.
std::string Answer(const std::string& location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

// Expected scheme, host, port and path of the resolved next hop.
struct TargetCase {
    const char* name;
    const char* location;
    bool https;
    const char* host;
    int port;
    const char* path;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class NextHopTargetCases : public ::testing::TestWithParam<TargetCase> {};

TEST_P(NextHopTargetCases, ResolvesAsTheServerWroteIt) {
    const TargetCase& c = GetParam();
    const std::optional<OutgoingRequest> next = NextHop(Hop(), 302, Answer(c.location));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->https, c.https);
    EXPECT_EQ(next->host.str(), c.host);
    EXPECT_EQ(next->port, c.port);
    EXPECT_EQ(next->path.str(), c.path);
}

// No port means 80 for http and 443 for https, and the scheme and host are lowercased. IPv6 hosts
// keep their brackets, user info is dropped, and dot segments are left as written, not normalised.
INSTANTIATE_TEST_SUITE_P(
    Cases, NextHopTargetCases,
    ::testing::Values(
        TargetCase{"Absolute", "http://b.example:81/x?y", false, "b.example", 81, "/x?y"},
        TargetCase{"AbsoluteHttpsDefaultPort", "HTTPS://B.Example/x", true, "b.example", 443, "/x"},
        TargetCase{"AbsoluteWithoutPath", "http://b.example", false, "b.example", 80, "/"},
        TargetCase{"SchemeRelative", "//c.example:90/s", false, "c.example", 90, "/s"},
        TargetCase{"SameOriginPath", "/p/q", false, "a.example", 8080, "/p/q"},
        TargetCase{"Relative", "next?x=1", false, "a.example", 8080, "/dir/next?x=1"},
        TargetCase{"QueryOnly", "?x=2", false, "a.example", 8080, "/dir/start?x=2"},
        TargetCase{"DotSegmentsKept", "../up/./x", false, "a.example", 8080, "/dir/../up/./x"},
        TargetCase{"UserInfoDropped", "http://u:p@d.example:82/z", false, "d.example", 82, "/z"},
        TargetCase{"Ipv6Literal", "http://[::1]:83/v", false, "[::1]", 83, "/v"}),
    [](const auto& info) { return std::string(info.param.name); });

// headers holds the whole answer head, status line included.
struct NotFollowedCase {
    const char* name;
    long status;
    const char* headers;
};

void PrintTo(const NotFollowedCase& c, std::ostream* os) { *os << c.name; }

class NextHopNotFollowedCases : public ::testing::TestWithParam<NotFollowedCase> {};

// Each case expects no next hop, so the exchange would end with this answer.
TEST_P(NextHopNotFollowedCases, EndsWithThisAnswer) {
    const NotFollowedCase& c = GetParam();
    EXPECT_FALSE(NextHop(Hop(), c.status, c.headers));
}

// A Location alone is not enough: 304 and 200 are not followed. Empty or fragment-only targets,
// schemes other than http and https, a missing host and a port above 65535 are also refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, NextHopNotFollowedCases,
    ::testing::Values(
        NotFollowedCase{"NotModified", 304, "HTTP/1.1 304 Not Modified\r\nLocation: /x\r\n\r\n"},
        NotFollowedCase{"Success", 200, "HTTP/1.1 200 OK\r\nLocation: /x\r\n\r\n"},
        NotFollowedCase{"NoLocation", 302, "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n"},
        NotFollowedCase{"EmptyLocation", 302, "HTTP/1.1 302 Found\r\nLocation: \r\n\r\n"},
        NotFollowedCase{"FragmentOnly", 301, "HTTP/1.1 301 Moved\r\nLocation: #top\r\n\r\n"},
        NotFollowedCase{"OtherScheme", 302, "HTTP/1.1 302 Found\r\nLocation: ftp://f/x\r\n\r\n"},
        NotFollowedCase{"FileScheme", 302,
                        "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\n\r\n"},
        NotFollowedCase{"NoHost", 302, "HTTP/1.1 302 Found\r\nLocation: http:///x\r\n\r\n"},
        NotFollowedCase{"PortTooLarge", 302,
                        "HTTP/1.1 302 Found\r\nLocation: http://b.example:70000/\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A redirect to another origin must not carry the caller's credentials there.
struct OriginCase {
    const char* name;
    const char* location;
    // True means both the Cookie and the Authorization lines must survive; false means both must
    // be gone.
    bool credentials_kept;
};

void PrintTo(const OriginCase& c, std::ostream* os) { *os << c.name; }

class NextHopCredentialsCases : public ::testing::TestWithParam<OriginCase> {};

// Status 307 keeps the GET method, so only the origin differs between cases.
TEST_P(NextHopCredentialsCases, AreKeptOnlyOnTheSameOrigin) {
    const OriginCase& c = GetParam();
    const std::optional<OutgoingRequest> next = NextHop(Hop(), 307, Answer(c.location));
    ASSERT_TRUE(next);
    const std::string headers = next->header_text.str();
    EXPECT_EQ(headers.find("Cookie: s=1\r\n") != std::string::npos, c.credentials_kept);
    EXPECT_EQ(headers.find("Authorization: Basic eDp5\r\n") != std::string::npos,
              c.credentials_kept);
    EXPECT_NE(headers.find("Accept: */*\r\n"), std::string::npos) << "other lines stay";
}

// The origin is compared by scheme, host and port, with the host case-insensitive: A.EXAMPLE:8080
// counts as the same origin, but a change in port or scheme does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, NextHopCredentialsCases,
    ::testing::Values(OriginCase{"SamePath", "/other", true},
                      OriginCase{"SameOriginSpelledOut", "http://A.EXAMPLE:8080/x", true},
                      OriginCase{"OtherHost", "http://b.example:8080/x", false},
                      OriginCase{"OtherPort", "http://a.example:8081/x", false},
                      OriginCase{"OtherScheme", "https://a.example:8080/x", false},
                      OriginCase{"SchemeRelativeOtherHost", "//evil.example:8080/x", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct MethodCase {
    const char* name;
    OutgoingRequest::Method method;
    long status;
    OutgoingRequest::Method next_method;
    bool body_lines_kept;
};

void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }

class NextHopMethodCases : public ::testing::TestWithParam<MethodCase> {};

// Hop always carries Content-Type and Content-Length, so their absence shows that NextHop removed
// them.
TEST_P(NextHopMethodCases, ChangesAsTheStatusSays) {
    const MethodCase& c = GetParam();
    const std::optional<OutgoingRequest> next = NextHop(Hop(c.method), c.status, Answer("/n"));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->method, c.next_method);
    const std::string headers = next->header_text.str();
    EXPECT_EQ(headers.find("Content-Type:") != std::string::npos, c.body_lines_kept);
    EXPECT_EQ(headers.find("Content-Length:") != std::string::npos, c.body_lines_kept);
}

using Method = OutgoingRequest::Method;
// 301, 302 and 303 turn POST into GET and drop the body lines, while 307 and 308 keep both. A GET
// under 302 keeps its lines, so in these cases the lines go only where the method changes.
INSTANTIATE_TEST_SUITE_P(
    Cases, NextHopMethodCases,
    ::testing::Values(MethodCase{"Post301", Method::kPost, 301, Method::kGet, false},
                      MethodCase{"Post302", Method::kPost, 302, Method::kGet, false},
                      MethodCase{"Post303", Method::kPost, 303, Method::kGet, false},
                      MethodCase{"Post307", Method::kPost, 307, Method::kPost, true},
                      MethodCase{"Post308", Method::kPost, 308, Method::kPost, true},
                      MethodCase{"Get302", Method::kGet, 302, Method::kGet, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The same rules as the exchange follows them: what reaches the server after the redirect.
struct RedirectCase {
    const char* name;
    std::string location;  // "{base}" stands for http://127.0.0.1:PORT, "{port}" for PORT
    std::string target;    // the request line's target of the followed request
};

void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }

class NextHopFollowedTargetCases : public ::testing::TestWithParam<RedirectCase> {};

// The handler captures location by reference, so the placeholder substitution below, done once
// Start has fixed the port, is what the handler later sends.
TEST_P(NextHopFollowedTargetCases, GoOutByTheSameRule) {
    std::string location = GetParam().location;
    RawHttpServer server([&](const RawRequest& r, RawConnection& c) {
        // The trailing space matters: the followed request for "?x=a b" arrives as
        // "/dir/start?x=a%20b", which does not match, so it gets the final answer instead of
        // another redirect.
        if (r.RequestLine().starts_with("GET /dir/start ")) {
            c.Send(RawResponse("302 Found", "moved", "Location: " + location + "\r\n"));
        } else {
            c.Send(RawResponse("200 OK", "final"));
        }
    });
    ASSERT_TRUE(server.Start());
    // 6 is the length of both "{base}" and "{port}".
    if (auto at = location.find("{base}"); at != std::string::npos)
        location.replace(at, 6, "http://127.0.0.1:" + std::to_string(server.port()));
    if (auto at = location.find("{port}"); at != std::string::npos)
        location.replace(at, 6, std::to_string(server.port()));
    const testing::ExchangeAnswer answer =
        testing::Exchange({.url = server.Url("/dir/start"), .headers = "RefererNo"});
    EXPECT_EQ(answer.body, "final");
    // Exactly one redirect and one followed request, never a loop or a retry.
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(server.LastRequest().RequestLine(), "GET " + GetParam().target + " HTTP/1.1");
}

// Blanks and the bytes < > " { | } are percent-encoded, and a '%' not followed by two hex digits
// becomes %25. Bytes of 0x80 and above become uppercase %XX, the fragment is never sent, and dot
// segments go out unchanged.
INSTANTIATE_TEST_SUITE_P(
    HttpExchange, NextHopFollowedTargetCases,
    ::testing::Values(RedirectCase{"BlanksAndForbiddenBytes", "/a b/<x>\"{|}/%zz?q=1 2#frag",
                                   "/a%20b/%3Cx%3E%22%7B%7C%7D/%25zz?q=1%202"},
                      RedirectCase{"HighBytes", "/\xd6\xd0", "/%D6%D0"},
                      RedirectCase{"RelativeHighBytes", "\xd6\xd0?q", "/dir/%D6%D0?q"},
                      RedirectCase{"SchemeRelative", "//127.0.0.1:{port}/s b", "/s%20b"},
                      RedirectCase{"Relative", "next?x=1", "/dir/next?x=1"},
                      RedirectCase{"QueryOnly", "?x=a b", "/dir/start?x=a%20b"},
                      RedirectCase{"RelativeDotSegments", "../up/./x", "/dir/../up/./x"},
                      RedirectCase{"Absolute", "{base}/abs#f", "/abs"},
                      RedirectCase{"DotSegmentsKept", "/a/../b", "/a/../b"}),
    [](const auto& info) { return std::string(info.param.name); });

// followed_line and followed_body are the request line and body the server must see on the second
// request.
struct PostRedirectCase {
    const char* name;
    int status;
    std::string followed_line;
    std::string followed_body;
};

void PrintTo(const PostRedirectCase& c, std::ostream* os) { *os << c.name; }

class NextHopFollowedMethodCases : public ::testing::TestWithParam<PostRedirectCase> {};

TEST_P(NextHopFollowedMethodCases, ChangeTheMethodAsTheStatusSays) {
    const PostRedirectCase& c = GetParam();
    RawHttpServer server([&](const RawRequest& r, RawConnection& conn) {
        // Only the first POST to /start is redirected; the followed request to /next gets the
        // final answer.
        if (r.RequestLine().starts_with("POST /start ")) {
            conn.Send(RawResponse(std::to_string(c.status) + " Moved", "", "Location: /next\r\n"));
        } else {
            conn.Send(RawResponse("200 OK", "final"));
        }
    });
    ASSERT_TRUE(server.Start());
    const testing::ExchangeAnswer answer = testing::Exchange(
        {.url = server.Url("/start"), .method = "POST", .headers = "RefererNo", .body = "k=v"});
    EXPECT_EQ(answer.body, "final");
    ASSERT_EQ(server.Requests().size(), 2u);
    const RawRequest followed = server.LastRequest();
    EXPECT_EQ(followed.RequestLine(), c.followed_line);
    EXPECT_EQ(followed.body, c.followed_body);
    bool has_type = false;
    // Content-Type must be present exactly when a body is still sent, matching the direct method
    // suite.
    for (const auto& line : followed.HeaderLines()) has_type |= line.starts_with("Content-Type:");
    EXPECT_EQ(has_type, !c.followed_body.empty());
}

// Same status split as the direct method cases: 301, 302 and 303 resend as a bodiless GET, while
// 307 and 308 repeat the POST with body k=v.
INSTANTIATE_TEST_SUITE_P(
    HttpExchange, NextHopFollowedMethodCases,
    ::testing::Values(PostRedirectCase{"MovedPermanently", 301, "GET /next HTTP/1.1", ""},
                      PostRedirectCase{"Found", 302, "GET /next HTTP/1.1", ""},
                      PostRedirectCase{"SeeOther", 303, "GET /next HTTP/1.1", ""},
                      PostRedirectCase{"TemporaryRedirect", 307, "POST /next HTTP/1.1", "k=v"},
                      PostRedirectCase{"PermanentRedirect", 308, "POST /next HTTP/1.1", "k=v"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelvanto::web
