// The built program: its command line, exit statuses and signals.

#include "support/program.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStringList>
#include <QTemporaryDir>

#include "cli/shard.h"
#include "directory_server.h"
#include "hostile_server.h"
#include "relay_proxy.h"
#include "store/sqlite_store.h"
#include "support/other_user.h"
#include "support/wait_until.h"

namespace qelvanto {
namespace {

using namespace std::chrono_literals;
using testing::Lines;
using testing::Program;
using testing::ReadFile;
constexpr auto kDeadline = testing::kProgramDeadline;

TEST(Program, HelpAndVersionPrintAndSucceedWithoutADisplay) {
    const std::vector<std::string> no_display = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    for (const char* flag : {"--help", "-h"}) {
        Program help({flag}, no_display);
        EXPECT_EQ(help.Wait(), 0) << flag;
        EXPECT_EQ(help.Out().rfind("Usage: qelvanto", 0), 0u) << help.Out();
        EXPECT_NE(help.Out().find("--keyword"), std::string::npos);
        EXPECT_EQ(help.Err(), "");
    }
    for (const char* flag : {"--version", "-V"}) {
        Program version({flag}, no_display);
        EXPECT_EQ(version.Wait(), 0) << flag;
        EXPECT_EQ(version.Out(), "qelvanto " QELVANTO_VERSION "\n");
    }
}

TEST(Program, AnUnknownOptionPrintsAShortUsageAndFailsWithTwo) {
    Program program({"--frobnicate"});
    EXPECT_EQ(program.Wait(), 2);
    EXPECT_EQ(program.Out(), "");
    // The message, then the short usage; the messages of every usage error are the command
    // line's own tests.
    EXPECT_EQ(program.Err().rfind("qelvanto: unknown option '--frobnicate'\nUsage: qelvanto ", 0),
              0u)
        << program.Err();
    EXPECT_NE(program.Err().find("--help"), std::string::npos);
}

TEST(Program, WithoutADisplayTheWindowSaysSoInOneLine) {
    Program program({}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    EXPECT_EQ(program.Wait(), 1);
    EXPECT_EQ(program.Err(), "qelvanto: cannot open a display (is DISPLAY set?)\n");
}

TEST(Program, AHarvestWithoutADisplayEndsWithZero) {
    tools::DirectoryServer directory;  // three pages of generated groups
    ASSERT_TRUE(directory.Start());
    Program program(
        {"--keyword", "k", "--min", "0", "--format", "tsv", "--base-url", directory.BaseUrl()},
        {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    ASSERT_EQ(program.Wait(), 0) << program.Err();
    const std::string out = program.Out();
    EXPECT_EQ(out.rfind("ID\t群昵称\t群号码\t群人气\n1\t", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + 3 * 20);
    EXPECT_NE(program.Err().find(":采集完成\n"), std::string::npos) << program.Err();
}

TEST(Program, AHarvestReachesADirectoryAtAnIpv6Literal) {
    tools::DirectoryOptions options;
    options.address = "::1";
    tools::DirectoryServer directory(options);
    if (!directory.Start()) GTEST_SKIP() << "::1 cannot be bound here";
    ASSERT_EQ(directory.BaseUrl().rfind("http://[::1]:", 0), 0u) << directory.BaseUrl();
    Program program(
        {"--keyword", "k", "--min", "0", "--format", "tsv", "--base-url", directory.BaseUrl()});
    ASSERT_EQ(program.Wait(), 0) << program.Err();
    const std::string out = program.Out();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + 3 * 20) << out;
    EXPECT_EQ(directory.RequestCount(), 4u);
}

TEST(Program, AnInterruptWritesEveryRowSoFarAndEndsWith130) {
    tools::DirectoryOptions slow;
    slow.pages = 1000;
    slow.latency = 30ms;
    tools::DirectoryServer directory(slow);
    ASSERT_TRUE(directory.Start());
    QTemporaryDir folder;
    const std::string output = folder.filePath(QStringLiteral("rows.csv")).toStdString();
    Program program(
        {"--keyword", "k", "--min", "0", "--output", output, "--base-url", directory.BaseUrl()});
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (directory.RequestCount() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);  // polling the server, with a deadline
    ASSERT_GE(directory.RequestCount(), 4u) << "the harvest did not get going";
    program.Signal(SIGINT);
    ASSERT_EQ(program.Wait(), 130) << program.Err();

    const std::string rows = ReadFile(output);
    const std::string err = program.Err();
    EXPECT_EQ(err.find(":采集完成"), std::string::npos) << "a stopped harvest has no end entry";
    // Every kept entry stands for a row in the file, each whole, nothing after the last.
    std::size_t kept_entries = 0;
    for (std::size_t at = err.find("已采集"); at != std::string::npos;
         at = err.find("已采集", at + 1))
        ++kept_entries;
    EXPECT_GE(kept_entries, 60u);
    // The last line says where the rows went, after the last page read: the page asked for
    // last counts only when it arrived (a kept entry follows its entry).
    const std::size_t asked =
        static_cast<std::size_t>(std::count(err.begin(), err.end(), '\n')) - kept_entries - 1;
    const bool last_arrived = err.find("已采集", err.rfind(":采集第")) != std::string::npos;
    const std::size_t pages = last_arrived ? asked : asked - 1;
    EXPECT_EQ(err.substr(err.rfind('\n', err.size() - 2) + 1),
              "qelvanto: stopped after page " + std::to_string(pages) + "; " +
                  std::to_string(kept_entries) + " rows written to " + output + "\n");
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows.substr(rows.size() - 2), "\r\n");
    EXPECT_EQ(static_cast<std::size_t>(std::count(rows.begin(), rows.end(), '\n')),
              1 + kept_entries);
    std::size_t line_start = rows.find("\r\n") + 2;
    for (std::size_t n = 1; line_start < rows.size(); ++n) {
        const std::size_t end = rows.find("\r\n", line_start);
        const std::string line = rows.substr(line_start, end - line_start);
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 3) << line;
        EXPECT_EQ(line.rfind(std::to_string(n) + ",", 0), 0u) << line;
        line_start = end + 2;
    }
}

TEST(Program, AFailedHarvestLeavesTheEarlierFileAndKeepsItsRowsBesideIt) {
    tools::DirectoryOptions failing;
    failing.pages = 5;
    failing.unavailable_from_page = 2;  // pages 0 and 1 arrive, page 2 never does
    tools::DirectoryServer directory(failing);
    ASSERT_TRUE(directory.Start());
    QTemporaryDir folder;
    const std::string output = folder.filePath(QStringLiteral("rows.csv")).toStdString();
    ASSERT_TRUE(testing::WriteFile(output, "yesterday's rows\r\n"));
    Program program(
        {"--keyword", "k", "--min", "0", "--output", output, "--base-url", directory.BaseUrl()});
    ASSERT_EQ(program.Wait(), 1) << program.Err();
    EXPECT_EQ(ReadFile(output), "yesterday's rows\r\n");
    const std::string partial = ReadFile(output + ".partial");
    EXPECT_EQ(std::count(partial.begin(), partial.end(), '\n'), 1 + 2 * 20) << partial;
    EXPECT_NE(program.Err().find("qelvanto: the harvest failed; " + output +
                                 " is left as it was, the 40 rows so far are in " + output +
                                 ".partial\n"),
              std::string::npos)
        << program.Err();
    // The page that failed was tried twice more, each time said on standard error first (the
    // directory asks for no wait).
    for (const char* retry : {"1 of 2", "2 of 2"}) {
        EXPECT_NE(program.Err().find(std::string("\nqelvanto: page 3 failed (HTTP 503), trying it "
                                                 "again at once (retry ") +
                                     retry + ")\n"),
                  std::string::npos)
            << program.Err();
    }
    // Nothing else is left in the folder.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({QStringLiteral("rows.csv"), QStringLiteral("rows.csv.partial")}));
}

// Lowers the file size limit that a child started while this object lives inherits.
class ChildFileSizeLimit {
  public:
    explicit ChildFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit lowered = previous_;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~ChildFileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &previous_); }
    ChildFileSizeLimit(const ChildFileSizeLimit&) = delete;
    ChildFileSizeLimit& operator=(const ChildFileSizeLimit&) = delete;

