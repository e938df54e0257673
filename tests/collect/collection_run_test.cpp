#include "collect/collection_run.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "directory_server.h"
#include "recording_toolkit.h"
#include "relay_proxy.h"
#include "support/fetch_test_limits.h"
#include "text/codepage.h"
#include "text/thread_hooks.h"

namespace qelvanto {
namespace {

using ::testing::ElementsAre;
using testing::FromUtf8;
using testing::RecordingToolkit;
using testing::ToUtf8;
using testing::WithoutTimes;

tools::GroupRecord Record(std::uint64_t number, std::uint64_t members, std::string name) {
    tools::GroupRecord r = tools::GeneratedRecord(0, 0);
    r.group_num = number;
    r.member_count = members;
    r.name = std::move(name);
    return r;
}

// A directory whose pages are given record by record; every later page is empty. It notes
// the page and keyword of every request.
class ScriptedDirectory {
  public:
    explicit ScriptedDirectory(std::vector<std::vector<tools::GroupRecord>> pages)
        : pages_(std::move(pages)) {
        tools::DirectoryOptions options;
        options.make_body = [this](int page, const std::string& keyword) {
            std::lock_guard lock(mutex_);
            requests_.emplace_back(page, keyword);
            std::string body = "groupCallback({\"retcode\":0,\"result\":{\"groups\":[";
            if (page >= 0 && static_cast<std::size_t>(page) < pages_.size()) {
                const auto& records = pages_[static_cast<std::size_t>(page)];
                for (std::size_t i = 0; i < records.size(); ++i) {
                    if (i > 0) body += ',';
                    body += tools::FormatGroupRecord(records[i]);
                }
            }
            return body + "]}})";
        };
        server_ = std::make_unique<tools::DirectoryServer>(std::move(options));
        EXPECT_TRUE(server_->Start());
    }

    CollectOptions Options() const {
        CollectOptions o;
        o.search_base = Text(server_->BaseUrl());
        o.time_limit = std::chrono::seconds(10);
        return o;
    }
    std::vector<std::pair<int, std::string>> Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    tools::DirectoryServer& server() { return *server_; }

  private:
    std::vector<std::vector<tools::GroupRecord>> pages_;
    mutable std::mutex mutex_;
    std::vector<std::pair<int, std::string>> requests_;
    std::unique_ptr<tools::DirectoryServer> server_;
};

TEST(CollectGroups, KeepsGroupsStrictlyAboveTheMinimumAndEndsAfterAnEmptyPage) {
    ScriptedDirectory directory({{Record(111, 50, "fifty"), Record(222, 51, "fifty-one")}});
    RecordingToolkit tk;
    CollectGroups(tk, directory.Options());

    EXPECT_THAT(tk.rows, ElementsAre(ElementsAre("1", "fifty-one", "222", "51")));
    EXPECT_EQ(WithoutTimes(tk.log), "T:采集第1页T:已采集1个T:采集第2页T:采集完成");
    EXPECT_TRUE(tk.Idle());
    const auto requests = directory.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].first, 0);  // the first page entry says 1 while page 0 is asked for
    EXPECT_EQ(requests[1].first, 1);
}

TEST(CollectGroups, NumbersRowsAfterTheRowsAlreadyInTheList) {
    ScriptedDirectory directory({{Record(1, 60, "a"), Record(2, 70, "b"), Record(3, 80, "c")}});
    RecordingToolkit tk;
    CollectGroups(tk, directory.Options());
    ASSERT_EQ(tk.rows.size(), 3u);
    EXPECT_EQ(tk.rows[2][0], "3");
    EXPECT_EQ(WithoutTimes(tk.log),
              "T:采集第1页T:已采集1个T:已采集2个T:已采集3个T:采集第2页T:采集完成");

    ScriptedDirectory again({{Record(4, 90, "d")}});
    tk.log.clear();
    CollectGroups(tk, again.Options());
    ASSERT_EQ(tk.rows.size(), 4u);
    EXPECT_THAT(tk.rows[3], ElementsAre("4", "d", "4", "90"));
    EXPECT_EQ(WithoutTimes(tk.log), "T:采集第1页T:已采集4个T:采集第2页T:采集完成");
    EXPECT_EQ(again.Requests().front().first, 0);
}

