/*
 * Turns the program's arguments into a CommandLine and renders the help from the same option
 * table. ParseCommandLine works in three passes: it splits the words into options and values, runs
 * each option's `take` function in the given order to check its value and store it, then chooses
 * the task from the options that start one and refuses options that do not go with it or are
 * missing where needed. MakeOptions builds the table once, and CommandLineOptions shares it with
 * the parser, the error messages and the usage and help text. TakeKeywordsFile only keeps a path,
 * so ReadKeywordsFile must run after parsing to add the file's keywords, and KeepShareOfKeywords
 * then cuts the full list down to one shard.
 */
#include "app/command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "collect/search_protocol.h"
#include "store/open_store.h"
#include "text/utf8.h"
#include "web/user_address.h"

namespace qelvanto {
namespace {

// A single leading minus is allowed, then at least one digit and nothing else: "-12" passes, while
// "+5", "-" and "1e3" fail. The range is checked by the caller.
bool IsInteger(std::string_view text) {
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Every parse failure returns through here, so kUsageError always carries a message and leaves the
// rest of the line at its defaults.
CommandLine Error(std::string message) {
    CommandLine line;
    line.action = CommandLine::Action::kUsageError;
    line.error = std::move(message);
    return line;
}

// The most keywords harvested at the same time: far more connections than a directory should
// see from one user.
constexpr int kMaxJobs = 64;

// The longest --delay taken: far beyond any rate limit, and clear of overflow in the clock's
// arithmetic.
constexpr std::int64_t kMaxDelay = 2147483647;

// Reads all of `fd`. False with errno set when a read fails.
bool ReadAll(int fd, std::string& out) {
    // A 64 KiB buffer is read repeatedly until end of file, so input of any size, including a pipe
    // on standard input, ends up in `out`.
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than reported, so a signal that arrives
        // while standard input is read does not look like a failed file.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

// The longest keyword taken, in bytes of UTF-8. A request carries each byte as %XX, so such a
// keyword takes 3 KiB of the request line, well inside the 8 KiB that web servers commonly
// take for a whole request line.
constexpr std::size_t kMaxKeywordBytes = 1024;

// What keeps `keyword` from a request, to follow "the keyword": bytes that are not UTF-8, a
// control character (a NUL would cut the request there, a line break would split the log's and
// the output's lines), or more than a request carries. Nothing when it can be sent.
std::optional<std::string> KeywordProblem(std::string_view keyword) {
    // The byte count is checked before the loop, so an overlong keyword is refused without being
    // decoded.
    if (keyword.size() > kMaxKeywordBytes)
        return "is longer than " + std::to_string(kMaxKeywordBytes) +
               " bytes of UTF-8, more than a request carries";
    for (std::size_t at = 0; at < keyword.size();) {
        // Utf8Character reports a length of 0 for bytes that start no valid character, and that
        // stops the scan at the first bad byte.
        const auto [code, length] = Utf8Character(keyword.substr(at));
        if (length == 0) return std::string("is not UTF-8");
        // The C0 controls, DEL and the C1 controls are refused. A tab (0x09), for example, gives
        // "holds the control character U+0009", and the 8-byte buffer holds "U+" plus four hex
        // digits and the terminator.
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
            char name[8];
            std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
            return std::string("holds the control character ") + name;
        }
        at += length;
    }
    return std::nullopt;
}

}  // namespace

// Parses the whole text into keywords, one per line. It returns either all of the keywords or a
// problem with an empty list, never part of a list.
FileKeywords KeywordsOfFile(std::string_view text) {
    FileKeywords file;
    // A file that starts with either UTF-16 byte-order mark is refused as a whole, because its
    // lines would otherwise be reported as bytes that are not UTF-8.
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
        file.problem = "the file is UTF-16, not UTF-8";
        return file;
    }
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // `number` counts every line, including blank and comment lines, so problem_line matches the
    // line number an editor shows.
    for (std::size_t number = 1; !text.empty(); ++number) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line needs no final newline: when there is no '\n', the rest of the text is the
        // line and the loop ends.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Only one CR is removed, the one ending a CRLF line. A CR elsewhere stays in the line and
        // is caught as a control character below.
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Lines of only spaces and tabs are skipped, but a keyword with leading or trailing blanks
        // is kept with them. A '#' counts only as the first byte of a line.
        const bool blank = line.find_first_not_of(" \t") == std::string_view::npos;
        if (blank || line.starts_with('#')) continue;
        if (std::optional<std::string> problem = KeywordProblem(line)) {
            file.problem_line = number;
            file.problem = "the keyword " + *problem;
            // A file of CR line ends is one line, its CRs inside.
            if (line.find('\r') != std::string_view::npos)
                file.problem += " (lines end with LF or CRLF, not with CR alone)";
            // The keywords read before the bad line are dropped, so a caller that ignores
            // `problem` still harvests nothing.
            file.keywords.clear();
            return file;
        }
        file.keywords.emplace_back(line);
    }
    return file;
}

