// Whole collection runs against a loopback directory that misbehaves on page 0: what the user
// sees in the list, the log and the buttons, and that the page ends within its time limit
// without unbounded memory.

#include "hostile_server.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "collect/collection_run.h"
#include "recording_toolkit.h"
#include "web/http_exchange.h"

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

// "T:采集第1页", then a kept entry for every row, then the entries of page 2 when the run
// went on, then the end entry.
std::string ExpectedLog(std::size_t kept, bool goes_on) {
    std::string log = "T:采集第1页";
    for (std::size_t i = 1; i <= kept; ++i) log += "T:已采集" + std::to_string(i) + "个";
    if (goes_on) log += "T:采集第2页";
    return log + "T:采集完成";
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
    double seconds = 0;
    long rss_growth_mib = 0;
};

RunResult RunAgainst(HostileServer& server, RecordingToolkit& tk,
                     std::chrono::milliseconds time_limit) {
    CollectOptions options;
    options.search_base = Text(server.BaseUrl());
    options.time_limit = time_limit;
    const long rss_before = PeakRssMiB();
    const auto start = std::chrono::steady_clock::now();
    CollectGroups(tk, options);
    RunResult result;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.rss_growth_mib = PeakRssMiB() - rss_before;
    return result;
}

struct HostileCase {
    HostileMode mode;
    std::chrono::milliseconds time_limit;
    // Whole records of page 0 that reach the matcher (the hostile server writes five).
    int records_seen;
    // Whether the run asks for page 2: it does exactly when page 1 gave records.
    bool goes_on;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << tools::HostileModeName(c.mode); }

class HostileServerRun : public ::testing::TestWithParam<HostileCase> {};

// What the user sees: the rows of the whole records that arrived before the fault, the log of
// a run that ended on its own (after page 1, or after the empty page 2 when page 1 had
// records), the buttons given back, and never the time-out message.
TEST_P(HostileServerRun, EndsOrGoesOnAsThePageDecides) {
    const HostileCase& c = GetParam();
    HostileServer server(c.mode);
    ASSERT_TRUE(server.Start());
    RecordingToolkit tk;
    const RunResult run = RunAgainst(server, tk, c.time_limit);
    server.Stop();

    const std::vector<std::string> kept = KeptGroupNumbers(c.records_seen);
    EXPECT_EQ(GroupNumbersOf(tk), kept);
    EXPECT_EQ(WithoutTimes(tk.log), ExpectedLog(kept.size(), c.goes_on));
    EXPECT_TRUE(tk.Idle());
    EXPECT_EQ(server.LaterPageRequests(), c.goes_on ? 1u : 0u);
    EXPECT_LT(run.seconds, std::chrono::duration<double>(c.time_limit).count() + kHangGuardSeconds);
    EXPECT_LT(run.rss_growth_mib, kRssGrowthLimitMiB);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, HostileServerRun,
    ::testing::Values(
        // Stalls: the time limit ends the page and the run, whatever part of the page came.
        HostileCase{HostileMode::kNoAnswer, kStallLimit, 0, false},
        HostileCase{HostileMode::kHeadersThenStall, kStallLimit, 0, false},
        HostileCase{HostileMode::kDrip, kStallLimit, 0, false},
        // Cut-off bodies: what was read before the fault is the page.
        HostileCase{HostileMode::kResetMidBody, kGenerousLimit, 5, true},
        HostileCase{HostileMode::kBrokenChunked, kGenerousLimit, 5, true},
        HostileCase{HostileMode::kCutChunked, kGenerousLimit, 5, true},
        // Answers without a usable body.
        HostileCase{HostileMode::kEmptyReply, kGenerousLimit, 0, false},
        HostileCase{HostileMode::kHugeHeaders, kGenerousLimit, 0, false},
        HostileCase{HostileMode::kHtmlPage, kGenerousLimit, 0, false},
        HostileCase{HostileMode::kBinaryBody, kGenerousLimit, 0, false},
        HostileCase{HostileMode::kNearRecords, kGenerousLimit, 0, false},
        HostileCase{HostileMode::kHugeNearRecords, kGenerousLimit, 0, false},
        HostileCase{HostileMode::kNearRecordLine, kGenerousLimit, 0, false}),
    [](const ::testing::TestParamInfo<HostileCase>& info) {
        std::string name;
        for (char ch : tools::HostileModeName(info.param.mode)) {
            if (ch != '-') name += ch;
        }
        return name;
    });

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

class HostileDataRun : public ::testing::TestWithParam<DataCase> {};

// The UTF-8 text a cell shows for `text` as sent: a NUL byte reads as U+FFFD.
std::string AsShown(const std::string& text) {
    std::string out;
    for (char ch : text) out += ch == '\0' ? std::string("\xEF\xBF\xBD") : std::string(1, ch);
    return out;
}

TEST_P(HostileDataRun, KeepsEveryRecordExactly) {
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
    Modes, HostileDataRun,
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
TEST(HostileServer, CookieFloodKeepsTheNewestCookiesAndSendsThem) {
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

// Each hop names a new address, so only a count of hops ends the loop: the page then has no
// body and the run ends.
TEST(HostileServer, RedirectLoopStopsAfterABoundedNumberOfHops) {
    HostileServer server(HostileMode::kRedirectLoop);
    ASSERT_TRUE(server.Start());
    RecordingToolkit tk;
    RunAgainst(server, tk, kGenerousLimit);
    server.Stop();
    EXPECT_GE(server.RequestCount(), 2u);   // it did follow
    EXPECT_LE(server.RequestCount(), 21u);  // the first request and at most twenty hops
    EXPECT_EQ(WithoutTimes(tk.log), ExpectedLog(0, false));
    EXPECT_TRUE(tk.Idle());
}

// The body is taken up to the cap and no further: the server gets rid of little more than
// the cap before the exchange hangs up on it.
TEST(HostileServer, EndlessBodyStopsAtTheBodyCap) {
    HostileServer server(HostileMode::kEndlessBody);
    ASSERT_TRUE(server.Start());
    RecordingToolkit tk;
    const RunResult run = RunAgainst(server, tk, kGenerousLimit);
    server.Stop();
    EXPECT_GE(server.BytesSent(), kMaxResponseBytes);
    EXPECT_LT(server.BytesSent(), kMaxResponseBytes + (std::size_t{32} << 20));
    EXPECT_EQ(WithoutTimes(tk.log), ExpectedLog(0, false));
    EXPECT_TRUE(tk.Idle());
    EXPECT_LT(run.rss_growth_mib, kRssGrowthLimitMiB);
}

// Every record of a page of 100,000 is found, each above the minimum is kept in page order,
// and the run asks for the next page (empty here, so the run ends there).
TEST(HostileServer, PageOfAHundredThousandRecordsKeepsEveryRecordAboveTheMinimum) {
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
