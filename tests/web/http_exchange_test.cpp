#include "web/http_exchange.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "raw_http_server.h"
#include "support/request_block_exchange.h"
#include "text/memory_stream.h"

namespace qelvanto {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tools::RawConnection;
using tools::RawHttpServer;
using tools::RawRequest;
using tools::RawResponse;

// How long a test waits for something that should happen at once.
constexpr std::chrono::seconds kWaitLimit{10};

// The default User-Agent line sent when the caller gives none; tests compare it byte for byte.
const std::string kAgentLine =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727; .NET "
    "CLR 3.0.04506.648; .NET CLR 3.5.21022)";
// The default Accept line. It is left out when the caller supplies an Accept or an Accept-Language
// line.
const std::string kAcceptLine =
    "Accept: image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*";

using Answer = testing::ExchangeAnswer;
using testing::Exchange;

// Answers every request with a small 200 response.
class HttpExchangeTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server_.Start()); }

    // The handler ignores the request and always answers 200 with body ok; the tests inspect only
    // what the server recorded.
    RawHttpServer server_{
        [](const RawRequest&, RawConnection& c) { c.Send(RawResponse("200 OK", "ok")); }};
};

TEST_F(HttpExchangeTest, SendsDefaultHeaderLinesInOrder) {
    const std::string url = server_.Url("/a/b?c=1");
    // With no caller headers the order is Host, User-Agent, Accept, a Referer equal to the request
    // URL itself, then Accept-Language.
    const Answer answer = Exchange({.url = url});
    EXPECT_EQ(answer.body, "ok");
    const RawRequest got = server_.LastRequest();
    EXPECT_EQ(got.RequestLine(), "GET /a/b?c=1 HTTP/1.1");
    EXPECT_THAT(got.HeaderLines(),
                ElementsAre("Host: 127.0.0.1:" + std::to_string(server_.port()), kAgentLine,
                            kAcceptLine, "Referer: " + url, "Accept-Language: zh-cn"));
}

