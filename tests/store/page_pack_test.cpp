#include "store/page_pack.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace qelvanto {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Rows pack and read back exactly, at the ends of the range too; a small number packs short.
TEST(PagePack, RowsReadBackAsPacked) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> rows = {
        {0, 0}, {1, -1}, {127, 63}, {128, -64}, {kMax, kMax}, {kMax, kMin}, {300, 1'000'000}};
    std::string packed;
    for (const auto& [id, popularity] : rows) PutRow(packed, id, popularity);
    RowReader reader(packed);
    for (const auto& [id, popularity] : rows) {
        std::int64_t read_id = -7, read_popularity = -7;
        ASSERT_TRUE(reader.Next(read_id, read_popularity));
        EXPECT_EQ(read_id, id);
        EXPECT_EQ(read_popularity, popularity);
    }
    EXPECT_TRUE(reader.done());

    std::string small;
    PutRow(small, 5, -3);
    EXPECT_EQ(small, std::string("\x05\x05", 2));
}

TEST(PagePack, AValueCutShortIsNoRow) {
    std::string packed;
    PutRow(packed, 1'000'000, 1'000'000);
    for (std::size_t size = 1; size < packed.size(); ++size) {
        RowReader reader(std::string_view(packed).substr(0, size));
        std::int64_t id = 0, popularity = 0;
        EXPECT_FALSE(reader.Next(id, popularity)) << size << " bytes";
    }
    // Eleven bytes of continuation are more than 64 bits.
    const std::string continuations(11, '\x80');
    RowReader endless(continuations);
    std::int64_t id = 0, popularity = 0;
    EXPECT_FALSE(endless.Next(id, popularity));
}

// The digest tells pages apart by everything the store keeps of a row but the ID column.
TEST(PagePack, DigestChangesWithWhatARowHoldsButItsId) {
    const std::vector<GroupRow> page = {{"1", "a", "100", "5"}, {"2", "b", "200", "6"}};
    const std::string digest = PageDigest(page);
    EXPECT_EQ(digest.size(), 16u);
    std::vector<GroupRow> other_ids = page;
    other_ids[0].id = "41";
    EXPECT_EQ(PageDigest(other_ids), digest);

    const std::vector<std::vector<GroupRow>> others = {
        {{"1", "a", "100", "5"}, {"2", "b", "200", "7"}},
        {{"1", "a", "100", "5"}, {"2", "c", "200", "6"}},
        {{"1", "a", "100", "5"}, {"2", "b", "201", "6"}},
        {{"2", "b", "200", "6"}, {"1", "a", "100", "5"}},
        {{"1", "a", "100", "5"}},
        // The texts' borders count: "10" + "0a" is not "100" + "a".
        {{"1", "0a", "10", "5"}, {"2", "b", "200", "6"}},
    };
    for (const auto& changed : others) EXPECT_NE(PageDigest(changed), digest);
}

TEST(PagePack, NameKeysKeepTheBorderBetweenNumberAndName) {
    EXPECT_NE(NameKey("10", "0a"), NameKey("100", "a"));
    EXPECT_EQ(NameKey("100", "a"), NameKey("100", "a"));
}

struct ItemCase {
    const char* id;
    std::optional<std::int64_t> number;
    friend void PrintTo(const ItemCase& c, std::ostream* out) { *out << '"' << c.id << '"'; }
};

class ItemNumberTest : public ::testing::TestWithParam<ItemCase> {};

TEST_P(ItemNumberTest, ReadsOnlyPlainDecimalNumbers) {
    EXPECT_EQ(ItemNumber(GetParam().id), GetParam().number);
}

INSTANTIATE_TEST_SUITE_P(
    PagePack, ItemNumberTest,
    ::testing::Values(ItemCase{"0", 0}, ItemCase{"1", 1}, ItemCase{"41", 41},
                      ItemCase{"9223372036854775807", kMax},
                      ItemCase{"9223372036854775808", std::nullopt}, ItemCase{"", std::nullopt},
                      ItemCase{"007", std::nullopt}, ItemCase{"-1", std::nullopt},
                      ItemCase{"+1", std::nullopt}, ItemCase{"1 ", std::nullopt},
                      ItemCase{"12a", std::nullopt}, ItemCase{"x", std::nullopt}));

}  // namespace
}  // namespace qelvanto
