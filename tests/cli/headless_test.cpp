// The harvest without a window, called as a library: no Qt, no display.

#include "cli/headless.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "directory_server.h"
#include "hostile_server.h"
#include "store/postgres_store.h"
#include "store/sqlite_store.h"
#include "support/log_text.h"
#include "support/postgres_server.h"
#include "support/scratch.h"
#include "support/wait_until.h"

namespace qelvanto {
namespace {

using testing::ScratchFile;

// A socket pair that keeps every write to fd() a message of its own, so that the writes can be
// counted. Holds what fits in its buffer (ample for a few pages) without a reader.
class WriteCounter {
  public:
    WriteCounter() {
        ok_ = ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_) == 0 &&
              ::fcntl(fds_[1], F_SETFL, O_NONBLOCK) == 0;
    }
    ~WriteCounter() {
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    WriteCounter(const WriteCounter&) = delete;
    WriteCounter& operator=(const WriteCounter&) = delete;

    bool ok() const { return ok_; }
    int fd() const { return fds_[0]; }
    // The writes made so far, one string each, in order.
    std::vector<std::string> Writes() const {
        std::vector<std::string> writes;
        std::vector<char> buffer(1 << 20);
        for (ssize_t n; (n = ::recv(fds_[1], buffer.data(), buffer.size(), 0)) > 0;)
            writes.emplace_back(buffer.data(), static_cast<std::size_t>(n));
        return writes;
    }

  private:
    int fds_[2] = {-1, -1};
    bool ok_ = false;
};

std::string Joined(const std::vector<std::string>& parts) {
    std::string whole;
    for (const std::string& part : parts) whole += part;
    return whole;
}

std::size_t Lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A loopback directory of three pages of generated groups, the options of a TSV harvest of
// one keyword from it, and the files that take its rows and its log.
class HarvestWithoutWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(directory.Start());
        options.keywords = {"k"};
        options.minimum = "0";
        options.format = RowFormat::kTsv;
        options.collect.search_base = Text(directory.BaseUrl());
        ASSERT_GE(rows.fd(), 0);
        ASSERT_GE(log.fd(), 0);
    }

    tools::DirectoryServer directory;
    HeadlessOptions options;
    ScratchFile rows;
    ScratchFile log;
};

TEST_F(HarvestWithoutWindowTest, WritesTheHeaderEveryRowAndOneLogLineAnEntry) {
    const HeadlessResult result = HarvestWithoutWindow(options, rows.fd(), log.fd(), {});
    EXPECT_EQ(result.outcome, RunOutcome::kFinished);
    EXPECT_EQ(result.pages, 4);
    EXPECT_EQ(result.rows, 60);
    const std::string written = rows.Read();
    EXPECT_EQ(written.rfind("ID\t群昵称\t群号码\t群人气\n1\t", 0), 0u) << written.substr(0, 80);
    EXPECT_EQ(Lines(written), 1u + 60u);
    const std::string entries = testing::WithoutTimes(log.Read());
    EXPECT_EQ(Lines(entries), 4u + 60u + 1u) << "page entries, kept entries, the end entry";
    EXPECT_EQ(entries.substr(entries.size() - std::string("T:采集完成\n").size()), "T:采集完成\n");
}

// JSON Lines: no header, an object a row, the IDs running on across keywords, each row naming
// its keyword when there are several.
TEST_F(HarvestWithoutWindowTest, WritesJsonLinesWithoutAHeader) {
    options.format = RowFormat::kJsonl;
    options.keywords = {"k", "游戏"};
    const HeadlessResult result = HarvestWithoutWindow(options, rows.fd(), log.fd(), {});
    ASSERT_EQ(result.outcome, RunOutcome::kFinished);
    const std::string written = rows.Read();
    EXPECT_EQ(Lines(written), 120u);
    std::size_t start = 0;
    for (int id = 1; id <= 120; ++id) {
        const std::size_t end = written.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = written.substr(start, end - start);
        EXPECT_EQ(line.rfind("{\"id\":" + std::to_string(id) + ",\"name\":\"", 0), 0u) << line;
        const std::string keyword = id <= 60 ? "k" : "游戏";
        EXPECT_NE(line.find(",\"keyword\":\"" + keyword + "\"}"), std::string::npos) << line;
        start = end + 1;
    }
}

struct MinimumCase {
    std::string minimum;  // as --min or the window's box would hold it
    int jobs;             // 1: one keyword after the other; 2: side by side
    // Which of the wide-counts directory's five records are kept, in its order: 2^31, 2^32 - 1,
    // 2^32, 50 and 2^64 - 1 members.
    std::vector<std::size_t> kept;

    friend void PrintTo(const MinimumCase& c, std::ostream* out) {
        *out << c.minimum << " jobs " << c.jobs;
    }
};