TEST(CollectGroups, FillsEveryCellBeforeTheKeptEntry) {
    ScriptedDirectory directory({{Record(7, 99, "x")}});
    RecordingToolkit tk;
    CollectGroups(tk, directory.Options());
    const std::vector<std::string> row_calls(tk.calls.begin() + 3, tk.calls.begin() + 11);
    // Append(page), Content(keyword), Content(minimum), then the row and its kept entry.
    EXPECT_THAT(row_calls, ElementsAre("InsertRow", "SetCell", "SetCell", "SetCell", "SetCell",
                                       "EnsureVisible", "RowCount", "Append"));
}

TEST(CollectGroups, GoesOnAfterAPageWhoseGroupsAllLieAtOrBelowTheMinimum) {
    ScriptedDirectory directory(
        {{Record(1, 10, "low"), Record(2, 50, "edge")}, {Record(3, 500, "high")}});
    RecordingToolkit tk;
    CollectGroups(tk, directory.Options());
    EXPECT_EQ(WithoutTimes(tk.log), "T:采集第1页T:采集第2页T:已采集1个T:采集第3页T:采集完成");
    ASSERT_EQ(tk.rows.size(), 1u);
    EXPECT_EQ(tk.rows[0][1], "high");
}

TEST(CollectGroups, ReadsTheMinimumAnewForEveryRecord) {
    ScriptedDirectory directory({{Record(1, 60, "a"), Record(2, 60, "b")}});
    RecordingToolkit tk;
    int minimum_reads = 0;
    tk.before_call = [&](const std::string& call) {
        if (call == "Content" && tk.calls.size() > 2 && ++minimum_reads == 2) tk.minimum = "100";
    };
    CollectGroups(tk, directory.Options());
    ASSERT_EQ(tk.rows.size(), 1u);
    EXPECT_EQ(tk.rows[0][1], "a");
}

TEST(CollectGroups, UsesAChangedKeywordFromTheNextPageOn) {
    ScriptedDirectory directory({{Record(1, 60, "a")}, {Record(2, 60, "b")}});
    RecordingToolkit tk;
    tk.keyword = "猫";
    tk.before_call = [&](const std::string& call) {
        if (call == "InsertRow") tk.keyword = "dog";
    };
    CollectGroups(tk, directory.Options());
    const auto requests = directory.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], std::make_pair(0, std::string("猫")));
    EXPECT_EQ(requests[1], std::make_pair(1, std::string("dog")));
    EXPECT_EQ(requests[2], std::make_pair(2, std::string("dog")));
}

// A time-out is a failure of the page, not the end of the results; the page already had its
// whole limit, so it is not tried again.
TEST(CollectGroups, FailsThePageWhenItRunsIntoTheTimeLimit) {
    ScriptedDirectory directory({{Record(1, 60, "a")}});
    directory.server().SetStalled(true);
    RecordingToolkit tk;
    CollectOptions options = directory.Options();
    // The limit has passed as soon as the request is out.
    options.time_limit = std::chrono::milliseconds(0);
    const RunOutcome outcome = CollectGroups(tk, options);
    directory.server().ReleaseStalled();
    EXPECT_EQ(outcome, RunOutcome::kFailed);
    EXPECT_EQ(WithoutTimes(tk.log), "T:采集第1页T:第1页获取失败（超时），采集中止");
    EXPECT_TRUE(tk.rows.empty());
    EXPECT_TRUE(tk.Idle());
}

