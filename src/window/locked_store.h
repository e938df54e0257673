#pragma once

// One harvest store for the window's threads: the worker of the harvest under way records into
// it while the window thread may read what changed. A store object is for one thread at a time,
// so every call here holds a lock for as long as it takes.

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

    StoreResult<HarvestId> BeginHarvest(const HarvestStart& start) override;
    StoreStatus RecordPages(HarvestId harvest,
                            std::span<const std::vector<StoredRow>> pages) override;
    StoreStatus EndHarvest(HarvestId harvest, const HarvestEnd& end) override;
    StoreResult<std::vector<StoredRow>> Rows(HarvestId harvest) override;
    StoreResult<std::vector<HarvestSummary>> History(
        const std::optional<std::string>& keyword) override;
    StoreResult<std::vector<std::string>> Keywords() override;
    StoreResult<HarvestChanges> Changes(const std::string& keyword,
                                        std::optional<StoreClock::time_point> since) override;
    StoreStatus Reopen() override;

  private:
    std::mutex mutex_;
    const std::shared_ptr<HarvestStore> store_;
};

}  // namespace qelvanto
