#pragma once

// The tool's command line, read before anything of Qt exists: the window by default, usage
// and version texts, another directory, the harvest without a window, and the reports of the
// harvest store.

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/headless.h"
#include "cli/shard.h"
#include "store/harvest_store.h"

namespace qelvanto {

// What one start of the program does.
enum class Task {
    kWindow,   // the window, as without options
    kHarvest,  // the harvest without a window
    kChanges,  // what changed in the store (--changes)
    kHistory,  // the harvests recorded in the store (--history)
};
inline constexpr Task kAllTasks[] = {Task::kWindow, Task::kHarvest, Task::kChanges, Task::kHistory};

// A set of tasks.
class Tasks {
  public:
    constexpr Tasks() = default;
    constexpr Tasks(std::initializer_list<Task> tasks) {
        for (const Task task : tasks) bits_ |= Bit(task);
    }
    constexpr bool Has(Task task) const { return (bits_ & Bit(task)) != 0; }
    constexpr bool empty() const { return bits_ == 0; }

  private:
    static constexpr unsigned Bit(Task task) { return 1u << static_cast<unsigned>(task); }
    unsigned bits_ = 0;
};

struct CommandLine {
    enum class Action {
        kWindow,      // the window, as without options
        kHelp,        // --help: usage on stdout, exit 0
        kVersion,     // --version: version on stdout, exit 0
        kHeadless,    // --keyword or --keywords-file: a harvest without a window
        kChanges,     // --changes: what changed, from the store
        kHistory,     // --history: the harvests in the store
        kUsageError,  // `error` says what is wrong; short usage on stderr, exit 2
    };
    Action action = Action::kWindow;
    std::string error;

    // The harvest as the options ask for it. Its search base, proxy, delay and store hold for
    // the window's harvests too; the rest is for the harvest without a window: the keywords of
    // --keyword in the order given (UTF-8, none empty; those of --keywords-file follow once
    // ReadKeywordsFile has read it), the minimum (an integer, as the window's edit box holds
    // it), how rows are written and whether a group number is written only once. The reports
    // take their keywords, format and store from here too.
    HeadlessOptions harvest;
    // --keywords-file: the file ("-": stdin) whose keywords follow those of --keyword.
    std::optional<std::string> keywords_file;
    // --output: where the rows or the report go ("-": stdout).
    std::string output = "-";
    // --since: the changes are counted from the last finished harvest started at or before it.
    std::optional<StoreClock::time_point> since;
    // --shard: the harvest keeps only this share of the keywords (KeepShareOfKeywords).
    std::optional<Shard> shard;
};

// One option of the command line: everything the parser, --help, the usage lines and the rules
// of the tasks know of it. The table of them is the one place an option is described.
struct OptionSpec {
    std::string_view name;             // without the dashes: "min"
    char short_name = 0;               // 'h' for -h; 0: none
    std::string_view value_name = {};  // "N"; empty: the option takes no value
    // How the usage lines show the value when it differs from `value_name` ("FILE|-"), and
    // whether the option may be given more than once to add values ("KEYWORD...").
    std::string_view usage_value = {};
    bool repeats = false;
    // The tasks the option goes with; given with any other, it is a usage error.
    Tasks goes_with = {};
    // The task it starts. The task done is one that an option given starts and that every
    // option given that starts one goes with (--keyword starts the harvest, but goes with
    // --changes, which starts a report); without such an option, the window.
    std::optional<Task> starts = {};
    // The tasks that cannot be done without this option.
    Tasks needed_by = {};
    // Printed instead of running anything (--help, --version); goes with everything.
    bool instead = false;
    // For --help: paragraphs separated by line breaks, each wrapped to the help's width.
    std::string help;
    // Checks one value (empty for an option without one) and puts what it asks for into
    // `line`; the usage error otherwise. Given more than once, the last value holds unless the
    // option adds values.
    std::optional<std::string> (*take)(std::string_view value, CommandLine& line) = nullptr;
};

// Every option, in the order --help lists them.
const std::vector<OptionSpec>& CommandLineOptions();

// `args` without the program name. GNU style: "--name value" or "--name=value", short options
// alone or together ("-hV"), "--" ends the options; no operands are taken.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The keywords of a keywords file's text, or what keeps it from being harvested.
struct FileKeywords {
    std::vector<std::string> keywords;  // none when there is a problem
    // "the keyword is not UTF-8" (of line `problem_line`, counted from 1), "the file is UTF-16,
    // not UTF-8" (of no line: 0); empty: none.
    std::string problem;
    std::size_t problem_line = 0;
};
// One keyword a line, LF or CRLF, a UTF-8 byte-order mark at the start skipped, blank lines
// and lines starting with '#' skipped; otherwise a line is the keyword as written. A keyword
// must be UTF-8 without control characters, at most 1024 bytes long (as --keyword's); the
// first line that is not makes the problem, and a UTF-16 byte-order mark makes the whole file
// one, before any request is made.
FileKeywords KeywordsOfFile(std::string_view text);
// Reads the file of `line.keywords_file` ("-": standard input) and adds its keywords to
// `line.harvest.keywords`. What is wrong (the file cannot be read, holds a keyword that cannot
// be sent, or holds no keyword), or nothing.
std::optional<std::string> ReadKeywordsFile(CommandLine& line);
// With --shard, keeps the keywords of `line.harvest` that belong to its shard (after
// ReadKeywordsFile); when the whole list held more than one, the rows name their keyword
// however many are kept, so that every shard's output has the same columns.
void KeepShareOfKeywords(CommandLine& line);

// The time that --since DATE means: the last moment of what DATE names in UTC, so that all of
// it is included: of the day YYYY-MM-DD, of the minute YYYY-MM-DDTHH:MMZ, of the second
// YYYY-MM-DDTHH:MM:SSZ (as --history shows a start). A DATE outside the years the clock holds
// gives its first or last moment. Nothing when DATE is none of these.
std::optional<StoreClock::time_point> SinceTime(std::string_view date);

// The host of the publisher's web page that the build was given (QELVANTO_PUBLISHER_HOST).
std::string_view PublisherHost();
// Whether `host` names no publisher: empty, or the project's placeholder (any case, with or
// without a final dot), which no publisher serves.
bool IsPlaceholderPublisherHost(std::string_view host);

// The full text of --help and the one-line hint after a usage error.
std::string UsageText();
std::string ShortUsageText();
// "qelvanto VERSION".
std::string VersionText();

}  // namespace qelvanto