  private:
    rlimit previous_{};
};

// The output stops taking rows after the first page (a file size limit, as `ulimit -f` sets):
// the harvest ends there, asks for no further page, and the earlier file stays.
TEST(Program, AWriteThatFailsMidwayEndsTheHarvestBeforeTheNextRequest) {
    tools::DirectoryOptions options;
    options.pages = 50;
    // Longer than the write interval, so that the first page's rows are written before the
    // second page is asked for; a slower machine only waits longer.
    options.latency = 150ms;
    options.make_record = [](int page, int index, const std::string&) {
        tools::GroupRecord record = tools::GeneratedRecord(page, index);
        record.name = std::string(400, 'n');  // a page's rows pass the limit, its log does not
        return record;
    };
    tools::DirectoryServer directory(options);
    ASSERT_TRUE(directory.Start());
    QTemporaryDir folder;
    const std::string output = folder.filePath(QStringLiteral("rows.csv")).toStdString();
    ASSERT_TRUE(testing::WriteFile(output, "yesterday's rows\r\n"));
    std::optional<Program> program;
    {
        const ChildFileSizeLimit limit(4096);
        program.emplace(std::vector<std::string>{"--keyword", "k", "--min", "0", "--output", output,
                                                 "--base-url", directory.BaseUrl()});
    }
    ASSERT_EQ(program->Wait(), 1) << program->Err();
    EXPECT_NE(program->Err().find("qelvanto: cannot write " + output + ": File too large\n"),
              std::string::npos)
        << program->Err();
    EXPECT_EQ(directory.RequestCount(), 1u) << "a page was asked for after the failed write";
    EXPECT_EQ(ReadFile(output), "yesterday's rows\r\n");
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({QStringLiteral("rows.csv")}));
}

// A file that is no store of ours is refused before the first request and left as it was; the
// default store is made, folders and all, where XDG_DATA_HOME says.
TEST(Program, RecordsInTheDefaultStoreAndRefusesAFileThatIsNoStore) {
    tools::DirectoryServer directory;
    ASSERT_TRUE(directory.Start());
    QTemporaryDir folder;
    const std::string notes = folder.filePath(QStringLiteral("notes.txt")).toStdString();
    ASSERT_TRUE(testing::WriteFile(notes, "not a store\n"));
    Program refused({"--keyword", "k", "--store", notes, "--base-url", directory.BaseUrl()});
    EXPECT_EQ(refused.Wait(), 2);
    EXPECT_EQ(refused.Err().rfind("qelvanto: " + notes + ": ", 0), 0u) << refused.Err();
    EXPECT_EQ(refused.Out(), "");
    EXPECT_EQ(ReadFile(notes), "not a store\n");
    EXPECT_EQ(directory.RequestCount(), 0u);

    const std::string data = folder.filePath(QStringLiteral("data")).toStdString();
    Program recorded(
        {"--keyword", "k", "--min", "0", "--store", "default", "--base-url", directory.BaseUrl()},
        {}, {"XDG_DATA_HOME=" + data});
    ASSERT_EQ(recorded.Wait(), 0) << recorded.Err();
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(data + "/qelvanto/harvests.sqlite")));
}

// The last line names the store that the harvest was recorded in and says when the harvest made
// it, so that a mistyped name shows at once. A folder that is not there is named as such, and
// nothing is made.
TEST(Program, TheSummaryNamesTheStoreAndSaysWhenItWasMade) {
    tools::DirectoryServer directory;
    ASSERT_TRUE(directory.Start());
    QTemporaryDir folder;
    const std::string store = folder.filePath(QStringLiteral("harvests.sqlite")).toStdString();
    for (const std::string made : {"the new store ", ""}) {
        Program program({"--keyword", "k", "--min", "0", "--format", "tsv", "--store", store,
                         "--base-url", directory.BaseUrl()});
        ASSERT_EQ(program.Wait(), 0) << program.Err();
        EXPECT_EQ(Lines(program.Err()).back(),
                  "qelvanto: 60 rows from 4 pages written to standard output; recorded in " + made +
                      store);
    }
    const std::string missing = folder.filePath(QStringLiteral("no such folder")).toStdString();
    Program refused({"--keyword", "k", "--store", missing + "/harvests.sqlite", "--base-url",
                     directory.BaseUrl()});
    EXPECT_EQ(refused.Wait(), 2);
    EXPECT_EQ(refused.Err(), "qelvanto: " + missing +
                                 "/harvests.sqlite: cannot be made: the folder " + missing +
                                 " does not exist\n");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(missing)));
    EXPECT_EQ(directory.RequestCount(), 8u) << "the refused harvest asked for a page";
}

// A new store that the disk has no room for (a file size limit, as a full disk would) is refused
// before the first request, and the file made for it is taken away again.
TEST(Program, ANewStoreWithoutRoomIsRefusedAndLeavesNoFile) {
    tools::DirectoryServer directory;
    ASSERT_TRUE(directory.Start());
    QTemporaryDir folder;
    const std::string store = folder.filePath(QStringLiteral("harvests.sqlite")).toStdString();
    std::optional<Program> program;
    {
        const ChildFileSizeLimit limit(1024);
        program.emplace(std::vector<std::string>{"--keyword", "k", "--store", store, "--base-url",
                                                 directory.BaseUrl()});
    }
    ASSERT_EQ(program->Wait(), 2) << program->Err();
    EXPECT_EQ(program->Err().rfind("qelvanto: " + store + ": cannot be made: ", 0), 0u)
        << program->Err();
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
    EXPECT_EQ(directory.RequestCount(), 0u);
}

// A store that its user may write, in a folder that the user may not write: SQLite could not
// make the store's -wal and -shm there. Refused before the first request, with that reason.
TEST(Program, AStoreInAFolderThatCannotBeWrittenIsRefusedWithTheReason) {
    const testing::OtherUser user;
    if (!user.unavailable().empty()) GTEST_SKIP() << user.unavailable();
    tools::DirectoryServer directory;
    ASSERT_TRUE(directory.Start());
    QTemporaryDir folder;
    const std::string store = folder.filePath(QStringLiteral("harvests.sqlite")).toStdString();
    ASSERT_TRUE(OpenSqliteStore(store));
    ASSERT_TRUE(user.Own(store));
    const testing::ReadOnlyFolder read_only(folder.path().toStdString(), user);
    ASSERT_EQ(::chmod(store.c_str(), 0644), 0);  // the store itself stays writable
    Program program({"--keyword", "k", "--store", store, "--base-url", directory.BaseUrl()}, {}, {},
                    testing::Stream::kFile, testing::Stream::kFile, "/dev/null", user.runner());
    EXPECT_EQ(program.Wait(), 2);
    EXPECT_EQ(program.Err(), "qelvanto: " + store + ": cannot be written: its folder " +
                                 folder.path().toStdString() +
                                 " is read-only, and the store keeps its -wal and -shm files "
                                 "beside it\n");
    EXPECT_EQ(directory.RequestCount(), 0u);
}

// The store stops taking pages midway (a file size limit, as a full disk would): the harvest
// goes on and writes every row, the log says from which page on the store did not record, the
// program ends with 1, and the store keeps the whole pages it took, the harvest unfinished.
TEST(Program, AStoreThatFailsMidwayCostsNoRowOfTheOutput) {
    tools::DirectoryOptions options;
    options.pages = 12;
    tools::DirectoryServer directory(options);
    ASSERT_TRUE(directory.Start());
    QTemporaryDir folder;
    const std::string store = folder.filePath(QStringLiteral("harvests.sqlite")).toStdString();
    std::optional<Program> program;
    {
        // Room for the new store and a few pages of its log, far less than 12 pages. The pages
        // come further apart than the rows are written, so each is committed on its own.
        const ChildFileSizeLimit limit(64 * 1024);
        program.emplace(std::vector<std::string>{"--keyword", "k", "--min", "0", "--format", "tsv",
                                                 "--delay", "120", "--store", store, "--base-url",
                                                 directory.BaseUrl()});
    }
    ASSERT_EQ(program->Wait(), 1) << program->Err();
    const std::string rows = program->Out();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 1 + 12 * 20);
    const std::string err = program->Err();
    const std::size_t said = err.find("qelvanto: the store stopped recording at page ");
    ASSERT_NE(said, std::string::npos) << err;
    const int page = std::atoi(err.c_str() + said + 46);
    EXPECT_GT(page, 1);
    EXPECT_LT(page, 12);
    // The last line repeats why the status is 1.
    const std::string failure = err.substr(said + 10, err.find('\n', said) - said - 10);
    EXPECT_EQ(Lines(err).back(),
              "qelvanto: 240 rows from 13 pages written to standard output; " + failure);

    StoreResult<std::unique_ptr<HarvestStore>> opened = OpenSqliteStore(store);
    ASSERT_TRUE(opened) << opened.error;
    const auto history = (*opened.value)->History(std::nullopt);
    ASSERT_TRUE(history) << history.error;
    ASSERT_EQ(history.value->size(), 1u);
    EXPECT_EQ(history.value->front().outcome, HarvestOutcome::kUnfinished);
    EXPECT_EQ(history.value->front().pages, page - 1);
    EXPECT_EQ(history.value->front().rows, 20 * (page - 1));
}

