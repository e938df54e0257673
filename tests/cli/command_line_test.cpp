#include "cli/command_line/command_line.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <wchar.h>

#include "cli/command_line/keywords_file.h"
#include "cli/command_line/option_table.h"
#include "cli/command_line/since_time.h"
#include "cli/command_line/usage.h"
#include "collect/search_protocol.h"

namespace qelvanto {
namespace {

using Action = CommandLine::Action;

struct ParseCase {
    std::vector<std::string> args;
    Action action;
    std::vector<std::string> keywords = {};
    std::string minimum = "50";
    std::string output = "-";
    RowFormat format = RowFormat::kCsv;
    std::string base_url = {};       // empty: none given
    std::string error = {};          // for a usage error: what it must say (empty: anything)
    std::string keywords_file = {};  // empty: none given
    bool unique = false;
    std::string proxy = {};  // empty: none given
    long long delay = 0;
};

// Control bytes as escapes, so that the test's name stays on one line.
std::ostream& operator<<(std::ostream& out, const ParseCase& c) {
    for (const std::string& arg : c.args) {
        out << '[';
        for (const char ch : arg) {
            const auto byte = static_cast<unsigned char>(ch);
            if (byte < 0x20 || byte == 0x7F) {
                constexpr char kHex[] = "0123456789ABCDEF";
                out << "\\x" << kHex[byte >> 4] << kHex[byte & 0xF];
            } else {
                out << ch;
            }
        }
        out << ']';
    }
    return out;
}

ParseCase UsageError(std::vector<std::string> args, std::string error) {
    ParseCase c{std::move(args), Action::kUsageError};
    c.error = std::move(error);
    return c;
}

// The window with a proxy and a delay.
ParseCase Options(std::vector<std::string> args, std::string proxy, long long delay) {
    ParseCase c{std::move(args), Action::kWindow};
    c.proxy = std::move(proxy);
    c.delay = delay;
    return c;
}

constexpr const char* kJobsError = "--jobs takes a whole number from 1 to 64";
constexpr const char* kShardError =
    "--shard takes K/N, whole numbers with 1 <= K <= N <= 1000000, such as 2/4";

class ParseCommandLineCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineCases, ReadsWhatWasAskedFor) {
    const ParseCase& c = GetParam();
    const CommandLine line = ParseCommandLine(c.args);
    ASSERT_EQ(line.action, c.action) << line.error;
    if (c.action == Action::kUsageError) {
        EXPECT_FALSE(line.error.empty());
        if (!c.error.empty()) {
            EXPECT_EQ(line.error, c.error);
        }
        return;
    }
    if (c.action == Action::kHelp || c.action == Action::kVersion) return;
    const HeadlessOptions& harvest = line.harvest;
    EXPECT_EQ(harvest.keywords, c.keywords);
    EXPECT_EQ(line.keywords_file.value_or(""), c.keywords_file);
    EXPECT_EQ(harvest.unique, c.unique);
    EXPECT_EQ(harvest.collect.proxy.str(), c.proxy);
    EXPECT_EQ(harvest.collect.page_delay.count(), c.delay);
    EXPECT_EQ(harvest.minimum, c.minimum);
    EXPECT_EQ(line.output, c.output);
    EXPECT_EQ(harvest.format, c.format);
    EXPECT_EQ(harvest.collect.search_base.str(),
              c.base_url.empty() ? DefaultSearchBase().str() : c.base_url);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommandLineCases,
    ::testing::Values(
        ParseCase{{}, Action::kWindow}, ParseCase{{"--help"}, Action::kHelp},
        ParseCase{{"--version"}, Action::kVersion}, ParseCase{{"-h"}, Action::kHelp},
        ParseCase{{"-V"}, Action::kVersion}, ParseCase{{"-V", "-h"}, Action::kHelp},
        ParseCase{{"--keyword", "游戏", "--help"}, Action::kHelp},
        ParseCase{{"--base-url", "http://127.0.0.1:8/group/search/"},
                  Action::kWindow,
                  {},
                  "50",
                  "-",
                  RowFormat::kCsv,
                  "http://127.0.0.1:8/group/search/"},
        ParseCase{{"--base-url=https://h/dir"},
                  Action::kWindow,
                  {},
                  "50",
                  "-",
                  RowFormat::kCsv,
                  "https://h/dir/"},
        ParseCase{{"--keyword", "游戏"}, Action::kHeadless, {"游戏"}},
        // Keywords from the options and from a file, a unique harvest.
        [] {
            ParseCase c{{"--keywords-file", "-", "--unique"}, Action::kHeadless};
            c.keywords_file = "-";
            c.unique = true;
            return c;
        }(),
        [] {
            ParseCase c{{"--keyword", "a", "--keywords-file=k.txt", "--keyword", "b"},
                        Action::kHeadless,
                        {"a", "b"}};
            c.keywords_file = "k.txt";
            return c;
        }(),
        ParseCase{{"--keyword= ", "--min=-3", "--output", "out.tsv", "--format", "tsv"},
                  Action::kHeadless,
                  {" "},
                  "-3",
                  "out.tsv",
                  RowFormat::kTsv},
        ParseCase{{"--min", "7", "--keyword", "k", "--"}, Action::kHeadless, {"k"}, "7"},
        // A value is taken as the next argument whatever it looks like.
        ParseCase{{"--keyword", "--min"}, Action::kHeadless, {"--min"}},
        ParseCase{{"--keyword=a=b", "--keyword", "last"}, Action::kHeadless, {"a=b", "last"}},
        // Mistakes, and what the message says.
        UsageError({"--bogus"}, "unknown option '--bogus'"),
        UsageError({"-x"}, "unknown option '-x'"),
        UsageError({"word"}, "unexpected argument 'word'"),
        UsageError({"--", "word"}, "unexpected argument 'word'"),
        UsageError({"--help=yes"}, "option '--help' takes no value"),
        UsageError({"--keyword"}, "option '--keyword' needs a value"),
        UsageError({"--keyword", ""}, "the keyword must not be empty"),
        UsageError({"--keyword", "k", "--min", "5x"}, "--min needs a whole number"),
        // A minimum is a 64-bit number, its limits included.
        ParseCase{{"--keyword", "k", "--min", "9223372036854775807"},
                  Action::kHeadless,
                  {"k"},
                  "9223372036854775807"},
        ParseCase{{"--keyword", "k", "--min=-9223372036854775808"},
                  Action::kHeadless,
                  {"k"},
                  "-9223372036854775808"},
        ParseCase{{"--keyword", "k", "--min", "0000000000000000000000042"},
                  Action::kHeadless,
                  {"k"},
                  "0000000000000000000000042"},
        UsageError({"--keyword", "k", "--min", "99999999999999999999"},
                   "--min must lie between -9223372036854775808 and 9223372036854775807"),
        UsageError({"--keyword", "k", "--min", "9223372036854775808"},
                   "--min must lie between -9223372036854775808 and 9223372036854775807"),
        UsageError({"--keyword", "k", "--min", "-9223372036854775809"},
                   "--min must lie between -9223372036854775808 and 9223372036854775807"),
        UsageError({"--keyword", "k", "--format", "xml"}, "--format takes csv, tsv or jsonl"),
        // Keywords side by side: 1 to 64 at once.
        ParseCase{{"--keyword", "k", "--jobs", "1"}, Action::kHeadless, {"k"}},
        ParseCase{{"--keyword", "k", "--jobs=64"}, Action::kHeadless, {"k"}},
        UsageError({"--keyword", "k", "--jobs", "0"}, kJobsError),
        UsageError({"--keyword", "k", "--jobs", "65"}, kJobsError),
        UsageError({"--keyword", "k", "--jobs", "-1"}, kJobsError),
        UsageError({"--keyword", "k", "--jobs", "8x"}, kJobsError),
        UsageError({"--keyword", "k", "--jobs", "99999999999"}, kJobsError),
        UsageError({"--keyword", "k", "--jobs="}, kJobsError),
        UsageError({"--jobs", "2"}, "--jobs goes with --keyword or --keywords-file"),
        // A share of the list: K of N, nothing else.
        ParseCase{{"--keyword", "k", "--shard", "3/3"}, Action::kHeadless, {"k"}},
        ParseCase{{"--keyword", "k", "--shard=1/1000000"}, Action::kHeadless, {"k"}},
        UsageError({"--keyword", "k", "--shard", "0/4"}, kShardError),
        UsageError({"--keyword", "k", "--shard", "5/4"}, kShardError),
        UsageError({"--keyword", "k", "--shard", "1/1000001"}, kShardError),
        UsageError({"--keyword", "k", "--shard", "1"}, kShardError),
        UsageError({"--keyword", "k", "--shard", "-1/4"}, kShardError),
        UsageError({"--keyword", "k", "--shard", "1/4x"}, kShardError),
        UsageError({"--keyword", "k", "--shard="}, kShardError),
        UsageError({"--keyword", "k", "--shard"}, "option '--shard' needs a value"),
        UsageError({"--shard", "1/2"}, "--shard goes with --keyword or --keywords-file"),
        UsageError({"--changes", "--store", "s", "--shard", "1/2"},
                   "--shard goes with --keyword or --keywords-file, not with --changes"),
        ParseCase{{"--keyword", "k", "--format", "jsonl"},
                  Action::kHeadless,
                  {"k"},
                  "50",
                  "-",
                  RowFormat::kJsonl},
        UsageError({"--keyword", "k", "--output="}, "--output needs a file name or '-'"),
        UsageError({"--min", "5"}, "--min goes with --keyword or --keywords-file"),
        UsageError({"--delay", "1", "--unique", "--min", "5"},
                   "--unique goes with --keyword or --keywords-file"),
        // Short options together, and the first mistake given is the one named.
        ParseCase{{"-Vh"}, Action::kHelp}, UsageError({"-hx"}, "unknown option '-x'"),
        UsageError({"--bogus", "--keyword"}, "unknown option '--bogus'"),
        UsageError({"--keyword", "k", "--unique=yes"}, "option '--unique' takes no value"),
        UsageError({"--keywords-file="}, "--keywords-file needs a file name or '-'"),
        // Proxy and delay, in both modes.
        Options({"--proxy", "127.0.0.1:3128"}, "127.0.0.1:3128", 0),
        Options({"--proxy=proxy.example-1:8080", "--delay", "250"}, "proxy.example-1:8080", 250),
        Options({"--delay=0"}, "", 0), Options({"--delay", "2147483647"}, "", 2147483647),
        UsageError({"--proxy", "127.0.0.1"}, "--proxy takes HOST:PORT (such as 127.0.0.1:3128)"),
        UsageError({"--delay", "-1"},
                   "--delay takes a whole number of milliseconds from 0 to 2147483647"),
        UsageError({"--delay", "1.5"},
                   "--delay takes a whole number of milliseconds from 0 to 2147483647"),
        UsageError({"--delay", ""},
                   "--delay takes a whole number of milliseconds from 0 to 2147483647"),
        UsageError({"--delay", "2147483648"},
                   "--delay takes a whole number of milliseconds from 0 to 2147483647"),
        UsageError({"--delay", "+5"},
                   "--delay takes a whole number of milliseconds from 0 to 2147483647"),
        UsageError({"--base-url", "ftp://h/"}, "--base-url needs an http:// or https:// address"),
        // The search base's and the proxy's own rules are the tests of web/'s address checks.
        ParseCase{{"--base-url", "https://h:8443/a"},
                  Action::kWindow,
                  {},
                  "50",
                  "-",
                  RowFormat::kCsv,
                  "https://h:8443/a/"}));

// A build left with the placeholder host says so where the user looks for the address;
// one given a real host does not call it a placeholder.
TEST(UsageText, SaysWhetherTheBuiltInAddressIsAPlaceholder) {
    const std::string help = UsageText();
    EXPECT_NE(help.find("(default " + DefaultSearchBase().str() + ")\n"), std::string::npos);
    EXPECT_EQ(help.find("placeholder") != std::string::npos, DefaultSearchBaseIsPlaceholder())
        << help;
    EXPECT_EQ(help.find("QELVANTO_SEARCH_HOST") != std::string::npos,
              DefaultSearchBaseIsPlaceholder());
}

// The help says whether the window opens a web page: none in a build without a publisher,
// the publisher's page in one that names it.
TEST(UsageText, SaysWhetherTheWindowOpensThePublishersPage) {
    const std::string help = UsageText();
    const bool placeholder = IsPlaceholderPublisherHost(PublisherHost());
    EXPECT_EQ(help.find("this build names no publisher") != std::string::npos, placeholder) << help;
    EXPECT_EQ(help.find("the publisher's page http://" + std::string(PublisherHost()) + " ") !=
                  std::string::npos,
              !placeholder)
        << help;
}

// Every option of the table is in the help and the usage lines, as they show it.
TEST(UsageText, ListsEveryOptionOfTheTable) {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const std::string help = UsageText();
    const std::string usage = ShortUsageText();
    for (const OptionSpec& option : CommandLineOptions()) {
        std::string line = "\n  ";
        if (option.short_name != 0) line += std::string("-") + option.short_name + ", ";
        line += "--" + std::string(option.name);
        if (!option.value_name.empty()) line += " " + std::string(option.value_name);
        EXPECT_NE(help.find(line), std::string::npos) << line;
        if (!option.instead) {
            EXPECT_NE(usage.find("--" + std::string(option.name)), std::string::npos)
                << option.name;
        }
    }
    for (const std::string& text : {help, usage}) {
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const std::string line = text.substr(start, end - start);
            // Columns on a terminal, as the C library counts them: a Chinese word's characters
            // take two each.
            std::wstring wide(line.size() + 1, L'\0');
            const std::size_t count = std::mbstowcs(wide.data(), line.c_str(), wide.size());
            ASSERT_NE(count, static_cast<std::size_t>(-1)) << line;
            EXPECT_LE(::wcswidth(wide.c_str(), count), 80) << line;
        }
    }
}

