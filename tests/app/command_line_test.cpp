/*
 * Checks ParseCommandLine against a table of argument lists, each with the action and the harvest
 * settings it must yield. It also checks UsageText and ShortUsageText against the option table
 * CommandLineOptions() and against the build's placeholder hosts. A case that leaves a field at
 * its default also asserts the parser's default, so window starts are held to the same minimum,
 * output, format and search base as harvests. The last test checks how KeywordsOfFile turns a
 * file's text into keywords.
 */
#include "app/command_line.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collect/search_protocol.h"

namespace qelvanto {
namespace {

using Action = CommandLine::Action;

// Positional braces in the table fill args, action, keywords, minimum, output, format and base_url
// in that order, so reordering these fields would silently change existing cases.
struct ParseCase {
    std::vector<std::string> args;
    Action action;
    std::vector<std::string> keywords = {};
    // Kept as text because the parser must hand the minimum back as written, so
    // "0000000000000000000000042" keeps its zeros.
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
            // Bytes below 0x20 and DEL become a \x escape built from the two nibbles, so a newline
            // (0x0A) prints as \x0A; bytes from 0x80 up pass unchanged, keeping UTF-8 readable.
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

// The other fields are never looked at, because the test stops after the message check for a usage
// error.
ParseCase UsageError(std::vector<std::string> args, std::string error) {
    ParseCase c{std::move(args), Action::kUsageError};
    c.error = std::move(error);
    return c;
}

// The window with a proxy and a delay.
ParseCase Options(std::vector<std::string> args, std::string proxy, long long delay) {
    // The remaining defaults are still compared, so a window start with these options must also
    // carry the default minimum, output, format and search base.
    ParseCase c{std::move(args), Action::kWindow};
    c.proxy = std::move(proxy);
    c.delay = delay;
    return c;
}

class ParseCommandLineCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineCases, ReadsWhatWasAskedFor) {
    const ParseCase& c = GetParam();
    const CommandLine line = ParseCommandLine(c.args);
    // The parser's error is shown when the action differs, so an unexpected refusal names its
    // reason; an empty expected message accepts any non-empty one.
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

// Help wins over version and over a harvest, in any order and when combined as -Vh. A minimum
// accepts the full signed 64-bit range, so 9223372036854775807 passes and 9223372036854775808
// fails. A delay accepts 0 to 2147483647 with no sign or fraction. A harvest option given without
// --keyword or --keywords-file is named in the refusal.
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
            // A lambda builds this case because keywords_file and unique come after base_url and
            // would otherwise need every earlier field spelled out.
            ParseCase c{{"--keywords-file", "-", "--unique"}, Action::kHeadless};
            c.keywords_file = "-";
            c.unique = true;
            return c;
        }(),
        [] {
            // Keywords from the options keep their order around the file option, and the file name
            // is recorded apart from them.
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
    // The placeholder word and QELVANTO_SEARCH_HOST must appear exactly when
    // DefaultSearchBaseIsPlaceholder() holds, which is checked in both directions.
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
    // Exactly one of the two phrases must appear, chosen by whether the built-in publisher host is
    // the placeholder.
    EXPECT_EQ(help.find("this build names no publisher") != std::string::npos, placeholder) << help;
    EXPECT_EQ(help.find("the publisher's page http://" + std::string(PublisherHost()) + " ") !=
                  std::string::npos,
              !placeholder)
        << help;
}

// Every option of the table is in the help and the usage lines, as they show it.
TEST(UsageText, ListsEveryOptionOfTheTable) {
    const std::string help = UsageText();
    const std::string usage = ShortUsageText();
    for (const OptionSpec& option : CommandLineOptions()) {
        // Rebuilds the option's help line: short name 'h', name "help" and no value name give "\n
        // -h, --help", and a value name follows the long name after one space.
        std::string line = "\n  ";
        if (option.short_name != 0) line += std::string("-") + option.short_name + ", ";
        line += "--" + std::string(option.name);
        if (!option.value_name.empty()) line += " " + std::string(option.value_name);
        EXPECT_NE(help.find(line), std::string::npos) << line;
        // kInstead options need only be in the full help; every other option must also be in the
        // short usage.
        if (option.mode != OptionMode::kInstead) {
            EXPECT_NE(usage.find("--" + std::string(option.name)), std::string::npos)
                << option.name;
        }
    }
    for (const std::string& text : {help, usage}) {
        std::size_t start = 0;
        // Only lines ended by a newline are measured against the 82-character limit; text after
        // the last newline is not checked.
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const std::string line = text.substr(start, end - start);
            // Characters, not bytes: the help's Chinese words take three bytes each.
            const auto characters = std::count_if(line.begin(), line.end(), [](char c) {
                // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a
                // three-byte character counts once.
                return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            });
            EXPECT_LE(characters, 82) << line;
        }
    }
}

// An option that goes only with a harvest without a window is refused alone, by its name.
TEST(ParseCommandLine, RefusesEveryOptionOfTheHarvestWithoutOneThatStartsIt) {
    for (const OptionSpec& option : CommandLineOptions()) {
        // Each harvest-only option is tried alone with a value it accepts, "tsv" for format and
        // "1" otherwise, so the refusal can only come from the missing harvest; adding --keyword k
        // must then make it headless.
        if (option.mode != OptionMode::kWithHarvest) continue;
        std::vector<std::string> args = {"--" + std::string(option.name)};
        if (!option.value_name.empty()) args.emplace_back(option.name == "format" ? "tsv" : "1");
        const CommandLine line = ParseCommandLine(args);
        EXPECT_EQ(line.action, Action::kUsageError) << option.name;
        EXPECT_EQ(line.error, args.front() + " goes with --keyword or --keywords-file");
        args.insert(args.end(), {"--keyword", "k"});
        EXPECT_EQ(ParseCommandLine(args).action, Action::kHeadless) << option.name;
    }
}

TEST(ParseCommandLine, KeepsTheBytesOfValuesThatAreNotUtf8) {
    // Neither value is valid UTF-8, and the parser must return both byte for byte.
    const std::string gbk_name = "\xB2\xE2\xCA\xD4.csv";  // a file name written in GBK
    const CommandLine line =
        ParseCommandLine({"--keyword", "\xFF\xFEk", "--output", gbk_name, "--min", "1"});
    ASSERT_EQ(line.action, Action::kHeadless) << line.error;
    EXPECT_EQ(line.harvest.keywords, std::vector<std::string>{"\xFF\xFEk"});
    EXPECT_EQ(line.output, gbk_name);
}

}  // namespace
}  // namespace qelvanto

namespace qelvanto {
namespace {

TEST(KeywordsOfFile, TakesOneKeywordALineAndSkipsBlankAndCommentLines) {
    // A leading byte-order mark and a CR before the newline are dropped, and lines of only spaces
    // or tabs are skipped. Only a '#' in the first column starts a comment, blanks around a
    // keyword are kept, and a last line without a newline still counts.
    const std::string text =
        "\xEF\xBB\xBF\xE6\xB8\xB8\xE6\x88\x8F\r\n"  // a byte-order mark, then a CRLF line
        "\n   \n\t\n"                               // blank lines
        "# a comment\n"
        "two words \n"  // kept as written, blanks too
        " #not a comment\n"
        "last";  // no line end
    EXPECT_EQ(KeywordsOfFile(text),
              (std::vector<std::string>{"\xE6\xB8\xB8\xE6\x88\x8F", "two words ", " #not a comment",
                                        "last"}));
    // Empty text, and text of only comments and blank lines (a lone CRLF included), give no
    // keywords.
    EXPECT_TRUE(KeywordsOfFile("").empty());
    EXPECT_TRUE(KeywordsOfFile("# only\n\r\n").empty());
}

}  // namespace
}  // namespace qelvanto
