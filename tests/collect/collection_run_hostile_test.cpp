// Whole collection runs against a loopback directory that misbehaves on page 0: what the user
// sees in the list, the log and the buttons, and that the page ends within its time limit
// without unbounded memory.

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "collect/collection_run.h"
#include "hostile_server.h"
#include "recording_toolkit.h"
#include "text/thread_hooks.h"
#include "web/cookie_store.h"

namespace qelvanto {
namespace {

using testing::RecordingToolkit;
using tools::HostileMode;
using tools::HostileServer;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

// A stall ends by the time limit; everything else must end by itself long before this one.
constexpr std::chrono::milliseconds kStallLimit{100};
constexpr std::chrono::milliseconds kGenerousLimit = std::chrono::seconds(30);
// Only a guard against a run that hangs, not a figure: the page must end by its time limit,
// and this leaves room for a slow (sanitized) build on a loaded machine.
constexpr double kHangGuardSeconds = 15.0;
// Peak resident growth a single run may cause. The body cap is 64 MiB, and a page at the cap
// is held about three times over at its peak (the body, then the matcher's subject and its
// UTF-16 form); about 200 MiB is measured. The sanitizers' shadow memory weighs on top.
constexpr long kRssGrowthLimitMiB = kUnderSanitizer ? 3072 : 512;

using testing::WithoutTimes;

long PeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// The log of a run that ended on its own: "T:采集第1页", then a kept entry for every row,
// then the entries of page 2 when the run went on, then the end entry.
std::string ExpectedLog(std::size_t kept, bool goes_on) {
    std::string log = "T:采集第1页";
    for (std::size_t i = 1; i <= kept; ++i) log += "T:已采集" + std::to_string(i) + "个";
    if (goes_on) log += "T:采集第2页";
    return log + "T:采集完成";
}

// The log of a run whose first page could not be fetched or read whole: a kept entry for
// every row it did yield, then the failure entry.
std::string FailedLog(std::size_t kept, const std::string& reason) {
    std::string log = "T:采集第1页";
    for (std::size_t i = 1; i <= kept; ++i) log += "T:已采集" + std::to_string(i) + "个";
    return log + "T:第1页获取失败（" + reason + "），采集中止";
}

// The group numbers a run keeps from the first `count` hostile records with a minimum of 50.
std::vector<std::string> KeptGroupNumbers(int count) {
    std::vector<std::string> numbers;
    for (int i = 0; i < count; ++i) {
        if (i % 4 != 3) numbers.push_back(tools::HostileGroupNumber(i));
    }
    return numbers;
}

std::vector<std::string> GroupNumbersOf(const RecordingToolkit& tk) {
    std::vector<std::string> numbers;
    numbers.reserve(tk.rows.size());
    for (const auto& row : tk.rows) numbers.push_back(row.at(2));
    return numbers;
}

struct RunResult {
    RunOutcome outcome = RunOutcome::kStopped;
    double seconds = 0;
    long rss_growth_mib = 0;
};

// Short waits before retries, so that a page tried three times costs little.
constexpr std::chrono::milliseconds kRetryWait{10};

CollectOptions OptionsFor(const HostileServer& server, std::chrono::milliseconds time_limit) {
    CollectOptions options;
    options.search_base = Text(server.BaseUrl());
    options.time_limit = time_limit;
    options.retry_waits = {kRetryWait, kRetryWait};
    options.max_retry_after = kRetryWait;
    return options;
}

RunResult RunWith(RecordingToolkit& tk, const CollectOptions& options) {
    const long rss_before = PeakRssMiB();
    const auto start = std::chrono::steady_clock::now();
    RunResult result;
    result.outcome = CollectGroups(tk, options);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.rss_growth_mib = PeakRssMiB() - rss_before;
    return result;
}

RunResult RunAgainst(HostileServer& server, RecordingToolkit& tk,
                     std::chrono::milliseconds time_limit) {
    return RunWith(tk, OptionsFor(server, time_limit));
}

struct HostileCase {
    HostileMode mode;
    std::chrono::milliseconds time_limit;
    // Whole records of page 0 that reach the matcher (the hostile server writes five); 0 when
    // the page fails before its body is searched.
    int records_seen;
    // Whether the run asks for page 2: it does exactly when page 1 gave records.
    bool goes_on;
    // Requests of page 0 the server sees: 1, or more when the page is tried again.
    std::size_t first_page_requests;
    // Empty: the run ends on its own with the end entry. Otherwise the reason of the failure
    // entry of page 1.
    std::string failure;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << tools::HostileModeName(c.mode); }

class CollectGroupsHostileModeCases : public ::testing::TestWithParam<HostileCase> {};

// What the user sees: the rows of a page that arrived whole (after retries where a retry got
// past the fault), and the log of a run that ended on its own, or the failure entry of the
// page that could not be fetched, never an end entry for it; the buttons given back; the page
// asked for as often as the retry policy says; and never the time-out message.
TEST_P(CollectGroupsHostileModeCases, FailsOrGoesOnAsThePageDecides) {
    const HostileCase& c = GetParam();
    HostileServer server(c.mode);
    ASSERT_TRUE(server.Start());
    RecordingToolkit tk;
    const RunResult run = RunAgainst(server, tk, c.time_limit);
    server.Stop();

    const std::vector<std::string> kept = KeptGroupNumbers(c.records_seen);
    EXPECT_EQ(GroupNumbersOf(tk), kept);
    if (c.failure.empty()) {
        EXPECT_EQ(WithoutTimes(tk.log), ExpectedLog(kept.size(), c.goes_on));
        EXPECT_EQ(run.outcome, RunOutcome::kFinished);
    } else {
        EXPECT_EQ(WithoutTimes(tk.log), FailedLog(kept.size(), c.failure));
        EXPECT_EQ(run.outcome, RunOutcome::kFailed);
    }
    EXPECT_TRUE(tk.Idle());
    EXPECT_EQ(server.FirstPageRequestTimes().size(), c.first_page_requests);
    EXPECT_EQ(server.LaterPageRequests(), c.goes_on ? 1u : 0u);
    EXPECT_LT(run.seconds, std::chrono::duration<double>(c.time_limit).count() + kHangGuardSeconds);
    EXPECT_LT(run.rss_growth_mib, kRssGrowthLimitMiB);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CollectGroupsHostileModeCases,
    ::testing::Values(
        // Stalls: the time limit ends the page, whatever part of it came, and the page is not
        // tried again: it already had its whole limit.
        HostileCase{HostileMode::kNoAnswer, kStallLimit, 0, false, 1, "超时"},
        HostileCase{HostileMode::kHeadersThenStall, kStallLimit, 0, false, 1, "超时"},
        HostileCase{HostileMode::kDrip, kStallLimit, 0, false, 1, "超时"},
        // Cut-off answers: tried three times, then the page fails; the whole records that
        // came before the fault are not taken for the page.
        HostileCase{HostileMode::kResetMidBody, kGenerousLimit, 0, false, 3, "数据不完整"},
        HostileCase{HostileMode::kEmptyReply, kGenerousLimit, 0, false, 3, "连接中断"},
        HostileCase{HostileMode::kBrokenChunked, kGenerousLimit, 0, false, 3, "数据不完整"},
        HostileCase{HostileMode::kCutChunked, kGenerousLimit, 0, false, 3, "数据不完整"},
        HostileCase{HostileMode::kShortBody, kGenerousLimit, 0, false, 3, "数据不完整"},
        // Answers that cannot be read, each with its own reason; a retry would get the same.
        HostileCase{HostileMode::kHugeHeaders, kGenerousLimit, 0, false, 1, "应答头过大"},
        HostileCase{HostileMode::kManySetCookies, kGenerousLimit, 0, false, 1, "应答头过大"},
        HostileCase{HostileMode::kLongHeaderLine, kGenerousLimit, 0, false, 1, "应答头过大"},
        HostileCase{HostileMode::kNoStatusLine, kGenerousLimit, 0, false, 1, "无HTTP状态行"},
        HostileCase{HostileMode::kConflictingLength, kGenerousLimit, 0, false, 1, "应答长度冲突"},
        // A page past the body cap: the records of the part read are kept (the five before
        // the filler), those after the cap are not there, and the page fails, not tried again.
        HostileCase{HostileMode::kOversizePage, kGenerousLimit, 5, false, 1, "页面超过64 MiB上限"},
        // Error statuses: 5xx is tried three times, another 4xx fails at once; their bodies
        // hold records, which are not taken.
        HostileCase{HostileMode::kUnavailable, kGenerousLimit, 0, false, 3, "HTTP 503"},
        HostileCase{HostileMode::kNotFound, kGenerousLimit, 0, false, 1, "HTTP 404"},
        // Nothing listens: three tries, then the page fails.
        HostileCase{HostileMode::kRefused, kGenerousLimit, 0, false, 0, "无法连接"},
        // Faults that pass: the retry gets the whole page.
        HostileCase{HostileMode::kResetOnce, kGenerousLimit, 5, true, 2, ""},
        HostileCase{HostileMode::kUnavailableOnce, kGenerousLimit, 5, true, 2, ""},
        HostileCase{HostileMode::kTooManyRequests, kGenerousLimit, 5, true, 2, ""},
        // Whole answers without a usable body: the page holds no record, the run ends.
        HostileCase{HostileMode::kHtmlPage, kGenerousLimit, 0, false, 1, ""},
        HostileCase{HostileMode::kBinaryBody, kGenerousLimit, 0, false, 1, ""},
        HostileCase{HostileMode::kNearRecords, kGenerousLimit, 0, false, 1, ""},
        // A line the record search cannot get through: the records of the other lines are
        // kept, and the page fails naming the line, not tried again.
        HostileCase{HostileMode::kHeavyLine, kGenerousLimit, 20, false, 1, "第1行未能完整搜索"},
        HostileCase{HostileMode::kHugeNearRecords, kGenerousLimit, 0, false, 1,
                    "第1行未能完整搜索"},
        HostileCase{HostileMode::kNearRecordLine, kGenerousLimit, 0, false, 1,
                    "第1行未能完整搜索"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) {
        std::string name;
        for (char ch : tools::HostileModeName(info.param.mode)) {
            if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
        }
        return name;
    });

// Nobody listens, so the server cannot count the tries; the two waits between them show
// that there were three.
TEST(CollectGroups, RefusedConnectionIsTriedThreeTimesWithTheWaitsBetween) {
    HostileServer server(HostileMode::kRefused);
    ASSERT_TRUE(server.Start());
    RecordingToolkit tk;
    CollectOptions options = OptionsFor(server, kGenerousLimit);
    options.retry_waits = {std::chrono::milliseconds(60), std::chrono::milliseconds(90)};
    const RunResult run = RunWith(tk, options);
    EXPECT_EQ(run.outcome, RunOutcome::kFailed);
    EXPECT_EQ(WithoutTimes(tk.log), FailedLog(0, "无法连接"));
    EXPECT_GE(run.seconds, 0.150);
}

// A 429 asks to wait a second; the run waits that long, cut to the cap it was given, instead
// of its own short wait, then gets the page.
TEST(CollectGroups, TooManyRequestsWaitsAsRetryAfterSaysUpToTheCap) {
    constexpr std::chrono::milliseconds kCap{250};
    HostileServer server(HostileMode::kTooManyRequests);
    ASSERT_TRUE(server.Start());
    RecordingToolkit tk;
    CollectOptions options = OptionsFor(server, kGenerousLimit);
    options.retry_waits = {std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
    options.max_retry_after = kCap;
    const RunResult run = RunWith(tk, options);
    server.Stop();
    EXPECT_EQ(run.outcome, RunOutcome::kFinished);
    EXPECT_EQ(GroupNumbersOf(tk), KeptGroupNumbers(5));
    const auto times = server.FirstPageRequestTimes();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(times[1] - times[0], kCap);
    EXPECT_LT(run.seconds, 1.0 + kHangGuardSeconds);
}

// Stop during the wait before a retry: the run ends at once, writes nothing more and leaves
// the buttons to whoever stopped it. The wait is far longer than the test may take.
TEST(CollectGroups, StopDuringARetryWaitEndsTheRunAtOnceWritingNothingMore) {
    HostileServer server(HostileMode::kUnavailable);
    ASSERT_TRUE(server.Start());
    RecordingToolkit tk;
    CollectOptions options = OptionsFor(server, kGenerousLimit);
    options.retry_waits = {std::chrono::seconds(60), std::chrono::seconds(60)};
    // Stop a few checkpoints after the 503 is out, when the run waits for its retry.
    int checkpoints_after_answer = 0;
    bool stopped = false;
    SetProcessEventsHook([&] {
        if (server.FirstPageAnswersDone() >= 1 && ++checkpoints_after_answer >= 5) stopped = true;
    });
    SetWorkCancelledHook([&] { return stopped; });
    const RunResult run = RunWith(tk, options);
    SetWorkCancelledHook({});
    SetProcessEventsHook({});
    server.Stop();

    EXPECT_EQ(run.outcome, RunOutcome::kStopped);
    EXPECT_EQ(WithoutTimes(tk.log), "T:采集第1页");
    EXPECT_TRUE(tk.rows.empty());
    EXPECT_FALSE(tk.Idle());
    EXPECT_EQ(server.FirstPageRequestTimes().size(), 1u);
    EXPECT_LT(run.seconds, kHangGuardSeconds);
}

// A recording window that also notes when the run is about to wait before a retry.
class RetryNotingToolkit : public RecordingToolkit {
  public:
    bool retrying = false;  // set and read on the run's thread
    void PageRetrying(int, const Text&, std::chrono::milliseconds, std::size_t,
                      std::size_t) override {
        retrying = true;
    }
};

// Pause during the wait before a retry holds the run there, before the retry goes out; when
// it goes on, the retry gets the page.
TEST(CollectGroups, PauseDuringARetryWaitHoldsTheRunBeforeTheRetry) {
    HostileServer server(HostileMode::kUnavailableOnce);
    ASSERT_TRUE(server.Start());
    RetryNotingToolkit tk;
    CollectOptions options = OptionsFor(server, kGenerousLimit);
    options.retry_waits = {std::chrono::milliseconds(200), std::chrono::milliseconds(200)};

    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool resumed = false;
    bool done = false;
    std::size_t requests_while_held = 0;
    int sent_while_held = 0;
    std::string log_while_held;
    RunResult run;
    std::thread worker([&] {
        bool paused = false;
        int sent = 0;  // requests on their way, as each fetch tells its thread once
        SetAwaitingAnswerHook([&] { ++sent; });
        // A pause taken at the first checkpoint once the run has said it will wait for the
        // retry, as Pause holds a run. The wait checks in before it first looks at the clock,
        // so the pause comes before the retry however slowly this thread runs.
        SetProcessEventsHook([&] {
            if (!tk.retrying || paused) return;
            paused = true;
            std::unique_lock lock(mutex);
            held = true;
            requests_while_held = server.FirstPageRequestTimes().size();
            sent_while_held = sent;
            log_while_held = tk.log;
            changed.notify_all();
            changed.wait(lock, [&] { return resumed; });
        });
        run = RunWith(tk, options);
        SetProcessEventsHook({});
        SetAwaitingAnswerHook({});
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        const bool got_held =
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return held || done; });
        resumed = true;
        changed.notify_all();
        lock.unlock();
        worker.join();
        ASSERT_TRUE(got_held && held)
            << "the run never checked in during its wait before the retry";
    }
    server.Stop();

    EXPECT_EQ(sent_while_held, 1) << "the pause held the retry's own fetch, not the wait";
    EXPECT_EQ(requests_while_held, 1u);
    EXPECT_EQ(WithoutTimes(log_while_held), "T:采集第1页");
    EXPECT_EQ(run.outcome, RunOutcome::kFinished);
    EXPECT_EQ(GroupNumbersOf(tk), KeptGroupNumbers(5));
    EXPECT_EQ(WithoutTimes(tk.log), ExpectedLog(KeptGroupNumbers(5).size(), true));
    EXPECT_EQ(server.FirstPageRequestTimes().size(), 2u);
}

// Each hop names a new address, so only a count of hops ends the loop; the page then fails,
// and its tries stay bounded.
// Pages whose records test the data path: very long strings, the euro sign, member counts
// beyond 32 bits, NUL bytes. Every record of the page arrives and each is kept or not exactly
// as its count compares with the minimum; the rows hold the fields exactly as sent.
struct DataCase {
    HostileMode mode;
    std::string minimum;
    // Indexes into HostileDataRecords(mode) of the records kept, in order.
    std::vector<std::size_t> kept;
};

void PrintTo(const DataCase& c, std::ostream* os) {
    *os << tools::HostileModeName(c.mode) << " minimum " << c.minimum;
}

class CollectGroupsHostileDataCases : public ::testing::TestWithParam<DataCase> {};

// The UTF-8 text a cell shows for `text` as sent: a NUL byte reads as U+FFFD.
std::string AsShown(const std::string& text) {
    std::string out;
    for (char ch : text) out += ch == '\0' ? std::string("\xEF\xBF\xBD") : std::string(1, ch);
    return out;
}

TEST_P(CollectGroupsHostileDataCases, KeepsEveryRecordExactly) {
    const DataCase& c = GetParam();
    HostileServer server(c.mode);
    ASSERT_TRUE(server.Start());
    RecordingToolkit tk;
    tk.minimum = c.minimum;
    RunAgainst(server, tk, kGenerousLimit);
    server.Stop();

    const std::vector<tools::GroupRecord> sent = tools::HostileDataRecords(c.mode);
    std::vector<std::vector<std::string>> expected;
    for (std::size_t index : c.kept) {
        const tools::GroupRecord& r = sent.at(index);
        expected.push_back({std::to_string(expected.size() + 1), AsShown(r.name),
                            std::to_string(r.group_num), std::to_string(r.member_count)});
    }
    ASSERT_EQ(tk.rows.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Not EXPECT_EQ on the rows: a mismatch would print names of a mebibyte.
        EXPECT_TRUE(tk.rows[i] == expected[i])
            << "row " << i << ": " << tk.rows[i][1].substr(0, 40) << " | " << tk.rows[i][3];
    }
    EXPECT_EQ(WithoutTimes(tk.log), ExpectedLog(expected.size(), true));
    EXPECT_EQ(server.LaterPageRequests(), 1u);
    EXPECT_TRUE(tk.Idle());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CollectGroupsHostileDataCases,
    ::testing::Values(DataCase{HostileMode::kLongRecord, "50", {0, 1, 2, 3, 4}},
                      DataCase{HostileMode::kEuroNames, "50", {0, 1, 2, 3, 4}},
                      DataCase{HostileMode::kWideCounts, "50", {0, 1, 2, 4}},
                      DataCase{HostileMode::kWideCounts, "2147483648", {1, 2, 4}},
                      DataCase{HostileMode::kWideCounts, "4294967296", {4}},
                      DataCase{HostileMode::kWideCounts, "99999999999999999999", {}},
                      DataCase{HostileMode::kNulBytes, "50", {0, 1, 2, 3, 4}}),
    [](const ::testing::TestParamInfo<DataCase>& info) {
        std::string name;
        for (char ch : tools::HostileModeName(info.param.mode)) {
            if (ch != '-') name += ch;
        }
        return name + "_minimum" + info.param.minimum;
    });

// A directory that sets a cookie of a new name on every page: the store keeps the newest of
// that host, and they go out with the next request, the newest among them.
TEST(CollectGroups, CookieFloodKeepsTheNewestCookiesAndSendsThem) {
    constexpr int kPages = 400;
    tools::HostileOptions options;
    options.paged_pages = kPages;
    HostileServer server(HostileMode::kCookieFlood, options);
    ASSERT_TRUE(server.Start());
    RecordingToolkit tk;
    RunAgainst(server, tk, kGenerousLimit);
    server.Stop();

    EXPECT_EQ(tk.rows.size(), static_cast<std::size_t>(kPages));
    EXPECT_EQ(server.LaterPageRequests(), static_cast<std::size_t>(kPages));
    EXPECT_TRUE(tk.Idle());
    // The request for the empty page after the last one.
    const std::string head = server.LastRequestHead();
    ASSERT_THAT(head, ::testing::HasSubstr("/group/search/" + std::to_string(kPages) + "?"));
    const auto at = head.find("\r\nCookie: ");
    ASSERT_NE(at, std::string::npos) << head;
    const std::string line = head.substr(at + 10, head.find("\r\n", at + 2) - at - 10);
    std::vector<std::string> sent;
    for (std::size_t from = 0; from < line.size();) {
        const auto end = std::min(line.find("; ", from), line.size());
        sent.push_back(line.substr(from, line.find('=', from) - from));
        from = end + 2;
    }
    constexpr std::size_t kBound = 150;
    EXPECT_EQ(sent.size(), kBound);
    std::vector<std::string> newest;
    for (int page = kPages - static_cast<int>(kBound); page < kPages; ++page)
        newest.push_back(tools::HostileCookieName(page, kPages));
    EXPECT_THAT(sent, ::testing::UnorderedElementsAreArray(newest));
}

// Pages that each pass through many new hosts, every one of them setting many cookies: the
// store never holds more than its bound in all, the cookies it drops are those of the hosts
// seen longest ago, and every page still arrives.
TEST(CollectGroups, CookiesOfManyHostsStayBoundedInAll) {
    tools::HostileOptions options;
    options.cookie_pages = 6;  // 6 pages x 18 hosts x 50 cookies = 5,400 cookies set
    options.cookie_bytes = 16;
    HostileServer server(HostileMode::kCookieHosts, options);
    ASSERT_TRUE(server.Start());
    RecordingToolkit tk;
    const RunResult run = RunAgainst(server, tk, kGenerousLimit);
    server.Stop();

    EXPECT_EQ(run.outcome, RunOutcome::kFinished);
    EXPECT_EQ(tk.rows.size(), 6u);
    const std::size_t stored = StoredCookieCount();
    EXPECT_LE(stored, kMaxStoredCookies);
    EXPECT_GE(stored, kStoredCookiesKept);
    EXPECT_EQ(StoredCookieCount("p5-h18.localhost"), 50u);
    EXPECT_EQ(StoredCookieCount("p0-h1.localhost"), 0u);
}

// Each hop names a new address, so only a count of hops ends the loop: the page then has no
// body and the run ends.
TEST(CollectGroups, RedirectLoopStopsAfterABoundedNumberOfHops) {
    HostileServer server(HostileMode::kRedirectLoop);
    ASSERT_TRUE(server.Start());
    RecordingToolkit tk;
    const RunResult run = RunAgainst(server, tk, kGenerousLimit);
    server.Stop();
    // The first request and twenty hops; the last answer is still a redirect, a status outside
    // 2xx that a retry would not change, so the page fails at once.
    EXPECT_EQ(server.RequestCount(), 21u);
    EXPECT_EQ(run.outcome, RunOutcome::kFailed);
    EXPECT_THAT(WithoutTimes(tk.log), ::testing::StartsWith("T:采集第1页T:第1页获取失败（HTTP 3"));
    EXPECT_THAT(WithoutTimes(tk.log), ::testing::EndsWith("），采集中止"));
    EXPECT_TRUE(tk.rows.empty());
    EXPECT_TRUE(tk.Idle());
}

// The body is taken up to the cap and no further: the server gets rid of little more than
// the cap before the exchange hangs up on it, and the page, not read whole, fails.
TEST(CollectGroups, EndlessBodyStopsAtTheBodyCap) {
    HostileServer server(HostileMode::kEndlessBody);
    ASSERT_TRUE(server.Start());
    RecordingToolkit tk;
    const RunResult run = RunAgainst(server, tk, kGenerousLimit);
    server.Stop();
    EXPECT_GE(server.BytesSent(), kMaxResponseBytes);
    EXPECT_LT(server.BytesSent(), kMaxResponseBytes + (std::size_t{32} << 20));
    EXPECT_EQ(run.outcome, RunOutcome::kFailed);
    EXPECT_EQ(WithoutTimes(tk.log), FailedLog(0, "页面超过64 MiB上限"));
    EXPECT_TRUE(tk.Idle());
    EXPECT_LT(run.rss_growth_mib, kRssGrowthLimitMiB);
}

// Every record of a page of 100,000 is found, each above the minimum is kept in page order,
// and the run asks for the next page (empty here, so the run ends there).
TEST(CollectGroups, PageOfAHundredThousandRecordsKeepsEveryRecordAboveTheMinimum) {
    constexpr int kRecords = 100'000;
    HostileServer server(HostileMode::kHugePage);
    ASSERT_TRUE(server.Start());
    RecordingToolkit tk;
    const RunResult run = RunAgainst(server, tk, kGenerousLimit);
    server.Stop();

    const std::vector<std::string> kept = KeptGroupNumbers(kRecords);
    EXPECT_EQ(tk.rows.size(), kept.size());
    EXPECT_TRUE(GroupNumbersOf(tk) ==
                kept);  // not EXPECT_EQ: a mismatch would print 75,000 numbers
    ASSERT_FALSE(tk.rows.empty());
    EXPECT_EQ(tk.rows.back().at(0), std::to_string(kept.size()));
    EXPECT_EQ(server.LaterPageRequests(), 1u);
    // The log's tail: the last kept entry, the empty page 2 and the end entry.
    const std::string tail = WithoutTimes(tk.log.substr(tk.log.size() - 200));
    EXPECT_THAT(tail, ::testing::EndsWith("T:已采集" + std::to_string(kept.size()) +
                                          "个T:采集第2页T:采集完成"));
    EXPECT_TRUE(tk.Idle());
    EXPECT_LT(run.rss_growth_mib, kRssGrowthLimitMiB);
}

}  // namespace
}  // namespace qelvanto
