/*
 * Tests the text reports built from a harvest store: the export headers, one line per change or
 * per harvest in CSV, TSV and JSON Lines, and the change and history reports run over a real
 * SQLite store. The formatting tests give fixed Change and HarvestSummary values to FormatChange
 * and FormatHistory and compare whole lines, with CSV lines ending in CRLF and TSV and JSONL lines
 * in LF. The store tests record harvests through BeginHarvest, RecordPage and EndHarvest in a
 * fresh temporary folder. They then call ReportChanges and ReportHistory, which read the store
 * back and must group, order and drop repeated keywords as each test states.
 */
#include "store/store_report.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/sqlite_store.h"

namespace qelvanto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = Change::Kind;

// Each CSV header begins with these bytes, while the TSV headers do not and JSON Lines has no
// header at all.
const std::string kBom = "\xEF\xBB\xBF";
// A fixed midnight as sys_days, so every expected time is in UTC and does not depend on the
// machine's time zone.
constexpr auto kMay1 = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1};

// Column order matches the JSON keys below: keyword, kind, group number, name and popularity, then
// the previous name and popularity. History columns follow the order of FormatHistory's JSON keys.
TEST(StoreReport, HeadersAreThoseOfTheExportInEachFormat) {
    EXPECT_EQ(ChangesHeader(RowFormat::kCsv),
              kBom + "关键词,变化,群号码,群昵称,群人气,上次群昵称,上次群人气\r\n");
    EXPECT_EQ(ChangesHeader(RowFormat::kTsv),
              "关键词\t变化\t群号码\t群昵称\t群人气\t上次群昵称\t上次群人气\n");
    EXPECT_EQ(ChangesHeader(RowFormat::kJsonl), "");
    EXPECT_EQ(HistoryHeader(RowFormat::kCsv),
              kBom + "编号,关键词,开始,结束,结果,原因,页数,行数,最低人气,搜索地址\r\n");
    EXPECT_EQ(HistoryHeader(RowFormat::kTsv),
              "编号\t关键词\t开始\t结束\t结果\t原因\t页数\t行数\t最低人气\t搜索地址\n");
    EXPECT_EQ(HistoryHeader(RowFormat::kJsonl), "");
}

// One change together with the line each format must give for it; what names the case in test
// output through PrintTo.
struct ChangeCase {
    const char* what;
    std::string keyword;
    // Given in the order kind, group number, name, previous name, popularity, previous popularity;
    // the kind decides which of these reach the line.
    Change change;
    std::string csv;  // without the CRLF
    std::string tsv;  // without the LF
    std::string json;

    friend void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.what; }
};

class FormatChangeTest : public ::testing::TestWithParam<ChangeCase> {};

// Each kind fills only its own columns. A new group leaves the previous pair empty or null, a gone
// group moves its name and popularity into the previous pair, and a changed group fills all four.
TEST_P(FormatChangeTest, FillsTheColumnsOfItsKind) {
    const ChangeCase& c = GetParam();
    EXPECT_EQ(FormatChange(c.keyword, c.change, RowFormat::kCsv), c.csv + "\r\n");
    EXPECT_EQ(FormatChange(c.keyword, c.change, RowFormat::kTsv), c.tsv + "\n");
    EXPECT_EQ(FormatChange(c.keyword, c.change, RowFormat::kJsonl), c.json + "\n");
}

