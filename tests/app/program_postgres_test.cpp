// The built program recording into the suite's PostgreSQL server and reading it back, as a
// user runs it with --store postgresql://…

#include <atomic>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "directory_server.h"
#include "support/postgres_server.h"
#include "support/program.h"
#include "support/scratch.h"
#include "support/wait_until.h"

namespace qelvanto {
namespace {

using testing::FindPostgresServer;
using testing::kWaitDeadline;
using testing::Lines;
using testing::PgSession;
using testing::PostgresServer;
using testing::Program;
using testing::TestDatabase;
using testing::TestRole;
using testing::WaitUntil;

// Two nights into one database: the second finds the first group with 7 more members; the
// reports read what both recorded, also as a role that may only SELECT. The summary names the
// store, and the first night says it made it.
TEST(ProgramPostgres, RecordsHarvestsAndReportsWhatChanged) {
    const auto server = FindPostgresServer();
    if (const auto* why = std::get_if<std::string>(&server)) GTEST_SKIP() << *why;
    // Dropped after the database, which holds what it was granted.
    const TestRole reader(std::get<PostgresServer>(server),
                          "qelvanto_reader_" + std::to_string(::getpid()));
    TestDatabase database(std::get<PostgresServer>(server));
    ASSERT_EQ(database.error(), "");

    std::atomic<int> night{1};
    tools::DirectoryOptions options;
    options.pages = 2;
    options.make_record = [&night](int page, int index, const std::string&) {
        tools::GroupRecord record = tools::GeneratedRecord(page, index);
        if (night.load() == 2 && page == 0 && index == 0) record.member_count += 7;
        return record;
    };
    tools::DirectoryServer directory(options);
    ASSERT_TRUE(directory.Start());
    const std::vector<std::string> harvest = {
        "--keyword", "游戏",    "--min",        "0",          "--format",
        "tsv",       "--store", database.uri(), "--base-url", directory.BaseUrl()};
    for (int n = 1; n <= 2; ++n) {
        night = n;
        Program program(harvest);
        ASSERT_EQ(program.Wait(), 0) << program.Err();
        EXPECT_EQ(Lines(program.Out()).size(), 1u + 40u);
        EXPECT_EQ(Lines(program.Err()).back(),
                  "qelvanto: 40 rows from 3 pages written to standard output; recorded in " +
                      std::string(n == 1 ? "the new store " : "") + database.uri());
    }

    PgSession owner(database.uri());
    ASSERT_TRUE(owner.Run("GRANT USAGE ON SCHEMA qelvanto TO " + reader.name() +
                          "; GRANT SELECT ON ALL TABLES IN SCHEMA qelvanto TO " + reader.name()));
    for (const std::string& uri : {database.uri(), database.uri(reader.name())}) {
        SCOPED_TRACE(uri);
        Program history({"--history", "--store", uri, "--format", "jsonl"});
        ASSERT_EQ(history.Wait(), 0) << history.Err();
        const std::vector<std::string> harvests = Lines(history.Out());
        ASSERT_EQ(harvests.size(), 2u) << history.Out();
        for (const std::string& line : harvests) {
            EXPECT_NE(line.find("\"outcome\":\"finished\""), std::string::npos) << line;
            EXPECT_NE(line.find("\"rows\":40"), std::string::npos) << line;
        }

        Program changes({"--changes", "--store", uri, "--format", "tsv"});
        ASSERT_EQ(changes.Wait(), 0) << changes.Err();
        const std::vector<std::string> rows = Lines(changes.Out());
        ASSERT_EQ(rows.size(), 2u) << changes.Out();
        EXPECT_EQ(rows[1].substr(0, rows[1].find('\t', rows[1].find('\t') + 1)), "游戏\t变动");
    }
}

// The database goes away while the harvest waits for its second page: every row still goes to
// the output, the log says from which page on the store stopped recording, and the program
// ends with 1.
TEST(ProgramPostgres, ADatabaseThatGoesAwayMidwayCostsNoRowOfTheOutput) {
    const auto server = FindPostgresServer();
    if (const auto* why = std::get_if<std::string>(&server)) GTEST_SKIP() << *why;
    TestDatabase database(std::get<PostgresServer>(server));
    ASSERT_EQ(database.error(), "");
    tools::DirectoryOptions options;
    options.pages = 3;
    tools::DirectoryServer directory(options);
    ASSERT_TRUE(directory.Start());
    directory.SetStalled(true);

    Program program({"--keyword", "k", "--min", "0", "--format", "tsv", "--store", database.uri(),
                     "--base-url", directory.BaseUrl()});
    ASSERT_TRUE(WaitUntil([&] { return directory.RequestCount() >= 1; }, kWaitDeadline,
                          "the first page is asked for"));
    // The store is open (it is opened before the first request): end its connection.
    PgSession admin(testing::PostgresUri(std::get<PostgresServer>(server), "postgres"));
    ASSERT_EQ(admin.problem(), "");
    ASSERT_TRUE(
        admin.Run("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                  "WHERE datname = '" +
                  database.name() + "'"));
    directory.SetStalled(false);
    directory.ReleaseStalled();

    ASSERT_EQ(program.Wait(), 1) << program.Err();
    EXPECT_EQ(Lines(program.Out()).size(), 1u + 3u * 20u);
    const std::string err = program.Err();
    const std::size_t said = err.find("qelvanto: the store stopped recording at page ");
    ASSERT_NE(said, std::string::npos) << err;
    // The last line says it again: it is why the status is 1.
    const std::string failure = err.substr(said + 10, err.find('\n', said) - said - 10);
    EXPECT_EQ(Lines(err).back(),
              "qelvanto: 60 rows from 4 pages written to standard output; " + failure);
}

// The server ends the store's connection during the first keyword's harvest (as a restart
// does): that harvest stays unfinished in the store, the next keyword opens the connection
// again and is recorded whole, and standard error says from which keyword on it records again.
TEST(ProgramPostgres, ALostConnectionIsOpenedAgainForTheNextKeyword) {
    const auto server = FindPostgresServer();
    if (const auto* why = std::get_if<std::string>(&server)) GTEST_SKIP() << *why;
    TestDatabase database(std::get<PostgresServer>(server));
    ASSERT_EQ(database.error(), "");
    tools::DirectoryOptions options;
    options.pages = 3;
    tools::DirectoryServer directory(options);
    ASSERT_TRUE(directory.Start());
    directory.SetStalled(true);
    testing::ScratchFolder folder;
    const std::string keywords = folder.File("keywords.txt");
    std::ofstream(keywords) << "a\nb\n";

    Program program({"--keywords-file", keywords, "--min", "0", "--format", "tsv", "--store",
                     database.uri(), "--base-url", directory.BaseUrl()});
    ASSERT_TRUE(WaitUntil([&] { return directory.RequestCount() >= 1; }, kWaitDeadline,
                          "the first page is asked for"));
    PgSession admin(database.uri());
    ASSERT_EQ(admin.problem(), "");
    ASSERT_EQ(admin.Run("SELECT bool_and(pg_terminate_backend(pid, 10000)) FROM "
                        "pg_stat_activity WHERE datname = current_database() AND "
                        "application_name = 'qelvanto'"),
              "t");
    directory.SetStalled(false);
    directory.ReleaseStalled();

    ASSERT_EQ(program.Wait(), 1) << program.Err();
    EXPECT_EQ(Lines(program.Out()).size(), 1u + 2u * 3u * 20u);
    const std::string err = program.Err();
    const std::size_t stopped =
        err.find("qelvanto: the store stopped recording at page 1 of \"a\"");
    const std::size_t again = err.find(
        "qelvanto: the store records again from \"b\" on: its connection was opened again\n");
    EXPECT_NE(stopped, std::string::npos) << err;
    EXPECT_NE(again, std::string::npos) << err;
    EXPECT_LT(stopped, again) << err;
    // Outcome 1: finished.
    EXPECT_EQ(admin.Run("SELECT string_agg(q.keyword || ' ' || coalesce(h.outcome::text, 'none') "
                        "|| ' ' || h.rows, ', ' ORDER BY h.id) FROM qelvanto.harvest h "
                        "JOIN qelvanto.query q ON q.id = h.query_id"),
              "a none 0, b 1 60");
}

// A database that cannot be reached is refused before the first request, and its password is
// not shown.
TEST(ProgramPostgres, RefusesAnUnreachableDatabaseWithoutShowingItsPassword) {
    tools::DirectoryServer directory;
    ASSERT_TRUE(directory.Start());
    Program program({"--keyword", "k", "--store",
                     "postgresql://someone:s3cret@/harvests?host=/nonexistent-folder", "--base-url",
                     directory.BaseUrl()});
    EXPECT_EQ(program.Wait(), 2);
    EXPECT_EQ(program.Err().find("s3cret"), std::string::npos) << program.Err();
    EXPECT_NE(program.Err().find("qelvanto: "), std::string::npos) << program.Err();
    EXPECT_EQ(directory.RequestCount(), 0u);
}

}  // namespace
}  // namespace qelvanto
