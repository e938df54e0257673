#include "app/command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "collect/search_protocol.h"
#include "web/user_address.h"

namespace qelvanto {
namespace {

bool IsInteger(std::string_view text) {
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

CommandLine Error(std::string message) {
    CommandLine line;
    line.action = CommandLine::Action::kUsageError;
    line.error = std::move(message);
    return line;
}

// The longest --delay taken: far beyond any rate limit, and clear of overflow in the clock's
// arithmetic.
constexpr std::int64_t kMaxDelay = 2147483647;

// Reads all of `fd`. False with errno set when a read fails.
bool ReadAll(int fd, std::string& out) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

std::vector<std::string> KeywordsOfFile(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<std::string> keywords;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const bool blank = line.find_first_not_of(" \t") == std::string_view::npos;
        if (blank || line.starts_with('#')) continue;
        keywords.emplace_back(line);
    }
    return keywords;
}

std::optional<std::string> ReadKeywordsFile(CommandLine& line) {
    if (!line.keywords_file) return std::nullopt;
    const std::string& path = *line.keywords_file;
    const bool from_stdin = path == "-";
    const int fd = from_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    const bool read = fd >= 0 && ReadAll(fd, text);
    const int error = errno;
    if (fd >= 0 && !from_stdin) ::close(fd);
    const std::string shown = from_stdin ? "standard input" : path;
    if (!read) return "cannot read the keywords of " + shown + ": " + std::strerror(error);
    std::vector<std::string> keywords = KeywordsOfFile(text);
    if (keywords.empty()) return "no keyword in " + shown;
    line.harvest.keywords.insert(line.harvest.keywords.end(), keywords.begin(), keywords.end());
    return std::nullopt;
}

namespace {

// How each option's value is checked and where it goes.
std::optional<std::string> TakeKeyword(std::string_view value, CommandLine& line) {
    if (value.empty()) return "the keyword must not be empty";
    line.harvest.keywords.emplace_back(value);
    return std::nullopt;
}

std::optional<std::string> TakeKeywordsFile(std::string_view value, CommandLine& line) {
    if (value.empty()) return "--keywords-file needs a file name or '-'";
    line.keywords_file = std::string(value);
    return std::nullopt;
}

std::optional<std::string> TakeMinimum(std::string_view value, CommandLine& line) {
    if (!IsInteger(value)) return "--min needs a whole number";
    // The harvest compares 64-bit counts; a larger minimum would quietly become the largest one
    // and drop the counts above it.
    std::int64_t number = 0;
    if (std::from_chars(value.data(), value.data() + value.size(), number).ec != std::errc())
        return "--min must lie between -9223372036854775808 and 9223372036854775807";
    line.harvest.minimum = std::string(value);
    return std::nullopt;
}

std::optional<std::string> TakeUnique(std::string_view, CommandLine& line) {
    line.harvest.unique = true;
    return std::nullopt;
}

std::optional<std::string> TakeOutput(std::string_view value, CommandLine& line) {
    if (value.empty()) return "--output needs a file name or '-'";
    line.output = std::string(value);
    return std::nullopt;
}

std::optional<std::string> TakeStore(std::string_view value, CommandLine& line) {
    if (value.empty()) return "--store needs a file name or 'default'";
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
    std::string url(value);
    if (std::optional<std::string> problem = CheckSearchBase(url)) return problem;
    line.harvest.collect.search_base = Text(url);
    return std::nullopt;
}

std::optional<std::string> TakeProxy(std::string_view value, CommandLine& line) {
    if (std::optional<std::string> problem = CheckProxyAddress(value)) return problem;
    line.harvest.collect.proxy = Text(std::string(value));
    return std::nullopt;
}

std::optional<std::string> TakeDelay(std::string_view value, CommandLine& line) {
    std::int64_t number = -1;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (value.empty() || value.front() == '-' || error != std::errc() ||
        end != value.data() + value.size() || number > kMaxDelay)
        return "--delay takes a whole number of milliseconds from 0 to 2147483647";
    line.harvest.collect.page_delay = std::chrono::milliseconds(number);
    return std::nullopt;
}

std::optional<std::string> TakeNothing(std::string_view, CommandLine&) { return std::nullopt; }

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

std::vector<OptionSpec> MakeOptions() {
    using Mode = OptionMode;
    return {
        {.name = "keyword",
         .value_name = "KEYWORD",
         .repeats = true,
         .mode = Mode::kStartsHarvest,
         .help = "harvest without a window: search for KEYWORD and write every group with more "
                 "members than the minimum as it comes; the log goes to standard error, one "
                 "entry a line. Given more than once, the keywords are harvested one after the "
                 "other into one output, with a fifth column 关键词",
         .take = TakeKeyword},
        {.name = "keywords-file",
         .value_name = "FILE",
         .usage_value = "FILE|-",
         .mode = Mode::kStartsHarvest,
         .help = "harvest the keywords of FILE ('-': standard input), one a line in UTF-8; blank "
                 "lines and lines starting with '#' are skipped",
         .take = TakeKeywordsFile},
        {.name = "min",
         .value_name = "N",
         .mode = Mode::kWithHarvest,
         .help = "the minimum popularity (default 50)",
         .take = TakeMinimum},
        {.name = "unique",
         .mode = Mode::kWithHarvest,
         .help = "write a group number once only, the first time it is found",
         .take = TakeUnique},
        {.name = "output",
         .value_name = "FILE",
         .usage_value = "FILE|-",
         .mode = Mode::kWithHarvest,
         .help = "where the rows go; '-' (the default) is standard output",
         .take = TakeOutput},
        {.name = "format",
         .value_name = "csv|tsv|jsonl",
         .mode = Mode::kWithHarvest,
         .help = "CSV (UTF-8 with a byte-order mark, CRLF; the default), tab-separated lines, or "
                 "JSON Lines (one object a row: id, name, group_number, popularity)",
         .take = TakeFormat},
        {.name = "store",
         .value_name = "FILE",
         .mode = Mode::kWithHarvest,
         .help = "record every keyword's harvest and its rows in FILE, an SQLite store made when "
                 "missing; 'default' is harvests.sqlite in $XDG_DATA_HOME/qelvanto "
                 "(~/.local/share/qelvanto)",
         .take = TakeStore},
        {.name = "base-url",
         .value_name = "URL",
         .mode = Mode::kEither,
         .help = SearchBaseHelp(),
         .take = TakeBaseUrl},
        {.name = "proxy",
         .value_name = "HOST:PORT",
         .mode = Mode::kEither,
         .help = "send every request through this HTTP proxy",
         .take = TakeProxy},
        {.name = "delay",
         .value_name = "MS",
         .mode = Mode::kEither,
         .help = "wait MS milliseconds after each page before asking for the next one",
         .take = TakeDelay},
        {.name = "help",
         .short_name = 'h',
         .mode = Mode::kInstead,
         .help = "show this help and exit",
         .take = TakeNothing},
        {.name = "version",
         .short_name = 'V',
         .mode = Mode::kInstead,
         .help = "show the version and exit",
         .take = TakeNothing},
    };
}

const OptionSpec* LongOption(std::string_view name) {
    for (const OptionSpec& option : CommandLineOptions())
        if (option.name == name) return &option;
    return nullptr;
}

const OptionSpec* ShortOption(char name) {
    for (const OptionSpec& option : CommandLineOptions())
        if (option.short_name != 0 && option.short_name == name) return &option;
    return nullptr;
}

std::string Dashed(const OptionSpec& option) { return "--" + std::string(option.name); }

}  // namespace

const std::vector<OptionSpec>& CommandLineOptions() {
    static const std::vector<OptionSpec> options = MakeOptions();
    return options;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    // First the words: which options, with which values, in the order given.
    std::vector<std::pair<const OptionSpec*, std::string_view>> given;
    std::vector<std::string_view> operands;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (options_ended || arg == "-" || !arg.starts_with('-')) {
            operands.push_back(arg);
        } else if (arg == "--") {
            options_ended = true;
        } else if (arg.starts_with("--")) {
            const std::size_t equals = arg.find('=');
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
    if (!operands.empty())
        return Error("unexpected argument '" + std::string(operands.front()) + "'");

    // Then the values, each checked by its option.
    CommandLine line;
    for (const auto& [option, value] : given) {
        if (std::optional<std::string> problem = option->take(value, line)) return Error(*problem);
    }

    // Then what is asked for: help or version before anything else, a harvest without a
    // window when an option starts one, and the options that go only with it.
    const auto is_given = [&](std::string_view name) {
        return std::any_of(given.begin(), given.end(),
                           [&](const auto& word) { return word.first->name == name; });
    };
    const auto first_of_mode = [&](OptionMode mode) -> const OptionSpec* {
        for (const auto& word : given)
            if (word.first->mode == mode) return word.first;
        return nullptr;
    };
    if (is_given("help")) {
        line.action = CommandLine::Action::kHelp;
    } else if (is_given("version")) {
        line.action = CommandLine::Action::kVersion;
    } else if (first_of_mode(OptionMode::kStartsHarvest) != nullptr) {
        line.action = CommandLine::Action::kHeadless;
    } else if (const OptionSpec* alone = first_of_mode(OptionMode::kWithHarvest)) {
        std::string starters;
        for (const OptionSpec& option : CommandLineOptions()) {
            if (option.mode != OptionMode::kStartsHarvest) continue;
            starters += (starters.empty() ? "" : " or ") + Dashed(option);
        }
        return Error(Dashed(*alone) + " goes with " + starters);
    }
    return line;
}

std::string_view PublisherHost() { return QELVANTO_PUBLISHER_HOST; }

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

// How many characters UTF-8 `text` has: a byte that does not continue a character starts one.
std::size_t Characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// `atoms` joined by blanks into lines of at most `width` characters, an atom that is wider on
// a line of its own.
std::vector<std::string> Wrapped(const std::vector<std::string>& atoms, std::size_t width) {
    std::vector<std::string> lines;
    for (const std::string& atom : atoms) {
        if (!lines.empty() && Characters(lines.back()) + 1 + Characters(atom) <= width) {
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
    const std::string indent(16, ' ');
    std::string text;
    const std::vector<std::string> lines = Wrapped(atoms, kWidth - indent.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i == 0 ? first : indent) + lines[i] + '\n';
    return text;
}

// "[--min N]", "--keyword KEYWORD..." as the usage lines show an option.
std::string UsageAtom(const OptionSpec& option) {
    std::string atom = "--" + std::string(option.name);
    if (!option.value_name.empty())
        atom +=
            " " + std::string(option.usage_value.empty() ? option.value_name : option.usage_value);
    if (option.repeats) atom += "...";
    return option.mode == OptionMode::kStartsHarvest ? atom : "[" + atom + "]";
}

std::vector<std::string> UsageAtoms(OptionMode mode) {
    std::vector<std::string> atoms;
    for (const OptionSpec& option : CommandLineOptions())
        if (option.mode == mode) atoms.push_back(UsageAtom(option));
    return atoms;
}

// "--keyword KEYWORD... | --keywords-file FILE|-"
std::string HarvestStarters() {
    std::string text;
    for (const std::string& atom : UsageAtoms(OptionMode::kStartsHarvest))
        text += (text.empty() ? "" : " | ") + atom;
    return text;
}

// The options' lines of --help: "  -h, --help" or "  --min N", then the help text from the 21st
// column, on a line of its own when the name is too long.
std::string OptionLines() {
    constexpr std::size_t kHelpColumn = 21;
    constexpr std::size_t kHelpWidth = 61;
    std::string text;
    for (const OptionSpec& option : CommandLineOptions()) {
        std::string name = "  ";
        if (option.short_name != 0) name += std::string("-") + option.short_name + ", ";
        name += "--" + std::string(option.name);
        if (!option.value_name.empty()) name += " " + std::string(option.value_name);
        std::vector<std::string> lines;
        for (std::size_t at = 0; at <= option.help.size();) {
            const std::size_t end = std::min(option.help.find('\n', at), option.help.size());
            for (std::string& line :
                 Wrapped(Words(std::string_view(option.help).substr(at, end - at)), kHelpWidth))
                lines.push_back(std::move(line));
            at = end + 1;
        }
        if (name.size() + 2 > kHelpColumn) {
            text += name + '\n';
            name.clear();
        }
        for (const std::string& line : lines) {
            name.resize(kHelpColumn, ' ');
            text += name + line + '\n';
            name.clear();
        }
    }
    return text;
}

}  // namespace

std::string UsageText() {
    std::string text = UsageLines("Usage: qelvanto ", UsageAtoms(OptionMode::kEither));
    text += UsageLines("       qelvanto ", {HarvestStarters()});
    text += UsageLines(std::string(16, ' '), UsageAtoms(OptionMode::kWithHarvest));
    text += UsageLines(std::string(16, ' '), UsageAtoms(OptionMode::kEither));
    text += "\nHarvests the public group directory. Without --keyword or --keywords-file it\n";
    if (IsPlaceholderPublisherHost(PublisherHost())) {
        text += "opens the window (and no web page: this build names no publisher).\n";
    } else {
        text += "opens the window, and the publisher's page http://";
        text += PublisherHost();
        text += " in the browser.\n";
    }
    text += '\n';
    text += OptionLines();
    text +=
        "\n"
        "Exit status: 0 when the harvest ran to its end, 1 when a page could not be\n"
        "fetched (for any keyword) or the output could not be written, 2 on a usage error,\n"
        "128+N when stopped by signal N (130 for Ctrl+C); the rows collected until then are\n"
        "written.\n"
        "\n"
        "Examples:\n"
        "  Groups about games with more than 100 members, into a CSV file:\n"
        "    qelvanto --keyword 游戏 --min 100 --output games.csv\n"
        "  Every keyword of a list (one a line), as tab-separated lines on standard output:\n"
        "    qelvanto --keywords-file keywords.txt --format tsv\n";
    return text;
}

std::string ShortUsageText() {
    std::vector<std::string> harvest = {"[" + HarvestStarters() + "]"};
    for (std::string& atom : UsageAtoms(OptionMode::kWithHarvest))
        harvest.push_back(std::move(atom));
    return UsageLines("Usage: qelvanto ", UsageAtoms(OptionMode::kEither)) +
           UsageLines(std::string(16, ' '), harvest) +
           "Try 'qelvanto --help' for more information.\n";
}

std::string VersionText() { return "qelvanto " QELVANTO_VERSION "\n"; }

}  // namespace qelvanto