TEST(Program, AnOutputThatCannotBeOpenedFailsWithOne) {
    Program program({"--keyword", "k", "--output", "/nonexistent-folder/rows.csv"});
    EXPECT_EQ(program.Wait(), 1);
    EXPECT_EQ(program.Err().rfind("qelvanto: cannot open /nonexistent-folder/rows.csv: ", 0), 0u)
        << program.Err();
}

// The cells of a TSV line.
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (std::size_t tab = line.find('\t'); tab != std::string::npos;
         tab = line.find('\t', start)) {
        cells.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    cells.push_back(line.substr(start));
    return cells;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Checks TSV rows of a batch: IDs from 1 in order, and the keyword of each run of rows.
void ExpectBatchRows(const std::string& out, const std::vector<std::pair<std::string, int>>& runs) {
    const std::vector<std::string> lines = Lines(out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "ID\t群昵称\t群号码\t群人气\t关键词");
    std::size_t n = 1;
    for (const auto& [keyword, rows] : runs) {
        for (int i = 0; i < rows; ++i, ++n) {
            ASSERT_LT(n, lines.size()) << out;
            const std::vector<std::string> cells = Cells(lines[n]);
            ASSERT_EQ(cells.size(), 5u) << lines[n];
            EXPECT_EQ(cells[0], std::to_string(n)) << lines[n];
            EXPECT_EQ(cells[4], keyword) << lines[n];
        }
    }
    EXPECT_EQ(lines.size(), n) << out;
}

TEST(Program, HarvestsEveryKeywordFromItsFirstPageIntoOneOutputOverOneConnection) {
    tools::DirectoryServer directory;  // three pages of 20 groups for every keyword
    ASSERT_TRUE(directory.Start());
    Program program({"--keyword", "游戏", "--keyword", "b", "--min", "0", "--format", "tsv",
                     "--base-url", directory.BaseUrl()});
    ASSERT_EQ(program.Wait(), 0) << program.Err();
    ExpectBatchRows(program.Out(), {{"游戏", 60}, {"b", 60}});
    const std::vector<tools::ReceivedRequest> requests = directory.Requests();
    ASSERT_EQ(requests.size(), 8u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].keyword, i < 4 ? "游戏" : "b") << i;
        EXPECT_EQ(requests[i].page, static_cast<int>(i % 4)) << i;
    }
    EXPECT_EQ(directory.ConnectionCount(), 1u) << "the connection is kept across keywords";
    const std::string err = program.Err();
    EXPECT_EQ(Occurrences(err, ":采集完成\n"), 2u) << err;
    EXPECT_EQ(Occurrences(err, "已采集"), 120u) << err;
}

TEST(Program, TakesKeywordsFromAFileAndFromStandardInputAfterTheOptions) {
    tools::DirectoryOptions options;
    options.pages = 1;
    tools::DirectoryServer directory(options);
    ASSERT_TRUE(directory.Start());
    QTemporaryDir folder;
    const std::string list = folder.filePath(QStringLiteral("keywords.txt")).toStdString();
    {
        std::FILE* file = std::fopen(list.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("\xEF\xBB\xBF# games first\r\n游戏\r\n\n  \nx y\n#z\n", file);
        std::fclose(file);
    }
    for (const bool from_stdin : {false, true}) {
        SCOPED_TRACE(from_stdin ? "standard input" : "file");
        Program program({"--keyword", "a", "--keywords-file", from_stdin ? "-" : list, "--min", "0",
                         "--format", "tsv", "--base-url", directory.BaseUrl()},
                        {}, {}, testing::Stream::kFile, testing::Stream::kFile,
                        from_stdin ? list : "/dev/null");
        ASSERT_EQ(program.Wait(), 0) << program.Err();
        ExpectBatchRows(program.Out(), {{"a", 20}, {"游戏", 20}, {"x y", 20}});
    }
}

// A keyword that a request cannot carry is refused before the first request, with the line of
// the file that holds it: nothing is harvested, written or recorded.
TEST(Program, RefusesAKeywordThatARequestCannotCarryBeforeAnyRequest) {
    tools::DirectoryOptions options;
    options.pages = 1;
    tools::DirectoryServer directory(options);
    ASSERT_TRUE(directory.Start());
    QTemporaryDir folder;
    const std::string list = folder.filePath(QStringLiteral("keywords.txt")).toStdString();
    const std::string output = folder.filePath(QStringLiteral("rows.csv")).toStdString();
    const std::string store = folder.filePath(QStringLiteral("harvests.sqlite")).toStdString();
    struct Case {
        const char* what;
        std::string file;  // the keywords file's text; empty: none, the keyword is an argument
        std::string keyword;
        std::string message;  // "{list}" stands for the file's name
    };
    for (const Case& c : std::vector<Case>{
             {"NotUtf8",
              "\xE6\xB8\xB8\xE6\x88\x8F\r\n\xD3\xCE\xCF\xB7\r\n",
              {},
              "{list}, line 2: the keyword is not UTF-8"},
             {"Nul",
              std::string("a\n# b\nc\0d\n", 10),
              {},
              "{list}, line 3: the keyword holds the control character U+0000"},
             {"CrLineEnds",
              "a\rb\r",
              {},
              "{list}, line 1: the keyword holds the control character U+000D (lines end with LF "
              "or CRLF, not with CR alone)"},
             {"Utf16",
              std::string("\xFF\xFE"
                          "a\0\r\0\n\0",
                          8),
              {},
              "{list}: the file is UTF-16, not UTF-8"},
             {"AMegabyte",
              "a\n" + std::string(1 << 20, 'k') + "\n",
              {},
              "{list}, line 2: the keyword is longer than 1024 bytes of UTF-8, more than a "
              "request carries"},
             {"ALineBreakGiven",
              {},
              "a\nb",
              "the keyword of --keyword holds the control character U+000A"},
         }) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--min",   "0",   "--output",   output,
                                         "--store", store, "--base-url", directory.BaseUrl()};
        if (c.file.empty()) {
            args.insert(args.end(), {"--keyword", c.keyword});
        } else {
            ASSERT_TRUE(testing::WriteFile(list, c.file));
            args.insert(args.end(), {"--keywords-file", list});
        }
        Program program(args);
        ASSERT_EQ(program.Wait(), 2) << program.Err();
        std::string message = c.message;
        if (const std::size_t at = message.find("{list}"); at != std::string::npos)
            message.replace(at, 6, list);
        EXPECT_EQ(program.Err().rfind("qelvanto: " + message + "\nUsage: ", 0), 0u)
            << program.Err();
        EXPECT_EQ(directory.RequestCount(), 0u);
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(output)));
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(store)));
    }
    // From standard input the same, named so.
    ASSERT_TRUE(testing::WriteFile(list, "a\n\xFF\n"));
    Program piped({"--keywords-file", "-", "--base-url", directory.BaseUrl()}, {}, {},
                  testing::Stream::kFile, testing::Stream::kFile, list);
    ASSERT_EQ(piped.Wait(), 2) << piped.Err();
    EXPECT_EQ(piped.Err().rfind("qelvanto: standard input, line 2: the keyword is not UTF-8\n", 0),
              0u)
        << piped.Err();
    EXPECT_EQ(directory.RequestCount(), 0u);
}

TEST(Program, UniqueWritesAGroupNumberOnceAndNumbersTheRowsWritten) {
    tools::DirectoryOptions options;
    // Page 2 repeats page 0, and every keyword finds the same groups.
    options.make_record = [](int page, int index, const std::string&) {
        return tools::GeneratedRecord(page % 2, index);
    };
    tools::DirectoryServer directory(options);
    ASSERT_TRUE(directory.Start());
    const std::vector<std::string> batch = {"--keyword", "a",          "--keyword",        "b",
                                            "--min",     "0",          "--format",         "tsv",
                                            "--unique",  "--base-url", directory.BaseUrl()};
    Program unique(batch);
    ASSERT_EQ(unique.Wait(), 0) << unique.Err();
    ExpectBatchRows(unique.Out(), {{"a", 40}});
    EXPECT_EQ(Occurrences(unique.Err(), "已采集"), 40u) << "the log counts the rows written";
    EXPECT_NE(unique.Err().find(":已采集40个\n"), std::string::npos) << unique.Err();

    // One keyword: the four columns of the export, repeats within its pages left out.
    Program single({"--keyword", "a", "--min", "0", "--format", "tsv", "--unique", "--base-url",
                    directory.BaseUrl()});
    ASSERT_EQ(single.Wait(), 0) << single.Err();
    const std::vector<std::string> lines = Lines(single.Out());
    ASSERT_EQ(lines.size(), 41u) << single.Out();
    EXPECT_EQ(lines[0], "ID\t群昵称\t群号码\t群人气");
    EXPECT_EQ(Cells(lines[40])[0], "40");
}

