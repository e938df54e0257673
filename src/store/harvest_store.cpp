/*
 * Compares two lists of kept rows by group number and counts the groups a list repeats; the change
 * report of every engine rests on these functions. FirstByGroup maps each group number to its
 * first row, so later repeats of a group are skipped on both sides. CompareRows walks the latest
 * list for new and changed groups, orders them, then walks the previous list for gone ones.
 * Popularity is compared as StoredPopularity reads it, so "07" and "7" count as the same number.
 */
#include "store/harvest_store.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace qelvanto {

namespace {

// The first row of each group number, by number.
std::unordered_map<std::string_view, const GroupRow*> FirstByGroup(
    const std::vector<GroupRow>& rows) {
    std::unordered_map<std::string_view, const GroupRow*> first;
    first.reserve(rows.size());
    // try_emplace leaves an existing key alone, so the first row wins. The string_view keys point
    // into `rows`, which must outlive the map unchanged.
    for (const GroupRow& row : rows) first.try_emplace(row.group_number, &row);
    return first;
}

}  // namespace

std::int64_t StoredPopularity(std::string_view popularity) {
    std::int64_t number = 0;
    const auto [end, error] =
        std::from_chars(popularity.data(), popularity.data() + popularity.size(), number);
    (void)end;
    // On overflow from_chars leaves `number` untouched, so the sign decides the clamp:
    // "-99999999999999999999" gives the int64 minimum.
    if (error == std::errc::result_out_of_range)
        return popularity.starts_with('-') ? std::numeric_limits<std::int64_t>::min()
                                           : std::numeric_limits<std::int64_t>::max();
    // Text with no leading digits ("", "abc", "+5") gives 0. Text after the digits is ignored
    // because `end` is unused, so "12k" gives 12.
    return error == std::errc() ? number : 0;
}

std::vector<Change> CompareRows(const std::vector<GroupRow>& previous,
                                const std::vector<GroupRow>& latest) {
    const auto before = FirstByGroup(previous);
    const auto after = FirstByGroup(latest);
    std::vector<Change> changes;
    for (const GroupRow& row : latest) {
        // A later row of a group that repeats in the latest list is neither new nor changed.
        if (after.at(row.group_number) != &row) continue;
        const auto old = before.find(row.group_number);
        const std::int64_t popularity = StoredPopularity(row.popularity);
        if (old == before.end()) {
            changes.push_back({Change::Kind::kNew, row.group_number, row.name, {}, popularity, 0});
            continue;
        }
        const std::int64_t previous_popularity = StoredPopularity(old->second->popularity);
        // A group whose name changed counts as changed even when its stored popularity is the
        // same.
        if (old->second->name != row.name || previous_popularity != popularity) {
            changes.push_back({Change::Kind::kChanged, row.group_number, row.name,
                               old->second->name, popularity, previous_popularity});
        }
    }
    // New ones stay first; changed ones follow by size of change, a stable sort keeping the
    // list order among equal sizes.
    const auto changed = std::stable_partition(changes.begin(), changes.end(), [](const Change& c) {
        return c.kind == Change::Kind::kNew;
    });
    const auto size = [](const Change& c) {
        const std::int64_t d = c.popularity - c.previous_popularity;
        // The magnitude is taken in unsigned arithmetic, so a d of INT64_MIN still negates. For
        // example, 25 after 40 gives d = -15 and a size of 15.
        return d < 0 ? -static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d);
    };
    // Only the changed range is sorted, largest change first, so new entries keep their list order
    // ahead of it.
    std::stable_sort(changed, changes.end(),
                     [&](const Change& a, const Change& b) { return size(a) > size(b); });
    for (const GroupRow& row : previous) {
        // Gone means the first row of a previous group whose number the latest list lacks
        // entirely.
        if (before.at(row.group_number) != &row || after.contains(row.group_number)) continue;
        changes.push_back({Change::Kind::kGone,
                           row.group_number,
                           row.name,
                           {},
                           StoredPopularity(row.popularity),
                           0});
    }
    return changes;
}

std::size_t GroupsListedMoreThanOnce(const std::vector<GroupRow>& rows) {
    std::unordered_map<std::string_view, std::size_t> seen;
    seen.reserve(rows.size());
    std::size_t repeated = 0;
    for (const GroupRow& row : rows)
        if (++seen[row.group_number] == 2) ++repeated;
    return repeated;
}

HarvestChanges CompareHarvests(HarvestId previous, const std::vector<GroupRow>& previous_rows,
                               HarvestId latest, const std::vector<GroupRow>& latest_rows) {
    HarvestChanges compared;
    compared.latest = latest;
    compared.previous = previous;
    compared.changes = CompareRows(previous_rows, latest_rows);
    compared.latest_repeated = GroupsListedMoreThanOnce(latest_rows);
    compared.previous_repeated = GroupsListedMoreThanOnce(previous_rows);
    return compared;
}

}  // namespace qelvanto