// Returns a message for the user, or nothing when there was no file to read or its keywords were
// appended to those of --keyword.
std::optional<std::string> ReadKeywordsFile(CommandLine& line) {
    if (!line.keywords_file) return std::nullopt;
    const std::string& path = *line.keywords_file;
    const bool from_stdin = path == "-";
    // "-" reads the inherited standard input, which is why that descriptor is neither opened nor
    // closed here.
    const int fd = from_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    const bool read = fd >= 0 && ReadAll(fd, text);
    // errno is saved before close(), which may change it. It matters only when the open or the
    // read failed, and then it names the cause in the message.
    const int error = errno;
    if (fd >= 0 && !from_stdin) ::close(fd);
    const std::string shown = from_stdin ? "standard input" : path;
    if (!read) return "cannot read the keywords of " + shown + ": " + std::strerror(error);
    FileKeywords file = KeywordsOfFile(text);
    if (file.problem_line > 0)
        return shown + ", line " + std::to_string(file.problem_line) + ": " + file.problem;
    if (!file.problem.empty()) return shown + ": " + file.problem;
    // A file that holds only blank and comment lines is an error rather than an empty harvest.
    if (file.keywords.empty()) return "no keyword in " + shown;
    line.harvest.keywords.insert(line.harvest.keywords.end(), file.keywords.begin(),
                                 file.keywords.end());
    return std::nullopt;
}

// Must run once the full list is in place, after ReadKeywordsFile. Whether rows carry the keyword
// column is decided from the whole list, so every shard of a list of several keywords writes the
// same columns, even a shard left with one keyword or none.
void KeepShareOfKeywords(CommandLine& line) {
    if (!line.shard) return;
    std::vector<std::string>& keywords = line.harvest.keywords;
    line.harvest.keyword_column = line.harvest.keyword_column || keywords.size() > 1;
    keywords = KeywordsOfShard(keywords, *line.shard);
}

