/*
 * Builds the one table of options and the helpers that read it. MakeOptions runs once, on the
 * first call to CommandLineOptions, and each entry's OptionValue picks how its value is checked
 * and which captureless lambda, held as a function pointer, writes it into the CommandLine. Values
 * with rules of their own get their checks from the functions above the table, which return the
 * refusal text or nothing. The remaining functions describe options for the parser and the help:
 * whether one takes or repeats a value, its dashed name, which options start a task, and what an
 * option may be given with, phrased as a list.
 */
#include "cli/command_line/option_table.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command_line/keywords_file.h"
#include "cli/command_line/since_time.h"
#include "collect/search_protocol.h"
#include "store/open_store.h"
#include "web/user_address.h"

namespace qelvanto {
namespace {

// The most keywords harvested at the same time: far more connections than a directory should
// see from one user.
constexpr int kMaxJobs = 64;

// The longest --delay taken: far beyond any rate limit, and clear of overflow in the clock's
// arithmetic.
constexpr std::int64_t kMaxDelay = 2147483647;

bool IsInteger(std::string_view text) {
    // At most one leading minus is dropped, so "-5" passes but "--5", "-", "+5" and "" do not;
    // spaces are not digits either.
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The options whose values have rules of their own.
std::optional<std::string> KeywordRefusal(std::string_view value) {
    // Checked here because KeywordProblem finds nothing wrong in an empty string: its size is 0
    // and its loop never runs.
    if (value.empty()) return "the keyword must not be empty";
    if (std::optional<std::string> problem = KeywordProblem(value))
        return "the keyword of --keyword " + *problem;
    return std::nullopt;
}

// Kept as written, as the window's edit box holds it.
std::optional<std::string> TakeMinimum(std::string_view value, CommandLine& line) {
    if (!IsInteger(value)) return "--min needs a whole number";
    // The harvest compares 64-bit counts; a larger minimum would quietly become the largest one
    // and drop the counts above it.
    std::int64_t number = 0;
    // IsInteger has already allowed only digits and a minus, so the only failure left is a value
    // outside int64_t, such as 9223372036854775808.
    if (std::from_chars(value.data(), value.data() + value.size(), number).ec != std::errc())
        return "--min must lie between -9223372036854775808 and 9223372036854775807";
    // The text is stored, not the number, so "007" stays "007", as the window's edit box would
    // hold it.
    line.harvest.minimum = std::string(value);
    return std::nullopt;
}

std::optional<std::string> TakeBaseUrl(std::string_view value, CommandLine& line) {
    std::string url(value);
    // The check comes before anything is stored, so a refused value leaves the earlier base in
    // place.
    if (std::optional<std::string> problem = CheckSearchBase(url)) return problem;
    line.harvest.collect.search_base = Text(url);
    return std::nullopt;
}

std::optional<std::string> TakeProxy(std::string_view value, CommandLine& line) {
    // As with the base, a refused address leaves the earlier proxy in place.
    if (std::optional<std::string> problem = CheckProxyAddress(value)) return problem;
    line.harvest.collect.proxy = Text(std::string(value));
    return std::nullopt;
}

std::string SearchBaseHelp() {
    std::string help = "search this directory instead of the built-in one\n(default " +
                       DefaultSearchBase().str() + ")";
    // The extra paragraph follows a line break, which --help treats as a new paragraph; this is
    // evaluated once, when the table is built.
    if (DefaultSearchBaseIsPlaceholder()) {
        help +=
            "\nThe built-in address is a placeholder that reaches no directory: this build was "
            "made without setting QELVANTO_SEARCH_HOST. Give a directory's address here.";
    }
    return help;
}

std::vector<OptionSpec> MakeOptions() {
    // Named sets of tasks for the goes_with and needed_by fields below; a designated initializer
    // must name fields in OptionSpec's declaration order.
    constexpr Tasks kHarvest = {Task::kHarvest};
    constexpr Tasks kReports = {Task::kChanges, Task::kHistory};
    constexpr Tasks kHarvestAndReports = {Task::kHarvest, Task::kChanges, Task::kHistory};
    constexpr Tasks kHarvests = {Task::kWindow, Task::kHarvest};
    constexpr Tasks kEveryTask = {Task::kWindow, Task::kHarvest, Task::kChanges, Task::kHistory};
    return {
        {.name = "keyword",
         .value_name = "KEYWORD",
         .goes_with = kHarvestAndReports,
         .starts = Task::kHarvest,
         .help = "harvest without a window: search for KEYWORD and write every group with more "
                 "members than the minimum as it comes; the log goes to standard error, one "
                 "entry a line. Given more than once, the keywords are harvested one after the "
                 "other into one output, with a fifth column 关键词. A keyword is UTF-8 without "
                 "control characters, at most 1024 bytes long\n"
                 "With --changes or --history: report on KEYWORD (and the others given) only",
         .value = option_value::RepeatedText{.refusal = KeywordRefusal,
                                             .add =
                                                 [](CommandLine& line, std::string_view value) {
                                                     // Appended in command-line order; the keywords of
                                                     // --keywords-file are added after these later, by
                                                     // ReadKeywordsFile.
                                                     line.harvest.keywords.emplace_back(value);
                                                 }}},
        {.name = "keywords-file",
         .value_name = "FILE",
         .usage_value = "FILE|-",
         .goes_with = kHarvestAndReports,
         .starts = Task::kHarvest,
         .help = "harvest the keywords of FILE ('-': standard input), one a line in UTF-8 (LF "
                 "or CRLF; a byte-order mark is skipped); blank lines and lines starting with '#' "
                 "are skipped. A line that --keyword would refuse is named, and nothing is "
                 "harvested. With --changes or --history: report on those keywords",
         .value = option_value::NonEmptyText{.needs = "a file name or '-'",
                                             .set =
                                                 [](CommandLine& line, std::string_view value) {
                                                     // Only the name is kept here; reading happens in
                                                     // ReadKeywordsFile, and given twice, the last name
                                                     // holds.
                                                     line.keywords_file = std::string(value);
                                                 }}},
        {.name = "min",
         .value_name = "N",
         .goes_with = kHarvest,
         .help = "the minimum popularity (default 50)",
         .value = option_value::Special{TakeMinimum}},
        {.name = "unique",
         .goes_with = kHarvest,
         .help = "write a group number once only, the first time it is found",
         .value = option_value::Flag{[](CommandLine& line) { line.harvest.unique = true; }}},
        {.name = "shard",
         .value_name = "K/N",
         .goes_with = kHarvest,
         .help = "harvest only shard K of N of the keywords, so that N processes split a list: "
                 "a keyword's shard is the 64-bit FNV-1a hash of its UTF-8 bytes modulo N, plus "
                 "1. Rows keep the 关键词 column when the whole list has more than one keyword; "
                 "a shard without a keyword writes the header only",
         .value = option_value::Read{.read =
                                         [](std::string_view value, CommandLine& line) {
                                             // An unparsable K/N also empties `shard`; returning
                                             // false has the refusal below reported.
                                             line.shard = ParseShard(value);
                                             return line.shard.has_value();
                                         },
                                     .refusal = "--shard takes K/N, whole numbers with 1 <= K <= "
                                                "N <= " +
                                                std::to_string(kMaxShards) + ", such as 2/4"}},
        {.name = "jobs",
         .value_name = "N",
         .goes_with = kHarvest,
         .help = "harvest up to N keywords (1 to 64, default 1) at the same time, each on a "
                 "connection of its own and paced by --delay on its own. The output is the "
                 "same as with one, byte for byte; each log line starts with [KEYWORD], and a "
                 "keyword's lines come with its rows, after those of the keywords before it",
         .value = option_value::WholeNumber{.low = 1,
                                            .high = kMaxJobs,
                                            .set =
                                                [](CommandLine& line, std::int64_t value) {
                                                    // Within WholeNumber's range of 1 to kMaxJobs, the
                                                    // narrowing cast to int loses nothing.
                                                    line.harvest.jobs = static_cast<int>(value);
                                                }}},
        {.name = "output",
         .value_name = "FILE",
         .usage_value = "FILE|-",
         .goes_with = kHarvestAndReports,
         .help = "where the rows or the report go; '-' (the default) is standard output",
         .value = option_value::NonEmptyText{.needs = "a file name or '-'",
                                             .set =
                                                 [](CommandLine& line, std::string_view value) {
                                                     // Replaces the default "-", which stands for
                                                     // standard output.
                                                     line.output = std::string(value);
                                                 }}},
        {.name = "format",
         .value_name = "csv|tsv|jsonl",
         .goes_with = kHarvestAndReports,
         .help = "CSV (UTF-8 with a byte-order mark, CRLF; the default), tab-separated lines, or "
                 "JSON Lines (one object a line; a row has id, name, group_number, popularity)",
         .value = option_value::Choice{{
             {"csv", [](CommandLine& line) { line.harvest.format = RowFormat::kCsv; }},
             {"tsv", [](CommandLine& line) { line.harvest.format = RowFormat::kTsv; }},
             {"jsonl", [](CommandLine& line) { line.harvest.format = RowFormat::kJsonl; }},
         }}},
        {.name = "store",
         .value_name = "FILE",
         .goes_with = kEveryTask,
         .needed_by = kReports,
         .help = "record every harvest and its rows in FILE, an SQLite store made when missing, "
                 "with or without the window; 'default' is harvests.sqlite in "
                 "$XDG_DATA_HOME/qelvanto (~/.local/share/qelvanto); a postgresql:// address "
                 "(a libpq connection URI) records into that PostgreSQL database, which many "
                 "processes and machines may share. With --changes or --history: the store to "
                 "read, which must exist",
         .value = option_value::NonEmptyText{.needs = "a file name or 'default'",
                                             .set =
                                                 [](CommandLine& line, std::string_view value) {
                                                     line.harvest.store = value == "default"
                                                                              ? DefaultStorePath()
                                                                              : std::string(value);
                                                 }}},
        {.name = "changes",
         .goes_with = {Task::kChanges},
         .starts = Task::kChanges,
         .help = "write what changed for each keyword of the store (or each one given): its "
                 "latest finished harvest against the finished one before it of the same search "
                 "base and minimum, a row for each group that is new (新增), gone (消失) or has "
                 "changed its name or popularity (变动). A group that a harvest lists more than "
                 "once is compared by its first row; standard error says how many groups each "
                 "compared harvest listed more than once"},
        {.name = "history",
         .goes_with = {Task::kHistory},
         .starts = Task::kHistory,
         .help = "list the harvests recorded in the store (of the keywords given, or all), "
                 "newest first: id, keyword, start, end, how it ended, pages, rows, minimum, "
                 "search base"},
        {.name = "since",
         .value_name = "DATE",
         .goes_with = {Task::kChanges},
         .help = "compare with the last finished harvest started at or before DATE instead: "
                 "YYYY-MM-DD (a day in UTC) or YYYY-MM-DDTHH:MM[:SS]Z (a minute or a second, "
                 "as --history shows a start), the whole of it included",
         .value =
             option_value::Read{
                 .read =
                     [](std::string_view value, CommandLine& line) {
                         // SinceTime gives the last clock tick of what the text names:
                         // "2024-05-01" becomes one tick before midnight starting 2024-05-02, so
                         // any harvest started that day counts as at or before it.
                         line.since = SinceTime(value);
                         return line.since.has_value();
                     },
                 .refusal = "--since takes a UTC date YYYY-MM-DD or time YYYY-MM-DDTHH:MM[:SS]Z, "
                            "such as 2024-05-01 or 2024-05-01T21:30Z"}},
        {.name = "base-url",
         .value_name = "URL",
         .goes_with = kHarvests,
         .help = SearchBaseHelp(),
         .value = option_value::Special{TakeBaseUrl}},
        {.name = "proxy",
         .value_name = "HOST:PORT",
         .goes_with = kHarvests,
         .help = "send every request through this HTTP proxy",
         .value = option_value::Special{TakeProxy}},
        {.name = "delay",
         .value_name = "MS",
         .goes_with = kHarvests,
         .help = "wait MS milliseconds after each page before asking for the next one",
         .value = option_value::WholeNumber{.low = 0,
                                            .high = kMaxDelay,
                                            .unit = "milliseconds",
                                            .set =
                                                [](CommandLine& line, std::int64_t value) {
                                                    // With kMaxDelay at 2147483647 ms, about 24.8 days,
                                                    // the longest wait fits in the milliseconds type.
                                                    line.harvest.collect.page_delay =
                                                        std::chrono::milliseconds(value);
                                                }}},
        {.name = "help", .short_name = 'h', .instead = true, .help = "show this help and exit"},
        {.name = "version",
         .short_name = 'V',
         .instead = true,
         .help = "show the version and exit"},
    };
}

}  // namespace

const std::vector<OptionSpec>& CommandLineOptions() {
    // A function-local static is built once, with the language making its first initialization
    // thread-safe; Starters' pointers into it stay valid for the rest of the program.
    static const std::vector<OptionSpec> options = MakeOptions();
    return options;
}

bool TakesValue(const OptionSpec& option) {
    // Every kind except None and Flag takes a value: NonEmptyText, RepeatedText, WholeNumber,
    // Choice, Read and Special.
    return !std::holds_alternative<option_value::None>(option.value) &&
           !std::holds_alternative<option_value::Flag>(option.value);
}

bool Repeats(const OptionSpec& option) {
    // Only RepeatedText adds values; a NonEmptyText given again replaces its earlier value
    // instead.
    return std::holds_alternative<option_value::RepeatedText>(option.value);
}

std::string Dashed(const OptionSpec& option) { return "--" + std::string(option.name); }

std::string Alternatives(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // For {"a", "b", "c"}: i = 1 is not last and adds ", ", and i = 2 is last and adds " or ",
        // giving "a, b or c"; an empty list gives "".
        if (i > 0) text += i + 1 == parts.size() ? " or " : ", ";
        text += parts[i];
    }
    return text;
}

std::vector<const OptionSpec*> Starters(Task task) {
    std::vector<const OptionSpec*> starters;
    for (const OptionSpec& option : CommandLineOptions())
        if (option.starts == task) starters.push_back(&option);
    return starters;
}

std::string GoesWithText(const OptionSpec& option) {
    std::vector<std::string> parts;
    // Tasks are taken in kAllTasks order. The window has no starting option, so it is named in
    // words. Several options starting one task, such as --keyword and --keywords-file, are each
    // listed once. --base-url gives "the window, --keyword or --keywords-file".
    for (const Task task : kAllTasks) {
        if (!option.goes_with.Has(task)) continue;
        if (task == Task::kWindow) parts.emplace_back("the window");
        for (const OptionSpec* starter : Starters(task)) {
            const std::string name = Dashed(*starter);
            if (std::find(parts.begin(), parts.end(), name) == parts.end()) parts.push_back(name);
        }
    }
    return Alternatives(parts);
}

}  // namespace qelvanto
