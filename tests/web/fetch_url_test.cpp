/*
 * Tests FetchUrl and FetchWithOptions end to end against local raw HTTP servers. A fixture server
 * answers every request with body_ plus one Set-Cookie line. Each test checks the returned bytes,
 * the request the server saw, and whether the caller's url, headers and cookies arguments were
 * rewritten. StalledServer keeps requests open without answering, so time limits and the cancel
 * hook can be exercised, and it counts the connections the client closes. A directory server
 * checks that repeated fetches reuse one connection.
 */
#include "web/fetch_url.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "directory_server.h"
#include "raw_http_server.h"
#include "support/fetch_test_limits.h"
#include "text/thread_hooks.h"

namespace qelvanto {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tools::RawConnection;
using tools::RawHttpServer;
using tools::RawRequest;
using tools::RawResponse;
using namespace std::chrono_literals;

// "超时返回，指定网站不能访问，或者你的网络出现问题，你可以把参数中的＂超时返回＂的值设置长一些。"
const std::string kTimeoutBytes =
    "\xb3\xac\xca\xb1\xb7\xb5\xbb\xd8\xa3\xac\xd6\xb8\xb6\xa8\xcd\xf8\xd5\xbe\xb2\xbb\xc4\xdc"
    "\xb7\xc3\xce\xca\xa3\xac\xbb\xf2\xd5\xdf\xc4\xe3\xb5\xc4\xcd\xf8\xc2\xe7\xb3\xf6\xcf\xd6"
    "\xce\xca\xcc\xe2\xa3\xac\xc4\xe3\xbf\xc9\xd2\xd4\xb0\xd1\xb2\xce\xca\xfd\xd6\xd0\xb5\xc4"
    "\xa3\xa2\xb3\xac\xca\xb1\xb7\xb5\xbb\xd8\xa3\xa2\xb5\xc4\xd6\xb5\xc9\xe8\xd6\xc3\xb3\xa4"
    "\xd2\xbb\xd0\xa9\xa1\xa3";

// Each test gets a started server whose handler captures this and reads body_ on every request, so
// a test can set body_ before fetching to choose the response body.
class FetchUrlTest : public ::testing::Test {
  protected:
    // ASSERT_TRUE in SetUp stops the test before its body runs when the server cannot start.
    void SetUp() override { ASSERT_TRUE(server_.Start()); }

