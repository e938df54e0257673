/*
 * Renders what a harvest store holds as report text. The changes report compares each keyword's
 * latest harvest with the one before it, and the history report lists harvests. Each row is either
 * a JSON line built with JsonLine or a row of cells handed to FormatCells, under a header from
 * TableHeader. ReportChanges also returns the keywords it could not compare and the harvests that
 * held repeated groups; RepeatedGroupsText phrases each of those. The first error from the store
 * ends a report and is passed back unchanged.
 */
#include "store/store_report.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <set>
#include <utility>

namespace qelvanto {
namespace {

// The header order must match the cell arrays built in FormatChange and FormatHistory, and the
// number masks below take their sizes from these arrays.
constexpr std::array<std::string_view, 7> kChangesHeaders = {
    "关键词", "变化", "群号码", "群昵称", "群人气", "上次群昵称", "上次群人气"};
constexpr std::array<std::string_view, 10> kHistoryHeaders = {
    "编号", "关键词", "开始", "结束", "结果", "原因", "页数", "行数", "最低人气", "搜索地址"};
// The columns that hold numbers, which a CSV writes as numbers rather than guarding them as text
// (a minimum of -1 as -1).
constexpr std::array<bool, kChangesHeaders.size()> kChangesNumbers = {false, false, false, false,
                                                                      true,  false, true};
constexpr std::array<bool, kHistoryHeaders.size()> kHistoryNumbers = {
    true, false, false, false, false, false, true, true, true, false};

// These English keys are for JSON lines; table rows use ChangeKindText instead.
std::string_view ChangeKindKey(Change::Kind kind) {
    switch (kind) {
        case Change::Kind::kNew:
            return "new";
        case Change::Kind::kGone:
            return "gone";
        case Change::Kind::kChanged:
            return "changed";
    }
    // This is reached only for a value outside the enumerators, and then gives an empty text.
    return {};
}

std::string_view OutcomeText(HarvestOutcome outcome) {
    switch (outcome) {
        case HarvestOutcome::kUnfinished:
            return "未完成";
        case HarvestOutcome::kFinished:
            return "完成";
        case HarvestOutcome::kStopped:
            return "停止";
        case HarvestOutcome::kFailed:
            return "失败";
    }
    return {};
}

// These keys name the outcome in JSON, while OutcomeText gives the table cell.
std::string_view OutcomeKey(HarvestOutcome outcome) {
    switch (outcome) {
        case HarvestOutcome::kUnfinished:
            return "unfinished";
        case HarvestOutcome::kFinished:
            return "finished";
        case HarvestOutcome::kStopped:
            return "stopped";
        case HarvestOutcome::kFailed:
            return "failed";
    }
    return {};
}

// A text member, or null where the table's cell is empty.
void StringOrNull(JsonLine& line, std::string_view key, std::string_view value) {
    if (value.empty()) {
        line.Null(key);
    } else {
        line.String(key, value);
    }
}

}  // namespace

std::string_view ChangeKindText(Change::Kind kind) {
    switch (kind) {
        case Change::Kind::kNew:
            return "新增";
        case Change::Kind::kGone:
            return "消失";
        case Change::Kind::kChanged:
            return "变动";
    }
    return {};
}

std::string ChangesHeader(RowFormat format) { return TableHeader(kChangesHeaders, format); }

std::string FormatChange(std::string_view keyword, const Change& change, RowFormat format) {
    // A new group had nothing before and a gone one has nothing now; a gone group's last name
    // and popularity are its previous ones.
    const bool gone = change.kind == Change::Kind::kGone;
    // For example, a gone group that was last seen as "A" with popularity 50 leaves its name and
    // popularity empty and shows "A" and 50 as the previous values. A changed group fills all
    // four, and a new group fills only the current two.
    const bool now = !gone;
    const bool before = change.kind != Change::Kind::kNew;
    const std::string_view previous_name = gone ? change.name : change.previous_name;
    const std::int64_t previous_popularity = gone ? change.popularity : change.previous_popularity;
    if (format == RowFormat::kJsonl) {
        JsonLine line;
        line.String("keyword", keyword)
            .String("change", ChangeKindKey(change.kind))
            .String("group_number", change.group_number);
        if (now) {
            line.String("name", change.name).Number("popularity", change.popularity);
        } else {
            line.Null("name").Null("popularity");
        }
        if (before) {
            line.String("previous_name", previous_name)
                .Number("previous_popularity", previous_popularity);
        } else {
            line.Null("previous_name").Null("previous_popularity");
        }
        return line.Line();
    }
    // The cells are views, so the number texts are kept as named locals that outlive the array.
    const std::string popularity_cell = now ? std::to_string(change.popularity) : std::string();
    const std::string previous_popularity_cell =
        before ? std::to_string(previous_popularity) : std::string();
    const std::array<std::string_view, kChangesHeaders.size()> cells = {
        keyword,
        ChangeKindText(change.kind),
        change.group_number,
        now ? std::string_view(change.name) : std::string_view(),
        popularity_cell,
        before ? previous_name : std::string_view(),
        previous_popularity_cell,
    };
    return FormatCells(cells, format, kChangesNumbers);
}

std::string HistoryHeader(RowFormat format) { return TableHeader(kHistoryHeaders, format); }

std::string FormatHistory(const HarvestSummary& harvest, RowFormat format) {
    const std::string started = FormatStoreTime(harvest.started);
    // An unfinished harvest has no end time; it becomes null in JSON and an empty cell in a table.
    const std::string ended = harvest.ended ? FormatStoreTime(*harvest.ended) : std::string();
    if (format == RowFormat::kJsonl) {
        JsonLine line;
        line.Number("id", harvest.id).String("keyword", harvest.keyword).String("started", started);
        StringOrNull(line, "ended", ended);
        line.String("outcome", OutcomeKey(harvest.outcome));
        StringOrNull(line, "reason", harvest.reason);
        line.Number("pages", harvest.pages).Number("rows", harvest.rows);
        // An empty minimum is written as null; otherwise the text is handed to NumberOrString.
        if (harvest.minimum.empty()) {
            line.Null("minimum");
        } else {
            line.NumberOrString("minimum", harvest.minimum);
        }
        line.String("search_base", harvest.search_base);
        return line.Line();
    }
    // These locals keep the number texts alive for the views held in cells.
    const std::string id = std::to_string(harvest.id);
    const std::string pages = std::to_string(harvest.pages);
    const std::string rows = std::to_string(harvest.rows);
    const std::array<std::string_view, kHistoryHeaders.size()> cells = {
        id,
        harvest.keyword,
        started,
        ended,
        OutcomeText(harvest.outcome),
        harvest.reason,
        pages,
        rows,
        harvest.minimum,
        harvest.search_base,
    };
    return FormatCells(cells, format, kHistoryNumbers);
}

std::string RepeatedGroupsText(const RepeatedGroups& repeated) {
    // For example, keyword "x" with 2 groups in harvest 7 gives "x: 2 groups appeared more than
    // once in harvest 7; each is compared by its first row".
    return repeated.keyword + ": " + std::to_string(repeated.groups) +
           (repeated.groups == 1 ? " group" : " groups") + " appeared more than once in harvest " +
           std::to_string(repeated.harvest) + "; each is compared by its first row";
}

namespace {

// The keywords asked for, each once, in the order first given; every keyword of the store
// when none is.
StoreResult<std::vector<std::string>> KeywordsToReport(HarvestStore& store,
                                                       const std::vector<std::string>& given) {
    if (given.empty()) return store.Keywords();
    std::vector<std::string> keywords;
    // The views point into `given`'s strings, which outlive the loop. Duplicates keep their first
    // position, so {"b","a","b"} gives {"b","a"}.
    std::set<std::string_view> seen;
    for (const std::string& keyword : given)
        if (seen.insert(keyword).second) keywords.push_back(keyword);
    return StoreResult<std::vector<std::string>>::Ok(std::move(keywords));
}

}  // namespace

StoreResult<ChangesReport> ReportChanges(HarvestStore& store,
                                         const std::vector<std::string>& keywords,
                                         std::optional<StoreClock::time_point> since,
                                         RowFormat format) {
    using Result = StoreResult<ChangesReport>;
    StoreResult<std::vector<std::string>> asked = KeywordsToReport(store, keywords);
    if (!asked) return Result::Fail(std::move(asked.error));
    ChangesReport report;
    report.text = ChangesHeader(format);
    for (const std::string& keyword : *asked.value) {
        StoreResult<HarvestChanges> changes = store.Changes(keyword, since);
        if (!changes) return Result::Fail(std::move(changes.error));
        // A harvest id of 0 means there is no such harvest. A keyword with fewer than two harvests
        // is listed as uncompared and adds no rows.
        if (changes.value->latest == 0 || changes.value->previous == 0) {
            report.uncompared.push_back(keyword);
            continue;
        }
        for (const Change& change : changes.value->changes)
            report.text += FormatChange(keyword, change, format);
        // The row count covers change rows only, not the header.
        report.rows += changes.value->changes.size();
        // The previous harvest is listed before the latest, and a harvest with no repeated groups
        // is left out.
        for (const auto& [harvest, groups] :
             {std::pair{changes.value->previous, changes.value->previous_repeated},
              std::pair{changes.value->latest, changes.value->latest_repeated}}) {
            if (groups > 0) report.repeated.push_back({keyword, harvest, groups});
        }
    }
    return Result::Ok(std::move(report));
}

StoreResult<std::string> ReportHistory(HarvestStore& store,
                                       const std::vector<std::string>& keywords, RowFormat format) {
    using Result = StoreResult<std::string>;
    std::vector<HarvestSummary> harvests;
    // With no keywords given, a single History call returns every harvest in the store's own
    // order, and no re-sort is done.
    if (keywords.empty()) {
        StoreResult<std::vector<HarvestSummary>> all = store.History(std::nullopt);
        if (!all) return Result::Fail(std::move(all.error));
        harvests = std::move(*all.value);
    } else {
        // For a non-empty list, KeywordsToReport can only succeed, so its value is read without a
        // check.
        StoreResult<std::vector<std::string>> asked = KeywordsToReport(store, keywords);
        for (const std::string& keyword : *asked.value) {
            StoreResult<std::vector<HarvestSummary>> some = store.History(keyword);
            if (!some) return Result::Fail(std::move(some.error));
            harvests.insert(harvests.end(), std::make_move_iterator(some.value->begin()),
                            std::make_move_iterator(some.value->end()));
        }
        // Newest first over every keyword, as the store orders one keyword's.
        std::stable_sort(harvests.begin(), harvests.end(), [](const auto& a, const auto& b) {
            return a.started != b.started ? a.started > b.started : a.id > b.id;
        });
    }
    // The header is written even when there are no harvests, so an empty history is just the
    // header.
    std::string text = HistoryHeader(format);
    for (const HarvestSummary& harvest : harvests) text += FormatHistory(harvest, format);
    return Result::Ok(std::move(text));
}

}  // namespace qelvanto
