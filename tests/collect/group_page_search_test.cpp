#include "collect/group_page_search.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qelvanto {
namespace {

// A record numbered `n`; with a signed age it misses the pattern at its very end, so the last
// lazy group may run on to the end of the line from it.
std::string Record(int n, bool near = false, const std::string& name = "") {
    return "{\"groupNum\":" + std::to_string(n) +
           ",\"ugroupId\":7001,\"ownerId\":88,\"logoIndex\":2,\"memberCount\":" +
           std::to_string(100 + n) + ",\"name\":\"" + (name.empty() ? "g" : name) +
           "\",\"creator\":{\"uid\":5,\"imid\":6,\"nick\":\"nick\",\"logoIndex\":1,\"jifen\":0,"
           "\"followed\":false,\"age\":" +
           (near ? "-1" : "23") + "}},";
}

// A line of near-records that the page's budget below cannot get through.
std::string HeavyLine() {
    std::string line;
    for (int i = 0; i < 60; ++i) line += Record(9000 + i, true);
    return line;
}

// The page's budget is small, so a heavy line of a few kilobytes uses it up; lines are searched
// with the limits a run uses.
GroupPageSearch SmallPageSearch() {
    RegexObject::Limits page;
    page.base_steps = 2000;
    return GroupPageSearch(page, GroupPageSearch::LineLimits());
}

std::vector<std::string> Numbers(const PageRecords& found) {
    std::vector<std::string> numbers;
    for (const GroupRecord& r : found.records) numbers.push_back(r.group_number.str());
    return numbers;
}

struct PageCase {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> numbers;  // of the records found, in page order
    std::size_t unsearched_line;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class GroupPageSearchCases : public ::testing::TestWithParam<PageCase> {};

// The records of every line searched to its end, in page order, those of a line given up on
// up to where it was given up, and the first such line.
TEST_P(GroupPageSearchCases, KeepsTheRecordsOfEveryLineSearchedInPageOrder) {
    const PageCase& c = GetParam();
    std::string body;
    for (std::size_t i = 0; i < c.lines.size(); ++i) body += (i ? "\n" : "") + c.lines[i];
    GroupPageSearch search = SmallPageSearch();
    const PageRecords found = search.Search(Text(body));
    EXPECT_EQ(Numbers(found), c.numbers);
    EXPECT_EQ(found.unsearched_line, c.unsearched_line);
}

const std::string kLongName(100'000, 'n');

INSTANTIATE_TEST_SUITE_P(
    Pages, GroupPageSearchCases,
    ::testing::Values(
        PageCase{
            "OneLine", {"cb([" + Record(1) + Record(2) + Record(3) + "])"}, {"1", "2", "3"}, 0},
        PageCase{"OneRecordALine", {"cb([", Record(1), Record(2), "])"}, {"1", "2"}, 0},
        PageCase{
            "HeavyFirstLine", {HeavyLine(), Record(1), Record(2), Record(3)}, {"1", "2", "3"}, 1},
        PageCase{"HeavyLineBetween",
                 {Record(1) + Record(2), HeavyLine(), Record(3), Record(4)},
                 {"1", "2", "3", "4"},
                 2},
        PageCase{"RecordsBeforeTheHeavyPartOfTheLine",
                 {Record(1) + HeavyLine(), Record(2)},
                 {"1", "2"},
                 1},
        PageCase{"RecordsBeforeTheHeavyPartOfALaterLine",
                 {Record(1), Record(2) + HeavyLine(), Record(3)},
                 {"1", "2", "3"},
                 2},
        PageCase{"TwoHeavyLines",
                 {Record(1), HeavyLine(), Record(2), HeavyLine(), Record(3)},
                 {"1", "2", "3"},
                 2},
        PageCase{"HeavyLastLine", {Record(1), Record(2), HeavyLine()}, {"1", "2"}, 3},
        PageCase{"EmptyLinesCount", {"", HeavyLine(), "", Record(1)}, {"1"}, 2},
        // A line's budget grows with its length, as the page's does.
        PageCase{"LongRecordAfterAHeavyLine",
                 {HeavyLine(), Record(5, false, kLongName), Record(6)},
                 {"5", "6"},
                 1}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// The search of one page leaves nothing behind for the next.
TEST(GroupPageSearch, NextPageIsSearchedAfresh) {
    GroupPageSearch search = SmallPageSearch();
    EXPECT_EQ(search.Search(Text(HeavyLine() + "\n" + Record(1))).unsearched_line, 1u);
    const PageRecords next = search.Search(Text(Record(2) + "\n" + Record(3)));
    EXPECT_EQ(Numbers(next), (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(next.unsearched_line, 0u);
}

// A run's page with one heavy line of 64 KiB before its records, under the limits a run uses.
TEST(GroupPageSearch, RunLimitsGetPastAHeavyLineToTheRecordsAfterIt) {
    std::string body;
    while (body.size() < (std::size_t{64} << 10)) body += Record(9000, true);
    for (int i = 1; i <= 20; ++i) {
        body += '\n';  // piece by piece: GCC 12 at -O3 warns falsely on "\n" + string
        body += Record(i);
    }
    GroupPageSearch search;
    const PageRecords found = search.Search(Text(body));
    EXPECT_EQ(found.records.size(), 20u);
    EXPECT_EQ(found.unsearched_line, 1u);
}

}  // namespace
}  // namespace qelvanto