    std::string body_ = "ok";
    // The Set-Cookie line with a path attribute lets tests check that the returned cookie text
    // drops attributes.
    RawHttpServer server_{[this](const RawRequest&, RawConnection& c) {
        c.Send(RawResponse("200 OK", body_, "Set-Cookie: s=1; path=/\r\n"));
    }};
};

// kTimeoutBytes holds the raw code page 936 bytes, so this comparison is byte for byte and
// involves no text conversion.
TEST_F(FetchUrlTest, TimeoutMessageIsTheCodePage936Text) {
    EXPECT_EQ(FetchTimeoutMessage().str(), kTimeoutBytes);
}

TEST_F(FetchUrlTest, BlankUrlGivesNothingAndTouchesNothing) {
    // The three blank forms are the empty string, spaces only, and two high bytes followed by a
    // space; all must count as blank.
    for (const char* blank : {"", "   ", "\xa1\xa1 "}) {
        Text url(blank);
        Text headers("keep"), cookies("keep");
        // Headers come back through the eighth argument and cookies through the tenth; every other
        // argument is left at its default.
        EXPECT_THAT(FetchUrl(url, {}, {}, {}, {}, {}, {}, &headers, {}, &cookies).str(), IsEmpty());
        EXPECT_EQ(url.str(), blank);
        EXPECT_EQ(headers.str(), "keep");
        EXPECT_EQ(cookies.str(), "keep");
    }
}

TEST_F(FetchUrlTest, UrlWithoutSchemeGetsHttpWrittenBack) {
    // url is passed by reference so the completed URL can be read afterwards; the path and query
    // must reach the server unchanged.
    Text url(("127.0.0.1:" + std::to_string(server_.port()) + "/x?y=1").c_str());
    EXPECT_EQ(FetchUrl(url).str(), "ok");
    EXPECT_EQ(url.str(), "http://127.0.0.1:" + std::to_string(server_.port()) + "/x?y=1");
    EXPECT_EQ(server_.LastRequest().RequestLine(), "GET /x?y=1 HTTP/1.1");
}

TEST_F(FetchUrlTest, OnlyMethodOneSendsPost) {
    // Method values 0, 2 and -1 all fall back to GET even though a body is given; only 1 produces
    // a POST.
    for (int method : {0, 2, -1, 1}) {
        Text url(server_.Url("/m").c_str());
        FetchUrl(url, method, {}, {}, Bytes(std::string_view("b=1")));
        EXPECT_EQ(server_.LastRequest().RequestLine(),
                  std::string(method == 1 ? "POST" : "GET") + " /m HTTP/1.1")
            << "method " << method;
    }
}

TEST_F(FetchUrlTest, HandsBackHeadersAndCookies) {
    Text url(server_.Url("/").c_str());
    Text headers, cookies;
    // own=1 goes in as the caller's cookie text. The returned cookies hold only what the response
    // set, as name=value followed by a semicolon, so s=1; path=/ comes back as s=1;.
    FetchUrl(url, {}, {}, {}, {}, Text("own=1"), {}, &headers, {}, &cookies);
    EXPECT_THAT(headers.str(), ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(headers.str(), HasSubstr("Set-Cookie: s=1; path=/\r\n"));
    EXPECT_EQ(cookies.str(), "s=1;");
}

// One body conversion case: the raw response body, the conversion number passed to FetchUrl, and
// the exact bytes it must return.
struct ConversionCase {
    const char* name;
    std::string body;
    int conversion;
    std::string expected;
};

// Makes gtest print a failing case by its name instead of dumping its bytes.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class FetchUrlCases : public FetchUrlTest, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(FetchUrlCases, ApplyToTheBody) {
    body_ = GetParam().body;
    Text url(server_.Url("/").c_str());
    EXPECT_EQ(FetchUrl(url, {}, {}, {}, {}, {}, {}, nullptr, GetParam().conversion).str(),
              GetParam().expected);
}

// The case names become test name suffixes. Conversion 1 stops at the first NUL, so ab\0cd comes
// back as ab. Conversion 0 and an unlisted value such as 7 return all five bytes untouched.
INSTANTIATE_TEST_SUITE_P(
    FetchUrl, FetchUrlCases,
    ::testing::Values(
        // 中 in UTF-8 -> code page 936
        ConversionCase{"Utf8", "\xe4\xb8\xad", 1, "\xd6\xd0"},
        // 中國 in Big5 -> 中国 in code page 936
        ConversionCase{"Big5ToSimplified", "\xa4\xa4\xb0\xea", 2, "\xd6\xd0\xb9\xfa"},
        ConversionCase{"NoneKeepsNulBytes", std::string("ab\0cd", 5), 0, std::string("ab\0cd", 5)},
        ConversionCase{"OtherValueKeepsBytes", std::string("ab\0cd", 5), 7,
                       std::string("ab\0cd", 5)},
        ConversionCase{"Utf8EndsAtNul", std::string("ab\0cd", 5), 1, "ab"}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that never answers; each handler returns when the client gives up the connection.
class StalledServer {
  public:
    bool Start() { return server_.Start(); }
    std::string Url(const std::string& path) const { return server_.Url(path); }
    // True once the server has recorded any request, which means the client's request fully
    // arrived.
    bool Reached() const { return !server_.Requests().empty(); }

    // Waits until the client has closed every connection it opened.
    void ExpectAbandoned() {
        // The predicate reads closed_ under mutex_, the same lock the handler holds while
        // incrementing it, so it never sees a half-updated count.
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(
            cv_.wait_for(lock, kWaitLimit, [&] { return closed_ == server_.ConnectionCount(); }))
            << "the abandoned request still holds " << server_.ConnectionCount() - closed_
            << " connection(s) open";
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    // Number of handlers that have seen their client close; guarded by mutex_.
    std::size_t closed_ = 0;
    RawHttpServer server_{[this](const RawRequest&, RawConnection& c) {
        // Sends nothing and blocks until the peer closes, so a request to this server ends only
        // when the client times out or gives up.
        c.WaitForPeerClose();
        std::lock_guard lock(mutex_);
        ++closed_;
        // Notifies while the lock is still held, so ExpectAbandoned wakes to recheck the count.
        cv_.notify_all();
        c.Close();
    }};
};

TEST_F(FetchUrlTest, TimeLimitGivesTheMessageLeavesOutputsAndAbandonsTheRequest) {
    StalledServer stalled;
    ASSERT_TRUE(stalled.Start());
    Text url(stalled.Url("/").c_str());
    Text headers("keep h"), cookies("keep c");
    FetchOptions options;
    // kShortLimit forces a timeout. The UTF-8 conversion is set to show that the timeout message
    // comes back as is, not run through the conversion.
    options.time_limit = kShortLimit;
    options.conversion = BodyConversion::kUtf8ToAnsi;
    const Bytes got = FetchWithOptions(url, options, &headers, &cookies);
    EXPECT_EQ(got.str(), FetchTimeoutMessage().str());
    EXPECT_EQ(headers.str(), "keep h");
    EXPECT_EQ(cookies.str(), "keep c");
    // Fails if the client still holds its connection after FetchWithOptions has returned.
    stalled.ExpectAbandoned();
}

TEST_F(FetchUrlTest, ZeroAndNegativeLimitsTimeOutAtOnce) {
    StalledServer stalled;
    ASSERT_TRUE(stalled.Start());
    // Both values must return the timeout message at once instead of waiting on the silent server.
    for (int limit : {0, -5}) {
        Text url(stalled.Url("/").c_str());
        EXPECT_EQ(FetchUrl(url, {}, {}, {}, {}, {}, limit).str(), FetchTimeoutMessage().str())
            << limit;
    }
}

TEST_F(FetchUrlTest, StoppedWorkGivesUpAtOnce) {
    StalledServer stalled;
    ASSERT_TRUE(stalled.Start());
    HookGuard guard;
    std::atomic<int> passes{0};
    // Counts the event-processing passes the fetch makes while it waits.
    SetProcessEventsHook([&] { ++passes; });
    // Stop once the request has reached the server.
    SetWorkCancelledHook([&] { return stalled.Reached(); });
    Text url(stalled.Url("/").c_str());
    Text headers("keep");
    // A limit of 60 keeps the time limit out of play, so only the cancel hook can end this fetch.
    // A cancelled fetch returns empty, not the timeout message, and leaves headers untouched.
    EXPECT_THAT(FetchUrl(url, {}, {}, {}, {}, {}, 60, &headers).str(), IsEmpty());
    EXPECT_EQ(headers.str(), "keep");
    // At least one event pass must run before the cancel takes effect.
    EXPECT_GE(passes.load(), 1);
    stalled.ExpectAbandoned();
}

TEST_F(FetchUrlTest, ConsecutiveFetchesShareOneConnection) {
    tools::DirectoryServer directory;
    ASSERT_TRUE(directory.Start());
    // Each of the 100 fetches uses conversion 1. The server must count 100 requests but only one
    // connection, which fails if each call opens its own connection.
    for (int i = 0; i < 100; ++i) {
        Text url((directory.BaseUrl() + "0?callback=groupCallback&name=%61").c_str());
        const Bytes body = FetchUrl(url, {}, {}, {}, {}, {}, {}, nullptr, 1);
        ASSERT_THAT(body.str(), ::testing::StartsWith("groupCallback({")) << i;
    }
    EXPECT_EQ(directory.RequestCount(), 100u);
    EXPECT_EQ(directory.ConnectionCount(), 1u);
}

}  // namespace
}  // namespace qelvanto
