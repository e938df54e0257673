#include "app/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qelvanto {
namespace {

using Action = CommandLine::Action;

struct ParseCase {
    std::vector<std::string> args;
    Action action;
    std::string keyword = {};
    std::string minimum = "50";
    std::string output = "-";
    RowFormat format = RowFormat::kCsv;
    std::string base_url = {};  // empty: none given
    std::string error = {};     // for a usage error: what it must say (empty: anything)
};

std::ostream& operator<<(std::ostream& out, const ParseCase& c) {
    for (const std::string& arg : c.args) out << '[' << arg << ']';
    return out;
}

ParseCase UsageError(std::vector<std::string> args, std::string error) {
    ParseCase c{std::move(args), Action::kUsageError};
    c.error = std::move(error);
    return c;
}

class ParseCommandLineTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineTest, ReadsWhatWasAskedFor) {
    const ParseCase& c = GetParam();
    const CommandLine line = ParseCommandLine(c.args);
    ASSERT_EQ(line.action, c.action) << line.error;
    if (c.action == Action::kUsageError) {
        EXPECT_FALSE(line.error.empty());
        if (!c.error.empty()) {
            EXPECT_EQ(line.error, c.error);
        }
        return;
    }
    EXPECT_EQ(line.keyword, c.keyword);
    EXPECT_EQ(line.minimum, c.minimum);
    EXPECT_EQ(line.output, c.output);
    EXPECT_EQ(line.format, c.format);
    EXPECT_EQ(line.base_url.value_or(""), c.base_url);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommandLineTest,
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
        ParseCase{{"--keyword", "游戏"}, Action::kHeadless, "游戏"},
        ParseCase{{"--keyword= ", "--min=-3", "--output", "out.tsv", "--format", "tsv"},
                  Action::kHeadless,
                  " ",
                  "-3",
                  "out.tsv",
                  RowFormat::kTsv},
        ParseCase{{"--min", "7", "--keyword", "k", "--"}, Action::kHeadless, "k", "7"},
        // A value is taken as the next argument whatever it looks like.
        ParseCase{{"--keyword", "--min"}, Action::kHeadless, "--min"},
        ParseCase{{"--keyword=a=b", "--keyword", "last"}, Action::kHeadless, "last"},
        // Mistakes, and what the message says.
        UsageError({"--bogus"}, "unknown option '--bogus'"),
        UsageError({"-x"}, "unknown option '-x'"),
        UsageError({"word"}, "unexpected argument 'word'"),
        UsageError({"--", "word"}, "unexpected argument 'word'"),
        UsageError({"--help=yes"}, "option '--help' takes no value"),
        UsageError({"--keyword"}, "option '--keyword' needs a value"),
        UsageError({"--keyword", ""}, "the keyword must not be empty"),
        UsageError({"--keyword", "k", "--min", "5x"}, "--min needs a whole number"),
        UsageError({"--keyword", "k", "--format", "xml"}, "--format takes csv or tsv"),
        UsageError({"--keyword", "k", "--output="}, "--output needs a file name or '-'"),
        UsageError({"--min", "5"}, "--min, --output and --format go with --keyword"),
        UsageError({"--base-url", "ftp://h/"}, {})));

TEST(ParseCommandLine, KeepsTheBytesOfValuesThatAreNotUtf8) {
    const std::string gbk_name = "\xB2\xE2\xCA\xD4.csv";  // a file name written in GBK
    const CommandLine line =
        ParseCommandLine({"--keyword", "\xFF\xFEk", "--output", gbk_name, "--min", "1"});
    ASSERT_EQ(line.action, Action::kHeadless) << line.error;
    EXPECT_EQ(line.keyword, "\xFF\xFEk");
    EXPECT_EQ(line.output, gbk_name);
}

}  // namespace
}  // namespace qelvanto