class HarvestWithoutWindowMinimumCases : public ::testing::TestWithParam<MinimumCase> {};

// The minimum is compared as the exact integer its digits spell, held at the 64-bit range, as
// the window's box is read: beyond 2^32, negative and beyond 64 bits, whether the keywords run
// one after the other or side by side. A page whose records all lie at or below it still
// counts as read.
TEST_P(HarvestWithoutWindowMinimumCases, KeepsTheGroupsAboveItExactly) {
    const MinimumCase& c = GetParam();
    tools::HostileServer server(tools::HostileMode::kWideCounts);
    ASSERT_TRUE(server.Start());
    HeadlessOptions options;
    options.keywords = {"a", "b"};
    options.jobs = c.jobs;
    options.minimum = c.minimum;
    options.format = RowFormat::kTsv;
    options.collect.search_base = Text(server.BaseUrl());
    ScratchFile rows;
    ScratchFile log;
    ASSERT_GE(rows.fd(), 0);
    ASSERT_GE(log.fd(), 0);
    const HeadlessResult result = HarvestWithoutWindow(options, rows.fd(), log.fd(), {});
    server.Stop();

    ASSERT_EQ(result.outcome, RunOutcome::kFinished) << log.Read();
    EXPECT_EQ(result.pages, 4) << "a page of records and an empty one, for each keyword";
    const std::vector<tools::GroupRecord> sent =
        tools::HostileDataRecords(tools::HostileMode::kWideCounts);
    std::string expected = "ID\t群昵称\t群号码\t群人气\t关键词\n";
    int id = 0;
    for (const std::string keyword : {"a", "b"}) {
        for (const std::size_t index : c.kept) {
            const tools::GroupRecord& record = sent.at(index);
            expected += std::to_string(++id) + "\t" + record.name + "\t" +
                        std::to_string(record.group_num) + "\t" +
                        std::to_string(record.member_count) + "\t" + keyword + "\n";
        }
    }
    EXPECT_EQ(rows.Read(), expected);
    EXPECT_EQ(result.rows, id);
}

INSTANTIATE_TEST_SUITE_P(Minimums, HarvestWithoutWindowMinimumCases,
                         ::testing::Values(MinimumCase{"50", 1, {0, 1, 2, 4}},
                                           MinimumCase{"2147483648", 1, {1, 2, 4}},
                                           MinimumCase{"4294967296", 1, {4}},
                                           MinimumCase{"4294967296", 2, {4}},
                                           MinimumCase{"-1", 1, {0, 1, 2, 3, 4}},
                                           MinimumCase{"-9223372036854775808", 2, {0, 1, 2, 3, 4}},
                                           MinimumCase{"9223372036854775806", 1, {4}},
                                           MinimumCase{"99999999999999999999", 1, {}},
                                           MinimumCase{"99999999999999999999", 2, {}}));

TEST_F(HarvestWithoutWindowTest, StopsWhereItIsAskedToWithEveryRowSoFarWhole) {
    // Called off once the first page's request is out.
    const HeadlessResult result = HarvestWithoutWindow(
        options, rows.fd(), log.fd(), [&] { return directory.RequestCount() >= 1; });
    EXPECT_EQ(result.outcome, RunOutcome::kStopped);
    const std::string written = rows.Read();
    EXPECT_EQ(Lines(written), 1u + static_cast<std::size_t>(result.rows));
    EXPECT_EQ(testing::WithoutTimes(log.Read()).find("采集完成"), std::string::npos);
}

// What a harvest with the given write interval wrote, write by write.
struct CountedHarvest {
    HeadlessResult result;
    std::vector<std::string> row_writes;
    std::vector<std::string> log_writes;
};

// The clock of a machine that booted a moment ago, standing still: the harvest's pacing sees no
// time pass, however long the pages take.
SteadyTime JustBooted() { return SteadyTime{} + std::chrono::milliseconds(1); }

CountedHarvest HarvestCountingWrites(HeadlessOptions options, std::chrono::milliseconds interval) {
    WriteCounter rows;
    WriteCounter log;
    EXPECT_TRUE(rows.ok() && log.ok());
    options.write_interval = interval;
    options.clock = JustBooted;
    CountedHarvest harvest{HarvestWithoutWindow(options, rows.fd(), log.fd(), {}), {}, {}};
    harvest.row_writes = rows.Writes();
    harvest.log_writes = log.Writes();
    return harvest;
}

