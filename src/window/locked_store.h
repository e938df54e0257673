#pragma once

// One harvest store for the window's threads: the worker of the harvest under way records into
// it while the window thread may read what changed. A store object is for one thread at a time,
// so every call here holds a lock for as long as it takes. It also keeps which harvests were
// recorded through it, and whether the store took all of each, for the window to tell where
// its rows are kept.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/harvest_store.h"

namespace qelvanto {

class LockedHarvestStore final : public HarvestStore {
  public:
    explicit LockedHarvestStore(std::shared_ptr<HarvestStore> store) : store_(std::move(store)) {}

    // A harvest begun through this object. One the store could not begin has no id; one of
    // whose pages or end the store failed to take is not whole.
    struct RecordedHarvest {
        std::optional<HarvestId> id;
        bool whole = true;
    };
    // How many harvests were begun through this object so far.
    std::size_t RecordedCount();
    // The harvests begun through this object, in order, from the `first` on.
    std::vector<RecordedHarvest> Recorded(std::size_t first);

    StoreResult<HarvestId> BeginHarvest(const HarvestStart& start) override;
    StoreStatus RecordPages(HarvestId harvest,
                            std::span<const std::vector<GroupRow>> pages) override;
    StoreStatus EndHarvest(HarvestId harvest, const HarvestEnd& end) override;
    StoreResult<std::vector<GroupRow>> Rows(HarvestId harvest) override;
    StoreResult<std::vector<HarvestSummary>> History(
        const std::optional<std::string>& keyword) override;
    StoreResult<std::vector<std::string>> Keywords() override;
    StoreResult<HarvestChanges> Changes(const std::string& keyword,
                                        std::optional<StoreClock::time_point> since) override;
    StoreStatus Reopen() override;

  private:
    // Marks the harvest `id` as not whole.
    void NotWhole(HarvestId id);

    std::mutex mutex_;
    const std::shared_ptr<HarvestStore> store_;
    // A lock of its own, so that the window thread reads what was recorded without waiting for
    // a store call of the worker (which may wait on a database for its whole time limit).
    std::mutex recorded_mutex_;
    std::vector<RecordedHarvest> recorded_;
};

}  // namespace qelvanto