// The usage lines show each task as it is asked for.
TEST(UsageText, ShowsHowEachTaskIsAskedFor) {
    const std::string usage = ShortUsageText();
    for (const std::string form : {
             "Usage: qelvanto [--store FILE] [--base-url URL]",
             "\n       qelvanto --keyword KEYWORD... | --keywords-file FILE|- [--min N]",
             "\n       qelvanto --changes --store FILE [--keyword KEYWORD...]",
             "\n       qelvanto --history --store FILE [--keyword KEYWORD...]",
         }) {
        EXPECT_NE(usage.find(form), std::string::npos) << form << "\nin\n" << usage;
    }
    EXPECT_EQ(UsageText().rfind(usage.substr(0, usage.find("Try"))), 0u);
}

// What each task needs given with it, so that an option can be tried with every task.
std::vector<std::string> Starting(Task task) {
    switch (task) {
        case Task::kWindow:
            return {};
        case Task::kHarvest:
            return {"--keyword", "k"};
        case Task::kChanges:
            return {"--changes", "--store", "s"};
        case Task::kHistory:
            return {"--history", "--store", "s"};
    }
    return {};
}

CommandLine::Action ActionOf(Task task) {
    switch (task) {
        case Task::kWindow:
            return Action::kWindow;
        case Task::kHarvest:
            return Action::kHeadless;
        case Task::kChanges:
            return Action::kChanges;
        case Task::kHistory:
            return Action::kHistory;
    }
    return Action::kWindow;
}