// No time passes between the pages, so they come faster than the interval: the first page's log
// entry goes out at once (nothing was written before, however close the clock is to its epoch),
// the rest at the end, byte for byte what a write a page gives.
TEST_F(HarvestWithoutWindowTest, PagesFasterThanTheWriteIntervalAreWrittenTogether) {
    const HeadlessResult each_page = HarvestWithoutWindow(options, rows.fd(), log.fd(), {});
    ASSERT_EQ(each_page.outcome, RunOutcome::kFinished);
    const CountedHarvest together = HarvestCountingWrites(options, std::chrono::hours(1));
    ASSERT_EQ(together.result.outcome, RunOutcome::kFinished);
    EXPECT_EQ(together.row_writes.size(), 2u) << "the header, then every row at the end";
    EXPECT_EQ(together.log_writes.size(), 2u) << "the first page's entry, then the rest at the end";
    EXPECT_EQ(Joined(together.row_writes), rows.Read());
    EXPECT_EQ(testing::WithoutTimes(Joined(together.log_writes)),
              testing::WithoutTimes(log.Read()));
}

TEST_F(HarvestWithoutWindowTest, WithoutAWriteIntervalEachPageIsWrittenBeforeTheNextRequest) {
    const CountedHarvest harvest = HarvestCountingWrites(options, std::chrono::milliseconds(0));
    ASSERT_EQ(harvest.result.outcome, RunOutcome::kFinished);
    ASSERT_EQ(harvest.result.pages, 4);
    EXPECT_EQ(harvest.row_writes.size(), 1u + 3u) << "the header, then each page with rows";
    EXPECT_GE(harvest.log_writes.size(), 4u);
}

// On a terminal a progress line stands below the log entries: each write takes it away, adds the
// entries and puts it back, and the last write leaves it there with a line end.
TEST_F(HarvestWithoutWindowTest, TheProgressLineStandsBelowTheEntriesOfEveryWrite) {
    options.progress = true;
    const CountedHarvest harvest = HarvestCountingWrites(options, std::chrono::milliseconds(0));
    ASSERT_EQ(harvest.result.outcome, RunOutcome::kFinished);
    ASSERT_GE(harvest.log_writes.size(), 2u);
    const std::string last_line = "4 pages, 60 rows, ";
    for (const std::string& write : harvest.log_writes) {
        EXPECT_EQ(write.rfind("\r\033[K", 0), 0u) << write;
        const std::size_t progress = write.rfind('\n', write.size() - 2);
        EXPECT_NE(write.find(" pages/s", progress), std::string::npos) << write;
    }
    const std::string& final_write = harvest.log_writes.back();
    EXPECT_NE(final_write.find(last_line), std::string::npos) << final_write;
    EXPECT_EQ(final_write.back(), '\n');
}

// With a store, each keyword's harvest is recorded whole: how it ended, its pages, and exactly
// the rows the output got, in their order.
TEST_F(HarvestWithoutWindowTest, RecordsEveryKeywordsHarvestInTheStore) {
    char folder[] = "/tmp/qelvanto-store-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/harvests.sqlite";
    {
        StoreResult<std::unique_ptr<HarvestStore>> store = OpenSqliteStore(path);
        ASSERT_TRUE(store) << store.error;
        options.keywords = {"k", "游戏"};
        const HeadlessResult result =
            HarvestWithoutWindow(options, rows.fd(), log.fd(), {}, store.value->get());
        ASSERT_EQ(result.outcome, RunOutcome::kFinished);
        EXPECT_EQ(result.store_failure, "");
    }
    StoreResult<std::unique_ptr<HarvestStore>> store = OpenSqliteStore(path);
    ASSERT_TRUE(store) << store.error;
    const auto history = (*store.value)->History(std::nullopt);
    ASSERT_TRUE(history) << history.error;
    ASSERT_EQ(history.value->size(), 2u);
    // The output's group numbers, in order, as the store must hold them.
    std::vector<std::string> written;
    const std::string text = rows.Read();
    for (std::size_t start = text.find('\n') + 1; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        const std::size_t name_end = line.find('\t', line.find('\t') + 1);
        written.push_back(line.substr(name_end + 1, line.find('\t', name_end + 1) - name_end - 1));
        start = end + 1;
    }
    ASSERT_EQ(written.size(), 120u);
    std::vector<std::string> recorded;
    for (auto it = history.value->rbegin(); it != history.value->rend(); ++it) {
        EXPECT_EQ(it->outcome, HarvestOutcome::kFinished);
        EXPECT_EQ(it->pages, 4);
        EXPECT_EQ(it->search_base, directory.BaseUrl());
        EXPECT_EQ(it->minimum, "0");
        const auto stored = (*store.value)->Rows(it->id);
        ASSERT_TRUE(stored) << stored.error;
        for (const GroupRow& row : *stored.value) recorded.push_back(row.group_number);
    }
    EXPECT_EQ(history.value->back().keyword, "k");
    EXPECT_EQ(history.value->front().keyword, "游戏");
    EXPECT_EQ(recorded, written);
    std::filesystem::remove_all(folder);
}