// One case: the caller's header text, and every header line the server must receive after Host, in
// order.
struct HeaderCase {
    const char* name;
    std::string header_text;
    std::vector<std::string> expected_after_host;  // "{url}" stands for the request URL
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HttpExchangeHeaderCases : public HttpExchangeTest,
                                public ::testing::WithParamInterface<HeaderCase> {};

// Puts the request URL in place of {url} in each expected line, then demands the exact list, so an
// added, missing or reordered line fails.
TEST_P(HttpExchangeHeaderCases, ArriveAsBuilt) {
    const std::string url = server_.Url("/p");
    Exchange({.url = url, .headers = GetParam().header_text});
    std::vector<std::string> expected = {"Host: 127.0.0.1:" + std::to_string(server_.port())};
    for (std::string line : GetParam().expected_after_host) {
        // Only the first {url} in a line is replaced; 5 is the marker's length.
        if (auto at = line.find("{url}"); at != std::string::npos) line.replace(at, 5, url);
        expected.push_back(line);
    }
    EXPECT_EQ(server_.LastRequest().HeaderLines(), expected);
}

// Caller lines go right after the default User-Agent, and a caller User-Agent takes the default's
// place. An own Accept-Language line drops both the Accept and the Accept-Language defaults, while
// an own Accept keeps the Accept-Language default. RefererNo anywhere is cut out and drops the
// default Referer, and a line left empty by the cut vanishes. X-Empty with a trailing blank
// arrives as X-Empty:.
INSTANTIATE_TEST_SUITE_P(
    HttpExchange, HttpExchangeHeaderCases,
    ::testing::Values(
        HeaderCase{"CallerLinesComeFirst",
                   "X-A: 1\r\nX-B: 2\r\n",
                   {kAgentLine, "X-A: 1", "X-B: 2", kAcceptLine, "Referer: {url}",
                    "Accept-Language: zh-cn"}},
        HeaderCase{"AcceptLanguageCountsAsAccept",
                   "Accept-Language: en\r\n",
                   {kAgentLine, "Accept-Language: en", "Referer: {url}"}},
        HeaderCase{"OwnAcceptKept",
                   "Accept: text/html\r\n",
                   {kAgentLine, "Accept: text/html", "Referer: {url}", "Accept-Language: zh-cn"}},
        HeaderCase{"OwnRefererKept",
                   "Referer: x\r\n",
                   {kAgentLine, "Referer: x", kAcceptLine, "Accept-Language: zh-cn"}},
        HeaderCase{"RefererNoMarkerRemovedRestOfLineStays",
                   "X-Mark: RefererNo keep\r\n",
                   {kAgentLine, "X-Mark:  keep", kAcceptLine, "Accept-Language: zh-cn"}},
        HeaderCase{"RefererNoLineAloneVanishes",
                   "RefererNo\r\n",
                   {kAgentLine, kAcceptLine, "Accept-Language: zh-cn"}},
        HeaderCase{"CallerUserAgentReplacesDefault",
                   "User-Agent: Mine/1\r\n",
                   {"User-Agent: Mine/1", kAcceptLine, "Referer: {url}", "Accept-Language: zh-cn"}},
        HeaderCase{
            "BlankValueStillSent",
            "X-Empty: \r\n",
            {kAgentLine, "X-Empty:", kAcceptLine, "Referer: {url}", "Accept-Language: zh-cn"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The embedded NUL shows that the Content-Length counts all five bytes. Content-Type and
// Content-Length come after every default line.
TEST_F(HttpExchangeTest, PostWithBodyGetsContentTypeAndLength) {
    const std::string url = server_.Url("/post");
    Exchange({.url = url, .method = "POST", .body = std::string("k=v\0w", 5)});
    const RawRequest got = server_.LastRequest();
    EXPECT_EQ(got.RequestLine(), "POST /post HTTP/1.1");
    EXPECT_THAT(
        got.HeaderLines(),
        ElementsAre("Host: 127.0.0.1:" + std::to_string(server_.port()), kAgentLine, kAcceptLine,
                    "Referer: " + url, "Accept-Language: zh-cn",
                    "Content-Type: application/x-www-form-urlencoded", "Content-Length: 5"));
    EXPECT_EQ(got.body, std::string("k=v\0w", 5));
}

// With no body, a POST still carries Content-Length: 0 but no Content-Type. The Cookie line comes
// before Content-Length, and RefererNo removes the Referer line.
TEST_F(HttpExchangeTest, PostWithoutBodyGetsNoContentTypeButIsFramed) {
    Exchange(
        {.url = server_.Url("/post"), .method = "POST", .headers = "RefererNo", .cookies = "s=1"});
    const RawRequest got = server_.LastRequest();
    EXPECT_EQ(got.RequestLine(), "POST /post HTTP/1.1");
    EXPECT_THAT(got.HeaderLines(), ElementsAre("Host: 127.0.0.1:" + std::to_string(server_.port()),
                                               kAgentLine, kAcceptLine, "Accept-Language: zh-cn",
                                               "Cookie: s=1", "Content-Length: 0"));
    EXPECT_THAT(got.body, IsEmpty());
}

// Same shape as HeaderCase, for POST requests carrying the three-byte body abc.
struct FramingCase {
    const char* name;
    std::string header_text;
    std::vector<std::string> expected_after_host;  // "{url}" stands for the request URL
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

class HttpExchangePostFramingCases : public HttpExchangeTest,
                                     public ::testing::WithParamInterface<FramingCase> {};

// The word "Content-Length" elsewhere than as a header's name keeps the default line out, yet
// the body still goes out framed, followed by a second request on the same connection.
TEST_P(HttpExchangePostFramingCases, BodyIsFramedUnlessALineIsAContentLengthHeader) {
    const std::string url = server_.Url("/post");
    const Answer answer =
        Exchange({.url = url, .method = "POST", .headers = GetParam().header_text, .body = "abc"});
    EXPECT_EQ(answer.body, "ok");
    std::vector<std::string> expected = {"Host: 127.0.0.1:" + std::to_string(server_.port())};
    for (std::string line : GetParam().expected_after_host) {
        if (auto at = line.find("{url}"); at != std::string::npos) line.replace(at, 5, url);
        expected.push_back(line);
    }
    const RawRequest got = server_.LastRequest();
    EXPECT_EQ(got.RequestLine(), "POST /post HTTP/1.1");
    EXPECT_EQ(got.HeaderLines(), expected);
    EXPECT_EQ(got.body, "abc");
    // If the body were framed wrongly, leftover bytes on the connection would spoil this follow-up
    // request.
    EXPECT_EQ(Exchange({.url = server_.Url("/next")}).body, "ok");
    EXPECT_EQ(server_.LastRequest().RequestLine(), "GET /next HTTP/1.1");
}

// In the first two cases the word sits inside a value, and the default Content-Length: 3 is still
// added. Only in OwnLineInAnyCase is it the line's own name, and there the caller's line stands
// instead.
INSTANTIATE_TEST_SUITE_P(
    HttpExchange, HttpExchangePostFramingCases,
    ::testing::Values(
        FramingCase{"WordInRefererUrl",
                    "Referer: http://x/?Content-Length=9\r\n",
                    {kAgentLine, "Referer: http://x/?Content-Length=9", kAcceptLine,
                     "Accept-Language: zh-cn", "Content-Type: application/x-www-form-urlencoded",
                     "Content-Length: 3"}},
        FramingCase{"WordInAnotherValue",
                    "X-Note: no Content-Length here\r\n",
                    {kAgentLine, "X-Note: no Content-Length here", kAcceptLine, "Referer: {url}",
                     "Accept-Language: zh-cn", "Content-Type: application/x-www-form-urlencoded",
                     "Content-Length: 3"}},
        FramingCase{"OwnLineInAnyCase",
                    "content-LENGTH: 3\r\n",
                    {kAgentLine, "content-LENGTH: 3", kAcceptLine, "Referer: {url}",
                     "Accept-Language: zh-cn", "Content-Type: application/x-www-form-urlencoded"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A URL path as written and the request target the server must see for it.
struct TargetCase {
    const char* name;
    std::string path;    // as it stands in the URL
    std::string target;  // as it must reach the server
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class RequestTargetCases : public HttpExchangeTest,
                           public ::testing::WithParamInterface<TargetCase> {};

// RefererNo keeps the URL out of the headers, so only the request line carries the target.
TEST_P(RequestTargetCases, GoOutWellFormed) {
    Exchange({.url = server_.Url(GetParam().path), .headers = "RefererNo"});
    EXPECT_EQ(server_.LastRequest().RequestLine(), "GET " + GetParam().target + " HTTP/1.1");
}

// Blanks, control bytes, bytes above 0x7F and the listed punctuation become uppercase %XX. A
// percent sign not followed by two hex digits becomes %25, so %4? turns into %254?, while valid
// escapes keep their letter case. The fragment is cut off, and dot segments go out unresolved.
INSTANTIATE_TEST_SUITE_P(
    HttpExchange, RequestTargetCases,
    ::testing::Values(TargetCase{"Blank", "/a b", "/a%20b"},
                      TargetCase{"FragmentDropped", "/x?q=1#part", "/x?q=1"},
                      TargetCase{"HighBytes", "/\xd6\xd0?k=\xd6\xd0", "/%D6%D0?k=%D6%D0"},
                      TargetCase{"ForbiddenAscii", "/\"<>\\^`{|}", "/%22%3C%3E%5C%5E%60%7B%7C%7D"},
                      TargetCase{"ControlBytes", "/a\x01\tb\x7f", "/a%01%09b%7F"},
                      TargetCase{"BadEscapes", "/%zz%4?q=%", "/%25zz%254?q=%25"},
                      TargetCase{"ValidEscapesKept", "/%41%e4%2F", "/%41%e4%2F"},
                      TargetCase{"QueryBlank", "/s?q=a b&r=1", "/s?q=a%20b&r=1"},
                      TargetCase{"DotSegmentsKept", "/a/../b/./c", "/a/../b/./c"},
                      TargetCase{"LeadingDotDot", "/../up", "/../up"}),
    [](const auto& info) { return std::string(info.param.name); });

// A lowercase content-length line from the caller replaces the default and stays at its place
// after User-Agent; Content-Type is still appended.
TEST_F(HttpExchangeTest, CallersContentLengthInAnyCaseSuppressesDefault) {
    Exchange({.url = server_.Url("/post"),
              .method = "POST",
              .headers = "content-length: 3\r\nRefererNo\r\n",
              .body = "abc"});
    EXPECT_THAT(server_.LastRequest().HeaderLines(),
                ElementsAre("Host: 127.0.0.1:" + std::to_string(server_.port()), kAgentLine,
                            "content-length: 3", kAcceptLine, "Accept-Language: zh-cn",
                            "Content-Type: application/x-www-form-urlencoded"));
    EXPECT_EQ(server_.LastRequest().body, "abc");
}

// The Cookie line comes last. Cookie text of spaces alone still produces the line, which arrives
// as Cookie: with nothing after it.
TEST_F(HttpExchangeTest, CookieTextGoesInLastLineEvenWhenBlank) {
    Exchange({.url = server_.Url("/c"), .headers = "RefererNo", .cookies = "a=1; b=2"});
    EXPECT_EQ(server_.LastRequest().HeaderLines().back(), "Cookie: a=1; b=2");
    Exchange({.url = server_.Url("/c"), .headers = "RefererNo", .cookies = "   "});
    EXPECT_EQ(server_.LastRequest().HeaderLines().back(), "Cookie:");
}

// A method other than GET or POST, here PUT, reaches no server. Body and cookies come back empty,
// and headers come back as 2048 spaces.
TEST_F(HttpExchangeTest, UnknownMethodSendsNothingAndGetsTheBlankHeaderBuffer) {
    const Answer answer = Exchange({.url = server_.Url("/x"), .method = "PUT"});
    EXPECT_THAT(server_.Requests(), IsEmpty());
    EXPECT_THAT(answer.body, IsEmpty());
    EXPECT_EQ(answer.headers, std::string(2048, ' '));
    EXPECT_THAT(answer.cookies, IsEmpty());
}

TEST_F(HttpExchangeTest, EnvironmentProxiesAreIgnored) {
    const tools::ClosedLoopbackPort closed;
    const std::string dead = closed.Url("");
    // Every proxy variable points at a closed loopback port, so the request succeeds only if the
    // exchange ignores them and connects directly.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy", "ALL_PROXY"}) {
        ::setenv(name, dead.c_str(), 1);
    }
    const Answer answer = Exchange({.url = server_.Url("/direct")});
    // The variables are removed right after the exchange, before any check, so later tests run
    // without them.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy", "ALL_PROXY"}) {
        ::unsetenv(name);
    }
    EXPECT_EQ(answer.body, "ok");
    EXPECT_EQ(server_.LastRequest().RequestLine(), "GET /direct HTTP/1.1");
}

// The fixture server plays the proxy. The request line carries the absolute URL, Host names the
// URL's host with no port, and no Proxy-Connection line is added. The .invalid host is never
// contacted.
TEST_F(HttpExchangeTest, GivenProxyReceivesAbsoluteFormRequest) {
    const std::string proxy = "127.0.0.1:" + std::to_string(server_.port());
    const Answer answer = Exchange({.url = "http://group.example.invalid/q?x=1", .proxy = proxy});
    EXPECT_EQ(answer.body, "ok");
    const RawRequest got = server_.LastRequest();
    EXPECT_EQ(got.RequestLine(), "GET http://group.example.invalid/q?x=1 HTTP/1.1");
    EXPECT_EQ(got.HeaderLines().front(), "Host: group.example.invalid");
    for (const auto& line : got.HeaderLines())
        EXPECT_THAT(line, ::testing::Not(HasSubstr("Proxy-Connection")));
}

// What the exchange hands back after a connection refused or one that gave no answer is what
// FetchUrl hands back too (HandedBackHeaders).
TEST_F(HttpExchangeTest, ConnectionRefusedGivesEmptyAnswer) {
    const tools::ClosedLoopbackPort closed;
    const Answer answer = Exchange({.url = closed.Url("/x"), .cookies = "sent=1"});
    EXPECT_THAT(answer.body, IsEmpty());
    EXPECT_THAT(answer.headers, IsEmpty());
    // The cookie text that was sent is not echoed back; only cookies set by a response would
    // appear here.
    EXPECT_THAT(answer.cookies, IsEmpty());
}

// The one Cookie line of a request ("" when there is none; two lines fail the test).
std::string CookieLine(const RawRequest& request) {
    std::string found;
    for (const auto& line : request.HeaderLines()) {
        // Matches the exact prefix and letter case Cookie: only.
        if (!line.starts_with("Cookie:")) continue;
        // found is still empty only at the first match, so a second Cookie line adds a failure.
        EXPECT_THAT(found, IsEmpty()) << "second Cookie line: " << line;
        found = line;
    }
    return found;
}

TEST_F(HttpExchangeTest, ConnectionEndedWithoutAnswerGivesTheBlankHeaderBuffer) {
    // The connection is reset before any response. Unlike a refused connection, headers come back
    // as 2048 spaces, while body and cookies stay empty.
    RawHttpServer server([](const RawRequest&, RawConnection& c) { c.Reset(); });
    ASSERT_TRUE(server.Start());
    const Answer answer = Exchange({.url = server.Url("/"), .cookies = "sent=1"});
    EXPECT_THAT(answer.body, IsEmpty());
    EXPECT_EQ(answer.headers, std::string(2048, ' '));
    EXPECT_THAT(answer.cookies, IsEmpty());
}

TEST_F(HttpExchangeTest, HeaderLinesEndedByBareLfComeBackWithCrLf) {
    RawHttpServer server([](const RawRequest&, RawConnection& c) {
        // Every header line here ends in a bare LF. The returned headers are rebuilt with CRLF,
        // including the blank line that ends them.
        c.Send("HTTP/1.1 200 OK\nContent-Length: 2\nSet-Cookie: lf=1; path=/\n\nok");
    });
    ASSERT_TRUE(server.Start());
    // "localhost" keeps the cookie away from the other tests, which talk to 127.0.0.1.
    const Answer answer = Exchange(
        {.url = "http://localhost:" + std::to_string(server.port()) + "/", .cookies = "x=1"});
    EXPECT_EQ(answer.body, "ok");
    EXPECT_EQ(answer.headers,
              "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nSet-Cookie: lf=1; path=/\r\n\r\n");
    EXPECT_EQ(answer.cookies, "lf=1;");
}

TEST_F(HttpExchangeTest, CookiesSetOnTheWayAreSentToTheRedirectTarget) {
    // "localhost" keeps these cookies away from the other tests, which talk to 127.0.0.1.
    RawHttpServer server([](const RawRequest& r, RawConnection& c) {
        if (r.RequestLine().starts_with("GET /hop ")) {
            c.Send(
                RawResponse("302 Found", "", "Set-Cookie: hop=1; path=/\r\nLocation: /landed\r\n"));
        } else {
            c.Send(RawResponse("200 OK", "landed"));
        }
    });
    ASSERT_TRUE(server.Start());
    const Answer answer =
        Exchange({.url = "http://localhost:" + std::to_string(server.port()) + "/hop",
                  .headers = "RefererNo"});
    EXPECT_EQ(answer.body, "landed");
    EXPECT_EQ(server.LastRequest().RequestLine(), "GET /landed HTTP/1.1");
    EXPECT_THAT(CookieLine(server.LastRequest()), HasSubstr("hop=1"));
}

TEST_F(HttpExchangeTest, RedirectsStopAfterTwenty) {
    // The server redirects every time. 21 requests means the first one plus 20 followed redirects,
    // and the last 302 with its body is what comes back.
    RawHttpServer server([](const RawRequest&, RawConnection& c) {
        c.Send(RawResponse("302 Found", "again", "Location: /loop\r\n"));
    });
    ASSERT_TRUE(server.Start());
    const Answer answer = Exchange({.url = server.Url("/loop"), .headers = "RefererNo"});
    EXPECT_EQ(server.Requests().size(), 21u);
    EXPECT_EQ(answer.body, "again");
    EXPECT_THAT(answer.headers, ::testing::StartsWith("HTTP/1.1 302 Found\r\n"));
}

TEST_F(HttpExchangeTest, UnreadableBlockIsLeftAlone) {
    const StreamHandle stream = MemoryStream::Open();
    // The stream holds only a URL and a method. HttpExchange must leave both entries in place and
    // write nothing after them, which AtEnd checks after two reads.
    ASSERT_TRUE(MemoryStream::WriteData(
        stream, {Bytes(std::string_view("http://127.0.0.1:1/")), Bytes(std::string_view("GET"))}));
    HttpExchange(stream);
    RequestBlock two(2);
    ASSERT_TRUE(MemoryStream::SeekToStart(stream));
    ASSERT_TRUE(MemoryStream::ReadData(stream, two));
    EXPECT_EQ(two[0].str(), "http://127.0.0.1:1/");
    EXPECT_TRUE(MemoryStream::AtEnd(stream));
    MemoryStream::Close(stream);
}

// Redirects are followed by default, and the headers returned belong to the final response only.
// With redirects false, the 302 itself comes back, Location line included.
TEST_F(HttpExchangeTest, RedirectFollowedOrNotByFlag) {
    RawHttpServer server([](const RawRequest& r, RawConnection& c) {
        if (r.RequestLine().starts_with("GET /start")) {
            c.Send(RawResponse("302 Found", "moved", "Location: /final\r\n"));
        } else {
            c.Send(RawResponse("200 OK", "final"));
        }
    });
    ASSERT_TRUE(server.Start());
    const Answer followed = Exchange({.url = server.Url("/start")});
    EXPECT_EQ(followed.body, "final");
    EXPECT_THAT(followed.headers, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(followed.headers, ::testing::Not(HasSubstr("Location")));

    const Answer stayed = Exchange({.url = server.Url("/start"), .redirects = false});
    EXPECT_EQ(stayed.body, "moved");
    EXPECT_THAT(stayed.headers, ::testing::StartsWith("HTTP/1.1 302 Found\r\n"));
    EXPECT_THAT(stayed.headers, HasSubstr("Location: /final\r\n"));
}

TEST_F(HttpExchangeTest, SetCookieLinesAreCollectedAndStoredForTheHost) {
    // "localhost" keeps these cookies away from the other tests, which talk to 127.0.0.1.
    RawHttpServer server([](const RawRequest& r, RawConnection& c) {
        if (r.RequestLine().starts_with("GET /set ")) {
            c.Send(RawResponse("200 OK", "",
                               "Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2; HttpOnly\r\n"));
        } else if (r.RequestLine().starts_with("GET /own ")) {
            c.Send(RawResponse("200 OK", "", "set-cookie: own=3\r\n"));
        } else {
            c.Send(RawResponse("200 OK", ""));
        }
    });
    ASSERT_TRUE(server.Start());
    const std::string base = "http://localhost:" + std::to_string(server.port());

    // The two Set-Cookie lines come back as a=1;b=2; with attributes such as path and HttpOnly
    // dropped. The next request without own cookies receives both from the store.
    const Answer set = Exchange({.url = base + "/set", .headers = "RefererNo"});
    EXPECT_EQ(set.cookies, "a=1;b=2;");
    Exchange({.url = base + "/later", .headers = "RefererNo"});
    EXPECT_THAT(CookieLine(server.LastRequest()), AllOf(HasSubstr("a=1"), HasSubstr("b=2")));

    // With cookies of the caller's own the store is neither read nor filled by libcurl, yet
    // what the response sets is still kept for the host.
    const Answer own =
        Exchange({.url = base + "/own", .headers = "RefererNo", .cookies = "mine=0"});
    EXPECT_EQ(own.cookies, "own=3;");
    // Own cookie text is sent alone, with no stored cookie merged in.
    EXPECT_EQ(CookieLine(server.LastRequest()), "Cookie: mine=0");
    EXPECT_THAT(CookieLine(server.LastRequest()), ::testing::Not(HasSubstr("a=1")));
    Exchange({.url = base + "/later", .headers = "RefererNo"});
    // own=3, set while own cookies were in use, now sits in the store beside a=1.
    EXPECT_THAT(CookieLine(server.LastRequest()), AllOf(HasSubstr("a=1"), HasSubstr("own=3")));
}

TEST_F(HttpExchangeTest, LongHeadersComeBackWhole) {
    // 3000 filler bytes make the headers far longer than 2048 bytes; they and the Set-Cookie line
    // after them must still come back whole.
    const std::string filler(3000, 'x');
    RawHttpServer server([&](const RawRequest&, RawConnection& c) {
        c.Send(RawResponse("200 OK", "b",
                           "X-Filler: " + filler + "\r\nSet-Cookie: late=1; path=/\r\n"));
    });
    ASSERT_TRUE(server.Start());
    const Answer answer = Exchange(
        {.url = "http://localhost:" + std::to_string(server.port()) + "/", .cookies = "x=1"});
    EXPECT_THAT(answer.headers, HasSubstr("X-Filler: " + filler + "\r\n"));
    EXPECT_THAT(answer.headers, ::testing::EndsWith("Set-Cookie: late=1; path=/\r\n\r\n"));
    EXPECT_EQ(answer.cookies, "late=1;");
}

TEST_F(HttpExchangeTest, BodyKeepsEveryByte) {
    // NUL and 0xFF bytes must survive in the body unchanged.
    const std::string body("a\0b\0\xff", 5);
    RawHttpServer server(
        [&](const RawRequest&, RawConnection& c) { c.Send(RawResponse("200 OK", body)); });
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(Exchange({.url = server.Url("/")}).body, body);
}

TEST_F(HttpExchangeTest, ResetMidBodyKeepsWhatArrived) {
    const std::string part(100, 'p');
    RawHttpServer server([&](const RawRequest&, RawConnection& c) {
        // The server promises 1000 bytes, sends 100, then resets. The body must be a prefix of
        // what was sent, possibly empty, and the status line must still come back.
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + part);
        c.Reset();
    });
    ASSERT_TRUE(server.Start());
    const Answer answer = Exchange({.url = server.Url("/")});
    EXPECT_TRUE(part.starts_with(answer.body));
    EXPECT_THAT(answer.headers, ::testing::StartsWith("HTTP/1.1 200 OK"));
}

TEST_F(HttpExchangeTest, CancelEndsAStalledExchange) {
    RawHttpServer server([&](const RawRequest&, RawConnection& c) { c.WaitForPeerClose(); });
    ASSERT_TRUE(server.Start());
    ExchangeControl control;
    Answer answer;
    std::promise<void> ended;
    std::future<void> end = ended.get_future();
    // The exchange runs on its own thread because it blocks until cancelled; answer is written
    // before ended is fulfilled.
    std::thread exchange([&] {
        answer = Exchange({.url = server.Url("/")}, &control);
        ended.set_value();
    });
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    // Waits until the request arrives or kWaitLimit passes, so Cancel lands while the transfer is
    // in progress.
    while (server.Requests().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_FALSE(server.Requests().empty()) << "the request never reached the server";
    control.Cancel();
    // The exchange ends only because the cancel reached the transfer.
    if (end.wait_for(kWaitLimit) != std::future_status::ready) {
        ADD_FAILURE() << "the cancelled exchange was still running after " << kWaitLimit.count()
                      << " s";
        server.Stop();  // closes the connection, which ends the exchange
    }
    // Joined on every path, so the thread never outlives answer and control, which it uses by
    // reference.
    exchange.join();
    EXPECT_THAT(answer.body, IsEmpty());
    EXPECT_THAT(answer.headers, IsEmpty());
}

TEST_F(HttpExchangeTest, CancelledBeforeStartSendsNothing) {
    RawHttpServer server(
        [](const RawRequest&, RawConnection& c) { c.Send(RawResponse("200 OK", "ok")); });
    ASSERT_TRUE(server.Start());
    ExchangeControl control;
    // Cancel comes before Exchange starts, so the exchange returns an empty body.
    control.Cancel();
    EXPECT_THAT(Exchange({.url = server.Url("/")}, &control).body, IsEmpty());
}

}  // namespace
}  // namespace qelvanto