// The help and the usage lines show a value exactly for the options the parser gives one, and
// "..." exactly for those that add a value each time they are given.
TEST(CommandLineOptions, ShowAValueExactlyWhenTheyTakeOne) {
    for (const OptionSpec& option : CommandLineOptions()) {
        SCOPED_TRACE(option.name);
        EXPECT_EQ(!option.value_name.empty(), TakesValue(option));
        const std::string usage = ShortUsageText();
        const std::string shown =
            "--" + std::string(option.name) + " " +
            std::string(option.usage_value.empty() ? option.value_name : option.usage_value);
        if (TakesValue(option) && !option.instead) {
            EXPECT_EQ(usage.find(shown + "...") != std::string::npos, Repeats(option)) << usage;
        }
        const std::vector<std::string> given = {"--" + std::string(option.name)};
        const CommandLine line = ParseCommandLine(given);
        EXPECT_EQ(line.error == "option '--" + std::string(option.name) + "' needs a value",
                  TakesValue(option))
            << line.error;
    }
}

// Every option of the table with every task: taken exactly with the tasks it goes with, and
// refused with the others by its name.
TEST(ParseCommandLine, TakesEachOptionWithTheTasksItGoesWithOnly) {
    for (const OptionSpec& option : CommandLineOptions()) {
        if (option.instead || option.starts) continue;
        std::vector<std::string> value;
        if (!option.value_name.empty()) {
            value.push_back(option.name == "format"     ? "tsv"
                            : option.name == "since"    ? "2024-05-01"
                            : option.name == "base-url" ? "http://127.0.0.1:8/"
                            : option.name == "proxy"    ? "127.0.0.1:3128"
                            : option.name == "shard"    ? "1/2"
                                                        : "1");
        }
        for (const Task task : kAllTasks) {
            std::vector<std::string> args = Starting(task);
            if (std::find(args.begin(), args.end(), "--" + std::string(option.name)) != args.end())
                continue;
            args.push_back("--" + std::string(option.name));
            args.insert(args.end(), value.begin(), value.end());
            const CommandLine line = ParseCommandLine(args);
            SCOPED_TRACE(::testing::PrintToString(args));
            if (option.goes_with.Has(task)) {
                EXPECT_EQ(line.action, ActionOf(task)) << line.error;
            } else {
                EXPECT_EQ(line.action, Action::kUsageError);
                EXPECT_EQ(line.error.rfind("--" + std::string(option.name) + " goes with ", 0), 0u)
                    << line.error;
            }
        }
    }
}

