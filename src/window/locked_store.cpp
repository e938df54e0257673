/*
 * Wraps a shared harvest store so that each store call runs under mutex_, one at a time, and keeps
 * a list of the harvests begun through it. BeginHarvest adds one entry per call. RecordPages and
 * EndHarvest mark that entry not whole when the store reports a failure. The entry list has its
 * own recorded_mutex_, so RecordedCount and Recorded read it without waiting for a store call. A
 * reader can note RecordedCount, then later call Recorded with that count to get only the newer
 * entries.
 */
#include "window/locked_store.h"

namespace qelvanto {

StoreResult<HarvestId> LockedHarvestStore::BeginHarvest(const HarvestStart& start) {
    const std::lock_guard lock(mutex_);
    StoreResult<HarvestId> begun = store_->BeginHarvest(start);
    // Taken while mutex_ is held, and NotWhole does the same. Both locks are always taken in that
    // order, and the readers take only recorded_mutex_.
    const std::lock_guard recorded_lock(recorded_mutex_);
    if (begun) {
        recorded_.push_back({.id = *begun.value});
    } else {
        // A failed begin still gets an entry, so the entries stay one per call.
        recorded_.push_back({.id = std::nullopt, .whole = false});
    }
    return begun;
}

StoreStatus LockedHarvestStore::RecordPages(HarvestId harvest,
                                            std::span<const std::vector<GroupRow>> pages) {
    const std::lock_guard lock(mutex_);
    StoreStatus status = store_->RecordPages(harvest, pages);
    if (!status.ok()) NotWhole(harvest);
    return status;
}

StoreStatus LockedHarvestStore::EndHarvest(HarvestId harvest, const HarvestEnd& end) {
    const std::lock_guard lock(mutex_);
    StoreStatus status = store_->EndHarvest(harvest, end);
    if (!status.ok()) NotWhole(harvest);
    return status;
}

void LockedHarvestStore::NotWhole(HarvestId id) {
    const std::lock_guard lock(recorded_mutex_);
    for (RecordedHarvest& harvest : recorded_)
        if (harvest.id == id) harvest.whole = false;
}

std::size_t LockedHarvestStore::RecordedCount() {
    const std::lock_guard lock(recorded_mutex_);
    return recorded_.size();
}

std::vector<LockedHarvestStore::RecordedHarvest> LockedHarvestStore::Recorded(std::size_t first) {
    const std::lock_guard lock(recorded_mutex_);
    // A `first` at or past the end gives an empty vector, for example 3 with three entries.
    if (first >= recorded_.size()) return {};
    return {recorded_.begin() + static_cast<std::ptrdiff_t>(first), recorded_.end()};
}

StoreResult<std::vector<GroupRow>> LockedHarvestStore::Rows(HarvestId harvest) {
    const std::lock_guard lock(mutex_);
    return store_->Rows(harvest);
}

StoreResult<std::vector<HarvestSummary>> LockedHarvestStore::History(
    const std::optional<std::string>& keyword) {
    const std::lock_guard lock(mutex_);
    return store_->History(keyword);
}

StoreResult<std::vector<std::string>> LockedHarvestStore::Keywords() {
    const std::lock_guard lock(mutex_);
    return store_->Keywords();
}

StoreResult<HarvestChanges> LockedHarvestStore::Changes(
    const std::string& keyword, std::optional<StoreClock::time_point> since) {
    const std::lock_guard lock(mutex_);
    return store_->Changes(keyword, since);
}

StoreStatus LockedHarvestStore::Reopen() {
    const std::lock_guard lock(mutex_);
    return store_->Reopen();
}

}  // namespace qelvanto