namespace {

// How each option's value is checked and where it goes.
std::optional<std::string> TakeKeyword(std::string_view value, CommandLine& line) {
    // An empty --keyword is refused here. KeywordsOfFile never meets an empty one, because it
    // skips blank lines.
    if (value.empty()) return "the keyword must not be empty";
    if (std::optional<std::string> problem = KeywordProblem(value))
        return "the keyword of --keyword " + *problem;
    line.harvest.keywords.emplace_back(value);
    return std::nullopt;
}

std::optional<std::string> TakeKeywordsFile(std::string_view value, CommandLine& line) {
    if (value.empty()) return "--keywords-file needs a file name or '-'";
    // Only the path is kept, and a later --keywords-file replaces an earlier one. The file is read
    // by ReadKeywordsFile after parsing.
    line.keywords_file = std::string(value);
    return std::nullopt;
}

std::optional<std::string> TakeMinimum(std::string_view value, CommandLine& line) {
    if (!IsInteger(value)) return "--min needs a whole number";
    // The harvest compares 64-bit counts; a larger minimum would quietly become the largest one
    // and drop the counts above it.
    std::int64_t number = 0;
    // IsInteger has already made sure that the whole value is digits, so only the error code needs
    // checking. A value outside the 64-bit range, such as "9223372036854775808", fails here.
    if (std::from_chars(value.data(), value.data() + value.size(), number).ec != std::errc())
        return "--min must lie between -9223372036854775808 and 9223372036854775807";
    // The text is stored as given, so "007" stays "007". The parsed number serves only as the
    // range check.
    line.harvest.minimum = std::string(value);
    return std::nullopt;
}

std::optional<std::string> TakeUnique(std::string_view, CommandLine& line) {
    line.harvest.unique = true;
    return std::nullopt;
}

std::optional<std::string> TakeJobs(std::string_view value, CommandLine& line) {
    int number = 0;
    // from_chars into an int does not take '+', and the end check refuses trailing characters.
    // "4x" and "+4" both fail, and so do 0 and 65.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // The minus is refused before parsing, and `number < 1` catches what it lets through: "-0"
    // parses as 0 and is refused by that test.
    if (value.empty() || value.front() == '-' || error != std::errc() ||
        end != value.data() + value.size() || number < 1 || number > kMaxJobs)
        return "--jobs takes a whole number from 1 to " + std::to_string(kMaxJobs);
    line.harvest.jobs = number;
    return std::nullopt;
}

std::optional<std::string> TakeShard(std::string_view value, CommandLine& line) {
    // The parsed shard is stored even when it is empty, but the empty case turns into a usage
    // error at once, so parsing stops there.
    line.shard = ParseShard(value);
    if (!line.shard)
        return "--shard takes K/N, whole numbers with 1 <= K <= N <= " +
               std::to_string(kMaxShards) + ", such as 2/4";
    return std::nullopt;
}

std::optional<std::string> TakeOutput(std::string_view value, CommandLine& line) {
    if (value.empty()) return "--output needs a file name or '-'";
    line.output = std::string(value);
    return std::nullopt;
}

std::optional<std::string> TakeStore(std::string_view value, CommandLine& line) {
    if (value.empty()) return "--store needs a file name or 'default'";
    // "default" is turned into the path at parse time. Later code sees only a path and cannot tell
    // that the word was given.
    line.harvest.store = value == "default" ? DefaultStorePath() : std::string(value);
    return std::nullopt;
}

std::optional<std::string> TakeFormat(std::string_view value, CommandLine& line) {
    if (value == "csv") {
        line.harvest.format = RowFormat::kCsv;
    } else if (value == "tsv") {
        line.harvest.format = RowFormat::kTsv;
    } else if (value == "jsonl") {
        line.harvest.format = RowFormat::kJsonl;
    } else {
        return "--format takes csv, tsv or jsonl";
    }
    return std::nullopt;
}

std::optional<std::string> TakeBaseUrl(std::string_view value, CommandLine& line) {
    // CheckSearchBase takes a string it may rewrite in place. The value stored is that checked and
    // possibly rewritten copy, not the argument as typed.
    std::string url(value);
    if (std::optional<std::string> problem = CheckSearchBase(url)) return problem;
    line.harvest.collect.search_base = Text(url);
    return std::nullopt;
}

std::optional<std::string> TakeProxy(std::string_view value, CommandLine& line) {
    if (std::optional<std::string> problem = CheckProxyAddress(value)) return problem;
    // The proxy is stored exactly as given, once CheckProxyAddress finds nothing wrong with it.
    line.harvest.collect.proxy = Text(std::string(value));
    return std::nullopt;
}

std::optional<std::string> TakeDelay(std::string_view value, CommandLine& line) {
    // The value is refused when it is empty, starts with a minus, overflows, has trailing
    // characters or exceeds kMaxDelay. "0" is taken and means no wait between pages.
    std::int64_t number = -1;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (value.empty() || value.front() == '-' || error != std::errc() ||
        end != value.data() + value.size() || number > kMaxDelay)
        return "--delay takes a whole number of milliseconds from 0 to 2147483647";
    line.harvest.collect.page_delay = std::chrono::milliseconds(number);
    return std::nullopt;
}

std::optional<std::string> TakeSince(std::string_view value, CommandLine& line) {
    // The result is stored before it is checked, and an empty result ends the parse with a usage
    // error.
    line.since = SinceTime(value);
    if (!line.since)
        return "--since takes a UTC date YYYY-MM-DD or time YYYY-MM-DDTHH:MM[:SS]Z, such as "
               "2024-05-01 or 2024-05-01T21:30Z";
    return std::nullopt;
}

// Used by flags that carry no value. Whether they were given is read later from the list of given
// options, not from the CommandLine.
std::optional<std::string> TakeNothing(std::string_view, CommandLine&) { return std::nullopt; }

// Called once, while the table is built, so the help shows the default search base of this build
// and, when that base is a placeholder, how to give a real one.
std::string SearchBaseHelp() {
    std::string help = "search this directory instead of the built-in one\n(default " +
                       DefaultSearchBase().str() + ")";
    if (DefaultSearchBaseIsPlaceholder()) {
        help +=
            "\nThe built-in address is a placeholder that reaches no directory: this build was "
            "made without setting QELVANTO_SEARCH_HOST. Give a directory's address here.";
    }
    return help;
}

// In each entry, `starts` names the task that the option selects, `goes_with` the tasks it may be
// combined with, `needed_by` the tasks that cannot run without it, and `instead` marks options
// that replace any task. `take` checks the value and stores it.
std::vector<OptionSpec> MakeOptions() {
    constexpr Tasks kHarvest = {Task::kHarvest};
    constexpr Tasks kReports = {Task::kChanges, Task::kHistory};
    constexpr Tasks kHarvestAndReports = {Task::kHarvest, Task::kChanges, Task::kHistory};
    constexpr Tasks kHarvests = {Task::kWindow, Task::kHarvest};
    constexpr Tasks kEveryTask = {Task::kWindow, Task::kHarvest, Task::kChanges, Task::kHistory};
    return {
        {.name = "keyword",
         .value_name = "KEYWORD",
         .repeats = true,
         .goes_with = kHarvestAndReports,
         .starts = Task::kHarvest,
         .help = "harvest without a window: search for KEYWORD and write every group with more "
                 "members than the minimum as it comes; the log goes to standard error, one "
                 "entry a line. Given more than once, the keywords are harvested one after the "
                 "other into one output, with a fifth column 关键词. A keyword is UTF-8 without "
                 "control characters, at most 1024 bytes long\n"
                 "With --changes or --history: report on KEYWORD (and the others given) only",
         .take = TakeKeyword},
        {.name = "keywords-file",
         .value_name = "FILE",
         .usage_value = "FILE|-",
         .goes_with = kHarvestAndReports,
         .starts = Task::kHarvest,
         .help = "harvest the keywords of FILE ('-': standard input), one a line in UTF-8 (LF "
                 "or CRLF; a byte-order mark is skipped); blank lines and lines starting with '#' "
                 "are skipped. A line that --keyword would refuse is named, and nothing is "
                 "harvested. With --changes or --history: report on those keywords",
         .take = TakeKeywordsFile},
        {.name = "min",
         .value_name = "N",
         .goes_with = kHarvest,
         .help = "the minimum popularity (default 50)",
         .take = TakeMinimum},
        {.name = "unique",
         .goes_with = kHarvest,
         .help = "write a group number once only, the first time it is found",
         .take = TakeUnique},
        {.name = "shard",
         .value_name = "K/N",
         .goes_with = kHarvest,
         .help = "harvest only shard K of N of the keywords, so that N processes split a list: "
                 "a keyword's shard is the 64-bit FNV-1a hash of its UTF-8 bytes modulo N, plus "
                 "1. Rows keep the 关键词 column when the whole list has more than one keyword; "
                 "a shard without a keyword writes the header only",
         .take = TakeShard},
        {.name = "jobs",
         .value_name = "N",
         .goes_with = kHarvest,
         .help = "harvest up to N keywords (1 to 64, default 1) at the same time, each on a "
                 "connection of its own and paced by --delay on its own. The output is the "
                 "same as with one, byte for byte; each log line starts with [KEYWORD], and a "
                 "keyword's lines come with its rows, after those of the keywords before it",
         .take = TakeJobs},
        {.name = "output",
         .value_name = "FILE",
         .usage_value = "FILE|-",
         .goes_with = kHarvestAndReports,
         .help = "where the rows or the report go; '-' (the default) is standard output",
         .take = TakeOutput},
        {.name = "format",
         .value_name = "csv|tsv|jsonl",
         .goes_with = kHarvestAndReports,
         .help = "CSV (UTF-8 with a byte-order mark, CRLF; the default), tab-separated lines, or "
                 "JSON Lines (one object a line; a row has id, name, group_number, popularity)",
         .take = TakeFormat},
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
         .take = TakeStore},
        {.name = "changes",
         .goes_with = {Task::kChanges},
         .starts = Task::kChanges,
         .help = "write what changed for each keyword of the store (or each one given): its "
                 "latest finished harvest against the finished one before it of the same search "
                 "base and minimum, a row for each group that is new (新增), gone (消失) or has "
                 "changed its name or popularity (变动). A group that a harvest lists more than "
                 "once is compared by its first row; standard error says how many groups each "
                 "compared harvest listed more than once",
         .take = TakeNothing},
        {.name = "history",
         .goes_with = {Task::kHistory},
         .starts = Task::kHistory,
         .help = "list the harvests recorded in the store (of the keywords given, or all), "
                 "newest first: id, keyword, start, end, how it ended, pages, rows, minimum, "
                 "search base",
         .take = TakeNothing},
        {.name = "since",
         .value_name = "DATE",
         .goes_with = {Task::kChanges},
         .help = "compare with the last finished harvest started at or before DATE instead: "
                 "YYYY-MM-DD (a day in UTC) or YYYY-MM-DDTHH:MM[:SS]Z (a minute or a second, "
                 "as --history shows a start), the whole of it included",
         .take = TakeSince},
        {.name = "base-url",
         .value_name = "URL",
         .goes_with = kHarvests,
         .help = SearchBaseHelp(),
         .take = TakeBaseUrl},
        {.name = "proxy",
         .value_name = "HOST:PORT",
         .goes_with = kHarvests,
         .help = "send every request through this HTTP proxy",
         .take = TakeProxy},
        {.name = "delay",
         .value_name = "MS",
         .goes_with = kHarvests,
         .help = "wait MS milliseconds after each page before asking for the next one",
         .take = TakeDelay},
        {.name = "help",
         .short_name = 'h',
         .instead = true,
         .help = "show this help and exit",
         .take = TakeNothing},
        {.name = "version",
         .short_name = 'V',
         .instead = true,
         .help = "show the version and exit",
         .take = TakeNothing},
    };
}