TEST(Program, AFailedKeywordIsNamedAndTheOthersAreStillHarvested) {
    tools::DirectoryOptions options;
    options.unavailable_keyword = "bad";
    tools::DirectoryServer directory(options);
    ASSERT_TRUE(directory.Start());
    QTemporaryDir folder;
    const std::string output = folder.filePath(QStringLiteral("rows.tsv")).toStdString();
    Program program({"--keyword", "good", "--keyword", "bad", "--keyword", "fine", "--min", "0",
                     "--format", "tsv", "--output", output, "--base-url", directory.BaseUrl()});
    ASSERT_EQ(program.Wait(), 1) << program.Err();
    const std::string err = program.Err();
    EXPECT_NE(err.find(":第1页获取失败（HTTP 503），采集中止\nqelvanto: keyword \"bad\" failed\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(Occurrences(err, ":采集完成\n"), 2u) << err;
    // A batch with a failed keyword is a failed harvest: its rows are kept beside the output.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(output)));
    ExpectBatchRows(ReadFile(output + ".partial"), {{"good", 60}, {"fine", 60}});
}

// Three processes with --shard 1/3 .. 3/3 over one list: each asks for its keywords only, in
// the list's order, and together they harvest every keyword once, each output with the
// keyword column.
TEST(Program, EachShardHarvestsOnlyItsKeywordsAndTheShardsTogetherAll) {
    tools::DirectoryOptions options;
    options.pages = 1;
    tools::DirectoryServer directory(options);
    ASSERT_TRUE(directory.Start());
    QTemporaryDir folder;
    const std::string list = folder.filePath(QStringLiteral("keywords.txt")).toStdString();
    std::vector<std::string> keywords;
    {
        std::FILE* file = std::fopen(list.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        for (int i = 0; i < 12; ++i) {
            keywords.push_back("游戏" + std::to_string(i));
            std::fprintf(file, "%s\n", keywords.back().c_str());
        }
        std::fclose(file);
    }
    std::size_t requests_before = 0;
    for (std::uint32_t index = 1; index <= 3; ++index) {
        SCOPED_TRACE(index);
        const std::string shard = std::to_string(index) + "/3";
        Program program({"--keywords-file", list, "--shard", shard, "--min", "0", "--format", "tsv",
                         "--base-url", directory.BaseUrl()});
        ASSERT_EQ(program.Wait(), 0) << program.Err();
        const std::vector<std::string> share = KeywordsOfShard(keywords, {index, 3});
        ASSERT_FALSE(share.empty()) << "pick keywords that fill every shard";
        std::vector<std::pair<std::string, int>> runs;
        for (const std::string& keyword : share) runs.emplace_back(keyword, 20);
        ExpectBatchRows(program.Out(), runs);
        const std::vector<tools::ReceivedRequest> requests = directory.Requests();
        ASSERT_EQ(requests.size(), requests_before + 2 * share.size());
        for (std::size_t i = 0; i < 2 * share.size(); ++i)
            EXPECT_EQ(requests[requests_before + i].keyword, share[i / 2]) << i;
        requests_before = requests.size();
    }
    EXPECT_EQ(requests_before, 2 * keywords.size());
}

// A shard that holds none of the keywords ends at once without asking the directory: the
// header (with the keyword column) for CSV and TSV, nothing at all for JSON Lines.
TEST(Program, AShardWithoutAKeywordWritesAnEmptyOutputAndAsksNothing) {
    tools::DirectoryServer directory;
    ASSERT_TRUE(directory.Start());
    std::vector<std::string> same_shard;
    for (int i = 0; same_shard.size() < 2; ++i) {
        const std::string keyword = "k" + std::to_string(i);
        if (ShardOfKeyword(keyword, 2) == 1) same_shard.push_back(keyword);
    }
    const std::pair<const char*, const char*> formats[] = {
        {"tsv", "ID\t群昵称\t群号码\t群人气\t关键词\n"}, {"jsonl", ""}};
    for (const auto& [format, expected] : formats) {
        SCOPED_TRACE(format);
        QTemporaryDir folder;
        const std::string output = folder.filePath(QStringLiteral("rows")).toStdString();
        Program program({"--keyword", same_shard[0], "--keyword", same_shard[1], "--shard", "2/2",
                         "--format", format, "--output", output, "--base-url",
                         directory.BaseUrl()});
        ASSERT_EQ(program.Wait(), 0) << program.Err();
        EXPECT_EQ(ReadFile(output), expected);
        EXPECT_EQ(program.Err(), "qelvanto: 0 rows from 0 pages written to " + output + "\n");
    }
    EXPECT_EQ(directory.RequestCount(), 0u);
}

// A page that is held back until the test lets it go (or the test ends).
class Gate {
  public:
    void Wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return open_; });
    }
    void Open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// SIGINT while one keyword's page is held back and the keywords after it have been harvested
// side by side: the file holds every row so far, keywords in the list's order (the one cut
// short, then those harvested meanwhile), numbered on, and the status is 130. Every log line
// names its keyword.
TEST(Program, AnInterruptDuringKeywordsSideBySideWritesEveryRowSoFarInOrder) {
    const auto gate = std::make_shared<Gate>();
    tools::DirectoryOptions options;  // three pages of 20 groups
    options.make_body = [gate, plain = tools::DirectoryOptions()](int page,
                                                                  const std::string& keyword) {
        if (keyword == "slow" && page == 1) gate->Wait();
        return tools::GroupPageBody(page, keyword, plain);
    };
    tools::DirectoryServer directory(options);
    ASSERT_TRUE(directory.Start());
    // Lets the held page go before the directory stops, however the test ends.
    const std::unique_ptr<Gate, void (*)(Gate*)> open_at_end(gate.get(),
                                                             [](Gate* g) { g->Open(); });
    QTemporaryDir folder;
    const std::string output = folder.filePath(QStringLiteral("rows.tsv")).toStdString();
    Program program({"--keyword", "first",     "--keyword", "slow",       "--keyword",
                     "b",         "--keyword", "c",         "--keyword",  "d",
                     "--jobs",    "8",         "--min",     "0",          "--format",
                     "tsv",       "--output",  output,      "--base-url", directory.BaseUrl()});
    // Every request there will be: 4 for each of the four other keywords, 2 of "slow", the
    // second held back. Their rows are all in before their last requests go out.
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (directory.RequestCount() < 18 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);  // polling the server, with a deadline
    ASSERT_EQ(directory.RequestCount(), 18u);
    program.Signal(SIGINT);
    ASSERT_EQ(program.Wait(), 130) << program.Err();
    ExpectBatchRows(ReadFile(output),
                    {{"first", 60}, {"slow", 20}, {"b", 60}, {"c", 60}, {"d", 60}});
    const std::string err = program.Err();
    const std::vector<std::string> lines = Lines(err);
    ASSERT_FALSE(lines.empty());
    // The held page never arrived, so it is not counted. Each of the four others read its
    // three pages of rows; its last, empty, page counts once the keyword has read it, and that
    // the end entry says (the stop may come between the answer and its reading).
    const std::size_t ends = Occurrences(err, ":采集完成\n");
    EXPECT_LE(ends, 4u) << err;
    EXPECT_EQ(lines.back(), "qelvanto: stopped after " + std::to_string(1 + 4 * 3 + ends) +
                                " pages; 260 rows written to " + output);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const bool named = lines[i].starts_with("[first] ") || lines[i].starts_with("[slow] ") ||
                           lines[i].starts_with("[b] ") || lines[i].starts_with("[c] ") ||
                           lines[i].starts_with("[d] ");
        EXPECT_TRUE(named) << lines[i];
    }
    EXPECT_NE(err.find("[slow] qelvanto: keyword \"slow\" (2 of 5)\n"), std::string::npos) << err;
    // "slow": its note, two page entries, 20 kept entries, and no end entry.
    EXPECT_EQ(Occurrences(err, "[slow] "), 1u + 2u + 20u) << err;
}