TEST(CollectGroups, FailsTheFirstPageWhenNothingAnswers) {
    RecordingToolkit tk;
    CollectOptions options;
    options.search_base = "http://127.0.0.1:1/group/search/";
    options.time_limit = std::chrono::seconds(10);
    options.retry_waits = {std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
    EXPECT_EQ(CollectGroups(tk, options), RunOutcome::kFailed);
    EXPECT_EQ(WithoutTimes(tk.log), "T:采集第1页T:第1页获取失败（无法连接），采集中止");
    EXPECT_TRUE(tk.Idle());
}

// The failure entry names the page as the page entry does, also after earlier pages.
TEST(CollectGroups, NamesTheFailedPageAsThePageEntryDoes) {
    ScriptedDirectory directory({{Record(1, 60, "a")}, {Record(2, 60, "b")}});
    RecordingToolkit tk;
    CollectOptions options = directory.Options();
    options.retry_waits = {};
    options.time_limit = std::chrono::milliseconds(300);
    // The third page stalls past the limit.
    tk.before_call = [&](const std::string& call) {
        if (call == "Append" && tk.rows.size() == 2) directory.server().SetStalled(true);
    };
    EXPECT_EQ(CollectGroups(tk, options), RunOutcome::kFailed);
    directory.server().ReleaseStalled();
    EXPECT_EQ(WithoutTimes(tk.log),
              "T:采集第1页T:已采集1个T:采集第2页T:已采集2个T:采集第3页"
              "T:第3页获取失败（超时），采集中止");
    EXPECT_EQ(tk.rows.size(), 2u);
    EXPECT_TRUE(tk.Idle());
}

// The list shows the names the directory meant: escapes decoded, other characters as sent.
TEST(CollectGroups, KeepsNamesAsTheDirectoryMeantThem) {
    tools::GroupRecord quoted = Record(5, 70, R"(say \"hi\")");
    tools::GroupRecord chinese = Record(6, 70, "中文群😀");
    tools::GroupRecord escaped = Record(7, 70, R"(\u4e2d)");
    ScriptedDirectory directory({{quoted, chinese, escaped}});
    RecordingToolkit tk;
    CollectGroups(tk, directory.Options());
    ASSERT_EQ(tk.rows.size(), 3u);
    EXPECT_EQ(tk.rows[0][1], R"(say "hi")");
    EXPECT_EQ(tk.rows[1][1], "中文群😀");
    EXPECT_EQ(tk.rows[2][1], "中");
}

// A run whose work is called off writes nothing more and leaves the buttons to whoever
// stopped it.
TEST(CollectGroups, StopsWritingOnceItsWorkIsCancelled) {
    ScriptedDirectory directory({{Record(1, 60, "a"), Record(2, 60, "b")}, {Record(3, 60, "c")}});
    RecordingToolkit tk;
    bool cancelled = false;
    const HookGuard guard;
    SetWorkCancelledHook([&] { return cancelled; });
    tk.before_call = [&](const std::string& call) {
        if (call == "RowCount") cancelled = true;
    };
    CollectGroups(tk, directory.Options());
    SetWorkCancelledHook({});
    EXPECT_EQ(WithoutTimes(tk.log), "T:采集第1页T:已采集1个");
    EXPECT_EQ(tk.rows.size(), 1u);
    EXPECT_FALSE(tk.Idle());
    EXPECT_EQ(directory.Requests().size(), 1u);
}

}  // namespace
}  // namespace qelvanto

namespace qelvanto {
namespace {

// The name a realistic directory's record means: its name with the escapes it writes (quote,
// backslash, the star) decoded.
std::string MeantName(const std::string& json) {
    std::string name;
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json[i] != '\\') {
            name += json[i];
        } else if (json.compare(i, 6, "\\u2605") == 0) {
            name += "★";
            i += 5;
        } else {
            name += json.at(++i);  // \" or \\ .
        }
    }
    return name;
}

// A directory that answers like a real one: Chinese names around the keyword, escaped quotes,
// JSON escapes, emoji, member counts around the minimum.
TEST(CollectGroups, KeepsEveryRealisticGroupAboveTheMinimumInPageOrder) {
    tools::DirectoryOptions options;
    options.pages = 3;
    options.make_record = tools::RealisticRecord;
    tools::DirectoryServer directory(options);
    ASSERT_TRUE(directory.Start());
    testing::RecordingToolkit tk;
    tk.keyword = "游戏";
    CollectOptions run;
    run.search_base = Text(directory.BaseUrl());
    run.time_limit = std::chrono::seconds(10);
    CollectGroups(tk, run);

    std::vector<std::vector<std::string>> expected;
    for (int page = 0; page < options.pages; ++page) {
        for (int i = 0; i < options.records_per_page; ++i) {
            const tools::GroupRecord r = tools::RealisticRecord(page, i, "游戏");
            if (r.member_count <= 50) continue;
            expected.push_back({std::to_string(expected.size() + 1), MeantName(r.name),
                                std::to_string(r.group_num), std::to_string(r.member_count)});
        }
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(tk.rows, expected);
    const auto requests = directory.Requests();
    ASSERT_EQ(requests.size(), 4u);
    for (int page = 0; page < 4; ++page) {
        EXPECT_EQ(requests[static_cast<std::size_t>(page)].page, page);
        EXPECT_EQ(requests[static_cast<std::size_t>(page)].keyword, "游戏");
    }
}

}  // namespace
}  // namespace qelvanto

