// The harvest without a window: the same rows and log as the window's, and the built program's
// command line, exit statuses and signals.

#include "app/headless.h"

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/main_window.h"
#include "app/run_control.h"
#include "directory_server.h"
#include "qt_test_environment.h"
#include "support/log_text.h"
#include "text/codepage.h"

// Program's constructor walks this to copy the test's own environment into the child's, dropping
// only the names it is told to.
extern char** environ;

namespace qelvanto {
namespace {

using namespace std::chrono_literals;
using testing::WithoutTimes;

// Bounds both the wait for the window's harvest (in milliseconds for QTest::qWaitFor) and each
// Program::Wait, so a hung child fails the test rather than stalling it.
constexpr auto kDeadline = 20s;  // only a broken program comes near it

// Reads the bytes unchanged (binary mode), so CRLF row endings and UTF-8 text compare exactly with
// what the code under test wrote.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Used to join the headless log's one-entry-per-line text back into the single running text that
// the window's log box holds.
std::string Without(std::string text, char c) {
    std::erase(text, c);
    return text;
}

// The window runs first and leaves the reference CSV and log; the headless harvest then runs
// against the same directory with the same keyword and minimum, and both outputs must match.
TEST(HeadlessTest, WritesTheRowsAndTheLogOfTheWindowForTheSameDirectory) {
    tools::DirectoryOptions pages;
    pages.pages = 4;
    pages.make_record = tools::RealisticRecord;  // Chinese names, quotes, emoji
    tools::DirectoryServer directory(pages);
    ASSERT_TRUE(directory.Start());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string window_csv = folder.filePath(QStringLiteral("window.csv")).toStdString();
    const std::string headless_csv = folder.filePath(QStringLiteral("headless.csv")).toStdString();
    const std::string headless_log = folder.filePath(QStringLiteral("headless.log")).toStdString();

    std::string window_log;
    {
        MainWindow window;
        RunControl::Options options;
        options.collect.search_base = Text(directory.BaseUrl());
        RunControl control(window, options);
        window.keywordEdit()->setText(QStringLiteral("游戏"));
        window.minimumEdit()->setText(QStringLiteral("50"));
        window.show();
        window.startButton()->click();
        // The start button is enabled again once the harvest ends, so this is the wait for the
        // window's harvest to finish.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return window.startButton()->isEnabled(); },
                            static_cast<int>(std::chrono::milliseconds(kDeadline).count())));
        // The first hook hands window_csv to the export as its path; the second is left empty.
        window.SetExportHooks({[&] { return QString::fromStdString(window_csv); }, {}});
        window.ExportRows();
        // The log box holds ANSI text; converting it to UTF-8 lets it compare byte for byte with
        // the headless log.
        window_log = AnsiToUtf8(window.toolkit().EditBoxContent(Control::kLogBox)).str();
    }

