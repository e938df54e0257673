#include "cli/command_line/usage.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line/option_table.h"

namespace qelvanto {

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

// How many columns UTF-8 `text` takes on a terminal: one a character, two for the wide
// characters of East Asian scripts (the help's Chinese words).
std::size_t Columns(std::string_view text) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        const bool wide =
            (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
            (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
            (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
            (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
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

// "--min N", "--keyword KEYWORD..." as the usage lines show an option.
std::string UsageAtom(const OptionSpec& option) {
    std::string atom = "--" + std::string(option.name);
    if (!option.value_name.empty())
        atom +=
            " " + std::string(option.usage_value.empty() ? option.value_name : option.usage_value);
    if (Repeats(option)) atom += "...";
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
    std::string text = TasksUsage();
    text += "\nHarvests the public group directory. Without --keyword or --keywords-file it\n";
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

std::string VersionText() { return "qelvanto " QELVANTO_VERSION "\n"; }

}  // namespace qelvanto
