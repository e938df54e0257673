#pragma once

// The tool's command line, read before anything of Qt exists: the window by default, usage
// and version texts, another directory, and the harvest without a window.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/headless.h"

namespace qelvanto {

struct CommandLine {
    enum class Action {
        kWindow,      // the window, as without options
        kHelp,        // --help: usage on stdout, exit 0
        kVersion,     // --version: version on stdout, exit 0
        kHeadless,    // --keyword or --keywords-file: a harvest without a window
        kUsageError,  // `error` says what is wrong; short usage on stderr, exit 2
    };
    Action action = Action::kWindow;
    std::string error;

    // The harvest as the options ask for it. Its search base, proxy and delay hold for the
    // window's harvests too; the rest is for the harvest without a window: the keywords of
    // --keyword in the order given (UTF-8, none empty; those of --keywords-file follow once
    // ReadKeywordsFile has read it), the minimum (an integer, as the window's edit box holds
    // it), how rows are written and whether a group number is written only once.
    HeadlessOptions harvest;
    // --keywords-file: the file ("-": stdin) whose keywords follow those of --keyword.
    std::optional<std::string> keywords_file;
    // --output: where the rows go ("-": stdout).
    std::string output = "-";
};

// Which runs an option belongs to.
enum class OptionMode {
    kEither,         // the window's and the one without a window
    kStartsHarvest,  // starts the harvest without a window (either one of them does)
    kWithHarvest,    // only with an option that starts the harvest without a window
    kInstead,        // printed instead of running (--help, --version)
};

// One option of the command line: everything the parser, --help, the usage lines and the
// mode rule know of it. The table of them is the one place an option is described.
struct OptionSpec {
    std::string_view name;             // without the dashes: "min"
    char short_name = 0;               // 'h' for -h; 0: none
    std::string_view value_name = {};  // "N"; empty: the option takes no value
    // How the usage lines show the value when it differs from `value_name` ("FILE|-"), and
    // whether the option may be given more than once to add values ("KEYWORD...").
    std::string_view usage_value = {};
    bool repeats = false;
    OptionMode mode = OptionMode::kEither;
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

// The keywords of a keywords file's text: one a line, LF or CRLF, a byte-order mark at the
// start skipped, blank lines and lines starting with '#' skipped; otherwise a line is the
// keyword as written.
std::vector<std::string> KeywordsOfFile(std::string_view text);
// Reads the file of `line.keywords_file` ("-": standard input) and adds its keywords to
// `line.harvest.keywords`. What is wrong (the file cannot be read, or holds no keyword), or
// nothing.
std::optional<std::string> ReadKeywordsFile(CommandLine& line);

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
