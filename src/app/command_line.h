#pragma once

// The tool's command line, read before anything of Qt exists: the window by default, usage
// and version texts, another directory, and the harvest without a window.

#include <optional>
#include <string>
#include <vector>

#include "collect/row_export.h"

namespace qelvanto {

struct CommandLine {
    enum class Action {
        kWindow,      // the window, as without options
        kHelp,        // --help: usage on stdout, exit 0
        kVersion,     // --version: version on stdout, exit 0
        kHeadless,    // --keyword: a harvest without a window
        kUsageError,  // `error` says what is wrong; short usage on stderr, exit 2
    };
    Action action = Action::kWindow;
    std::string error;

    // --base-url: the search base to use instead of the compiled-in one, ending in "/".
    std::optional<std::string> base_url;
    // The harvest without a window: keyword (UTF-8, not empty), minimum (an integer, as the
    // window's edit box holds it), where the rows go ("-": stdout) and how they are written.
    std::string keyword;
    std::string minimum{kDefaultMinimum};
    std::string output = "-";
    RowFormat format = RowFormat::kCsv;
};

// `args` without the program name. GNU style: "--name value" or "--name=value", "--" ends the
// options; no operands are taken.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The full text of --help and the one-line hint after a usage error.
std::string UsageText();
std::string ShortUsageText();
// "qelvanto VERSION".
std::string VersionText();

}  // namespace qelvanto