// In the guard case the keyword -k and the name =1+2 each get a leading apostrophe, and the
// previous name a,"b" is wrapped in quotes with each inner quote doubled. In the line-break case
// the TSV turns the tab, CR and LF of the name each into one space, giving a b  c, while CSV
// quotes the raw text.
INSTANTIATE_TEST_SUITE_P(
    StoreReport, FormatChangeTest,
    ::testing::Values(
        ChangeCase{"New",
                   "游戏",
                   {Kind::kNew, "100001", "群A", "", 51, 0},
                   "游戏,新增,100001,群A,51,,",
                   "游戏\t新增\t100001\t群A\t51\t\t",
                   R"({"keyword":"游戏","change":"new","group_number":"100001","name":"群A",)"
                   R"("popularity":51,"previous_name":null,"previous_popularity":null})"},
        // A gone group's last name and popularity are what it had before.
        ChangeCase{"Gone",
                   "游戏",
                   {Kind::kGone, "100002", "群B", "", 60, 0},
                   "游戏,消失,100002,,,群B,60",
                   "游戏\t消失\t100002\t\t\t群B\t60",
                   R"({"keyword":"游戏","change":"gone","group_number":"100002","name":null,)"
                   R"("popularity":null,"previous_name":"群B","previous_popularity":60})"},
        ChangeCase{"Changed",
                   "游戏",
                   {Kind::kChanged, "100003", "新名", "旧名", 70, 65},
                   "游戏,变动,100003,新名,70,旧名,65",
                   "游戏\t变动\t100003\t新名\t70\t旧名\t65",
                   R"({"keyword":"游戏","change":"changed","group_number":"100003","name":"新名",)"
                   R"("popularity":70,"previous_name":"旧名","previous_popularity":65})"},
        // CSV guards and quotes as the export does, in every column; TSV stays raw on one
        // line; JSON escapes.
        ChangeCase{
            "CsvGuardsAndQuotes", "-k", Change{Kind::kChanged, "100004", "=1+2", "a,\"b\"", 5, 7},
            "'-k,变动,100004,'=1+2,5,\"a,\"\"b\"\"\",7", "-k\t变动\t100004\t=1+2\t5\ta,\"b\"\t7",
            R"({"keyword":"-k","change":"changed","group_number":"100004","name":"=1+2",)"
            R"("popularity":5,"previous_name":"a,\"b\"","previous_popularity":7})"},
        ChangeCase{"LineBreaksAndTabs", "k", Change{Kind::kNew, "100005", "a\tb\r\nc", "", 9, 0},
                   "k,新增,100005,\"a\tb\r\nc\",9,,", "k\t新增\t100005\ta b  c\t9\t\t",
                   R"({"keyword":"k","change":"new","group_number":"100005","name":"a\tb\r\nc",)"
                   R"("popularity":9,"previous_name":null,"previous_popularity":null})"},
        // The group number stays a string, however long; an empty name is a name; a
        // popularity is a number, which needs no guard however it starts.
        ChangeCase{
            "LongGroupNumberAndEmptyName", "k",
            Change{Kind::kGone, "123456789012345678901234", "", "", -3, 0},
            "k,消失,123456789012345678901234,,,,-3", "k\t消失\t123456789012345678901234\t\t\t\t-3",
            R"({"keyword":"k","change":"gone","group_number":"123456789012345678901234",)"
            R"("name":null,"popularity":null,"previous_name":"","previous_popularity":-3})"}));

// Every history case starts from this summary and changes only the fields it is about, so the
// expected lines differ only there.
HarvestSummary Summary(HarvestOutcome outcome) {
    HarvestSummary harvest;
    harvest.id = 7;
    harvest.keyword = "游戏";
    harvest.search_base = "http://127.0.0.1:8080/group/search/";
    harvest.minimum = "50";
    // The extra quarter second is dropped by the report's whole-second times, which is why the
    // expected start ends in :05.
    harvest.started = kMay1 + 21h + 30min + 5s + 250ms;
    harvest.ended = kMay1 + 22h + 1s;
    harvest.outcome = outcome;
    harvest.pages = 12;
    harvest.rows = 230;
    return harvest;
}

// A harvest and its expected CSV and JSON lines. No TSV line is kept, because the test derives it
// from the CSV line.
struct HistoryCase {
    const char* what;
    HarvestSummary harvest;
    std::string csv;
    std::string json;

    friend void PrintTo(const HistoryCase& c, std::ostream* out) { *out << c.what; }
};

