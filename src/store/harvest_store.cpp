#include "store/harvest_store.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace qelvanto {

namespace {

// The first row of each group number, by number.
std::unordered_map<std::string_view, const StoredRow*> FirstByGroup(
    const std::vector<StoredRow>& rows) {
    std::unordered_map<std::string_view, const StoredRow*> first;
    first.reserve(rows.size());
    for (const StoredRow& row : rows) first.try_emplace(row.group_number, &row);
    return first;
}

}  // namespace

std::vector<Change> CompareRows(const std::vector<StoredRow>& previous,
                                const std::vector<StoredRow>& latest) {
    const auto before = FirstByGroup(previous);
    const auto after = FirstByGroup(latest);
    std::vector<Change> changes;
    for (const StoredRow& row : latest) {
        if (after.at(row.group_number) != &row) continue;
        const auto old = before.find(row.group_number);
        if (old == before.end()) {
            changes.push_back(
                {Change::Kind::kNew, row.group_number, row.name, {}, row.popularity, 0});
        } else if (old->second->name != row.name || old->second->popularity != row.popularity) {
            changes.push_back({Change::Kind::kChanged, row.group_number, row.name,
                               old->second->name, row.popularity, old->second->popularity});
        }
    }
    // New ones stay first; changed ones follow by size of change, a stable sort keeping the
    // list order among equal sizes.
    const auto changed = std::stable_partition(changes.begin(), changes.end(), [](const Change& c) {
        return c.kind == Change::Kind::kNew;
    });
    const auto size = [](const Change& c) {
        const std::int64_t d = c.popularity - c.previous_popularity;
        return d < 0 ? -static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d);
    };
    std::stable_sort(changed, changes.end(),
                     [&](const Change& a, const Change& b) { return size(a) > size(b); });
    for (const StoredRow& row : previous) {
        if (before.at(row.group_number) != &row || after.contains(row.group_number)) continue;
        changes.push_back({Change::Kind::kGone, row.group_number, row.name, {}, row.popularity, 0});
    }
    return changes;
}

std::size_t GroupsListedMoreThanOnce(const std::vector<StoredRow>& rows) {
    std::unordered_map<std::string_view, std::size_t> seen;
    seen.reserve(rows.size());
    std::size_t repeated = 0;
    for (const StoredRow& row : rows)
        if (++seen[row.group_number] == 2) ++repeated;
    return repeated;
}

HarvestChanges CompareHarvests(HarvestId previous, const std::vector<StoredRow>& previous_rows,
                               HarvestId latest, const std::vector<StoredRow>& latest_rows) {
    HarvestChanges compared;
    compared.latest = latest;
    compared.previous = previous;
    compared.changes = CompareRows(previous_rows, latest_rows);
    compared.latest_repeated = GroupsListedMoreThanOnce(latest_rows);
    compared.previous_repeated = GroupsListedMoreThanOnce(previous_rows);
    return compared;
}

}  // namespace qelvanto