struct TaskCase {
    std::vector<std::string> args;
    Action action;
    std::string error = {};  // for a usage error: what it says
    std::vector<std::string> keywords = {};
    std::string store = {};
};

std::ostream& operator<<(std::ostream& out, const TaskCase& c) {
    for (const std::string& arg : c.args) out << '[' << arg << ']';
    return out;
}

class TaskCases : public ::testing::TestWithParam<TaskCase> {};

TEST_P(TaskCases, DoesTheTaskTheOptionsAskFor) {
    const TaskCase& c = GetParam();
    const CommandLine line = ParseCommandLine(c.args);
    ASSERT_EQ(line.action, c.action) << line.error;
    EXPECT_EQ(line.error, c.error);
    if (c.action == Action::kUsageError) return;
    EXPECT_EQ(line.harvest.keywords, c.keywords);
    EXPECT_EQ(line.harvest.store, c.store);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TaskCases,
    ::testing::Values(
        TaskCase{{"--changes", "--store", "h.sqlite"}, Action::kChanges, "", {}, "h.sqlite"},
        TaskCase{{"--store=h.sqlite", "--history"}, Action::kHistory, "", {}, "h.sqlite"},
        // The keywords choose what a report is about; without a report they start a harvest.
        TaskCase{{"--keyword", "a", "--changes", "--keyword", "b", "--store", "s"},
                 Action::kChanges,
                 "",
                 {"a", "b"},
                 "s"},
        TaskCase{
            {"--keywords-file", "-", "--history", "--store", "s"}, Action::kHistory, "", {}, "s"},
        TaskCase{{"--keyword", "a", "--store", "s"}, Action::kHeadless, "", {"a"}, "s"},
        TaskCase{{"--changes", "--store", "s", "--since", "2024-05-01", "--format", "jsonl",
                  "--output", "c.jsonl"},
                 Action::kChanges,
                 "",
                 {},
                 "s"},
        // The window records into a store too.
        TaskCase{{"--store", "s", "--delay", "5"}, Action::kWindow, "", {}, "s"},
        // A report reads a store, and one at a time.
        TaskCase{{"--changes"}, Action::kUsageError, "--changes needs --store FILE"},
        TaskCase{
            {"--history", "--keyword", "k"}, Action::kUsageError, "--history needs --store FILE"},
        TaskCase{{"--changes", "--history", "--store", "s"},
                 Action::kUsageError,
                 "--changes and --history cannot be given together"},
        TaskCase{{"--keyword", "k", "--history", "--changes", "--store", "s"},
                 Action::kUsageError,
                 "--history and --changes cannot be given together"},
        TaskCase{{"--changes=yes", "--store", "s"},
                 Action::kUsageError,
                 "option '--changes' takes no value"},
        TaskCase{{"--changes", "--history", "--help"}, Action::kHelp},
        // What a misplaced option goes with, and what it was given with.
        TaskCase{{"--since", "2024-05-01"}, Action::kUsageError, "--since goes with --changes"},
        TaskCase{{"--history", "--store", "s", "--since", "2024-05-01"},
                 Action::kUsageError,
                 "--since goes with --changes, not with --history"},
        TaskCase{{"--keyword", "k", "--since", "2024-05-01"},
                 Action::kUsageError,
                 "--since goes with --changes, not with --keyword"},
        TaskCase{{"--changes", "--store", "s", "--min", "5"},
                 Action::kUsageError,
                 "--min goes with --keyword or --keywords-file, not with --changes"},
        TaskCase{{"--history", "--unique", "--store", "s"},
                 Action::kUsageError,
                 "--unique goes with --keyword or --keywords-file, not with --history"},
        TaskCase{{"--changes", "--store", "s", "--base-url", "http://h/"},
                 Action::kUsageError,
                 "--base-url goes with the window, --keyword or --keywords-file, not with "
                 "--changes"},
        TaskCase{{"--history", "--store", "s", "--proxy", "127.0.0.1:3128"},
                 Action::kUsageError,
                 "--proxy goes with the window, --keyword or --keywords-file, not with "
                 "--history"},
        TaskCase{{"--output", "o.csv"},
                 Action::kUsageError,
                 "--output goes with --keyword, --keywords-file, --changes or --history"},
        TaskCase{{"--format", "tsv", "--store", "s"},
                 Action::kUsageError,
                 "--format goes with --keyword, --keywords-file, --changes or --history"},
        TaskCase{
            {"--min", "5"}, Action::kUsageError, "--min goes with --keyword or --keywords-file"}));

