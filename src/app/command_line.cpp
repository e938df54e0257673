#include "app/command_line.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "collect/search_protocol.h"

namespace qelvanto {
namespace {

bool IsInteger(std::string_view text) {
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

CommandLine Error(std::string message) {
    CommandLine line;
    line.action = CommandLine::Action::kUsageError;
    line.error = std::move(message);
    return line;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    bool help = false;
    bool version = false;
    bool headless_only = false;  // an option that only the harvest without a window takes
    std::optional<std::string> keyword;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            if (i + 1 < args.size()) return Error("unexpected argument '" + args[i + 1] + "'");
            break;
        }
        if (!StartsWith(arg, "--")) {
            if (StartsWith(arg, "-") && arg.size() > 1)
                return Error("unknown option '" + arg + "'");
            return Error("unexpected argument '" + arg + "'");
        }
        std::string name = arg;
        std::optional<std::string> value;
        if (const auto equals = arg.find('='); equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        if (name == "--help" || name == "--version") {
            if (value) return Error("option '" + name + "' takes no value");
            (name == "--help" ? help : version) = true;
            continue;
        }
        if (name != "--base-url" && name != "--keyword" && name != "--min" && name != "--output" &&
            name != "--format") {
            return Error("unknown option '" + name + "'");
        }
        if (!value) {
            if (i + 1 >= args.size()) return Error("option '" + name + "' needs a value");
            value = args[++i];
        }
        if (name == "--base-url") {
            if (!StartsWith(*value, "http://") && !StartsWith(*value, "https://"))
                return Error("--base-url needs an http:// or https:// address");
            if (value->back() != '/') *value += '/';
            line.base_url = *value;
        } else if (name == "--keyword") {
            if (value->empty()) return Error("the keyword must not be empty");
            keyword = *value;
        } else if (name == "--min") {
            if (!IsInteger(*value)) return Error("--min needs a whole number");
            line.minimum = *value;
            headless_only = true;
        } else if (name == "--output") {
            if (value->empty()) return Error("--output needs a file name or '-'");
            line.output = *value;
            headless_only = true;
        } else {  // --format
            if (*value == "csv") {
                line.format = RowFormat::kCsv;
            } else if (*value == "tsv") {
                line.format = RowFormat::kTsv;
            } else {
                return Error("--format takes csv or tsv");
            }
            headless_only = true;
        }
    }
    if (help) {
        line.action = CommandLine::Action::kHelp;
    } else if (version) {
        line.action = CommandLine::Action::kVersion;
    } else if (keyword) {
        line.action = CommandLine::Action::kHeadless;
        line.keyword = *keyword;
    } else if (headless_only) {
        return Error("--min, --output and --format go with --keyword");
    }
    return line;
}

std::string UsageText() {
    return std::string(
               "Usage: qelvanto [--base-url URL]\n"
               "       qelvanto --keyword KEYWORD [--min N] [--output FILE|-] [--format csv|tsv]\n"
               "                [--base-url URL]\n"
               "\n"
               "Harvests the public group directory. Without --keyword it opens the window.\n"
               "\n"
               "  --keyword KEYWORD  harvest without a window: search for KEYWORD and write every\n"
               "                     group with more members than the minimum as it comes; the "
               "log\n"
               "                     goes to standard error, one entry a line\n"
               "  --min N            the minimum popularity (default 50)\n"
               "  --output FILE      where the rows go; '-' (the default) is standard output\n"
               "  --format csv|tsv   CSV (UTF-8 with a byte-order mark, CRLF; the default) or\n"
               "                     tab-separated lines\n"
               "  --base-url URL     search this directory instead of the built-in one\n"
               "                     (default ") +
           DefaultSearchBase().str() +
           ")\n"
           "  --help             show this help and exit\n"
           "  --version          show the version and exit\n"
           "\n"
           "Exit status: 0 when the harvest ran to its end, 1 when a page could not be\n"
           "fetched or the output could not be written, 2 on a usage error, 128+N when\n"
           "stopped by signal N (130 for Ctrl+C); the rows collected until then are written.\n";
}

std::string ShortUsageText() {
    return "Usage: qelvanto [--base-url URL] [--keyword KEYWORD [--min N] [--output FILE|-]\n"
           "                [--format csv|tsv]]\n"
           "Try 'qelvanto --help' for more information.\n";
}

std::string VersionText() { return "qelvanto " QELVANTO_VERSION "\n"; }

}  // namespace qelvanto
