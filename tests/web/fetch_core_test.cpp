#include "web/fetch_core.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "raw_http_server.h"
#include "support/fetch_test_limits.h"
#include "support/scratch.h"
#include "text/thread_hooks.h"
#include "web/untrusted_tls_server.h"

namespace qelvanto {
namespace {

using tools::RawConnection;
using tools::RawHttpServer;
using tools::RawRequest;
using tools::RawResponse;
using namespace std::chrono_literals;

struct OutcomeCase {
    const char* name;
    // How the server answers; nothing listens when empty.
    std::function<void(const RawRequest&, RawConnection&)> answer;
    FetchStatus status;
    FetchFailure failure;
    long http_status;
    std::string body;
    std::optional<std::chrono::seconds> retry_after = std::nullopt;
    std::chrono::milliseconds time_limit = kDefaultTimeLimit;
    // Calls the work off once the request has reached the server.
    bool cancel = false;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class FetchCases : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(FetchCases, StatusTellsHowTheFetchEnded) {
    const OutcomeCase& c = GetParam();
    HookGuard guard;
    RawHttpServer server([&](const RawRequest& r, RawConnection& conn) { c.answer(r, conn); });
    const tools::ClosedLoopbackPort closed;
    std::string url = closed.Url("/p");
    if (c.answer) {
        ASSERT_TRUE(server.Start());
        url = server.Url("/p");
    }
    if (c.cancel) SetWorkCancelledHook([&] { return !server.Requests().empty(); });

    FetchRequest request{Text(url.c_str()), {}};
    request.options.time_limit = c.time_limit;
    const auto start = std::chrono::steady_clock::now();
    const FetchResult got = Fetch(request);
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.failure, c.failure);
    EXPECT_EQ(got.http_status, c.http_status);
    EXPECT_EQ(got.body.str(), c.body);
    EXPECT_EQ(got.retry_after, c.retry_after);
    EXPECT_EQ(got.url.str(), url);
    EXPECT_LT(took, kWaitLimit) << "the fetch was not given up when it should have been";
    server.Stop();  // releases a stalled handler
}

void Stall(const RawRequest&, RawConnection& c) { c.WaitForPeerClose(); }

INSTANTIATE_TEST_SUITE_P(
    Fetch, FetchCases,
    ::testing::Values(OutcomeCase{"Completed200",
                                  [](const RawRequest&, RawConnection& c) {
                                      c.Send(RawResponse("200 OK", "ok"));
                                  },
                                  FetchStatus::kCompleted, FetchFailure::kNone, 200, "ok"},
                      OutcomeCase{"Completed503WithRetryAfter",
                                  [](const RawRequest&, RawConnection& c) {
                                      c.Send(RawResponse("503 Service Unavailable", "busy",
                                                         "Retry-After: 7\r\n"));
                                  },
                                  FetchStatus::kCompleted, FetchFailure::kNone, 503, "busy", 7s},
                      OutcomeCase{"BodyUntilCloseIsWhole",
                                  [](const RawRequest&, RawConnection& c) {
                                      c.Send(
                                          "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it");
                                      c.Close();
                                  },
                                  FetchStatus::kCompleted, FetchFailure::kNone, 200, "all of it"},
                      OutcomeCase{"RefusedPort", nullptr, FetchStatus::kFailed,
                                  FetchFailure::kNoConnection, 0, ""},
                      OutcomeCase{"ResetBeforeResponse",
                                  [](const RawRequest&, RawConnection& c) { c.Reset(); },
                                  FetchStatus::kFailed, FetchFailure::kConnectionLost, 0, ""},
                      OutcomeCase{"ClosedWithoutReply",
                                  [](const RawRequest&, RawConnection& c) { c.Close(); },
                                  FetchStatus::kFailed, FetchFailure::kConnectionLost, 0, ""},
                      OutcomeCase{"ClosedMidHeaders",
                                  [](const RawRequest&, RawConnection& c) {
                                      c.Send("HTTP/1.1 200 OK\r\nContent-Le");
                                      c.Close();
                                  },
                                  FetchStatus::kFailed, FetchFailure::kConnectionLost, 200, ""},
                      OutcomeCase{"ResetMidBodyWithoutFraming",
                                  [](const RawRequest&, RawConnection& c) {
                                      c.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\npart");
                                      c.Reset();
                                  },
                                  FetchStatus::kFailed, FetchFailure::kConnectionLost, 200, "part"},
                      OutcomeCase{"BodyShorterThanContentLength",
                                  [](const RawRequest&, RawConnection& c) {
                                      c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
                                      c.Close();
                                  },
                                  FetchStatus::kFailed, FetchFailure::kIncompleteBody, 200,
                                  "short"},
                      OutcomeCase{"BrokenChunking",
                                  [](const RawRequest&, RawConnection& c) {
                                      c.Send(
                                          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                          "4\r\nabcd\r\nzz\r\nnot a chunk\r\n0\r\n\r\n");
                                  },
                                  FetchStatus::kFailed, FetchFailure::kIncompleteBody, 200, "abcd"},
                      OutcomeCase{"ChunksCutShort",
                                  [](const RawRequest&, RawConnection& c) {
                                      c.Send(
                                          "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
                                          "chunked\r\n\r\n4\r\nabcd\r\n");
                                      c.Close();
                                  },
                                  FetchStatus::kFailed, FetchFailure::kIncompleteBody, 200, "abcd"},
                      // Answers that came but cannot be read: each says why.
                      OutcomeCase{"NoStatusLine",
                                  [](const RawRequest&, RawConnection& c) {
                                      c.Send("groupCallback({})\r\n");
                                      c.Close();
                                  },
                                  FetchStatus::kFailed, FetchFailure::kNoStatusLine, 0, ""},
                      OutcomeCase{"GarbledStatusLine",
                                  [](const RawRequest&, RawConnection& c) {
                                      c.Send("HTTP/1.1 abc\r\nContent-Length: 2\r\n\r\nok");
                                      c.Close();
                                  },
                                  FetchStatus::kFailed, FetchFailure::kNoStatusLine, 0, ""},
                      OutcomeCase{"HeaderBlockPastTheLimit",
                                  [](const RawRequest&, RawConnection& c) {
                                      std::string head = "HTTP/1.1 200 OK\r\n";
                                      for (int i = 0; i < 10'000; ++i)
                                          head += "X-Line: " + std::to_string(i) +
                                                  std::string(30, 'x') + "\r\n";
                                      c.Send(head + "Content-Length: 2\r\n\r\nok");
                                      c.Close();
                                  },
                                  FetchStatus::kFailed, FetchFailure::kHeadersTooLarge, 200, ""},
                      OutcomeCase{"HeaderLinePastTheLimit",
                                  [](const RawRequest&, RawConnection& c) {
                                      c.Send("HTTP/1.1 200 OK\r\nX-Long: " +
                                             std::string(1 << 20, 'h') +
                                             "\r\nContent-Length: 2\r\n\r\nok");
                                      c.Close();
                                  },
                                  FetchStatus::kFailed, FetchFailure::kHeadersTooLarge, 200, ""},
                      // Content-Length values that disagree leave the body's end unknown; equal
                      // ones do not.
                      OutcomeCase{
                          "ConflictingContentLengths",
                          [](const RawRequest&, RawConnection& c) {
                              c.Send(
                                  "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Length: 4\r\n"
                                  "\r\nall of it!");
                          },
                          FetchStatus::kFailed, FetchFailure::kConflictingLength, 200, ""},
                      OutcomeCase{
                          "ConflictingContentLengthList",
                          [](const RawRequest&, RawConnection& c) {
                              c.Send("HTTP/1.1 200 OK\r\nContent-Length: 10, 4\r\n\r\nall of it!");
                          },
                          FetchStatus::kFailed, FetchFailure::kConflictingLength, 200, ""},
                      OutcomeCase{"RepeatedEqualContentLengths",
                                  [](const RawRequest&, RawConnection& c) {
                                      c.Send(
                                          "HTTP/1.1 200 OK\r\nContent-Length: "
                                          "10\r\nContent-Length: 10, "
                                          "010\r\n\r\nall of it!");
                                  },
                                  FetchStatus::kCompleted, FetchFailure::kNone, 200, "all of it!"},
                      OutcomeCase{"TimedOut", &Stall, FetchStatus::kTimedOut, FetchFailure::kNone,
                                  0, "", std::nullopt, kShortLimit},
                      OutcomeCase{"Cancelled", &Stall, FetchStatus::kCancelled, FetchFailure::kNone,
                                  0, "", std::nullopt, kDefaultTimeLimit, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A Retry-After that is neither a delay in seconds nor a date asks for nothing; a date already
// past asks for no wait.
INSTANTIATE_TEST_SUITE_P(
    RetryAfter, FetchCases,
    ::testing::Values(OutcomeCase{"Completed503WithNegativeRetryAfter",
                                  [](const RawRequest&, RawConnection& c) {
                                      c.Send(RawResponse("503 Service Unavailable", "busy",
                                                         "Retry-After: -5\r\n"));
                                  },
                                  FetchStatus::kCompleted, FetchFailure::kNone, 503, "busy"},
                      OutcomeCase{"Completed429WithWordForRetryAfter",
                                  [](const RawRequest&, RawConnection& c) {
                                      c.Send(RawResponse("429 Too Many Requests", "slow",
                                                         "Retry-After: soon\r\n"));
                                  },
                                  FetchStatus::kCompleted, FetchFailure::kNone, 429, "slow"},
                      OutcomeCase{"Completed503WithPastDateForRetryAfter",
                                  [](const RawRequest&, RawConnection& c) {
                                      c.Send(RawResponse(
                                          "503 Service Unavailable", "busy",
                                          "Retry-After: Sun, 06 Nov 1994 08:49:37 GMT\r\n"));
                                  },
                                  FetchStatus::kCompleted, FetchFailure::kNone, 503, "busy", 0s}),
    [](const auto& info) { return std::string(info.param.name); });

// A body past the cap is no whole answer: the fetch fails and keeps what fit. The cap is
// lowered, so the server need not send 64 MiB to pass it.
TEST(Fetch, BodyPastTheCapFailsKeepingWhatFit) {
    constexpr std::size_t kCap = std::size_t{3} << 20;
    RawHttpServer server([](const RawRequest&, RawConnection& c) {
        const std::size_t total = kCap + (std::size_t{4} << 20);
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n");
        const std::string chunk(std::size_t{1} << 16, 'z');
        for (std::size_t sent = 0; sent < total && c.Send(chunk); sent += chunk.size()) {
        }
        c.Close();
    });
    ASSERT_TRUE(server.Start());
    FetchRequest request{Text(server.Url("/").c_str()), {}};
    request.options.max_body_bytes = kCap;
    const FetchResult got = Fetch(request);
    server.Stop();
    EXPECT_EQ(got.status, FetchStatus::kFailed);
    EXPECT_EQ(got.failure, FetchFailure::kBodyTooLarge);
    EXPECT_EQ(got.http_status, 200);
    EXPECT_EQ(got.body.size(), kCap);
    EXPECT_EQ(got.body.view().find_first_not_of('z'), std::string_view::npos);
}

// A body of exactly the cap is whole.
TEST(Fetch, BodyOfExactlyTheCapIsWhole) {
    constexpr std::size_t kCap = std::size_t{1} << 20;
    RawHttpServer server([](const RawRequest&, RawConnection& c) {
        c.Send(RawResponse("200 OK", std::string(kCap, 'z')));
    });
    ASSERT_TRUE(server.Start());
    FetchRequest request{Text(server.Url("/").c_str()), {}};
    request.options.max_body_bytes = kCap;
    const FetchResult got = Fetch(request);
    EXPECT_EQ(got.status, FetchStatus::kCompleted);
    EXPECT_EQ(got.body.size(), kCap);
}

// The harvest's URLs are read by libcurl's parser: "https://" in a query, user information or
// an odd path lead nowhere else than the URL means, and the path goes out as written, only
// escaped where it must be.
struct ParsedUrlCase {
    const char* name;
    std::string url;     // "{base}" stands for http://127.0.0.1:PORT, "{port}" for PORT
    std::string target;  // the request line's target
};

void PrintTo(const ParsedUrlCase& c, std::ostream* os) { *os << c.name; }

class FetchParsedUrlCases : public ::testing::TestWithParam<ParsedUrlCase> {};

TEST_P(FetchParsedUrlCases, ReachTheServerTheUrlNames) {
    RawHttpServer server(
        [](const RawRequest&, RawConnection& c) { c.Send(RawResponse("200 OK", "ok")); });
    ASSERT_TRUE(server.Start());
    std::string url = GetParam().url;
    if (auto at = url.find("{base}"); at != std::string::npos)
        url.replace(at, 6, "http://127.0.0.1:" + std::to_string(server.port()));
    if (auto at = url.find("{port}"); at != std::string::npos)
        url.replace(at, 6, std::to_string(server.port()));
    FetchRequest request{Text(url.c_str()), {}};
    request.options.time_limit = kWaitLimit;
    request.options.header_text = Text("RefererNo");
    const FetchResult got = Fetch(request);
    EXPECT_EQ(got.status, FetchStatus::kCompleted);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.LastRequest().RequestLine(), "GET " + GetParam().target + " HTTP/1.1");
    EXPECT_EQ(server.LastRequest().HeaderLines().front(),
              "Host: 127.0.0.1:" + std::to_string(server.port()));
}

INSTANTIATE_TEST_SUITE_P(
    Fetch, FetchParsedUrlCases,
    ::testing::Values(ParsedUrlCase{"HttpsInsideQuery", "{base}/r?u=https://x", "/r?u=https://x"},
                      ParsedUrlCase{"UserInformation", "http://user:pw@127.0.0.1:{port}/x", "/x"},
                      ParsedUrlCase{"DotSegmentsKeptBlanksEscaped", "{base}/a/../b/./c d?q=1 2#f",
                                    "/a/../b/./c%20d?q=1%202"},
                      ParsedUrlCase{"QueryWithoutPath", "{base}?q=1", "/?q=1"}),
    [](const auto& info) { return std::string(info.param.name); });

// An https URL is asked for at its own port, and the server's certificate is checked there: a
// certificate that nobody vouches for fails the fetch before any request goes out.
TEST(Fetch, HttpsGoesToItsOwnPortAndChecksTheCertificate) {
    HookGuard guard;
    testing::UntrustedTlsServer server(kWaitLimit);
    ASSERT_NE(server.port(), 0);
    FetchRequest request{
        Text(("https://127.0.0.1:" + std::to_string(server.port()) + "/p").c_str()), {}};
    request.options.time_limit = kWaitLimit;
    const FetchResult got = Fetch(request);
    const testing::UntrustedTlsServer::Seen seen = server.Finish();
    ASSERT_NE(got.failure, FetchFailure::kNoTrustStore)
        << "this machine has no trust store to check a certificate against: "
           "scripts/install-deps test installs ca-certificates";
    EXPECT_TRUE(seen.client_hello) << "no TLS handshake began at the URL's port";
    EXPECT_TRUE(seen.certificate_refused);
    EXPECT_EQ(seen.request, "");
    EXPECT_EQ(got.status, FetchStatus::kFailed);
    EXPECT_EQ(got.failure, FetchFailure::kNoConnection);
    EXPECT_EQ(got.http_status, 0);
}

// On a machine without a trust store (no ca-certificates), as a missing CA file shows it: the
// fetch says so instead of "no connection", and no request is sent. (libcurl reads the trust
// store once its TLS handshake has begun, and hangs up there.) The trust store a fetch uses is
// the system's unless the options name another.
TEST(Fetch, WithoutATrustStoreSaysSoAndSendsNoRequest) {
    HookGuard guard;
    testing::UntrustedTlsServer server(kWaitLimit);
    ASSERT_NE(server.port(), 0);
    const testing::ScratchFolder folder;
    FetchRequest request{
        Text(("https://127.0.0.1:" + std::to_string(server.port()) + "/p").c_str()), {}};
    request.options.time_limit = kWaitLimit;
    request.options.trust_store_file = folder.File("ca-certificates.crt");  // never made
    const FetchResult got = Fetch(request);
    const testing::UntrustedTlsServer::Seen seen = server.Finish();
    EXPECT_EQ(got.status, FetchStatus::kFailed);
    EXPECT_EQ(got.failure, FetchFailure::kNoTrustStore);
    EXPECT_EQ(got.http_status, 0);
    EXPECT_TRUE(got.raw_headers.empty());
    EXPECT_EQ(seen.request, "");
}

// A label longer than 63 characters is no DNS name: the resolver refuses it without asking
// any server, so nothing leaves the machine.
TEST(Fetch, AHostNameThatCannotBeResolvedIsNotFound) {
    HookGuard guard;
    const std::string url = "http://" + std::string(64, 'a') + ".invalid/p";
    FetchRequest request{Text(url.c_str()), {}};
    request.options.time_limit = kWaitLimit;
    const FetchResult got = Fetch(request);
    EXPECT_EQ(got.status, FetchStatus::kFailed);
    EXPECT_EQ(got.failure, FetchFailure::kHostNotFound);
    EXPECT_EQ(got.http_status, 0);
    EXPECT_TRUE(got.raw_headers.empty());
}

TEST(Fetch, AnswerThatCameWhilePausedPastTheLimitIsATimeOut) {
    HookGuard guard;
    RawHttpServer server(
        [](const RawRequest&, RawConnection& c) { c.Send(RawResponse("200 OK", "ok")); });
    ASSERT_TRUE(server.Start());
    // Once the request is out (and so answered at once), the run pauses inside the wait
    // until the limit has passed. The first pass comes after the fetch has started its clock.
    std::optional<std::chrono::steady_clock::time_point> first_pass;
    SetProcessEventsHook([&] {
        if (!first_pass) first_pass = std::chrono::steady_clock::now();
        if (server.Requests().empty()) return;  // the request is not out yet: no pause
        while (std::chrono::steady_clock::now() - *first_pass <= kShortLimit + 10ms)
            std::this_thread::yield();
    });
    FetchRequest request{Text(server.Url("/").c_str()), {}};
    request.options.time_limit = kShortLimit;
    const FetchResult got = Fetch(request);
    EXPECT_EQ(got.status, FetchStatus::kTimedOut);
    EXPECT_TRUE(got.body.empty());
}

// The thread hears that it is awaiting the answer once per fetch, once the request is on its
// way or, on a loaded machine, while its connection is still being made. The server holds the
// answer back until the thread has been told, so a fetch that never tells it times out.
TEST(Fetch, TellsTheThreadOnceTheRequestIsOut) {
    HookGuard guard;
    std::atomic<bool> told{false};
    RawHttpServer* holding = nullptr;
    RawHttpServer server([&](const RawRequest&, RawConnection& c) {
        const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        while (!told.load() && std::chrono::steady_clock::now() < deadline) {
            if (!holding->WaitFor(std::chrono::milliseconds(2)))
                return;  // polling, with a deadline
        }
        if (told.load()) c.Send(RawResponse("200 OK", "ok"));
    });
    holding = &server;
    ASSERT_TRUE(server.Start());
    int awaiting = 0;
    // The hook runs on the fetching thread, which must not wait in it: the request may only
    // go out after it returns.
    SetAwaitingAnswerHook([&] {
        ++awaiting;
        told.store(true);
    });
    FetchRequest request{Text(server.Url("/").c_str()), {}};
    request.options.time_limit = kWaitLimit;
    const FetchResult got = Fetch(request);
    EXPECT_EQ(got.status, FetchStatus::kCompleted);
    EXPECT_EQ(awaiting, 1);
    EXPECT_EQ(server.Requests().size(), 1u);
}

// A thread whose waits can be cut short is handed the way to do it while the fetch waits and
// has it taken back after; another thread that calls the work off uses it. The server never
// answers, so the fetch ends only through the interrupt (or its time limit, which fails).
TEST(Fetch, OffersItsWaitAnInterruptAndTakesItBack) {
    HookGuard guard;
    RawHttpServer server(Stall);
    ASSERT_TRUE(server.Start());
    std::atomic<bool> cancelled{false};
    std::vector<bool> offers;  // whether each offer held an interrupt
    std::thread caller;
    SetWorkCancelledHook([&] { return cancelled.load(); });
    SetWaitInterruptHook([&](std::function<void()> interrupt) {
        offers.push_back(static_cast<bool>(interrupt));
        if (!interrupt) return;
        caller = std::thread([&cancelled, interrupt = std::move(interrupt)] {
            cancelled.store(true);
            interrupt();
        });
    });
    FetchRequest request{Text(server.Url("/").c_str()), {}};
    request.options.time_limit = kWaitLimit;
    const FetchResult got = Fetch(request);
    if (caller.joinable()) caller.join();
    EXPECT_EQ(got.status, FetchStatus::kCancelled);
    EXPECT_EQ(offers, (std::vector<bool>{true, false}));
}

TEST(Fetch, WaitsOnTheCallingThread) {
    HookGuard guard;
    RawHttpServer server([](const RawRequest&, RawConnection& c) {
        c.Send(RawResponse("200 OK", "ok", "Set-Cookie: k=v; path=/\r\n"));
    });
    ASSERT_TRUE(server.Start());
    int passes = 0;  // the hook is the calling thread's own: other threads never call it
    SetProcessEventsHook([&] { ++passes; });
    FetchRequest request{Text(("127.0.0.1:" + std::to_string(server.port())).c_str()), {}};
    request.options.conversion = BodyConversion::kUtf8ToAnsi;
    const FetchResult got = Fetch(request);
    EXPECT_EQ(got.status, FetchStatus::kCompleted);
    EXPECT_EQ(got.url.str(), server.Url("/").substr(0, server.Url("/").size() - 1));
    EXPECT_EQ(got.cookies.str(), "k=v;");
    EXPECT_THAT(got.raw_headers.str(), ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_GE(passes, 1);
}

}  // namespace
}  // namespace qelvanto