// Linear lookup by long name. "--=x" yields an empty name, which matches no option and is reported
// as unknown.
const OptionSpec* LongOption(std::string_view name) {
    for (const OptionSpec& option : CommandLineOptions())
        if (option.name == name) return &option;
    return nullptr;
}

// The test `short_name != 0` keeps a NUL byte in a short-option word from matching one of the many
// options that have no short name.
const OptionSpec* ShortOption(char name) {
    for (const OptionSpec& option : CommandLineOptions())
        if (option.short_name != 0 && option.short_name == name) return &option;
    return nullptr;
}

// Error messages and usage lines always name an option by its long form, even when it was given as
// -h or -V.
std::string Dashed(const OptionSpec& option) { return "--" + std::string(option.name); }

// "a", "a or b", "a, b or c".
std::string Alternatives(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Only the last gap becomes " or ": three parts get one comma and one "or", and a single
        // part gets no separator at all.
        if (i > 0) text += i + 1 == parts.size() ? " or " : ", ";
        text += parts[i];
    }
    return text;
}

// The options that start `task`, in the order of the table.
std::vector<const OptionSpec*> Starters(Task task) {
    std::vector<const OptionSpec*> starters;
    for (const OptionSpec& option : CommandLineOptions())
        if (option.starts == task) starters.push_back(&option);
    return starters;
}

