#pragma once

// What changed and what was harvested, as text for people and programs.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/harvest_store.h"
#include "store/store_codes.h"  // FormatStoreTime
#include "text/table_text.h"

namespace qelvanto {

// "新增", "消失", "变动"
std::string_view ChangeKindText(Change::Kind kind);

// CSV: byte-order mark + "关键词,变化,群号码,群昵称,群人气,上次群昵称,上次群人气" CRLF; TSV: the
// header line; JSON Lines: nothing.
std::string ChangesHeader(RowFormat format);
// One change of `keyword` with its line end. A new group leaves the 上次 cells empty, a gone
// one 群昵称 and 群人气 (its last name and popularity go to the 上次 cells). JSON Lines:
// {"keyword":…,"change":"new"|"gone"|"changed","group_number":"…","name":…,"popularity":…,
// "previous_name":…,"previous_popularity":…}, with null for what the change has not.
std::string FormatChange(std::string_view keyword, const Change& change, RowFormat format);

// CSV: byte-order mark + "编号,关键词,开始,结束,结果,原因,页数,行数,最低人气,搜索地址" CRLF;
// TSV: the header line; JSON Lines: nothing.
std::string HistoryHeader(RowFormat format);
// One harvest with its line end. Times in UTC as 2024-05-01T21:30:00Z; 结果 is 完成, 停止, 失败
// or 未完成. JSON Lines: {"id":…,"keyword":…,"started":…,"ended":…|null,"outcome":"finished"|
// "stopped"|"failed"|"unfinished","reason":…|null,"pages":…,"rows":…,"minimum":…,
// "search_base":…}.
std::string FormatHistory(const HarvestSummary& harvest, RowFormat format);

// A compared harvest that lists groups more than once.
struct RepeatedGroups {
    std::string keyword;
    HarvestId harvest = 0;
    std::size_t groups = 0;  // how many groups it lists more than once

    friend bool operator==(const RepeatedGroups&, const RepeatedGroups&) = default;
};

// "游戏: 2 groups appeared more than once in harvest 21; each is compared by its first row"
std::string RepeatedGroupsText(const RepeatedGroups& repeated);

struct ChangesReport {
    std::string text;  // the header and every change
    std::size_t rows = 0;
    // The keywords with fewer than two finished harvests to compare, in the order asked.
    std::vector<std::string> uncompared;
    // The compared harvests that list a group more than once, in the order of the keywords
    // asked, the earlier harvest of a keyword first.
    std::vector<RepeatedGroups> repeated;
};

// The changes of each keyword (each once, in the order given; every keyword of the store when
// none is given), as ChangesHeader and FormatChange write them. `since` as for
// HarvestStore::Changes. The store's error when it fails.
StoreResult<ChangesReport> ReportChanges(HarvestStore& store,
                                         const std::vector<std::string>& keywords,
                                         std::optional<StoreClock::time_point> since,
                                         RowFormat format);

// The harvests of the keywords given (every harvest when none is), newest first, as
// HistoryHeader and FormatHistory write them. The store's error when it fails.
StoreResult<std::string> ReportHistory(HarvestStore& store,
                                       const std::vector<std::string>& keywords, RowFormat format);

}  // namespace qelvanto