struct SinceCase {
    std::string date;
    std::optional<std::chrono::sys_seconds> start;  // nothing: refused
    // How much of the time from `start` DATE names, all of it included: a day, a minute or a
    // second.
    std::chrono::seconds span = std::chrono::seconds{1};
};

std::ostream& operator<<(std::ostream& out, const SinceCase& c) { return out << c.date; }

class SinceCases : public ::testing::TestWithParam<SinceCase> {};

TEST_P(SinceCases, TakesADayAMinuteOrASecondInUtcWhole) {
    const SinceCase& c = GetParam();
    const std::optional<StoreClock::time_point> time = SinceTime(c.date);
    const CommandLine line = ParseCommandLine({"--changes", "--store", "s", "--since", c.date});
    if (!c.start) {
        EXPECT_FALSE(time.has_value());
        EXPECT_EQ(line.action, Action::kUsageError);
        EXPECT_EQ(line.error,
                  "--since takes a UTC date YYYY-MM-DD or time YYYY-MM-DDTHH:MM[:SS]Z, such as "
                  "2024-05-01 or 2024-05-01T21:30Z");
        return;
    }
    ASSERT_TRUE(time.has_value());
    // Every millisecond the store can keep of the span is at or before it, none after it.
    const StoreClock::time_point end = *c.start + c.span;
    EXPECT_LT(*time, end);
    EXPECT_GE(*time, end - std::chrono::milliseconds(1));
    ASSERT_EQ(line.action, Action::kChanges) << line.error;
    EXPECT_EQ(line.since, time);
}

