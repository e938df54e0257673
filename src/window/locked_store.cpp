#include "window/locked_store.h"

namespace qelvanto {

StoreResult<HarvestId> LockedHarvestStore::BeginHarvest(const HarvestStart& start) {
    const std::lock_guard lock(mutex_);
    return store_->BeginHarvest(start);
}

StoreStatus LockedHarvestStore::RecordPages(HarvestId harvest,
                                            std::span<const std::vector<StoredRow>> pages) {
    const std::lock_guard lock(mutex_);
    return store_->RecordPages(harvest, pages);
}

StoreStatus LockedHarvestStore::EndHarvest(HarvestId harvest, const HarvestEnd& end) {
    const std::lock_guard lock(mutex_);
    return store_->EndHarvest(harvest, end);
}

StoreResult<std::vector<StoredRow>> LockedHarvestStore::Rows(HarvestId harvest) {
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