// "the window, --keyword or --keywords-file": what the option goes with, as a person asks for it.
std::string GoesWithText(const OptionSpec& option) {
    // For --min, which goes with the harvest only, this gives "--keyword or --keywords-file". A
    // name is added only if it is not already listed, so no option is named twice.
    std::vector<std::string> parts;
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

CommandLine::Action ActionOf(Task task) {
    switch (task) {
        case Task::kWindow:
            return CommandLine::Action::kWindow;
        case Task::kHarvest:
            return CommandLine::Action::kHeadless;
        case Task::kChanges:
            return CommandLine::Action::kChanges;
        case Task::kHistory:
            return CommandLine::Action::kHistory;
    }
    // Reached only for a value outside the four listed, which then falls back to the window.
    return CommandLine::Action::kWindow;
}

}  // namespace

// Returns the last tick of the store clock that still lies within DATE. For "2024-05-01" the span
// is a day, so the result is one tick before 2024-05-02T00:00:00. For "2024-05-01T21:30Z" the span
// is a minute, so it is one tick before 21:31:00.
std::optional<StoreClock::time_point> SinceTime(std::string_view date) {
    using namespace std::chrono;
    // Digits at `at` of `text`, as a number; nothing when there are other characters.
    const auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
        // The lambda reads `date` itself. A field running past the end of the text gives nothing,
        // so "2024-5-1" fails on its month.
        if (date.size() < at + length) return std::nullopt;
        int value = 0;
        for (const char c : date.substr(at, length)) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        return value;
    };
    const std::optional<int> y = number(0, 4);
    const std::optional<int> mo = number(5, 2);
    const std::optional<int> d = number(8, 2);
    if (!y || !mo || !d || date.size() < 10 || date[4] != '-' || date[7] != '-')
        return std::nullopt;
    const year_month_day day{year{*y}, month{static_cast<unsigned>(*mo)},
                             std::chrono::day{static_cast<unsigned>(*d)}};
    // year_month_day::ok() refuses dates that do not exist, such as month 13 or 2023-02-29.
    if (!day.ok()) return std::nullopt;

    // What DATE names, in whole seconds (which hold any year of four digits): its day, or its
    // minute or second of "THH:MMZ" or "THH:MM:SSZ".
    sys_seconds start = sys_days{day};
    seconds span = days{1};
    // Only the lengths 17 ("THH:MMZ") and 20 ("THH:MM:SSZ") are taken. Any other length, a missing
    // 'T' or a missing final 'Z' is refused.
    if (date.size() != 10) {
        const std::size_t length = date.size();
        if ((length != 17 && length != 20) || date[10] != 'T' || date[13] != ':' ||
            date.back() != 'Z' || (length == 20 && date[16] != ':'))
            return std::nullopt;
        const std::optional<int> h = number(11, 2);
        const std::optional<int> mi = number(14, 2);
        const std::optional<int> sec = length == 20 ? number(17, 2) : std::optional<int>(0);
        // The hours, minutes and seconds are checked by hand: a leap second such as ":60", and
        // "24:00", are refused.
        if (!h || !mi || !sec || *h > 23 || *mi > 59 || *sec > 59) return std::nullopt;
        start += hours{*h} + minutes{*mi} + seconds{*sec};
        span = length == 20 ? seconds{1} : minutes{1};
    }
    // Its last moment: a harvest begun at any time of it, to the store's millisecond, is at or
    // before it. Outside the years the clock holds (1677 to 2262) it is before or after every
    // recorded harvest, as the clock's first or last moment is.
    const sys_seconds end = start + span;
    constexpr StoreClock::time_point kFirst = StoreClock::time_point::min();
    constexpr StoreClock::time_point kLast = StoreClock::time_point::max();
    // An end before the first representable second clamps to the clock's first moment, and one
    // after the last clamps to its last, so a four-digit year outside the clock's range cannot
    // overflow the cast below.
    if (end < ceil<seconds>(kFirst)) return kFirst;
    if (end > floor<seconds>(kLast)) return kLast;
    // One tick is taken off so that the whole span is included but the first moment of the next
    // span is not.
    return time_point_cast<StoreClock::duration>(end) - StoreClock::duration{1};
}