// Stopped while a page is on its way: the last line counts the pages that arrived, not the one
// asked for; stopped before the first page arrived, it says so.
TEST(Program, AStopCountsThePagesReadNotThePageAskedFor) {
    struct Case {
        int held;  // the page (from 0) that never arrives
        const char* said;
    };
    for (const Case& c : {Case{2, "stopped after page 2; 40 rows"},
                          Case{0, "stopped before the first page; 0 rows"}}) {
        SCOPED_TRACE(c.said);
        const auto gate = std::make_shared<Gate>();
        tools::DirectoryOptions options;
        options.make_body = [gate, held = c.held, plain = tools::DirectoryOptions()](
                                int page, const std::string& keyword) {
            if (page == held) gate->Wait();
            return tools::GroupPageBody(page, keyword, plain);
        };
        tools::DirectoryServer directory(options);
        ASSERT_TRUE(directory.Start());
        const std::unique_ptr<Gate, void (*)(Gate*)> open_at_end(gate.get(),
                                                                 [](Gate* g) { g->Open(); });
        QTemporaryDir folder;
        const std::string output = folder.filePath(QStringLiteral("rows.csv")).toStdString();
        Program program({"--keyword", "k", "--min", "0", "--output", output, "--base-url",
                         directory.BaseUrl()});
        ASSERT_TRUE(testing::WaitUntil(
            [&] { return directory.RequestCount() > static_cast<std::size_t>(c.held); },
            testing::kWaitDeadline, "the held page is asked for"));
        program.Signal(SIGINT);
        ASSERT_EQ(program.Wait(), 130) << program.Err();
        EXPECT_EQ(Lines(program.Err()).back(),
                  std::string("qelvanto: ") + c.said + " written to " + output);
    }
}

TEST(Program, EveryRequestGoesThroughTheProxy) {
    tools::DirectoryServer directory;
    ASSERT_TRUE(directory.Start());
    tools::RelayProxy proxy;
    ASSERT_TRUE(proxy.Start());
    Program program({"--keyword", "a", "--keyword", "b", "--min", "0", "--proxy", proxy.Address(),
                     "--base-url", directory.BaseUrl()});
    ASSERT_EQ(program.Wait(), 0) << program.Err();
    const std::vector<std::string> relayed = proxy.RelayedRequestLines();
    EXPECT_EQ(relayed.size(), 8u);
    EXPECT_EQ(directory.RequestCount(), relayed.size());
    for (const std::string& line : relayed)
        EXPECT_EQ(line.rfind("GET " + directory.BaseUrl(), 0), 0u) << line;
}

TEST(Program, TheDelayIsWaitedAfterEveryPageAndBetweenKeywords) {
    tools::DirectoryOptions options;
    options.pages = 1;
    tools::DirectoryServer directory(options);
    ASSERT_TRUE(directory.Start());
    // Two keywords of two requests each: three waits between four requests.
    const auto start = std::chrono::steady_clock::now();
    Program program({"--keyword", "a", "--keyword", "b", "--min", "0", "--delay", "200",
                     "--base-url", directory.BaseUrl()});
    ASSERT_EQ(program.Wait(), 0) << program.Err();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3 * 200ms);
    EXPECT_EQ(directory.RequestCount(), 4u);
}

TEST(Program, AnInterruptDuringTheDelayEndsTheHarvestAtOnce) {
    tools::DirectoryServer directory;
    ASSERT_TRUE(directory.Start());
    Program program({"--keyword", "a", "--min", "0", "--delay", "2147483647", "--base-url",
                     directory.BaseUrl()});
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    // The rows of a page are out while the harvest waits before the next one.
    for (std::string rows = program.Out(); std::count(rows.begin(), rows.end(), '\n') < 1 + 20 &&
                                           std::chrono::steady_clock::now() < deadline;
         rows = program.Out())
        std::this_thread::sleep_for(2ms);  // polling the rows, with a deadline
    program.Signal(SIGINT);
    ASSERT_EQ(program.Wait(), 130) << program.Err();
    EXPECT_EQ(directory.RequestCount(), 1u);
    const std::string rows = program.Out();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 1 + 20) << rows;
}

// One way the program can end: how it is run, and what it must give.
// Keywords side by side where $TMPDIR can hold no file (root writes anywhere, so these are paths
// that cannot be folders): the rows that wait for earlier keywords go to the output's folder,
// the tool says so before its first request, and the harvest is the same.
TEST(Program, KeywordsSideBySideHoldRowsBesideTheOutputWhenTmpdirCannotTakeThem) {
    tools::DirectoryServer directory;  // three pages of 20 groups for every keyword
    ASSERT_TRUE(directory.Start());
    QTemporaryDir folder;
    const std::string output = folder.filePath(QStringLiteral("rows.tsv")).toStdString();
    const std::string file = folder.filePath(QStringLiteral("file")).toStdString();
    ASSERT_TRUE(testing::WriteFile(file, "a file\n"));
    const struct {
        std::string tmpdir;
        const char* error;
    } cases[] = {
        {file, "Not a directory"},
        {file + "/below", "Not a directory"},
        {folder.filePath(QStringLiteral("missing")).toStdString(), "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpdir);
        Program program(
            {"--keyword", "a", "--keyword", "b", "--keyword", "c", "--jobs", "3", "--min", "0",
             "--format", "tsv", "--output", output, "--base-url", directory.BaseUrl()},
            {"TMPDIR"}, {"TMPDIR=" + c.tmpdir});
        ASSERT_EQ(program.Wait(), 0) << program.Err();
        ExpectBatchRows(ReadFile(output), {{"a", 60}, {"b", 60}, {"c", 60}});
        const std::vector<std::string> lines = Lines(program.Err());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "qelvanto: cannot make a temporary file in " + c.tmpdir + ": " +
                                     c.error + "; the rows that wait for earlier keywords go to " +
                                     folder.path().toStdString() + " instead");
    }
}

struct ExitCase {
    const char* name;
    enum class Server { kNone, kQuick, kSlow, kFailing } server;
    // "{base}" stands for the directory's search base, "{out}" for a new file's path.
    std::vector<std::string> args;
    int signal = 0;  // sent once the harvest is under way
    testing::Stream out = testing::Stream::kFile;
    testing::Stream err = testing::Stream::kFile;
    int status;
    std::string err_start = {};  // what standard error starts with
    std::string err_holds = {};  // and what it holds further on
    // What has become of the file "{out}", which held earlier rows before the run.
    enum class File {
        kNotUsed,
        kEarlierRows,  // left as it was
        kAllRows,      // replaced by the header and every row of the quick directory
        kSomeRows,     // replaced by the header and the rows so far
    } file = File::kNotUsed;
    int requests = -1;  // how many requests the directory saw; -1: any number
};

std::ostream& operator<<(std::ostream& out, const ExitCase& c) { return out << c.name; }

class ProgramExitCases : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ProgramExitCases, EndsWithItsStatusAndSaysWhy) {
    const ExitCase& c = GetParam();
    tools::DirectoryOptions options;
    if (c.server == ExitCase::Server::kSlow) {
        options.pages = 1000;
        options.latency = 30ms;
    }
    if (c.server == ExitCase::Server::kFailing) options.unavailable_from_page = 1;
    tools::DirectoryServer directory(options);
    if (c.server != ExitCase::Server::kNone) {
        ASSERT_TRUE(directory.Start());
    }
    QTemporaryDir folder;
    const std::string output = folder.filePath(QStringLiteral("rows.csv")).toStdString();
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
        if (arg == "{base}") arg = directory.BaseUrl();
        if (arg == "{out}") arg = output;
    }

    const std::string earlier = "earlier rows\r\n";
    if (c.file != ExitCase::File::kNotUsed) {
        ASSERT_TRUE(testing::WriteFile(output, earlier));
    }

    Program program(args, {}, {}, c.out, c.err);
    if (c.signal != 0) {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (directory.RequestCount() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);  // polling the server, with a deadline
        ASSERT_GE(directory.RequestCount(), 2u) << "the harvest did not get going";
        program.Signal(c.signal);
    }
    ASSERT_EQ(program.Wait(), c.status) << program.Err();
    if (c.requests >= 0) {
        EXPECT_EQ(directory.RequestCount(), static_cast<std::size_t>(c.requests));
    }
    if (c.err == testing::Stream::kFile) {
        const auto with_output = [&](std::string text) {
            for (std::size_t at; (at = text.find("{out}")) != std::string::npos;)
                text.replace(at, 5, output);
            return text;
        };
        const std::string err = program.Err();
        EXPECT_EQ(err.rfind(with_output(c.err_start), 0), 0u) << err;
        EXPECT_NE(err.find(with_output(c.err_holds)), std::string::npos) << err;
        if (c.status != 0) {
            EXPECT_EQ(err.find(":采集完成"), std::string::npos) << err;
        }
    }
    const std::string rows = ReadFile(output);
    const auto lines = std::count(rows.begin(), rows.end(), '\n');
    switch (c.file) {
        case ExitCase::File::kNotUsed:
            break;
        case ExitCase::File::kEarlierRows:
            EXPECT_EQ(rows, earlier);
            break;
        case ExitCase::File::kAllRows:
            EXPECT_EQ(lines, 1 + 3 * 20) << rows;
            EXPECT_EQ(rows.find("采集"), std::string::npos) << "a log entry among the rows";
            break;
        case ExitCase::File::kSomeRows:
            EXPECT_EQ(rows.rfind("\xEF\xBB\xBFID,", 0), 0u) << rows;
            EXPECT_GE(lines, 1);
            break;
    }
}