class FormatHistoryTest : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(FormatHistoryTest, WritesEveryColumnInUtc) {
    const HistoryCase& c = GetParam();
    EXPECT_EQ(FormatHistory(c.harvest, RowFormat::kCsv), c.csv + "\r\n");
    // Turning each comma into a tab gives the TSV line only while no expected cell holds a comma
    // or CSV quoting, which is true of every history case here.
    std::string tsv = c.csv;
    for (char& ch : tsv)
        if (ch == ',') ch = '\t';
    EXPECT_EQ(FormatHistory(c.harvest, RowFormat::kTsv), tsv + "\n");
    EXPECT_EQ(FormatHistory(c.harvest, RowFormat::kJsonl), c.json + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    StoreReport, FormatHistoryTest,
    ::testing::Values(
        HistoryCase{"Finished", Summary(HarvestOutcome::kFinished),
                    "7,游戏,2024-05-01T21:30:05Z,2024-05-01T22:00:01Z,完成,,12,230,50,"
                    "http://127.0.0.1:8080/group/search/",
                    R"({"id":7,"keyword":"游戏","started":"2024-05-01T21:30:05Z",)"
                    R"("ended":"2024-05-01T22:00:01Z","outcome":"finished","reason":null,)"
                    R"("pages":12,"rows":230,"minimum":50,)"
                    R"("search_base":"http://127.0.0.1:8080/group/search/"})"},
        HistoryCase{"Stopped", Summary(HarvestOutcome::kStopped),
                    "7,游戏,2024-05-01T21:30:05Z,2024-05-01T22:00:01Z,停止,,12,230,50,"
                    "http://127.0.0.1:8080/group/search/",
                    R"({"id":7,"keyword":"游戏","started":"2024-05-01T21:30:05Z",)"
                    R"("ended":"2024-05-01T22:00:01Z","outcome":"stopped","reason":null,)"
                    R"("pages":12,"rows":230,"minimum":50,)"
                    R"("search_base":"http://127.0.0.1:8080/group/search/"})"},
        [] {
            // Built in a lambda that is called at once, because the reason has to be set after
            // Summary has given the other fields.
            HistoryCase c{"FailedWithItsReason", Summary(HarvestOutcome::kFailed),
                          "7,游戏,2024-05-01T21:30:05Z,2024-05-01T22:00:01Z,失败,超时,12,230,50,"
                          "http://127.0.0.1:8080/group/search/",
                          R"({"id":7,"keyword":"游戏","started":"2024-05-01T21:30:05Z",)"
                          R"("ended":"2024-05-01T22:00:01Z","outcome":"failed","reason":"超时",)"
                          R"("pages":12,"rows":230,"minimum":50,)"
                          R"("search_base":"http://127.0.0.1:8080/group/search/"})"};
            c.harvest.reason = "超时";
            return c;
        }(),
        // Still running, or killed: no end. A minimum the window took as typed stays text.
        [] {
            // 5O is not a whole number, so it is written as text: bare in CSV and as a JSON
            // string, where 50 would be a JSON number.
            HistoryCase c{"UnfinishedWithAMinimumThatIsNoNumber",
                          Summary(HarvestOutcome::kUnfinished),
                          "7,游戏,2024-05-01T21:30:05Z,,未完成,,12,230,5O,"
                          "http://127.0.0.1:8080/group/search/",
                          R"({"id":7,"keyword":"游戏","started":"2024-05-01T21:30:05Z",)"
                          R"("ended":null,"outcome":"unfinished","reason":null,)"
                          R"("pages":12,"rows":230,"minimum":"5O",)"
                          R"("search_base":"http://127.0.0.1:8080/group/search/"})"};
            c.harvest.ended.reset();
            c.harvest.minimum = "5O";
            return c;
        }(),
        [] {
            // An empty minimum gives an empty CSV cell and null in JSON.
            HistoryCase c{"NoMinimum", Summary(HarvestOutcome::kFinished),
                          "7,游戏,2024-05-01T21:30:05Z,2024-05-01T22:00:01Z,完成,,12,230,,"
                          "http://127.0.0.1:8080/group/search/",
                          R"({"id":7,"keyword":"游戏","started":"2024-05-01T21:30:05Z",)"
                          R"("ended":"2024-05-01T22:00:01Z","outcome":"finished","reason":null,)"
                          R"("pages":12,"rows":230,"minimum":null,)"
                          R"("search_base":"http://127.0.0.1:8080/group/search/"})"};
            c.harvest.minimum.clear();
            return c;
        }()));

// The formula guard of a keyword in the history's CSV, which the TSV does not have.
TEST(StoreReport, HistoryCsvGuardsAKeywordThatASpreadsheetWouldRun) {
    // Only the CSV puts an apostrophe before =k; the TSV keeps the keyword as it is.
    HarvestSummary harvest = Summary(HarvestOutcome::kFinished);
    harvest.keyword = "=k";
    EXPECT_EQ(FormatHistory(harvest, RowFormat::kCsv).substr(0, 5), "7,'=k");
    EXPECT_EQ(FormatHistory(harvest, RowFormat::kTsv).substr(0, 5), "7\t=k\t");
}

// The guard is for text: a cell of a number column that is a whole number goes as that number,
// whatever else a column of numbers may hold (a minimum the window took as typed) is guarded.
TEST(StoreReport, CsvWritesNumbersWithoutTheGuardOfText) {
    // A minimum that reads as a whole number, including -0 and -9223372036854775808, is written
    // bare. Anything else that starts with -, +, = or @ gets the apostrophe, and -1,5 is also
    // quoted because it holds a comma.
    struct Case {
        const char* minimum;
        const char* csv_cell;
    };
    for (const Case& c : {Case{"-1", "-1"}, Case{"-0", "-0"}, Case{"50", "50"},
                          Case{"-9223372036854775808", "-9223372036854775808"},
                          Case{"-1+2", "'-1+2"}, Case{"-", "'-"}, Case{"=1", "'=1"},
                          Case{"+5", "'+5"}, Case{"@1", "'@1"}, Case{"-1,5", "\"'-1,5\""}}) {
        SCOPED_TRACE(c.minimum);
        HarvestSummary harvest = Summary(HarvestOutcome::kFinished);
        harvest.minimum = c.minimum;
        EXPECT_EQ(FormatHistory(harvest, RowFormat::kCsv),
                  std::string("7,游戏,2024-05-01T21:30:05Z,2024-05-01T22:00:01Z,完成,,12,230,") +
                      c.csv_cell + ",http://127.0.0.1:8080/group/search/\r\n");
    }
    // A name or keyword that looks like a number is text, and keeps its guard.
    HarvestSummary harvest = Summary(HarvestOutcome::kFinished);
    harvest.keyword = "-1";
    EXPECT_EQ(FormatHistory(harvest, RowFormat::kCsv).substr(0, 6), "7,'-1,");
    // Keyword, group number, name and previous name are text and are guarded, giving '-5, '-7, '-9
    // and '-8. Popularity -1 and previous popularity -2 are integers and go bare.
    EXPECT_EQ(FormatChange("-5", {Kind::kChanged, "-7", "-9", "-8", -1, -2}, RowFormat::kCsv),
              "'-5,变动,'-7,'-9,-1,'-8,-2\r\n");
}

// Without a precision argument, FormatStoreTime writes whole seconds and floors, so one
// millisecond before kMay1 becomes the last second of the day before. The leap day checks the
// calendar conversion.
TEST(StoreReport, TimesAreUtcToTheSecond) {
    EXPECT_EQ(FormatStoreTime(kMay1), "2024-05-01T00:00:00Z");
    EXPECT_EQ(FormatStoreTime(kMay1 - 1ms), "2024-04-30T23:59:59Z");
    EXPECT_EQ(FormatStoreTime(std::chrono::sys_days{std::chrono::year{2000} / 2 / 29} + 13h + 7min),
              "2000-02-29T13:07:00Z");
}

// The reports over a real store file.
class StoreReportOnAStore : public ::testing::Test {
  protected:
    // mkdtemp fills in the XXXXXX with a new folder for each test, so the store file always starts
    // out absent and is made fresh.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "store_report_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        auto opened = OpenSqliteStore((folder_ / "harvests.sqlite").string());
        ASSERT_TRUE(opened) << opened.error;
        store_ = std::move(*opened.value);
    }
    // The store is released before the folder is removed, so its file is closed by the time it is
    // deleted.
    void TearDown() override {
        store_.reset();
        fs::remove_all(folder_);
    }

    // A harvest of one page, begun a minute after the one before.
    HarvestId Harvest(const std::string& keyword, const std::vector<GroupRow>& rows,
                      HarvestOutcome outcome = HarvestOutcome::kFinished) {
        // Starting each harvest at clock_ gives it a start time distinct from every other, so any
        // report ordered by start follows the order of the calls.
        const auto id = store_->BeginHarvest({keyword, "http://127.0.0.1:1/s/", "50", clock_});
        EXPECT_TRUE(id) << id.error;
        EXPECT_TRUE(store_->RecordPage(*id.value, rows).ok());
        // Each harvest ends one second after its start, with one page and the outcome given.
        EXPECT_TRUE(store_->EndHarvest(*id.value, {clock_ + 1s, outcome, "", 1}).ok());
        clock_ += 1min;
        return id.value.value_or(0);
    }

    fs::path folder_;
    std::unique_ptr<HarvestStore> store_;
    // Moved on by one minute after each Harvest call.
    StoreClock::time_point clock_ = kMay1;
};

// Each keyword asked for once, in the order given; those without two harvests to compare are
// named and add nothing.
TEST_F(StoreReportOnAStore, ChangesOfTheKeywordsAskedForAndThoseWithNothingToCompare) {
    // Keyword a goes from popularity 60 to 61, so it is changed. b gains group 300, so that group
    // is new, and its unchanged group 200 is not listed. c has only one harvest, so it has nothing
    // to compare.
    Harvest("a", {{"1", "x", "100", "60"}});
    Harvest("b", {{"1", "y", "200", "60"}});
    Harvest("a", {{"1", "x", "100", "61"}});
    Harvest("b", {{"1", "y", "200", "60"}, {"2", "z", "300", "70"}});
    Harvest("c", {{"1", "w", "400", "60"}});

    // b, asked twice, is reported once. The unknown keyword none joins c among the uncompared, in
    // the order asked.
    const auto asked =
        ReportChanges(*store_, {"b", "c", "a", "b", "none"}, std::nullopt, RowFormat::kTsv);
    ASSERT_TRUE(asked) << asked.error;
    EXPECT_EQ(asked.value->text, ChangesHeader(RowFormat::kTsv) +
                                     "b\t新增\t300\tz\t70\t\t\n"
                                     "a\t变动\t100\tx\t61\tx\t60\n");
    EXPECT_EQ(asked.value->rows, 2u);
    EXPECT_EQ(asked.value->uncompared, (std::vector<std::string>{"c", "none"}));

    // Every keyword of the store, in the order of its first harvest.
    const auto all = ReportChanges(*store_, {}, std::nullopt, RowFormat::kJsonl);
    ASSERT_TRUE(all) << all.error;
    EXPECT_EQ(all.value->text.rfind(R"({"keyword":"a",)", 0), 0u) << all.value->text;
    EXPECT_EQ(all.value->uncompared, std::vector<std::string>{"c"});
}

// The compared harvests that list a group more than once are named, keyword by keyword, the
// earlier harvest first; harvests that are not compared are not.
TEST_F(StoreReportOnAStore, ChangesNameTheComparedHarvestsThatListAGroupMoreThanOnce) {
    // Both rows have group number 100, so the group is listed twice in one harvest.
    const std::vector<GroupRow> twice = {{"1", "x", "100", "60"}, {"2", "x", "100", "65"}};
    Harvest("a", twice);  // compared with nothing: the one after it is
    const HarvestId a_previous = Harvest("a", twice);
    Harvest("b", {{"1", "y", "200", "60"}});
    // Group 300 appears three times here and group 200 twice, so two groups repeat. Only 300's
    // first row, with popularity 1, counts, which makes it new. 200's later 61 is ignored, so it
    // stays unchanged at 60.
    const HarvestId b_latest = Harvest("b", {{"1", "y", "200", "60"},
                                             {"2", "z", "300", "1"},
                                             {"3", "z", "300", "2"},
                                             {"4", "y", "200", "61"},
                                             {"5", "z", "300", "3"}});
    // Compared with a_previous: group 100's first row has 60 against 60, so nothing changes. Its
    // repeat still names both a harvests.
    const HarvestId a_latest = Harvest("a", {{"1", "x", "100", "60"}, {"2", "x", "100", "70"}});
    // c has one harvest only, so it is never compared and its repeat is not named.
    Harvest("c", twice);

    const auto report = ReportChanges(*store_, {"b", "a", "c"}, std::nullopt, RowFormat::kTsv);
    ASSERT_TRUE(report) << report.error;
    EXPECT_EQ(report.value->text, ChangesHeader(RowFormat::kTsv) + "b\t新增\t300\tz\t1\t\t\n")
        << "each group by its first row";
    // Entries follow the order asked, b then a, with the older compared harvest of a before the
    // newer one. The count is the number of distinct groups that repeat.
    EXPECT_EQ(report.value->repeated,
              (std::vector<RepeatedGroups>{
                  {"b", b_latest, 2}, {"a", a_previous, 1}, {"a", a_latest, 1}}));
    // The text says "group" in the singular for a count of one, as the second check shows.
    EXPECT_EQ(RepeatedGroupsText(report.value->repeated[0]),
              "b: 2 groups appeared more than once in harvest " + std::to_string(b_latest) +
                  "; each is compared by its first row");
    EXPECT_EQ(RepeatedGroupsText(report.value->repeated[1]),
              "a: 1 group appeared more than once in harvest " + std::to_string(a_previous) +
                  "; each is compared by its first row");
}

// Harvests of several keywords merged newest first, each once.
TEST_F(StoreReportOnAStore, HistoryOfSeveralKeywordsIsNewestFirst) {
    // b1 failed and a2 stopped with no rows, yet both are listed, so the outcome filters nothing.
    const HarvestId a1 = Harvest("a", {{"1", "x", "100", "60"}});
    const HarvestId b1 = Harvest("b", {{"1", "y", "200", "60"}}, HarvestOutcome::kFailed);
    Harvest("c", {{"1", "w", "400", "60"}});
    const HarvestId a2 = Harvest("a", {}, HarvestOutcome::kStopped);

    // Collects the first TSV cell, the id, of each line after the header.
    const auto ids_of = [](const std::string& text) {
        std::vector<std::string> ids;
        // at starts at the header's line end; the test at + 1 < size stops the loop at the final
        // line end, past which no row follows.
        for (std::size_t at = text.find('\n'); at + 1 < text.size(); at = text.find('\n', at + 1))
            ids.push_back(text.substr(at + 1, text.find('\t', at + 1) - at - 1));
        return ids;
    };
    // b, asked twice, is listed once. The harvests of b and a are merged by start, newest first,
    // giving a2, b1, a1, and c's harvest is left out.
    const auto some = ReportHistory(*store_, {"b", "a", "b"}, RowFormat::kTsv);
    ASSERT_TRUE(some) << some.error;
    EXPECT_EQ(
        ids_of(some.value->data()),
        (std::vector<std::string>{std::to_string(a2), std::to_string(b1), std::to_string(a1)}));
    const auto all = ReportHistory(*store_, {}, RowFormat::kTsv);
    ASSERT_TRUE(all) << all.error;
    // Without keywords every harvest is listed, four in all, with the newest, a2, first.
    EXPECT_EQ(ids_of(*all.value).size(), 4u);
    EXPECT_EQ(ids_of(*all.value).front(), std::to_string(a2));
}

}  // namespace
}  // namespace qelvanto