const std::vector<OptionSpec>& CommandLineOptions() {
    // Built on first use and never changed afterwards. The pointers that LongOption, ShortOption
    // and Starters return therefore stay valid for the life of the process.
    static const std::vector<OptionSpec> options = MakeOptions();
    return options;
}

// Values are checked before help and version are looked at, so "--jobs 0 --help" is a usage error
// rather than help.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    // First the words: which options, with which values, in the order given.
    std::vector<std::pair<const OptionSpec*, std::string_view>> given;
    std::vector<std::string_view> operands;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // A lone "-" and any word after "--" count as operands. No operand is taken, so each of
        // them ends in "unexpected argument".
        if (options_ended || arg == "-" || !arg.starts_with('-')) {
            operands.push_back(arg);
        } else if (arg == "--") {
            options_ended = true;
        } else if (arg.starts_with("--")) {
            const std::size_t equals = arg.find('=');
            // For "--min=5" the '=' is at 5, so the name is the 3 bytes from position 2, "min",
            // and the value is "5".
            const std::string_view name = arg.substr(2, equals == arg.npos ? arg.npos : equals - 2);
            const OptionSpec* option = LongOption(name);
            if (option == nullptr) return Error("unknown option '--" + std::string(name) + "'");
            if (option->value_name.empty()) {
                if (equals != arg.npos)
                    return Error("option '" + Dashed(*option) + "' takes no value");
                given.emplace_back(option, std::string_view());
            } else if (equals != arg.npos) {
                given.emplace_back(option, arg.substr(equals + 1));
            } else if (i + 1 < args.size()) {
                // The next word is the value, whatever it looks like.
                given.emplace_back(option, args[++i]);
            } else {
                return Error("option '" + Dashed(*option) + "' needs a value");
            }
        } else {
            // Short options, alone or together ("-hV"); none of them takes a value.
            for (const char name : arg.substr(1)) {
                const OptionSpec* option = ShortOption(name);
                if (option == nullptr) return Error(std::string("unknown option '-") + name + "'");
                given.emplace_back(option, std::string_view());
            }
        }
    }
    // Only the first stray word is named, even when there are several.
    if (!operands.empty())
        return Error("unexpected argument '" + std::string(operands.front()) + "'");

    // Then the values, each checked by its option.
    CommandLine line;
    // Values are taken in the order given. A repeated --keyword adds to the list, while a repeated
    // single-value option such as --min keeps its last value.
    for (const auto& [option, value] : given) {
        if (std::optional<std::string> problem = option->take(value, line)) return Error(*problem);
    }

    // Then what is asked for: help or version before anything else, then the task that the
    // options start, and the options that do not go with it.
    const auto is_given = [&](std::string_view name) {
        return std::any_of(given.begin(), given.end(),
                           [&](const auto& word) { return word.first->name == name; });
    };
    // Help comes first, then version, whatever else is given, as long as every value passed its
    // check above.
    if (is_given("help")) {
        line.action = CommandLine::Action::kHelp;
        return line;
    }
    if (is_given("version")) {
        line.action = CommandLine::Action::kVersion;
        return line;
    }
    std::vector<const OptionSpec*> starters;
    for (const auto& word : given)
        if (word.first->starts) starters.push_back(word.first);
    Task task = Task::kWindow;
    const OptionSpec* started_by = nullptr;
    if (!starters.empty()) {
        const auto goes_with_every_starter = [&](Task candidate) {
            return std::all_of(starters.begin(), starters.end(), [&](const OptionSpec* starter) {
                return starter->goes_with.Has(candidate);
            });
        };
        // The starters are tried in the order given, and the first task that every starter goes
        // with wins. With "--keyword x --changes" the harvest is ruled out because --changes does
        // not go with it, so the task is changes, started by --changes.
        const auto chosen = std::find_if(starters.begin(), starters.end(), [&](const auto* s) {
            return goes_with_every_starter(*s->starts);
        });
        if (chosen == starters.end()) {
            // Name two that start tasks which neither of them goes with (--changes and
            // --history), else two of which one does not go with the other's.
            for (const bool both : {true, false}) {
                for (std::size_t i = 0; i < starters.size(); ++i) {
                    for (std::size_t j = i + 1; j < starters.size(); ++j) {
                        const bool first_refuses =
                            !starters[i]->goes_with.Has(*starters[j]->starts);
                        const bool second_refuses =
                            !starters[j]->goes_with.Has(*starters[i]->starts);
                        if (both ? first_refuses && second_refuses
                                 : first_refuses || second_refuses)
                            return Error(Dashed(*starters[i]) + " and " + Dashed(*starters[j]) +
                                         " cannot be given together");
                    }
                }
            }
            // Reached only when every pair of starters has a task in common but no single task
            // takes them all.
            return Error("the options given start different tasks");
        }
        started_by = *chosen;
        task = *started_by->starts;
    }
    for (const auto& word : given) {
        const OptionSpec& option = *word.first;
        // Help and version set `instead` and have already returned above, so this test is left to
        // check options against the chosen task.
        if (option.instead || option.goes_with.Has(task)) continue;
        std::string message = Dashed(option) + " goes with " + GoesWithText(option);
        if (started_by != nullptr) message += ", not with " + Dashed(*started_by);
        return Error(message);
    }
    // For example, "--history" without --store fails with "--history needs --store FILE". When no
    // option started a task, the message starts with "the window" instead.
    for (const OptionSpec& option : CommandLineOptions()) {
        if (option.needed_by.Has(task) && !is_given(option.name))
            return Error((started_by != nullptr ? Dashed(*started_by) : "the window") + " needs " +
                         Dashed(option) + " " + std::string(option.value_name));
    }
    line.action = ActionOf(task);
    return line;
}

