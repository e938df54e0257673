#include "store/harvest_recorder.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>
#include <utility>

namespace qelvanto {

void HarvestRecorder::Begin(const HarvestStart& start) {
    harvest_.reset();
    keyword_ = start.keyword;
    rows_.clear();
    page_open_ = false;
    pages_ = 0;
    reason_.clear();
    if (store_ == nullptr || failure_) return;
    StoreResult<HarvestId> begun = store_->BeginHarvest(start);
    if (begun) {
        harvest_ = *begun.value;
    } else {
        Fail(begun.error);
    }
}

void HarvestRecorder::StartPage() {
    FinishPage();
    page_open_ = true;
    ++pages_;
}

void HarvestRecorder::AddRow(StoredRow row) {
    if (!harvest_) return;
    // A row before any page belongs to the first one.
    if (!page_open_) StartPage();
    rows_.push_back(std::move(row));
}

void HarvestRecorder::FinishPage() {
    if (!page_open_) return;
    page_open_ = false;
    const std::vector<StoredRow> rows = std::exchange(rows_, {});
    if (!harvest_) return;
    const StoreStatus status = store_->RecordPage(*harvest_, rows);
    if (!status.ok()) Fail(status.error);
}

void HarvestRecorder::Failing(std::string reason) { reason_ = std::move(reason); }

void HarvestRecorder::End(HarvestOutcome outcome) {
    FinishPage();
    if (harvest_) {
        const StoreStatus status = store_->EndHarvest(
            *harvest_, {StoreClock::now(), outcome,
                        outcome == HarvestOutcome::kFailed ? reason_ : std::string(), pages_});
        if (!status.ok()) Fail(status.error);
    }
    harvest_.reset();
}

std::string HarvestRecorder::FailureText() const {
    if (!failure_) return {};
    return "the store stopped recording at page " + std::to_string(failure_->page) + " of \"" +
           failure_->keyword + "\": " + failure_->error;
}

void HarvestRecorder::Fail(const std::string& error) {
    // The page under way is the first one the store did not take; before the first page, the
    // harvest's first page.
    failure_ = Failure{keyword_, std::max<std::int64_t>(pages_, 1), error};
    harvest_.reset();
    rows_.clear();
}

StoredRow StoredRowOf(const ExportRow& cells) {
    const auto cell = [&cells](Column column) -> const std::string& {
        return cells[static_cast<std::size_t>(ColumnIndex(column))];
    };
    const std::string& count = cell(Column::kMemberCount);
    std::int64_t popularity = 0;
    const auto [end, error] =
        std::from_chars(count.data(), count.data() + count.size(), popularity);
    (void)end;
    if (error == std::errc::result_out_of_range)
        popularity = count.starts_with('-') ? std::numeric_limits<std::int64_t>::min()
                                            : std::numeric_limits<std::int64_t>::max();
    else if (error != std::errc())
        popularity = 0;
    return {cell(Column::kId), cell(Column::kName), cell(Column::kGroupNumber), popularity};
}

HarvestOutcome HarvestOutcomeOf(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::kFinished:
            return HarvestOutcome::kFinished;
        case RunOutcome::kFailed:
            return HarvestOutcome::kFailed;
        case RunOutcome::kStopped:
            break;
    }
    return HarvestOutcome::kStopped;
}

}  // namespace qelvanto