using std::chrono::sys_days;
using namespace std::chrono_literals;
constexpr auto kMay1 = sys_days{2024y / 5 / 1};

INSTANTIATE_TEST_SUITE_P(
    Cases, SinceCases,
    ::testing::Values(
        SinceCase{"2024-05-01", kMay1, 24h}, SinceCase{"2024-02-29", sys_days{2024y / 2 / 29}, 24h},
        SinceCase{"2024-12-31", sys_days{2024y / 12 / 31}, 24h},
        SinceCase{"2024-05-01T21:30Z", kMay1 + 21h + 30min, 1min},
        SinceCase{"2024-05-01T00:00:00Z", kMay1},
        SinceCase{"2024-05-01T23:59:59Z", kMay1 + 23h + 59min + 59s},
        SinceCase{"2024-05-01T23:59Z", kMay1 + 23h + 59min, 1min},
        // The first and last days whose end the clock holds.
        SinceCase{"1677-09-21", sys_days{1677y / 9 / 21}, 24h},
        SinceCase{"2262-04-10", sys_days{2262y / 4 / 10}, 24h},
        SinceCase{"2023-02-29", std::nullopt}, SinceCase{"2024-13-01", std::nullopt},
        SinceCase{"2024-04-31", std::nullopt}, SinceCase{"2024-5-1", std::nullopt},
        SinceCase{"24-05-01", std::nullopt}, SinceCase{"", std::nullopt},
        SinceCase{"2024-05-01Z", std::nullopt}, SinceCase{"2024-05-01T21:30", std::nullopt},
        SinceCase{"2024-05-01 21:30Z", std::nullopt}, SinceCase{"2024-05-01T24:00Z", std::nullopt},
        SinceCase{"2024-05-01T21:60Z", std::nullopt},
        SinceCase{"2024-05-01T21:30:60Z", std::nullopt},
        SinceCase{"2024-05-01T21:30:15.5Z", std::nullopt},
        SinceCase{"2024-05-01T21:30+08:00", std::nullopt},
        SinceCase{"2024-05-01T2:30Z", std::nullopt}, SinceCase{"+024-05-01", std::nullopt}));

// A date whose end the clock cannot hold lies before or after every harvest the clock could
// have begun: it is taken as the clock's first or last moment, never wrapped round to another.
TEST(SinceTime, ADateBeyondTheClockIsItsFirstOrLastMoment) {
    constexpr StoreClock::time_point kFirst = StoreClock::time_point::min();
    constexpr StoreClock::time_point kLast = StoreClock::time_point::max();
    struct Case {
        const char* date;
        StoreClock::time_point expected;
    };
    for (const Case& c :
         {Case{"0000-01-01", kFirst}, Case{"1600-01-01", kFirst}, Case{"1677-09-20", kFirst},
          Case{"1677-09-21T00:12:42Z", kFirst}, Case{"2262-04-11", kLast},
          Case{"2262-04-11T23:47:16Z", kLast}, Case{"2262-04-12T00:00Z", kLast},
          Case{"5000-01-01", kLast}, Case{"9999-12-31T23:59:59Z", kLast}}) {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(SinceTime(c.date), c.expected);
        const CommandLine line = ParseCommandLine({"--changes", "--store", "s", "--since", c.date});
        ASSERT_EQ(line.action, Action::kChanges) << line.error;
        EXPECT_EQ(line.since, c.expected);
    }
    // Just inside the clock's years, a moment is itself.
    EXPECT_EQ(SinceTime("2262-04-11T23:47:15Z"),
              StoreClock::time_point(sys_days{2262y / 4 / 11} + 23h + 47min + 16s) -
                  StoreClock::duration{1});
}

