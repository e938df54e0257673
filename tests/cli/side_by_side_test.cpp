// Keywords of a batch harvested side by side (--jobs): the output is what one at a time gives.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "cli/call_queue.h"
#include "cli/headless.h"
#include "cli/recorded_calls.h"
#include "directory_server.h"
#include "store/sqlite_store.h"
#include "support/file_size_limit.h"
#include "support/log_text.h"
#include "support/scratch.h"
#include "support/wait_until.h"

namespace qelvanto {
namespace {

using testing::ScratchFile;
using testing::ScratchFolder;

using namespace std::chrono_literals;

// What a store holds, without ids and times: each harvest in the order recorded, with its rows.
std::string StoreContents(HarvestStore& store) {
    std::string text;
    auto history = store.History(std::nullopt);
    if (!history) return "cannot read: " + history.error;
    // In the order the harvests were recorded (keywords in list order); their start times are
    // each keyword's own, which keywords harvested side by side may share or swap.
    std::sort(history.value->begin(), history.value->end(),
              [](const HarvestSummary& a, const HarvestSummary& b) { return a.id < b.id; });
    for (auto it = history.value->begin(); it != history.value->end(); ++it) {
        text += it->keyword + " " + std::to_string(static_cast<int>(it->outcome)) + " " +
                it->reason + " " + std::to_string(it->pages) + " " + std::to_string(it->rows) + ":";
        const auto rows = store.Rows(it->id);
        if (!rows) return "cannot read: " + rows.error;
        for (const GroupRow& row : *rows.value) text += " " + row.id + "/" + row.group_number;
        text += "\n";
    }
    return text;
}

// The log with every line's "[keyword] " taken off, after checking that each line has one
// naming a keyword of the batch.
std::string WithoutKeywordPrefixes(const std::string& log,
                                   const std::vector<std::string>& keywords) {
    std::string out;
    for (std::size_t start = 0; start < log.size();) {
        const std::size_t end = std::min(log.find('\n', start), log.size());
        const std::string line = log.substr(start, end - start);
        const std::size_t close = line.find("] ");
        const bool named = line.starts_with('[') && close != std::string::npos &&
                           std::find(keywords.begin(), keywords.end(), line.substr(1, close - 1)) !=
                               keywords.end();
        EXPECT_TRUE(named) << line;
        out += named ? line.substr(close + 2) : line;
        out += '\n';
        start = end + 1;
    }
    return out;
}

struct JobsCase {
    const char* name;
    RowFormat format = RowFormat::kTsv;
    bool unique = false;
    // The keywords find the same groups, each from another page on.
    bool same_groups = false;
    // Rows held for later keywords go to the temporary file at once.
    bool hold_in_file = false;
    bool store = false;
};

std::ostream& operator<<(std::ostream& out, const JobsCase& c) { return out << c.name; }

class SideBySideCases : public ::testing::TestWithParam<JobsCase> {};

// Over a batch with a keyword that fails, keywords given twice and groups found by several
// keywords: eight at once write the bytes that one at a time writes, log the same entries (each
// line naming its keyword), record the same harvests and end the same way.
TEST_P(SideBySideCases, WriteExactlyWhatOneAtATimeWrites) {
    const JobsCase& c = GetParam();
    tools::DirectoryOptions directory_options;
    directory_options.unavailable_keyword = "bad";
    if (c.same_groups) {
        directory_options.make_record = [](int page, int index, const std::string& keyword) {
            return tools::GeneratedRecord((page + static_cast<int>(keyword.size())) % 4, index);
        };
    } else {
        directory_options.make_record = [](int page, int index, const std::string& keyword) {
            return tools::RealisticRecord(page, index, keyword);
        };
    }
    tools::DirectoryServer directory(directory_options);
    ASSERT_TRUE(directory.Start());

    HeadlessOptions options;
    options.keywords = {"a", "游戏", "bad", "c", "a", "d", "e", "f", "g", "游戏", "h"};
    options.minimum = "0";
    options.format = c.format;
    options.unique = c.unique;
    options.collect.search_base = Text(directory.BaseUrl());
    options.collect.retry_waits = {0ms};
    if (c.hold_in_file) options.held_bytes_bound = 0;

    struct Run {
        HeadlessResult result;
        std::string rows;
        std::string log;
        std::string store;
    };
    const auto run = [&](int jobs) {
        Run out;
        ScratchFile rows;
        ScratchFile log;
        ScratchFolder folder;
        std::unique_ptr<HarvestStore> store;
        if (c.store) {
            StoreResult<std::unique_ptr<HarvestStore>> opened =
                OpenSqliteStore(folder.path() + "/harvests.sqlite");
            EXPECT_TRUE(opened) << opened.error;
            if (opened) store = std::move(*opened.value);
        }
        HeadlessOptions with_jobs = options;
        with_jobs.jobs = jobs;
        out.result = HarvestWithoutWindow(with_jobs, rows.fd(), log.fd(), {}, store.get());
        out.rows = rows.Read();
        out.log = log.Read();
        if (store) out.store = StoreContents(*store);
        return out;
    };
    const Run one = run(1);
    const Run eight = run(8);

    ASSERT_EQ(one.result.outcome, RunOutcome::kFailed);
    EXPECT_EQ(one.result.failed_keywords, std::vector<std::string>{"bad"});
    EXPECT_GE(one.result.rows, c.same_groups ? 80 : 300);
    EXPECT_EQ(eight.result.outcome, one.result.outcome);
    EXPECT_EQ(eight.result.failed_keywords, one.result.failed_keywords);
    EXPECT_EQ(eight.result.rows, one.result.rows);
    EXPECT_EQ(eight.result.pages, one.result.pages);
    EXPECT_EQ(eight.rows, one.rows);
    EXPECT_EQ(testing::WithoutTimes(WithoutKeywordPrefixes(eight.log, options.keywords)),
              testing::WithoutTimes(one.log));
    EXPECT_EQ(eight.store, one.store);
    if (c.store) {
        EXPECT_NE(one.store.find("bad 3 HTTP 503"), std::string::npos) << one.store;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SideBySideCases,
    ::testing::Values(
        JobsCase{.name = "Tsv"},
        JobsCase{
            .name = "UniqueCsv", .format = RowFormat::kCsv, .unique = true, .same_groups = true},
        JobsCase{
            .name = "UniqueHeldInAFile", .unique = true, .same_groups = true, .hold_in_file = true},
        JobsCase{.name = "JsonLinesHeldInAFile", .format = RowFormat::kJsonl, .hold_in_file = true},
        JobsCase{.name = "Recorded", .unique = true, .same_groups = true, .store = true}),
    [](const ::testing::TestParamInfo<JobsCase>& info) { return std::string(info.param.name); });

// Eight keywords with --jobs 8 are all asked for before any answer comes: eight requests wait
// in the stalled directory at once, one for each keyword.
TEST(SideBySide, AsksForAsManyKeywordsAtOnceAsThereAreJobs) {
    tools::DirectoryServer directory;
    ASSERT_TRUE(directory.Start());
    directory.SetStalled(true);
    HeadlessOptions options;
    options.keywords = {"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8"};
    options.minimum = "0";
    options.format = RowFormat::kTsv;
    options.jobs = 8;
    options.collect.search_base = Text(directory.BaseUrl());
    ScratchFile rows;
    ScratchFile log;
    HeadlessResult result;
    {
        std::jthread harvest(
            [&] { result = HarvestWithoutWindow(options, rows.fd(), log.fd(), {}); });
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Requests() rather than RequestCount(), which counts a request before it is listed.
        while (directory.Requests().size() < 8 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);  // polling the server, with a deadline
        std::vector<std::string> asked;
        for (const tools::ReceivedRequest& request : directory.Requests())
            asked.push_back(request.keyword);
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ(asked, options.keywords);
        directory.SetStalled(false);
        directory.ReleaseStalled();
    }
    EXPECT_EQ(result.outcome, RunOutcome::kFinished);
    EXPECT_EQ(result.rows, 8 * 60);
    const std::string written = rows.Read();
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1 + 8 * 60);
}

// Calls `first` to `first + count - 1`, each with other values and texts.
std::vector<RecordedCall> MadeCalls(int first, int count) {
    std::vector<RecordedCall> made;
    for (int i = first; i < first + count; ++i) {
        made.push_back(
            {.kind = RecordedCall::Kind::kSetCell,
             .control = Control::kGroupList,
             .column = Column::kName,
             .number = i,
             .wait_ms = -i,
             .retry = static_cast<std::uint64_t>(i) << 40,
             .retries = 7,
             .text = Text(std::string(static_cast<std::size_t>(i % 5), 'x') + "\xC8\xBA")});
    }
    return made;
}

// Calls waiting for the keywords before theirs, in memory or in the file, come out in the
// order they were made, whole, once their keyword's turn has come.
TEST(KeywordCallQueue, GivesBackEveryKeywordsCallsInOrderFromMemoryOrFile) {
    for (const std::size_t bound : {std::size_t{0}, std::size_t{1} << 30}) {
        SCOPED_TRACE(bound);
        KeywordCallQueue queue(2, 2, bound, "/tmp");
        queue.Started(1, StoreClock::now());
        queue.Add(1, MadeCalls(0, 10));
        queue.Add(1, MadeCalls(10, 3));
        queue.Started(0, StoreClock::now());
        queue.Add(0, MadeCalls(100, 2));
        queue.Ended(0, RunOutcome::kFinished);
        queue.Add(1, MadeCalls(13, 4));
        queue.Ended(1, RunOutcome::kFailed);
        queue.WorkerDone();
        queue.WorkerDone();
        EXPECT_EQ(queue.spilled(), bound == 0);

        const KeywordCallQueue::Taken first = queue.Take(0, std::nullopt);
        EXPECT_EQ(first.calls, MadeCalls(100, 2));
        EXPECT_EQ(first.ended, RunOutcome::kFinished);
        const KeywordCallQueue::Taken second = queue.Take(1, std::nullopt);
        EXPECT_EQ(second.calls, MadeCalls(0, 17));
        EXPECT_EQ(second.ended, RunOutcome::kFailed);
        EXPECT_TRUE(second.started.has_value());
    }
    // A keyword that no worker started, once every worker is done, is never started.
    KeywordCallQueue queue(2, 1, 0, "/tmp");
    queue.WorkerDone();
    EXPECT_TRUE(queue.Take(1, std::nullopt).never);
}

// A file that stops taking calls (a full disk, here the file size limit) is told to the output
// once, at once, and costs no call: those it did not take stay in memory, in order.
TEST(KeywordCallQueue, SaysOnceWhenItsFileFailsAndLosesNoCall) {
    ScratchFolder folder;
    KeywordCallQueue queue(2, 2, 0, folder.path());
    ASSERT_EQ(queue.file_error(), 0);
    std::vector<RecordedCall> all;
    {
        const testing::FileSizeLimit limit(4096);
        queue.Started(1, StoreClock::now());
        for (int first = 0; first < 400; first += 40) {
            queue.Add(1, MadeCalls(first, 40));  // about 2 KiB each
            const std::vector<RecordedCall> added = MadeCalls(first, 40);
            all.insert(all.end(), added.begin(), added.end());
        }
        queue.Ended(1, RunOutcome::kStopped);
    }
    EXPECT_TRUE(queue.spilled());
    // The output waits for keyword 0, which has nothing yet: it hears of the file all the same.
    const KeywordCallQueue::Taken told = queue.Take(0, std::chrono::milliseconds(20'000));
    EXPECT_NE(told.file_failure.find(std::string("cannot write the temporary file in ") +
                                     folder.path() + ": " + std::strerror(EFBIG)),
              std::string::npos)
        << told.file_failure;
    EXPECT_TRUE(told.calls.empty());
    queue.Started(0, StoreClock::now());
    queue.Ended(0, RunOutcome::kStopped);
    queue.WorkerDone();
    queue.WorkerDone();
    EXPECT_EQ(queue.Take(0, std::nullopt).file_failure, "") << "told once";
    const KeywordCallQueue::Taken second = queue.Take(1, std::nullopt);
    EXPECT_EQ(second.calls, all);
}

// The folder for the file is the first of the list where one can be made; a path that is no
// folder (a regular file, a path below one, a folder that is not there) is passed over and named
// with the reason.
TEST(FindHeldFileFolder, TakesTheFirstFolderThatCanHoldAFileAndNamesThoseThatCannot) {
    ScratchFolder folder;
    ScratchFile file;
    const std::string below = file.path() + "/below";
    const std::string missing = folder.File("missing");
    const std::string not_a_folder = std::strerror(ENOTDIR);
    const std::string absent = std::strerror(ENOENT);

    const HeldFileFolder found = FindHeldFileFolder({file.path(), below, missing, folder.path()});
    EXPECT_EQ(found.folder, folder.path());
    EXPECT_EQ(found.refusals, file.path() + ": " + not_a_folder + "; " + below + ": " +
                                  not_a_folder + "; " + missing + ": " + absent);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "the file is unnamed";

    const HeldFileFolder first = FindHeldFileFolder({folder.path(), file.path()});
    EXPECT_EQ(first.folder, folder.path());
    EXPECT_EQ(first.refusals, "");

    const HeldFileFolder none = FindHeldFileFolder({file.path(), missing});
    EXPECT_EQ(none.folder, "");
    EXPECT_EQ(none.refusals, file.path() + ": " + not_a_folder + "; " + missing + ": " + absent);
}

// Keywords side by side with no place for the file of held rows: the batch fails before it asks
// for anything or writes anything, and says where the file could not be made.
TEST(SideBySide, FailsBeforeAnyRequestWhenItsFileCannotBeMade) {
    tools::DirectoryServer directory;
    ASSERT_TRUE(directory.Start());
    ScratchFile not_a_folder;
    HeadlessOptions options;
    options.keywords = {"a", "b", "c"};
    options.minimum = "0";
    options.jobs = 2;
    options.held_folder = not_a_folder.path();
    options.collect.search_base = Text(directory.BaseUrl());
    ScratchFile rows;
    ScratchFile log;
    const HeadlessResult result = HarvestWithoutWindow(options, rows.fd(), log.fd(), {});
    EXPECT_EQ(result.outcome, RunOutcome::kFailed);
    EXPECT_EQ(result.held_failure, "cannot make a temporary file in " + not_a_folder.path() + ": " +
                                       std::strerror(ENOTDIR));
    EXPECT_EQ(directory.RequestCount(), 0u);
    EXPECT_EQ(rows.Read(), "");
    EXPECT_EQ(log.Read(), "");
}

// The file of held rows stops taking them while the first keyword's page is held back: the batch
// is called off (the held page's wait included) and fails, saying why, instead of holding every
// later keyword's rows in memory.
TEST(SideBySide, StopsAndFailsWhenItsFileCannotBeWritten) {
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    tools::DirectoryOptions directory_options;
    directory_options.make_body = [released, plain = tools::DirectoryOptions()](
                                      int page, const std::string& keyword) {
        if (keyword == "a") released.wait();
        return tools::GroupPageBody(page, keyword, plain);
    };
    tools::DirectoryServer directory(directory_options);
    ASSERT_TRUE(directory.Start());
    ScratchFolder folder;
    HeadlessOptions options;
    options.keywords = {"a", "b"};
    options.minimum = "0";
    options.format = RowFormat::kTsv;
    options.jobs = 2;
    options.held_bytes_bound = 0;
    options.held_folder = folder.path();
    options.collect.search_base = Text(directory.BaseUrl());
    // The output and the log are no regular files, so the limit below is the held rows' alone.
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(nowhere, 0);
    std::atomic<bool> done{false};
    HeadlessResult result;
    {
        const testing::FileSizeLimit limit(4096);
        std::jthread harvest([&] {
            result = HarvestWithoutWindow(options, nowhere, nowhere, {});
            done = true;
        });
        EXPECT_TRUE(testing::WaitUntil([&] { return done.load(); }, testing::kWaitDeadline,
                                       "the batch ended"));
        release.set_value();
    }
    ::close(nowhere);
    EXPECT_EQ(result.outcome, RunOutcome::kFailed);
    EXPECT_EQ(result.held_failure,
              "cannot write the temporary file in " + folder.path() + ": " + std::strerror(EFBIG));
    EXPECT_EQ(result.failed_keywords, std::vector<std::string>{});
}

}  // namespace
}  // namespace qelvanto