// A failed harvest is recorded as failed, with the reason of its failure entry and the rows of
// the pages that arrived.
TEST(HarvestWithoutWindow, RecordsAFailedHarvestWithItsReason) {
    tools::DirectoryOptions failing;
    failing.unavailable_from_page = 1;  // page 1 arrives, page 2 never does (no wait asked)
    tools::DirectoryServer directory(failing);
    ASSERT_TRUE(directory.Start());
    char folder[] = "/tmp/qelvanto-store-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    StoreResult<std::unique_ptr<HarvestStore>> store =
        OpenSqliteStore(std::string(folder) + "/harvests.sqlite");
    ASSERT_TRUE(store) << store.error;
    HeadlessOptions options;
    options.keywords = {"k"};
    options.minimum = "0";
    options.collect.search_base = Text(directory.BaseUrl());
    ScratchFile rows;
    ScratchFile log;
    const HeadlessResult result =
        HarvestWithoutWindow(options, rows.fd(), log.fd(), {}, store.value->get());
    ASSERT_EQ(result.outcome, RunOutcome::kFailed);
    const auto history = (*store.value)->History(std::nullopt);
    ASSERT_TRUE(history) << history.error;
    ASSERT_EQ(history.value->size(), 1u);
    EXPECT_EQ(history.value->front().outcome, HarvestOutcome::kFailed);
    EXPECT_EQ(history.value->front().reason, "HTTP 503");
    EXPECT_EQ(history.value->front().rows, 20);
    std::filesystem::remove_all(folder);
}

// Another connection holds a lock that recording needs: while the harvest waits for it, the log
// says so and who holds it (the lock is released only once it did), and then the harvest goes
// on and is recorded whole.
TEST_F(HarvestWithoutWindowTest, AWaitForALockOfTheStoreIsToldInTheLog) {
    const auto server = testing::FindPostgresServer();
    if (const auto* why = std::get_if<std::string>(&server)) GTEST_SKIP() << *why;
    testing::TestDatabase database(std::get<testing::PostgresServer>(server));
    ASSERT_EQ(database.error(), "");
    StoreResult<std::unique_ptr<HarvestStore>> store = OpenPostgresStore(database.uri());
    ASSERT_TRUE(store) << store.error;
    testing::PgSession holder(database.uri());
    ASSERT_TRUE(holder.Run("BEGIN; LOCK TABLE qelvanto.harvest IN SHARE ROW EXCLUSIVE MODE"));

    options.store_wait_told_after = std::chrono::milliseconds(20);
    HeadlessResult result;
    std::thread harvest([&] {
        result = HarvestWithoutWindow(options, rows.fd(), log.fd(), {}, store.value->get());
    });
    const std::string told =
        "qelvanto: the store waits for a lock that another connection to its "
        "database holds (process " +
        std::to_string(holder.backend_pid()) + "), for up to 60 s\n";
    const bool said =
        testing::WaitUntil([&] { return log.Read().find(told) != std::string::npos; },
                           testing::kWaitDeadline, "the log says what the store waits for");
    holder.Run("ROLLBACK");
    harvest.join();
    EXPECT_TRUE(said) << log.Read();
    EXPECT_EQ(result.outcome, RunOutcome::kFinished);
    EXPECT_EQ(result.store_failure, "");
    const auto history = (*store.value)->History(std::nullopt);
    ASSERT_TRUE(history) << history.error;
    ASSERT_EQ(history.value->size(), 1u);
    EXPECT_EQ(history.value->front().outcome, HarvestOutcome::kFinished);
    EXPECT_EQ(history.value->front().rows, 60);
}

// Only a search base on the placeholder host gets the word, whichever way it was given.
TEST(PlaceholderHostMessage, NamesThePlaceholderAndTheWayOut) {
    const std::string placeholder = QELVANTO_PLACEHOLDER_SEARCH_HOST;
    for (const std::string& base :
         {"http://" + placeholder + "/group/search/", "http://" + placeholder + ":8080/x/"}) {
        const std::string message = PlaceholderHostMessage(Text(base.c_str()));
        EXPECT_EQ(message.rfind("qelvanto: " + placeholder + " is a placeholder", 0), 0u)
            << message;
        EXPECT_NE(message.find("--base-url"), std::string::npos);
        EXPECT_EQ(message.back(), '\n');
    }
    for (const char* base :
         {"http://127.0.0.1:8080/group/search/", "http://search.example.org/group/search/"}) {
        EXPECT_EQ(PlaceholderHostMessage(Text(base)), "") << base;
    }
}

}  // namespace
}  // namespace qelvanto