TEST(ParseCommandLine, KeepsTheBytesOfAFileNameThatIsNotUtf8) {
    const std::string gbk_name = "\xB2\xE2\xCA\xD4.csv";  // a file name written in GBK
    const CommandLine line =
        ParseCommandLine({"--keyword", "k", "--output", gbk_name, "--min", "1"});
    ASSERT_EQ(line.action, Action::kHeadless) << line.error;
    EXPECT_EQ(line.output, gbk_name);
}

// What a request can carry as a keyword, given with --keyword or on a line of a keywords file.
struct KeywordCase {
    std::string keyword;
    std::string problem;  // what follows "the keyword"; empty: taken
};

// Every byte outside printable ASCII as an escape, so that the test's name is one line of
// ASCII; a long keyword by its length.
std::ostream& operator<<(std::ostream& out, const KeywordCase& c) {
    constexpr std::size_t kShown = 12;
    for (const char ch : std::string_view(c.keyword).substr(0, kShown)) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte >= 0x7F) {
            constexpr char kHex[] = "0123456789ABCDEF";
            out << "\\x" << kHex[byte >> 4] << kHex[byte & 0xF];
        } else {
            out << ch;
        }
    }
    if (c.keyword.size() > kShown) out << "... (" << c.keyword.size() << " bytes)";
    return out;
}

class KeywordCases : public ::testing::TestWithParam<KeywordCase> {};

TEST_P(KeywordCases, AreTakenOnlyWhenARequestCanCarryThem) {
    const KeywordCase& c = GetParam();
    // A NUL cannot be an argument; the file's cases have it.
    if (c.keyword.find('\0') == std::string::npos) {
        const CommandLine line = ParseCommandLine({"--keyword", "x", "--keyword", c.keyword});
        if (c.problem.empty()) {
            ASSERT_EQ(line.action, Action::kHeadless) << line.error;
            EXPECT_EQ(line.harvest.keywords, (std::vector<std::string>{"x", c.keyword}));
        } else {
            EXPECT_EQ(line.action, Action::kUsageError);
            EXPECT_EQ(line.error, "the keyword of --keyword " + c.problem);
        }
    }
    // On the fourth line of a file, after a comment, a blank line and a keyword; the lines
    // after it are not reached.
    const FileKeywords file = KeywordsOfFile("# list\n\nx\n" + c.keyword + "\r\ny\n");
    if (c.problem.empty()) {
        EXPECT_EQ(file.problem, "");
        EXPECT_EQ(file.keywords, (std::vector<std::string>{"x", c.keyword, "y"}));
    } else {
        EXPECT_EQ(file.problem, "the keyword " + c.problem);
        EXPECT_EQ(file.problem_line, 4u);
        EXPECT_TRUE(file.keywords.empty());
    }
}

const std::string kNotUtf8 = "is not UTF-8";
const std::string kTooLong = "is longer than 1024 bytes of UTF-8, more than a request carries";
std::string Repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeywordCases,
    ::testing::Values(KeywordCase{"\xE6\xB8\xB8\xE6\x88\x8F", ""},   // 游戏
                      KeywordCase{" two words ", ""},                // blanks are kept
                      KeywordCase{"\xF0\x9F\x98\x80 \xC3\xA9", ""},  // an emoji, é
                      KeywordCase{"a\xEF\xBB\xBF"
                                  "b",
                                  ""},                       // U+FEFF inside is a character
                      KeywordCase{Repeated("a", 1024), ""},  // as long as it may be
                      KeywordCase{Repeated("\xE6\xB8\xB8", 341), ""},  // 1023 bytes
                      KeywordCase{Repeated("a", 1025), kTooLong},
                      KeywordCase{Repeated("\xE6\xB8\xB8", 342), kTooLong},  // 1026 bytes
                      KeywordCase{Repeated("a", 1 << 20), kTooLong},         // a megabyte
                      KeywordCase{std::string("a\0b", 3), "holds the control character U+0000"},
                      KeywordCase{"a\tb", "holds the control character U+0009"},
                      KeywordCase{"a\x1B[31m", "holds the control character U+001B"},
                      KeywordCase{"a\x7F", "holds the control character U+007F"},
                      KeywordCase{"a\xC2\x85", "holds the control character U+0085"},  // NEL
                      KeywordCase{"a\xC2\x9F", "holds the control character U+009F"},
                      KeywordCase{"\xFF\xFEk", kNotUtf8},
                      KeywordCase{"\xB2\xE2\xCA\xD4", kNotUtf8},  // GBK
                      KeywordCase{"\xC0\xAF", kNotUtf8},          // overlong
                      KeywordCase{"\xED\xA0\x80", kNotUtf8},      // a surrogate
                      KeywordCase{"\xF4\x90\x80\x80", kNotUtf8},  // past U+10FFFF
                      KeywordCase{"a\xE6\xB8", kNotUtf8},         // cut
                      KeywordCase{"\x80", kNotUtf8}));