namespace qelvanto {
namespace {

using namespace std::chrono_literals;

FetchResult Completed(long http_status, std::optional<std::chrono::seconds> retry_after = {}) {
    FetchResult r;
    r.status = FetchStatus::kCompleted;
    r.http_status = http_status;
    r.retry_after = retry_after;
    return r;
}

FetchResult Failed(FetchFailure failure, const char* url = "http://127.0.0.1:9/group/search/1") {
    FetchResult r;
    r.status = FetchStatus::kFailed;
    r.failure = failure;
    r.url = Text(url);
    return r;
}

// A page of the project's placeholder search host.
const char* const kPlaceholderPage =
    "http://" QELVANTO_PLACEHOLDER_SEARCH_HOST "/group/search/1?callback=groupCallback&name=a";

FetchResult TimedOut() {
    FetchResult r;
    r.status = FetchStatus::kTimedOut;
    return r;
}

struct RetryCase {
    std::string what;
    FetchResult result;
    bool arrived;
    std::string reason;  // UTF-8; empty when the page arrived
    // The waits before the second and the third try; nullopt: no such try.
    std::optional<std::chrono::milliseconds> first_wait;
    std::optional<std::chrono::milliseconds> second_wait;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.what; }

class RetryWaitCases : public ::testing::TestWithParam<RetryCase> {
  protected:
    static CollectOptions Options() {
        CollectOptions o;
        o.retry_waits = {1s, 3s};
        o.max_retry_after = 30s;
        return o;
    }
};

// Whether a page arrived, the reason its failure entry gives, and the waits before its
// retries: faults that may pass are tried twice more, a time-out and a refusal by status
// never again, and a Retry-After replaces the wait up to the cap.
TEST_P(RetryWaitCases, ArrivesOrFailsAndWaitsAsThePolicySays) {
    const RetryCase& c = GetParam();
    EXPECT_EQ(PageArrived(c.result), c.arrived);
    if (!c.arrived) {
        EXPECT_EQ(ToUtf8(PageFailureReason(c.result)), c.reason);
    }
    EXPECT_EQ(RetryWait(c.result, 0, Options()), c.first_wait);
    EXPECT_EQ(RetryWait(c.result, 1, Options()), c.second_wait);
    EXPECT_EQ(RetryWait(c.result, 2, Options()), std::nullopt);  // three tries at most
}

INSTANTIATE_TEST_SUITE_P(
    Results, RetryWaitCases,
    ::testing::Values(
        RetryCase{"ok", Completed(200), true, "", std::nullopt, std::nullopt},
        RetryCase{"no_content", Completed(204), true, "", std::nullopt, std::nullopt},
        RetryCase{"no_connection", Failed(FetchFailure::kNoConnection), false, "无法连接", 1s, 3s},
        RetryCase{"host_not_found", Failed(FetchFailure::kHostNotFound), false, "无法连接", 1s, 3s},
        // The placeholder never resolves; one that does (a hosts file) is like any host.
        RetryCase{"placeholder_host_not_found",
                  Failed(FetchFailure::kHostNotFound, kPlaceholderPage), false,
                  "无法连接：" QELVANTO_PLACEHOLDER_SEARCH_HOST
                  " 是占位地址，请用 --base-url 指定目录",
                  std::nullopt, std::nullopt},
        RetryCase{"placeholder_host_refused", Failed(FetchFailure::kNoConnection, kPlaceholderPage),
                  false, "无法连接", 1s, 3s},
        RetryCase{"connection_lost", Failed(FetchFailure::kConnectionLost), false, "连接中断", 1s,
                  3s},
        RetryCase{"incomplete_body", Failed(FetchFailure::kIncompleteBody), false, "数据不完整", 1s,
                  3s},
        RetryCase{"no_status_line", Failed(FetchFailure::kNoStatusLine), false, "无HTTP状态行",
                  std::nullopt, std::nullopt},
        RetryCase{"headers_too_large", Failed(FetchFailure::kHeadersTooLarge), false, "应答头过大",
                  std::nullopt, std::nullopt},
        RetryCase{"conflicting_length", Failed(FetchFailure::kConflictingLength), false,
                  "应答长度冲突", std::nullopt, std::nullopt},
        RetryCase{"body_too_large", Failed(FetchFailure::kBodyTooLarge), false,
                  "页面超过64 MiB上限", std::nullopt, std::nullopt},
        // No trust store on the machine: the reason names what to install, and no retry
        // can pass before it is installed.
        RetryCase{"no_trust_store",
                  Failed(FetchFailure::kNoTrustStore, "https://127.0.0.1:9/group/search/1"), false,
                  "本机没有受信任的根证书，请安装 ca-certificates", std::nullopt, std::nullopt},
        RetryCase{"timed_out", TimedOut(), false, "超时", std::nullopt, std::nullopt},
        RetryCase{"unavailable", Completed(503), false, "HTTP 503", 1s, 3s},
        RetryCase{"server_error", Completed(500), false, "HTTP 500", 1s, 3s},
        RetryCase{"unavailable_retry_after", Completed(503, 7s), false, "HTTP 503", 7s, 7s},
        RetryCase{"too_many_requests", Completed(429, 1s), false, "HTTP 429", 1s, 1s},
        RetryCase{"too_many_requests_at_once", Completed(429, 0s), false, "HTTP 429", 0ms, 0ms},
        RetryCase{"retry_after_past_the_cap", Completed(429, 3600s), false, "HTTP 429", 30s, 30s},
        RetryCase{"not_found", Completed(404), false, "HTTP 404", std::nullopt, std::nullopt},
        RetryCase{"forbidden", Completed(403, 1s), false, "HTTP 403", std::nullopt, std::nullopt},
        RetryCase{"redirect_left", Completed(302), false, "HTTP 302", std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return info.param.what; });

TEST(RetryWait, TriesNoMoreThanTheWaitsGiven) {
    CollectOptions options;
    options.retry_waits = {};
    EXPECT_EQ(RetryWait(Completed(503), 0, options), std::nullopt);
    options.retry_waits = {5ms};
    EXPECT_EQ(RetryWait(Completed(503), 0, options), 5ms);
    EXPECT_EQ(RetryWait(Completed(503), 1, options), std::nullopt);
}

// The failure entry as the user reads it.
TEST(PageFailureLogEntry, NamesThePageAndTheReason) {
    EXPECT_EQ(WithoutTimes(ToUtf8(PageFailureLogEntry(12, PageFailureReason(Completed(503))))),
              "T:第12页获取失败（HTTP 503），采集中止");
    EXPECT_EQ(WithoutTimes(ToUtf8(PageFailureLogEntry(1, PageFailureReason(TimedOut())))),
              "T:第1页获取失败（超时），采集中止");
}

// The wait before a retry is a run checkpoint all along: it keeps calling ProcessEvents (where
// a pause holds) and ends at once, also out of a pause, when the work is cancelled.
TEST(WaitBeforeRetry, ChecksInWithTheRunThroughoutTheWait) {
    int checkpoints = 0;
    const HookGuard guard;
    SetProcessEventsHook([&] { ++checkpoints; });
    EXPECT_TRUE(WaitBeforeRetry(200ms));
    SetProcessEventsHook({});
    // At the start and again before it ends; the next test shows the checkpoints in between.
    EXPECT_GE(checkpoints, 2);
}

// Cancelled at the fourth checkpoint of a one-minute wait: the wait keeps checking in while
// it waits, and ends there.
TEST(WaitBeforeRetry, EndsAtOnceWhenTheWorkIsCancelled) {
    int checkpoints = 0;
    const HookGuard guard;
    SetProcessEventsHook([&] { ++checkpoints; });
    SetWorkCancelledHook([&] { return checkpoints >= 4; });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitBeforeRetry(60s));
    const auto took = std::chrono::steady_clock::now() - start;
    SetWorkCancelledHook({});
    SetProcessEventsHook({});
    EXPECT_LT(took, 10s);  // a hang guard, not a figure: the wait was a minute
    EXPECT_EQ(checkpoints, 4);
}

// Stop while paused: the checkpoint that held the pause returns, and the wait does not go on.
TEST(WaitBeforeRetry, StopDuringAPauseEndsTheWait) {
    bool stopped = false;
    int checkpoints = 0;
    const HookGuard guard;
    SetProcessEventsHook([&] {
        ++checkpoints;
        stopped = true;  // the pause ended by Stop
    });
    SetWorkCancelledHook([&] { return stopped; });
    EXPECT_FALSE(WaitBeforeRetry(60s));
    SetWorkCancelledHook({});
    SetProcessEventsHook({});
    EXPECT_EQ(checkpoints, 1);
}

// The toolkits take the keyword's read as the start of a page: exactly one read per page, each
// right before its request.
TEST(CollectGroups, ReadsTheKeywordOncePerPageRightBeforeItsRequest) {
    ScriptedDirectory directory(
        {{Record(1, 60, "a"), Record(2, 70, "b")}, {Record(3, 80, "c")}, {Record(4, 90, "d")}});
    RecordingToolkit tk;
    int reads_seen = 0;
    std::vector<std::size_t> requests_at_read;
    tk.before_call = [&](const std::string& call) {
        if (call != "Content" || tk.keyword_reads == reads_seen) return;
        reads_seen = tk.keyword_reads;
        requests_at_read.push_back(directory.Requests().size());
    };
    ASSERT_EQ(CollectGroups(tk, directory.Options()), RunOutcome::kFinished);
    EXPECT_EQ(requests_at_read, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(directory.Requests().size(), 4u);
}

TEST(CollectGroups, SendsEveryRequestThroughTheGivenProxy) {
    ScriptedDirectory directory({{Record(1, 60, "a")}, {Record(2, 70, "b")}});
    tools::RelayProxy proxy;
    ASSERT_TRUE(proxy.Start());
    RecordingToolkit tk;
    CollectOptions options = directory.Options();
    options.proxy = Text(proxy.Address());
    EXPECT_EQ(CollectGroups(tk, options), RunOutcome::kFinished);
    EXPECT_EQ(tk.rows.size(), 2u);
    const std::vector<std::string> lines = proxy.RelayedRequestLines();
    ASSERT_EQ(lines.size(), 3u) << "every page through the proxy";
    for (std::size_t page = 0; page < lines.size(); ++page) {
        EXPECT_TRUE(lines[page].starts_with("GET " + directory.Options().search_base.str() +
                                            std::to_string(page) + "?"))
            << lines[page];
    }
    EXPECT_EQ(directory.Requests().size(), 3u);
}

// The wait between pages: at least as long as asked, and a checkpoint all along, so Stop
// ends it at once.
TEST(CollectGroups, WaitsTheDelayBetweenPagesAtCheckpoints) {
    ScriptedDirectory directory({{Record(1, 60, "a")}, {Record(2, 70, "b")}});
    RecordingToolkit tk;
    CollectOptions options = directory.Options();
    options.page_delay = 150ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CollectGroups(tk, options), RunOutcome::kFinished);
    // Three pages, two waits between them.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * options.page_delay);
    EXPECT_EQ(directory.Requests().size(), 3u);
}

TEST(CollectGroups, StopDuringTheDelayBetweenPagesEndsTheRunThere) {
    ScriptedDirectory directory({{Record(1, 60, "a")}, {Record(2, 70, "b")}});
    RecordingToolkit tk;
    CollectOptions options = directory.Options();
    options.page_delay = std::chrono::hours(1);
    int checkpoints_after_first_page = 0;
    const HookGuard guard;
    SetProcessEventsHook([&] {
        if (!tk.rows.empty()) ++checkpoints_after_first_page;
    });
    SetWorkCancelledHook([&] { return checkpoints_after_first_page >= 3; });
    EXPECT_EQ(CollectGroups(tk, options), RunOutcome::kStopped);
    EXPECT_EQ(directory.Requests().size(), 1u) << "the next page was not asked for";
    EXPECT_EQ(WithoutTimes(tk.log), "T:采集第1页T:已采集1个");
}

}  // namespace
}  // namespace qelvanto
