// The built program: its command line, exit statuses and signals.

#include "support/program.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "directory_server.h"

namespace qelvanto {
namespace {

using namespace std::chrono_literals;
using testing::Program;
using testing::ReadFile;
constexpr auto kDeadline = testing::kProgramDeadline;

TEST(ProgramTest, HelpAndVersionPrintAndSucceedWithoutADisplay) {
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

TEST(ProgramTest, AnUnknownOptionPrintsAShortUsageAndFailsWithTwo) {
    Program program({"--frobnicate"});
    EXPECT_EQ(program.Wait(), 2);
    EXPECT_EQ(program.Out(), "");
    EXPECT_EQ(program.Err().rfind("qelvanto: unknown option '--frobnicate'\n", 0), 0u)
        << program.Err();
    EXPECT_NE(program.Err().find("--help"), std::string::npos);
}

TEST(ProgramTest, WithoutADisplayTheWindowSaysSoInOneLine) {
    Program program({}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    EXPECT_EQ(program.Wait(), 1);
    EXPECT_EQ(program.Err(), "qelvanto: cannot open a display (is DISPLAY set?)\n");
}

TEST(ProgramTest, AHarvestWithoutADisplayEndsWithZero) {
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

TEST(ProgramTest, AHarvestReachesADirectoryAtAnIpv6Literal) {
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

TEST(ProgramTest, AnInterruptWritesEveryRowSoFarAndEndsWith130) {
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

TEST(ProgramTest, AFailedHarvestLeavesTheEarlierFileAndKeepsItsRowsBesideIt) {
    tools::DirectoryOptions failing;
    failing.pages = 5;
    failing.unavailable_from_page = 2;  // pages 0 and 1 arrive, page 2 never does
    tools::DirectoryServer directory(failing);
    ASSERT_TRUE(directory.Start());
    QTemporaryDir folder;
    const std::string output = folder.filePath(QStringLiteral("rows.csv")).toStdString();
    {
        std::FILE* file = std::fopen(output.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("yesterday's rows\r\n", file);
        std::fclose(file);
    }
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
    // Nothing else is left in the folder.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({QStringLiteral("rows.csv"), QStringLiteral("rows.csv.partial")}));
}

TEST(ProgramTest, AnOutputThatCannotBeOpenedFailsWithOne) {
    Program program({"--keyword", "k", "--output", "/nonexistent-folder/rows.csv"});
    EXPECT_EQ(program.Wait(), 1);
    EXPECT_EQ(program.Err().rfind("qelvanto: cannot open /nonexistent-folder/rows.csv: ", 0), 0u)
        << program.Err();
}

// One way the program can end: how it is run, and what it must give.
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
};

std::ostream& operator<<(std::ostream& out, const ExitCase& c) { return out << c.name; }

class ProgramExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ProgramExitTest, EndsWithItsStatusAndSaysWhy) {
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
        std::FILE* file = std::fopen(output.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs(earlier.c_str(), file);
        std::fclose(file);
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
    if (c.err == testing::Stream::kFile) {
        const std::string err = program.Err();
        EXPECT_EQ(err.rfind(c.err_start, 0), 0u) << err;
        EXPECT_NE(err.find(c.err_holds), std::string::npos) << err;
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
    Exits, ProgramExitTest,
    ::testing::Values(
        ExitCase{"Finished", Server::kQuick, kHarvest, 0, Stream::kFile, Stream::kFile, 0, "",
                 ":采集完成\n", File::kAllRows},
        ExitCase{"FailedPage", Server::kFailing, kHarvest, 0, Stream::kFile, Stream::kFile, 1, "",
                 ":第2页获取失败（HTTP 503），采集中止\nqelvanto: the harvest failed; ",
                 File::kEarlierRows},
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
        ExitCase{"BaseUrlWithUserName",
                 Server::kNone,
                 {"--keyword", "k", "--base-url", "http://user:secret@127.0.0.1:9/"},
                 0,
                 Stream::kFile,
                 Stream::kFile,
                 2,
                 "qelvanto: --base-url must not hold a user name or password ('user@')\nUsage: "},
        ExitCase{"BaseUrlWithLineBreak",
                 Server::kNone,
                 {"--base-url", "http://127.0.0.1:9/\r\nX: 1"},
                 0,
                 Stream::kFile,
                 Stream::kFile,
                 2,
                 "qelvanto: --base-url must not hold control characters"},
        ExitCase{"MinimumBeyond64Bits",
                 Server::kNone,
                 {"--keyword", "k", "--min", "99999999999999999999"},
                 0,
                 Stream::kFile,
                 Stream::kFile,
                 2,
                 "qelvanto: --min must lie between"},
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

}  // namespace
}  // namespace qelvanto