// A file whose whole text cannot be keywords: UTF-16, or lines that end with CR alone.
TEST(KeywordsOfFile, RefusesAFileOfAnotherEncodingOrOfCrLineEnds) {
    struct Case {
        const char* what;
        std::string text;
        std::string problem;
        std::size_t line;
    };
    const std::string kUtf16 = "the file is UTF-16, not UTF-8";
    for (const Case& c : {
             Case{"UTF-16LE",
                  std::string("\xFF\xFE"
                              "a\0\n\0",
                              6),
                  kUtf16, 0},
             Case{"UTF-16BE",
                  std::string("\xFE\xFF\0"
                              "a\0\n",
                              6),
                  kUtf16, 0},
             Case{"UTF-16LE without a byte-order mark", std::string("a\0\n\0b\0\n\0", 8),
                  "the keyword holds the control character U+0000", 1},
             Case{"CR line ends", "a\rb\rc\r",
                  "the keyword holds the control character U+000D (lines end with LF or CRLF, "
                  "not with CR alone)",
                  1},
             Case{"a CR before CRLF", "a\nb\r\r\n",
                  "the keyword holds the control character U+000D (lines end with LF or CRLF, "
                  "not with CR alone)",
                  2},
         }) {
        SCOPED_TRACE(c.what);
        const FileKeywords file = KeywordsOfFile(c.text);
        EXPECT_EQ(file.problem, c.problem);
        EXPECT_EQ(file.problem_line, c.line);
        EXPECT_TRUE(file.keywords.empty());
    }
    // What is skipped is not checked: a comment in another encoding, blank lines.
    const FileKeywords file = KeywordsOfFile("# \xB2\xE2\xCA\xD4\n\t \n k\n");
    EXPECT_EQ(file.problem, "");
    EXPECT_EQ(file.keywords, std::vector<std::string>{" k"});
}

}  // namespace
}  // namespace qelvanto

namespace qelvanto {
namespace {

// The share is taken from the whole list, that of the file included; a share of a longer list
// keeps the keyword column, a single keyword's list does not gain one.
TEST(KeepShareOfKeywords, KeepsTheShardsKeywordsAndTheColumnsOfTheWholeList) {
    CommandLine line = ParseCommandLine({"--keyword", "a", "--keyword", "foobar", "--keyword", "b",
                                         "--keyword", "c", "--shard", "1/4"});
    ASSERT_EQ(line.action, Action::kHeadless) << line.error;
    KeepShareOfKeywords(line);
    std::vector<std::string> expected;
    for (const char* keyword : {"a", "foobar", "b", "c"})
        if (ShardOfKeyword(keyword, 4) == 1) expected.emplace_back(keyword);
    EXPECT_EQ(line.harvest.keywords, expected);
    EXPECT_TRUE(line.harvest.keyword_column);

    for (const std::uint32_t index : {1u, 2u}) {
        CommandLine single =
            ParseCommandLine({"--keyword", "a", "--shard", std::to_string(index) + "/2"});
        KeepShareOfKeywords(single);
        EXPECT_FALSE(single.harvest.keyword_column) << index;
        EXPECT_EQ(single.harvest.keywords.size(), ShardOfKeyword("a", 2) == index ? 1u : 0u)
            << index;
    }
    CommandLine unsharded = ParseCommandLine({"--keyword", "a", "--keyword", "b"});
    KeepShareOfKeywords(unsharded);
    EXPECT_EQ(unsharded.harvest.keywords, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(unsharded.harvest.keyword_column);
}

TEST(KeywordsOfFile, TakesOneKeywordALineAndSkipsBlankAndCommentLines) {
    const std::string text =
        "\xEF\xBB\xBF\xE6\xB8\xB8\xE6\x88\x8F\r\n"  // a byte-order mark, then a CRLF line
        "\n   \n\t\n"                               // blank lines
        "# a comment\n"
        "two words \n"  // kept as written, blanks too
        " #not a comment\n"
        "last";  // no line end
    const FileKeywords file = KeywordsOfFile(text);
    EXPECT_EQ(file.problem, "");
    EXPECT_EQ(file.keywords, (std::vector<std::string>{"\xE6\xB8\xB8\xE6\x88\x8F", "two words ",
                                                       " #not a comment", "last"}));
    EXPECT_TRUE(KeywordsOfFile("").keywords.empty());
    EXPECT_TRUE(KeywordsOfFile("# only\n\r\n").keywords.empty());
    EXPECT_EQ(KeywordsOfFile("# only\n\r\n").problem, "");
}

}  // namespace
}  // namespace qelvanto