using Server = ExitCase::Server;
using File = ExitCase::File;
using testing::Stream;
const std::vector<std::string> kHarvest = {"--keyword", "k",     "--min",      "0",
                                           "--output",  "{out}", "--base-url", "{base}"};

INSTANTIATE_TEST_SUITE_P(
    Exits, ProgramExitCases,
    ::testing::Values(
        ExitCase{"Finished", Server::kQuick, kHarvest, 0, Stream::kFile, Stream::kFile, 0, "",
                 ":采集完成\nqelvanto: 60 rows from 4 pages written to {out}\n", File::kAllRows},
        ExitCase{
            "FailedPage", Server::kFailing, kHarvest, 0, Stream::kFile, Stream::kFile, 1, "",
            ":第2页获取失败（HTTP 503），采集中止\nqelvanto: the harvest failed; {out} is left "
            "as it was, the 20 rows so far are in {out}.partial\n",
            File::kEarlierRows},
        ExitCase{"FailedPageIntoANewFile", Server::kFailing, kHarvest, 0, Stream::kFile,
                 Stream::kFile, 1, "",
                 "qelvanto: the harvest failed; {out} was not written, the 20 rows so far are in "
                 "{out}.partial\n"},
        ExitCase{"FailedPageToStandardOutput",
                 Server::kFailing,
                 {"--keyword", "k", "--min", "0", "--base-url", "{base}"},
                 0,
                 Stream::kFile,
                 Stream::kFile,
                 1,
                 "",
                 "qelvanto: the harvest failed; 20 rows written to standard output\n"},
        // Rows asked for where nothing can take them fail before the first request.
        ExitCase{"RowsOnAClosedStandardOutput",
                 Server::kQuick,
                 {"--keyword", "k", "--base-url", "{base}"},
                 0,
                 Stream::kClosed,
                 Stream::kFile,
                 1,
                 "qelvanto: cannot write to standard output: Bad file descriptor\n",
                 "",
                 File::kNotUsed,
                 0},
        ExitCase{"OutputCannotBeOpened",
                 Server::kNone,
                 {"--keyword", "k", "--output", "/nonexistent-folder/rows.csv"},
                 0,
                 Stream::kFile,
                 Stream::kFile,
                 1,
                 "qelvanto: cannot open /nonexistent-folder/rows.csv: No such file or directory\n"},
        ExitCase{"OutputCannotBeWritten",
                 Server::kQuick,
                 {"--keyword", "k", "--output", "/dev/full", "--base-url", "{base}"},
                 0,
                 Stream::kFile,
                 Stream::kFile,
                 1,
                 "",
                 "qelvanto: cannot write /dev/full: No space left on device\n"},
        ExitCase{"EmptyKeywordsFile",
                 Server::kNone,
                 {"--keywords-file", "/dev/null"},
                 0,
                 Stream::kFile,
                 Stream::kFile,
                 2,
                 "qelvanto: no keyword in /dev/null\nUsage: "},
        ExitCase{"Interrupt", Server::kSlow, kHarvest, SIGINT, Stream::kFile, Stream::kFile, 130,
                 "", ":采集第", File::kSomeRows},
        ExitCase{"Terminate", Server::kSlow, kHarvest, SIGTERM, Stream::kFile, Stream::kFile, 143,
                 "", ":采集第", File::kSomeRows},
        // A log nobody reads any more does not end the harvest; rows nobody reads end it as
        // they end a filter.
        ExitCase{"LogReaderGone", Server::kQuick, kHarvest, 0, Stream::kFile, Stream::kClosedPipe,
                 0, "", "", File::kAllRows},
        // With standard error closed the log must not take the rows' file for its own.
        ExitCase{"LogClosed", Server::kQuick, kHarvest, 0, Stream::kFile, Stream::kClosed, 0, "",
                 "", File::kAllRows},
        ExitCase{"RowsReaderGone",
                 Server::kQuick,
                 {"--keyword", "k", "--min", "0", "--base-url", "{base}"},
                 0,
                 Stream::kClosedPipe,
                 Stream::kFile,
                 128 + SIGPIPE,
                 "",
                 ""}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// A page that was not read whole (here a line the record search gave up on): the rows it did
// yield go out, the log ends with the failure entry naming the reason, and the program fails.
// The other ways a page is not read whole are the collection run's tests.
TEST(Program, APageNotReadWholeWritesTheRowsItYieldedAndFailsWithOne) {
    tools::HostileServer server(tools::HostileMode::kHeavyLine);
    ASSERT_TRUE(server.Start());
    Program program(
        {"--keyword", "k", "--min", "50", "--format", "tsv", "--base-url", server.BaseUrl()});
    ASSERT_EQ(program.Wait(), 1) << program.Err();
    const std::string rows = program.Out();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 1 + 15) << rows;
    const std::string err = program.Err();
    EXPECT_NE(err.find(":第1页获取失败（第1行未能完整搜索），采集中止\n"), std::string::npos)
        << err;
    EXPECT_EQ(err.find(":采集第2页"), std::string::npos) << err;
    EXPECT_EQ(err.find(":采集完成"), std::string::npos) << err;
}

// The reports of a store that the test records itself, as the harvests would have.
class ProgramStoreReport : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }

    // A harvest of `keyword` in one page, begun at `started`, ended as `outcome`.
    void Record(const std::string& keyword, StoreClock::time_point started,
                const std::vector<GroupRow>& rows,
                HarvestOutcome outcome = HarvestOutcome::kFinished) {
        StoreResult<std::unique_ptr<HarvestStore>> opened = OpenSqliteStore(store_);
        ASSERT_TRUE(opened) << opened.error;
        HarvestStore& store = **opened.value;
        const auto id =
            store.BeginHarvest({keyword, "http://127.0.0.1:1/group/search/", "50", started});
        ASSERT_TRUE(id) << id.error;
        ASSERT_TRUE(store.RecordPage(*id.value, rows).ok());
        if (outcome == HarvestOutcome::kUnfinished) return;
        const std::string reason = outcome == HarvestOutcome::kFailed ? "HTTP 503" : "";
        ASSERT_TRUE(store.EndHarvest(*id.value, {started + 1min, outcome, reason, 1}).ok());
    }

    std::string Path(const char* name) const {
        return folder_.filePath(QString::fromUtf8(name)).toStdString();
    }

    // Runs --changes --since `since` over a store of one group of keyword "k" and checks what it
    // wrote: the group changed to `popularity` from `previous_popularity`, or, with
    // `previous_popularity` empty, only the header. Gives what it said on standard error.
    std::string ChangesSince(const std::string& since, const std::string& popularity,
                             const std::string& previous_popularity) {
        Program program({"--changes", "--store", store_, "--since", since, "--format", "tsv"});
        EXPECT_EQ(program.Wait(), 0) << program.Err();
        const std::vector<std::string> lines = Lines(program.Out());
        if (previous_popularity.empty()) {
            EXPECT_EQ(lines.size(), 1u) << program.Out();
        } else if (lines.size() != 2u) {
            ADD_FAILURE() << program.Out();
        } else {
            EXPECT_EQ(lines[1],
                      "k\t变动\t100001\tx\t" + popularity + "\tx\t" + previous_popularity);
        }
        return program.Err();
    }

    QTemporaryDir folder_;
    const std::string store_ = Path("harvests.sqlite");
    static constexpr std::chrono::sys_days kMay1{std::chrono::year{2024} / 5 / 1};
};

