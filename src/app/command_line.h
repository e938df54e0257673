#pragma once

// The tool's command line, read before anything of Qt exists: the window by default, usage
// and version texts, another directory, and the harvest without a window.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/collection_run.h"
#include "collect/row_export.h"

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

    // --base-url: the search base to use instead of the compiled-in one, ending in "/".
    std::optional<std::string> base_url;
    // --proxy: host:port of an HTTP proxy for every request, in both modes.
    std::optional<std::string> proxy;
    // --delay: the wait after a page before the next request, in both modes.
    std::chrono::milliseconds delay{0};
    // The harvest without a window: the keywords of --keyword in the order given (UTF-8, none
    // empty), the file of --keywords-file ("-": stdin) whose keywords follow them once
    // ReadKeywordsFile has read it, minimum (an integer, as the window's edit box holds it),
    // where the rows go ("-": stdout), how they are written, and whether a group number is
    // written only once.
    std::vector<std::string> keywords;
    std::optional<std::string> keywords_file;
    std::string minimum{kDefaultMinimum};
    std::string output = "-";
    RowFormat format = RowFormat::kCsv;
    bool unique = false;
};

// `args` without the program name. GNU style: "--name value" or "--name=value", "--" ends the
// options; no operands are taken.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The keywords of a keywords file's text: one a line, LF or CRLF, a byte-order mark at the
// start skipped, blank lines and lines starting with '#' skipped; otherwise a line is the
// keyword as written.
std::vector<std::string> KeywordsOfFile(std::string_view text);
// Reads the file of `line.keywords_file` ("-": standard input) and adds its keywords to
// `line.keywords`. What is wrong (the file cannot be read, or holds no keyword), or nothing.
std::optional<std::string> ReadKeywordsFile(CommandLine& line);

// What both modes take from the command line for their harvests.
CollectOptions CollectOptionsOf(const CommandLine& line);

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