    HeadlessOptions options;
    options.keyword = "游戏";
    options.minimum = "50";
    options.collect.search_base = Text(directory.BaseUrl());
    HeadlessResult result;
    {
        // The test opens both files itself and passes only descriptors, so HarvestWithoutWindow
        // writes to whatever it is given.
        const int rows_fd = ::open(headless_csv.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int log_fd = ::open(headless_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(rows_fd, 0);
        ASSERT_GE(log_fd, 0);
        result = HarvestWithoutWindow(options, rows_fd, log_fd, {});
        ::close(rows_fd);
        ::close(log_fd);
    }
    EXPECT_EQ(result.outcome, RunOutcome::kFinished);
    // One more than the directory's 4 pages of groups, because the page after the last is asked
    // for too.
    EXPECT_EQ(result.pages, 5);
    const std::string rows = ReadFile(headless_csv);
    EXPECT_GT(result.rows, 0);
    EXPECT_EQ(rows, ReadFile(window_csv));
    // The window's log is one running text; here every entry has a line of its own.
    const std::string log = ReadFile(headless_log);
    // WithoutTimes is applied to both sides, so entries that differ only in their timestamps still
    // compare equal.
    EXPECT_EQ(WithoutTimes(Without(log, '\n')), WithoutTimes(window_log));
    // One line for each of the 5 page entries, one kept entry per row, and one end entry.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5 + result.rows + 1);
}

// The built program, run as a child with its output in files.
class Program {
  public:
    // argv starts with QELVANTO_BINARY, followed by the given arguments; unset_env names are
    // removed from the inherited environment, and set_env entries of the form NAME=value are
    // added.
    Program(const std::vector<std::string>& args, const std::vector<std::string>& unset_env = {},
            const std::vector<std::string>& set_env = {}) {
        EXPECT_TRUE(folder_.isValid());
        std::vector<std::string> argv_text = {QELVANTO_BINARY};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // These pointers point into argv_text, which is not resized afterwards, so they stay valid
        // through posix_spawn.
        for (std::string& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);

        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            // The name is everything before the first '='; an entry without '=' counts whole as
            // its name.
            const std::string name = entry.substr(0, entry.find('='));
            bool drop = false;
            for (const std::string& u : unset_env) drop = drop || u == name;
            if (!drop) env_text.push_back(entry);
        }
        // set_env entries are appended after the kept ones, so an inherited variable is replaced
        // only if it is also named in unset_env.
        env_text.insert(env_text.end(), set_env.begin(), set_env.end());
        std::vector<char*> envp;
        for (std::string& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input is /dev/null, so the child never waits on the test's terminal; stdout and
        // stderr are truncated files in folder_.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, OutPath().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, ErrPath().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // posix_spawn runs the path in argv[0] without a PATH search and returns an error number
        // rather than setting errno.
        const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(error, 0) << "cannot start " << argv[0] << ": " << std::strerror(error);
        // With pid_ at -1, Wait returns nothing at once and the destructor has no child to kill.
        if (error != 0) pid_ = -1;
    }
    ~Program() {
        // A child that was never waited to its end is killed and reaped here, so no process
        // outlives the test. Members are destroyed after this body, so folder_ is removed only
        // once the child is gone.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    void Signal(int number) const { ::kill(pid_, number); }

    // The exit status (128 + N when ended by signal N), or nothing when the program did not end
    // within the deadline.
    std::optional<int> Wait() {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (!status_ && pid_ > 0) {
            int raw = 0;
            // WNOHANG keeps the loop polling, so the deadline is checked between attempts instead
            // of blocking inside waitpid.
            const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
            if (done == pid_) {
                // A child ended by a signal reports 128 plus its number, as a shell does: SIGINT
                // (2) gives 130, SIGTERM (15) gives 143.
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                break;
            }
            // Past the deadline status_ stays empty, so the caller sees nullopt and the destructor
            // kills the child.
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(2ms);  // polling the child, with a deadline
        }
        return status_;
    }
    std::string Out() const { return ReadFile(OutPath()); }
    std::string Err() const { return ReadFile(ErrPath()); }
    std::string File(const char* name) const {
        return folder_.filePath(QString::fromUtf8(name)).toStdString();
    }

  private:
    std::string OutPath() const { return File("stdout"); }
    std::string ErrPath() const { return File("stderr"); }

    QTemporaryDir folder_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

TEST(ProgramTest, HelpAndVersionPrintAndSucceedWithoutADisplay) {
    const std::vector<std::string> no_display = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    Program help({"--help"}, no_display);
    EXPECT_EQ(help.Wait(), 0);
    // rfind with position 0 matches only at the start, so this checks that the output begins with
    // the usage line.
    EXPECT_EQ(help.Out().rfind("Usage: qelvanto", 0), 0u) << help.Out();
    EXPECT_NE(help.Out().find("--keyword"), std::string::npos);
    EXPECT_EQ(help.Err(), "");

    Program version({"--version"}, no_display);
    EXPECT_EQ(version.Wait(), 0);
    EXPECT_EQ(version.Out(), "qelvanto " QELVANTO_VERSION "\n");
}

TEST(ProgramTest, AnUnknownOptionPrintsAShortUsageAndFailsWithTwo) {
    Program program({"--frobnicate"});
    // Status 2 marks a usage error, as opposed to 1 for a run that failed.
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
    // One header line plus 3 pages of 20 rows, all ending in LF because the format is TSV.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + 3 * 20);
    EXPECT_NE(program.Err().find(":采集完成\n"), std::string::npos) << program.Err();
}

TEST(ProgramTest, AnInterruptWritesEveryRowSoFarAndEndsWith130) {
    tools::DirectoryOptions slow;
    // Many slow pages, so the harvest is still under way when the signal arrives.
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
    // Four requests mean at least three pages of 20 rows each had arrived, which is where the
    // lower bound of 60 kept entries comes from.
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
    // The file must end with a whole CRLF-terminated row; a row cut off by the interrupt would
    // fail here.
    EXPECT_EQ(rows.substr(rows.size() - 2), "\r\n");
    EXPECT_EQ(static_cast<std::size_t>(std::count(rows.begin(), rows.end(), '\n')),
              1 + kept_entries);
    // Skips the header line; then each row needs exactly 4 comma-separated cells and must start
    // with its own number, counting from 1 with no gap.
    std::size_t line_start = rows.find("\r\n") + 2;
    for (std::size_t n = 1; line_start < rows.size(); ++n) {
        const std::size_t end = rows.find("\r\n", line_start);
        const std::string line = rows.substr(line_start, end - line_start);
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 3) << line;
        EXPECT_EQ(line.rfind(std::to_string(n) + ",", 0), 0u) << line;
        line_start = end + 2;
    }
}

TEST(ProgramTest, AnOutputThatCannotBeOpenedFailsWithOne) {
    // The folder does not exist, so the output cannot be opened and the program ends with status
    // 1.
    Program program({"--keyword", "k", "--output", "/nonexistent-folder/rows.csv"});
    EXPECT_EQ(program.Wait(), 1);
    EXPECT_EQ(program.Err().rfind("qelvanto: cannot open /nonexistent-folder/rows.csv: ", 0), 0u)
        << program.Err();
}

}  // namespace
}  // namespace qelvanto