std::string_view PublisherHost() { return QELVANTO_PUBLISHER_HOST; }

// True for an empty host and for the placeholder. One trailing dot is dropped and ASCII letters
// are compared without case, so the same host written with a final dot or in capitals still counts
// as the placeholder.
bool IsPlaceholderPublisherHost(std::string_view host) {
    constexpr std::string_view kPlaceholder = QELVANTO_PLACEHOLDER_PUBLISHER_HOST;
    if (host.ends_with('.')) host.remove_suffix(1);
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return host.empty() ||
           std::equal(host.begin(), host.end(), kPlaceholder.begin(), kPlaceholder.end(),
                      [&](char a, char b) { return lower(a) == lower(b); });
}

namespace {

// How many columns UTF-8 `text` takes on a terminal: one a character, two for the wide
// characters of East Asian scripts (the help's Chinese words).
std::size_t Columns(std::string_view text) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The length comes from the lead byte alone, without validation, so bytes that are not
        // UTF-8 still advance. A sequence cut short at the end of the text is decoded from the
        // bytes that are there.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        const bool wide =
            (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
            (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
            (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
            (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
        // Every character counts 1 or 2 columns. "关键词" is 9 bytes but 6 columns, and Wrapped
        // relies on this count so that Chinese help words do not overrun the line.
        columns += wide ? 2 : 1;
        i += length;
    }
    return columns;
}

// `atoms` joined by blanks into lines of at most `width` columns, an atom that is wider on a
// line of its own.
std::vector<std::string> Wrapped(const std::vector<std::string>& atoms, std::size_t width) {
    std::vector<std::string> lines;
    for (const std::string& atom : atoms) {
        // Greedy packing: an atom joins the current line when it fits after one blank, otherwise
        // it starts a new line. An atom wider than `width` thus sits alone on a line.
        if (!lines.empty() && Columns(lines.back()) + 1 + Columns(atom) <= width) {
            lines.back() += ' ' + atom;
        } else {
            lines.push_back(atom);
        }
    }
    return lines;
}

std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < text.size();) {
        // Splits on single spaces. A run of blanks gives no empty words, and `at` moving past the
        // end of the text ends the loop.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) words.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// `atoms` wrapped to the usage's width, every line after the first indented under the first
// line's atoms, which follow `first`.
std::string UsageLines(const std::string& first, const std::vector<std::string>& atoms) {
    constexpr std::size_t kWidth = 80;
    // Both prefixes that TasksUsage passes are 16 columns wide ("Usage: qelvanto " and "
    // qelvanto "), so continuation lines line up under the first atom, and the 64 columns left for
    // atoms bring each line to 80.
    const std::string indent(16, ' ');
    std::string text;
    const std::vector<std::string> lines = Wrapped(atoms, kWidth - indent.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i == 0 ? first : indent) + lines[i] + '\n';
    return text;
}

// "--min N", "--keyword KEYWORD..." as the usage lines show an option.
std::string UsageAtom(const OptionSpec& option) {
    std::string atom = "--" + std::string(option.name);
    if (!option.value_name.empty())
        atom +=
            " " + std::string(option.usage_value.empty() ? option.value_name : option.usage_value);
    if (option.repeats) atom += "...";
    return atom;
}

// How `task` is asked for: the options that start it ("--keyword KEYWORD... | --keywords-file
// FILE|-"), those it needs, then in brackets the others that go with it, in the table's order.
std::vector<std::string> TaskAtoms(Task task) {
    std::string start;
    for (const OptionSpec* starter : Starters(task))
        start += (start.empty() ? "" : " | ") + UsageAtom(*starter);
    std::vector<std::string> atoms;
    if (!start.empty()) atoms.push_back(start);
    for (const OptionSpec& option : CommandLineOptions())
        if (option.needed_by.Has(task)) atoms.push_back(UsageAtom(option));
    for (const OptionSpec& option : CommandLineOptions()) {
        // Starters and needed options are left out of the bracketed part, so no option shows up
        // twice in the same usage line.
        if (option.goes_with.Has(task) && option.starts != task && !option.needed_by.Has(task))
            atoms.push_back("[" + UsageAtom(option) + "]");
    }
    return atoms;
}

// A usage line for each task, the first after "Usage:".
std::string TasksUsage() {
    std::string text;
    for (const Task task : kAllTasks)
        text += UsageLines(text.empty() ? "Usage: qelvanto " : "       qelvanto ", TaskAtoms(task));
    return text;
}

// The options' lines of --help: "  -h, --help" or "  --min N", then the help text from the 21st
// column, on a line of its own when the name is too long.
std::string OptionLines() {
    constexpr std::size_t kHelpColumn = 21;
    constexpr std::size_t kHelpWidth = 59;  // to the 80th column
    std::string text;
    for (const OptionSpec& option : CommandLineOptions()) {
        std::string name = "  ";
        if (option.short_name != 0) name += std::string("-") + option.short_name + ", ";
        name += "--" + std::string(option.name);
        if (!option.value_name.empty()) name += " " + std::string(option.value_name);
        std::vector<std::string> lines;
        // Each paragraph of the help, separated by '\n', is wrapped on its own. A help text that
        // ends in '\n' adds an empty paragraph, which produces no line.
        for (std::size_t at = 0; at <= option.help.size();) {
            const std::size_t end = std::min(option.help.find('\n', at), option.help.size());
            for (std::string& line :
                 Wrapped(Words(std::string_view(option.help).substr(at, end - at)), kHelpWidth))
                lines.push_back(std::move(line));
            at = end + 1;
        }
        // The name needs two blanks before the help column: "  --min N" (9 bytes) is padded to
        // column 21, while "  --keywords-file FILE" (22 bytes) gets a line of its own.
        if (name.size() + 2 > kHelpColumn) {
            text += name + '\n';
            name.clear();
        }
        for (const std::string& line : lines) {
            // On continuation lines the cleared name becomes 21 blanks, so every help line starts
            // in the same column.
            name.resize(kHelpColumn, ' ');
            text += name + line + '\n';
            name.clear();
        }
    }
    return text;
}

}  // namespace

std::string UsageText() {
    std::string text = TasksUsage();
    text += "\nHarvests the public group directory. Without --keyword or --keywords-file it\n";
    // The paragraph follows the build: a placeholder publisher host leaves out the page, matching
    // PublisherPage, which then opens nothing.
    if (IsPlaceholderPublisherHost(PublisherHost())) {
        text += "opens the window (and no web page: this build names no publisher).\n";
    } else {
        text += "opens the window, and the publisher's page http://";
        text += PublisherHost();
        text += " in the browser.\n";
    }
    text +=
        "With --changes or --history it reads a store of recorded harvests and writes\n"
        "what changed or what was harvested, without asking the directory anything.\n";
    text += '\n';
    text += OptionLines();
    text +=
        "\n"
        "Exit status: 0 when the harvest ran to its end, 1 when a page could not be\n"
        "fetched (for any keyword) or the output could not be written, 2 on a usage\n"
        "error, 128+N when stopped by signal N (130 for Ctrl+C); the rows collected until\n"
        "then are written. --changes and --history end with 0 when the report is\n"
        "written, 1 when the store cannot be read or the output written, 2 when the\n"
        "store cannot be opened.\n"
        "\n"
        "Examples:\n"
        "  Groups about games with more than 100 members, into a CSV file:\n"
        "    qelvanto --keyword 游戏 --min 100 --output games.csv\n"
        "  Every keyword of a list (one a line), as tab-separated lines on standard\n"
        "  output:\n"
        "    qelvanto --keywords-file keywords.txt --format tsv\n"
        "  The same, kept in the default store; then what changed since the harvest\n"
        "  before:\n"
        "    qelvanto --keywords-file keywords.txt --store default --output groups.csv\n"
        "    qelvanto --changes --store default --output changes.csv\n"
        "  The harvests of 游戏 in that store, newest first, as JSON Lines:\n"
        "    qelvanto --history --store default --keyword 游戏 --format jsonl\n";
    return text;
}

std::string ShortUsageText() {
    return TasksUsage() + "Try 'qelvanto --help' for more information.\n";
}

// The version is pasted into the literal at compile time, so the text is fixed by the build.
std::string VersionText() { return "qelvanto " QELVANTO_VERSION "\n"; }

}  // namespace qelvanto