// Against the last finished harvest: a group came, one went, one was renamed, one gained
// members, one only moved in the list; the failed and the stopped harvest after it count for
// nothing, and a keyword harvested once is named on standard error.
TEST_F(ProgramStoreReport, ChangesAreExactlyTheGroupsThatCameWentOrChanged) {
    Record("游戏", kMay1,
           {{"1", "甲", "100001", "60"},
            {"2", "乙", "100002", "70"},
            {"3", "丙", "100003", "80"},
            {"4", "丁", "100004", "90"}});
    Record("音乐", kMay1 + 1h, {{"1", "琴", "200001", "51"}});
    Record("游戏", kMay1 + 24h,
           {{"1", "丁", "100004", "90"},
            {"2", "甲二", "100001", "60"},
            {"3", "乙", "100002", "75"},
            {"4", "=戊", "100005", "55"}});
    Record("游戏", kMay1 + 48h, {{"1", "甲", "100001", "60"}}, HarvestOutcome::kFailed);
    Record("游戏", kMay1 + 72h, {}, HarvestOutcome::kStopped);

    Program tsv({"--changes", "--store", store_, "--format", "tsv"});
    ASSERT_EQ(tsv.Wait(), 0) << tsv.Err();
    EXPECT_EQ(tsv.Out(),
              "关键词\t变化\t群号码\t群昵称\t群人气\t上次群昵称\t上次群人气\n"
              "游戏\t新增\t100005\t=戊\t55\t\t\n"
              "游戏\t变动\t100002\t乙\t75\t乙\t70\n"
              "游戏\t变动\t100001\t甲二\t60\t甲\t60\n"
              "游戏\t消失\t100003\t\t\t丙\t80\n");
    EXPECT_EQ(tsv.Err(),
              "qelvanto: no changes for \"音乐\": fewer than two finished harvests of the same "
              "search base and minimum to compare\n");

    // The same as a spreadsheet file, replacing the one before once it is whole.
    const std::string output = Path("changes.csv");
    ASSERT_TRUE(testing::WriteFile(output, "earlier\r\n"));
    Program csv({"--changes", "--keyword", "游戏", "--store", store_, "--output", output});
    ASSERT_EQ(csv.Wait(), 0) << csv.Err();
    EXPECT_EQ(csv.Out(), "");
    EXPECT_EQ(csv.Err(), "");
    EXPECT_EQ(ReadFile(output),
              "\xEF\xBB\xBF关键词,变化,群号码,群昵称,群人气,上次群昵称,上次群人气\r\n"
              "游戏,新增,100005,'=戊,55,,\r\n"
              "游戏,变动,100002,乙,75,乙,70\r\n"
              "游戏,变动,100001,甲二,60,甲,60\r\n"
              "游戏,消失,100003,,,丙,80\r\n");

    // JSON Lines that a JSON reader takes: null where a change has no value, the group number a
    // string.
    Program jsonl({"--changes", "--store", store_, "--format", "jsonl", "--keyword", "游戏"});
    ASSERT_EQ(jsonl.Wait(), 0) << jsonl.Err();
    const std::vector<std::string> lines = Lines(jsonl.Out());
    ASSERT_EQ(lines.size(), 4u) << jsonl.Out();
    const auto object = [&](std::size_t n) {
        QJsonParseError error{};
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(lines[n]), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << lines[n];
        return document.object();
    };
    const QJsonObject added = object(0);
    EXPECT_EQ(added.value(QStringLiteral("change")).toString(), QStringLiteral("new"));
    EXPECT_EQ(added.value(QStringLiteral("keyword")).toString(), QStringLiteral("游戏"));
    EXPECT_EQ(added.value(QStringLiteral("group_number")).toString(), QStringLiteral("100005"));
    EXPECT_EQ(added.value(QStringLiteral("name")).toString(), QStringLiteral("=戊"));
    EXPECT_EQ(added.value(QStringLiteral("popularity")).toInteger(), 55);
    EXPECT_TRUE(added.value(QStringLiteral("previous_name")).isNull());
    EXPECT_TRUE(added.value(QStringLiteral("previous_popularity")).isNull());
    const QJsonObject renamed = object(2);
    EXPECT_EQ(renamed.value(QStringLiteral("change")).toString(), QStringLiteral("changed"));
    EXPECT_EQ(renamed.value(QStringLiteral("previous_name")).toString(), QStringLiteral("甲"));
    EXPECT_EQ(renamed.value(QStringLiteral("previous_popularity")).toInteger(), 60);
    const QJsonObject gone = object(3);
    EXPECT_EQ(gone.value(QStringLiteral("change")).toString(), QStringLiteral("gone"));
    EXPECT_TRUE(gone.value(QStringLiteral("name")).isNull());
    EXPECT_TRUE(gone.value(QStringLiteral("popularity")).isNull());
    EXPECT_EQ(gone.value(QStringLiteral("previous_name")).toString(), QStringLiteral("丙"));
    EXPECT_EQ(gone.value(QStringLiteral("previous_popularity")).toInteger(), 80);
}

