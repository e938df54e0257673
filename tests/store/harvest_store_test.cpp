#include "store/harvest_store.h"

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qelvanto {
namespace {

using Kind = Change::Kind;

struct CompareCase {
    const char* name;
    std::vector<GroupRow> previous;
    std::vector<GroupRow> latest;
    std::vector<Change> expected;

    friend void PrintTo(const CompareCase& c, std::ostream* out) { *out << c.name; }
};

class CompareRowsTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareRowsTest, FindsExactlyTheChanges) {
    const CompareCase& c = GetParam();
    EXPECT_EQ(CompareRows(c.previous, c.latest), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    CompareRows, CompareRowsTest,
    ::testing::Values(
        CompareCase{"SameListsNoChange",
                    {{"1", "a", "100", "5"}, {"2", "b", "200", "7"}},
                    {{"1", "a", "100", "5"}, {"2", "b", "200", "7"}},
                    {}},
        // The ID column is the place in the list; a group that only moved has not changed.
        CompareCase{"OrderAndIdAloneAreNoChange",
                    {{"1", "a", "100", "5"}, {"2", "b", "200", "7"}},
                    {{"1", "b", "200", "7"}, {"2", "a", "100", "5"}},
                    {}},
        CompareCase{"NewInLatestOrderThenChangedThenGoneInPreviousOrder",
                    {{"1", "a", "100", "5"}, {"2", "b", "200", "7"}, {"3", "c", "300", "9"}},
                    {{"1", "x", "400", "1"}, {"2", "c", "300", "10"}, {"3", "B", "200", "7"}},
                    {{Kind::kNew, "400", "x", "", 1, 0},
                     {Kind::kChanged, "300", "c", "c", 10, 9},
                     {Kind::kChanged, "200", "B", "b", 7, 7},
                     {Kind::kGone, "100", "a", "", 5, 0}}},
        // Changed groups by the size of the change, either way; equal sizes keep list order.
        CompareCase{"ChangedByTheSizeOfThePopularityChangeLargestFirst",
                    {{"1", "a", "100", "5"}, {"2", "b", "200", "70"}, {"3", "c", "300", "9"}},
                    {{"1", "a", "100", "6"}, {"2", "b", "200", "20"}, {"3", "c", "300", "59"}},
                    {{Kind::kChanged, "200", "b", "b", 20, 70},
                     {Kind::kChanged, "300", "c", "c", 59, 9},
                     {Kind::kChanged, "100", "a", "a", 6, 5}}},
        CompareCase{"RenamedAndReRankedAtOnce",
                    {{"1", "a", "100", "5"}},
                    {{"1", "a2", "100", "6"}},
                    {{Kind::kChanged, "100", "a2", "a", 6, 5}}},
        // A group listed twice counts with its first row, in both lists.
        CompareCase{"FirstRowOfAGroupCounts",
                    {{"1", "a", "100", "5"}, {"2", "a", "100", "99"}},
                    {{"1", "a", "100", "5"}, {"2", "a", "100", "42"}},
                    {}},
        CompareCase{"EverythingNewAfterEmptyList",
                    {},
                    {{"1", "a", "100", "5"}},
                    {{Kind::kNew, "100", "a", "", 5, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RowCase {
    const char* name;
    const char* count;
    std::int64_t popularity;
};

void PrintTo(const RowCase& c, std::ostream* out) { *out << c.name; }

class StoredPopularityCases : public ::testing::TestWithParam<RowCase> {};

TEST_P(StoredPopularityCases, ReadsTheNumberOfThePopularityText) {
    EXPECT_EQ(StoredPopularity(GetParam().count), GetParam().popularity);
}

INSTANTIATE_TEST_SUITE_P(Counts, StoredPopularityCases,
                         ::testing::Values(RowCase{"Number", "51", 51}, RowCase{"Zero", "0", 0},
                                           RowCase{"Empty", "", 0}, RowCase{"NoNumber", "x", 0},
                                           RowCase{"Largest", "9223372036854775807",
                                                   std::numeric_limits<std::int64_t>::max()},
                                           RowCase{"BeyondSixtyFourBits", "18446744073709551616",
                                                   std::numeric_limits<std::int64_t>::max()}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelvanto
