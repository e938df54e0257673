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
};

std::ostream& operator<<(std::ostream& out, const ParseCase& c) {
    for (const std::string& arg : c.args) out << '[' << arg << ']';
    return out;
}

class ParseCommandLineTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineTest, ReadsWhatWasAskedFor) {
    const ParseCase& c = GetParam();
    const CommandLine line = ParseCommandLine(c.args);
    ASSERT_EQ(line.action, c.action) << line.error;
    if (c.action == Action::kUsageError) {
        EXPECT_FALSE(line.error.empty());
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
        ParseCase{{"--version"}, Action::kVersion},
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
        // Mistakes.
        ParseCase{{"--bogus"}, Action::kUsageError}, ParseCase{{"-x"}, Action::kUsageError},
        ParseCase{{"word"}, Action::kUsageError}, ParseCase{{"--", "word"}, Action::kUsageError},
        ParseCase{{"--help=yes"}, Action::kUsageError},
        ParseCase{{"--keyword"}, Action::kUsageError},
        ParseCase{{"--keyword", ""}, Action::kUsageError},
        ParseCase{{"--keyword", "k", "--min", "5x"}, Action::kUsageError},
        ParseCase{{"--keyword", "k", "--format", "xml"}, Action::kUsageError},
        ParseCase{{"--keyword", "k", "--output="}, Action::kUsageError},
        ParseCase{{"--min", "5"}, Action::kUsageError},
        ParseCase{{"--base-url", "ftp://h/"}, Action::kUsageError}));

}  // namespace
}  // namespace qelvanto