// --since chooses the harvest the latest is compared with: the last finished one begun by
// then, a day counting whole.
TEST_F(ProgramStoreReport, SinceComparesWithTheLastFinishedHarvestBegunByThen) {
    Record("k", kMay1 + 10h, {{"1", "x", "100001", "60"}});
    Record("k", kMay1 + 24h + 10h, {{"1", "x", "100001", "61"}});
    Record("k", kMay1 + 24h + 12h, {{"1", "x", "100001", "62"}}, HarvestOutcome::kFailed);
    Record("k", kMay1 + 48h + 10h, {{"1", "x", "100001", "63"}});
    struct Case {
        std::string since;
        std::string previous_popularity;  // empty: nothing to compare
    };
    for (const Case& c : std::vector<Case>{{"2024-05-01", "60"},
                                           {"2024-05-02T09:59Z", "60"},
                                           {"2024-05-02T10:00:00Z", "61"},
                                           {"2024-05-02", "61"},
                                           {"2024-05-03", "61"},
                                           {"2024-04-30", ""}}) {
        SCOPED_TRACE(c.since);
        const std::string err = ChangesSince(c.since, "63", c.previous_popularity);
        if (c.previous_popularity.empty()) {
            EXPECT_EQ(err,
                      "qelvanto: no changes for \"k\": fewer than two finished harvests of the "
                      "same search base and minimum to compare (one at or before --since)\n");
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

// A minute or a second counts whole, as a day does: a start that --history shows, copied into
// --since, takes that harvest although the store keeps its milliseconds. A date beyond the
// clock's years is before or after every harvest, never another time.
TEST_F(ProgramStoreReport, SinceTakesTheWholeMinuteOrSecondAndDatesBeyondTheClock) {
    Record("k", kMay1 + 19h + 40min + 36s + 979ms, {{"1", "x", "100001", "60"}});
    Record("k", kMay1 + 19h + 41min + 59s + 999ms, {{"1", "x", "100001", "61"}});
    Record("k", kMay1 + 20h, {{"1", "x", "100001", "62"}});

    Program history({"--history", "--store", store_, "--format", "tsv"});
    ASSERT_EQ(history.Wait(), 0) << history.Err();
    const std::vector<std::string> harvests = Lines(history.Out());
    ASSERT_EQ(harvests.size(), 4u) << history.Out();
    const auto start = [](const std::string& line) {
        const std::size_t at = line.find('\t', line.find('\t') + 1) + 1;
        return line.substr(at, line.find('\t', at) - at);
    };
    EXPECT_EQ(start(harvests[3]), "2024-05-01T19:40:36Z");
    EXPECT_EQ(start(harvests[2]), "2024-05-01T19:41:59Z");

    struct Case {
        std::string since;
        std::string previous_popularity;  // empty: nothing to compare
    };
    for (const Case& c : std::vector<Case>{{start(harvests[3]), "60"},
                                           {start(harvests[2]), "61"},
                                           {"2024-05-01T19:40:35Z", ""},
                                           {"2024-05-01T19:41:58Z", "60"},
                                           {"2024-05-01T19:40Z", "60"},
                                           {"2024-05-01T19:41Z", "61"},
                                           {"1600-01-01", ""},
                                           {"1677-09-21T00:12:42Z", ""},
                                           {"2262-04-11", "61"},
                                           {"5000-01-01", "61"}}) {
        SCOPED_TRACE(c.since);
        const std::string err = ChangesSince(c.since, "62", c.previous_popularity);
        if (c.previous_popularity.empty()) {
            EXPECT_NE(err.find("(one at or before --since)"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

// A group listed twice in one harvest is compared by its first row, and standard error says
// how many groups each compared harvest listed more than once; the report itself is the same.
TEST_F(ProgramStoreReport, ChangesSayHowManyGroupsAHarvestListedMoreThanOnce) {
    Record("游戏", kMay1, {{"1", "甲", "100001", "60"}, {"2", "乙", "100002", "70"}});
    Record("游戏", kMay1 + 24h,
           {{"1", "甲", "100001", "60"},
            {"2", "乙", "100002", "70"},
            {"3", "甲", "100001", "90"},
            {"4", "乙", "100002", "75"},
            {"5", "丙", "100003", "55"}});
    Record("音乐", kMay1 + 25h, {{"1", "琴", "200001", "51"}});
    Record("音乐", kMay1 + 26h, {{"1", "琴", "200001", "51"}, {"2", "琴", "200001", "52"}});

    Program program({"--changes", "--store", store_, "--format", "tsv"});
    ASSERT_EQ(program.Wait(), 0) << program.Err();
    EXPECT_EQ(program.Out(),
              "关键词\t变化\t群号码\t群昵称\t群人气\t上次群昵称\t上次群人气\n"
              "游戏\t新增\t100003\t丙\t55\t\t\n");
    EXPECT_EQ(program.Err(),
              "qelvanto: 游戏: 2 groups appeared more than once in harvest 2; each is compared by "
              "its first row\n"
              "qelvanto: 音乐: 1 group appeared more than once in harvest 4; each is compared by "
              "its first row\n");
}

TEST_F(ProgramStoreReport, HistoryListsTheHarvestsNewestFirst) {
    Record("a", kMay1, {{"1", "x", "100001", "60"}, {"2", "y", "100002", "70"}});
    Record("b", kMay1 + 1h, {{"1", "z", "100003", "80"}}, HarvestOutcome::kFailed);
    Record("a", kMay1 + 2h + 30s, {}, HarvestOutcome::kUnfinished);

    Program all({"--history", "--store", store_, "--format", "tsv"});
    ASSERT_EQ(all.Wait(), 0) << all.Err();
    const std::vector<std::string> lines = Lines(all.Out());
    ASSERT_EQ(lines.size(), 4u) << all.Out();
    EXPECT_EQ(lines[0], "编号\t关键词\t开始\t结束\t结果\t原因\t页数\t行数\t最低人气\t搜索地址");
    const auto rest = [](const std::string& line) { return line.substr(line.find('\t') + 1); };
    EXPECT_EQ(rest(lines[1]),
              "a\t2024-05-01T02:00:30Z\t\t未完成\t\t1\t0\t50\t"
              "http://127.0.0.1:1/group/search/");
    EXPECT_EQ(rest(lines[2]),
              "b\t2024-05-01T01:00:00Z\t2024-05-01T01:01:00Z\t失败\tHTTP 503\t"
              "1\t1\t50\thttp://127.0.0.1:1/group/search/");
    EXPECT_EQ(rest(lines[3]),
              "a\t2024-05-01T00:00:00Z\t2024-05-01T00:01:00Z\t完成\t\t1\t2\t"
              "50\thttp://127.0.0.1:1/group/search/");

    Program one({"--history", "--store", store_, "--keyword", "a", "--format", "jsonl"});
    ASSERT_EQ(one.Wait(), 0) << one.Err();
    const std::vector<std::string> objects = Lines(one.Out());
    ASSERT_EQ(objects.size(), 2u) << one.Out();
    QJsonParseError error{};
    const QJsonObject newest =
        QJsonDocument::fromJson(QByteArray::fromStdString(objects[0]), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << objects[0];
    EXPECT_EQ(newest.value(QStringLiteral("outcome")).toString(), QStringLiteral("unfinished"));
    EXPECT_TRUE(newest.value(QStringLiteral("ended")).isNull());
    EXPECT_EQ(newest.value(QStringLiteral("minimum")).toInteger(), 50);
    EXPECT_NE(objects[1].find(R"("keyword":"a","started":"2024-05-01T00:00:00Z")"),
              std::string::npos)
        << objects[1];
}

// A report reads a store and makes none: a missing one is refused, named, and not created;
// nothing is written.
TEST_F(ProgramStoreReport, AMissingStoreIsRefusedAndNotCreated) {
    const std::string missing = Path("missing.sqlite");
    const std::string output = Path("report.csv");
    for (const char* report : {"--changes", "--history"}) {
        SCOPED_TRACE(report);
        Program program({report, "--store", missing, "--output", output});
        ASSERT_EQ(program.Wait(), 2) << program.Err();
        EXPECT_EQ(program.Err().rfind("qelvanto: " + missing, 0), 0u) << program.Err();
        EXPECT_EQ(program.Err().find('\n'), program.Err().size() - 1) << program.Err();
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(missing)));
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(output)));
    }
    // Where the default store would be, there is none either.
    const std::string data = Path("data");
    Program program({"--history", "--store", "default"}, {}, {"XDG_DATA_HOME=" + data});
    ASSERT_EQ(program.Wait(), 2) << program.Err();
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(data)));
}

struct ReaderCase {
    const char* name;
    bool another_user;  // else the test's own user, the store's file made read-only
    bool recording;     // a recorder has the store open, its last harvest only in its log

    friend void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }
};

class ProgramStoreReader : public ProgramStoreReport,
                           public ::testing::WithParamInterface<ReaderCase> {};

// The reports only read: a store that the reader may not write (a read-only file, another
// user's store in a folder the reader cannot write, also while its owner records into it) is
// reported on, and nothing is written to it or beside it.
TEST_P(ProgramStoreReader, ReportsAStoreThatTheReaderCannotWrite) {
    const ReaderCase& c = GetParam();
    const testing::OtherUser user;
    if (c.another_user && !user.unavailable().empty()) GTEST_SKIP() << user.unavailable();
    Record("k", kMay1, {{"1", "x", "100001", "60"}});
    std::unique_ptr<HarvestStore> recorder;
    if (c.recording) {
        StoreResult<std::unique_ptr<HarvestStore>> opened = OpenSqliteStore(store_);
        ASSERT_TRUE(opened) << opened.error;
        recorder = std::move(*opened.value);
        const auto id =
            recorder->BeginHarvest({"k", "http://127.0.0.1:1/group/search/", "50", kMay1 + 24h});
        ASSERT_TRUE(id) << id.error;
        ASSERT_TRUE(recorder->RecordPage(*id.value, {{"1", "x", "100001", "61"}}).ok());
        ASSERT_TRUE(
            recorder->EndHarvest(*id.value, {kMay1 + 25h, HarvestOutcome::kFinished, "", 1}).ok());
        ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(store_ + "-wal")));
    } else {
        Record("k", kMay1 + 24h, {{"1", "x", "100001", "61"}});
    }
    std::optional<testing::ReadOnlyFolder> read_only;
    if (c.another_user)
        read_only.emplace(folder_.path().toStdString(), user);
    else
        ASSERT_EQ(::chmod(store_.c_str(), 0444), 0);
    const auto files = [&] {
        return QDir(folder_.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    const QStringList files_before = files();
    const std::string store_before = ReadFile(store_);
    const std::vector<std::string> no_runner;
    const std::vector<std::string>& runner = c.another_user ? user.runner() : no_runner;
    const auto report = [&](const char* task) {
        Program program({task, "--store", store_, "--format", "tsv"}, {}, {},
                        testing::Stream::kFile, testing::Stream::kFile, "/dev/null", runner);
        EXPECT_EQ(program.Wait(), 0) << program.Err();
        EXPECT_EQ(program.Err(), "");
        return Lines(program.Out());
    };
    const std::vector<std::string> history = report("--history");
    EXPECT_EQ(history.size(), 3u) << "the header and both harvests";
    const std::vector<std::string> changes = report("--changes");
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1], "k\t变动\t100001\tx\t61\tx\t60");
    EXPECT_EQ(files(), files_before) << "a file was made or taken away";
    EXPECT_EQ(ReadFile(store_), store_before);
}

INSTANTIATE_TEST_SUITE_P(ProgramStoreReport, ProgramStoreReader,
                         ::testing::Values(ReaderCase{"ReadOnlyFile", false, false},
                                           ReaderCase{"AnotherUsersStore", true, false},
                                           ReaderCase{"AnotherUsersStoreWhileItIsRecorded", true,
                                                      true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramStoreReport, AnOutputThatCannotBeOpenedFailsWithOne) {
    Record("k", kMay1, {{"1", "x", "100001", "60"}});
    Program program({"--history", "--store", store_, "--output", "/nonexistent-folder/h.csv"});
    ASSERT_EQ(program.Wait(), 1) << program.Err();
    EXPECT_EQ(program.Err().rfind("qelvanto: cannot open /nonexistent-folder/h.csv: ", 0), 0u)
        << program.Err();
}

}  // namespace
}  // namespace qelvanto
