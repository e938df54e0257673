#include "store/harvest_recorder.h"

#include <algorithm>
#include <utility>

namespace qelvanto {

void HarvestRecorder::Begin(const HarvestStart& start) {
    harvest_.reset();
    keyword_ = start.keyword;
    rows_.clear();
    held_.clear();
    page_open_ = false;
    pages_ = 0;
    reason_.clear();
    if (store_ == nullptr) return;
    // A store that failed is asked again once it is opened again; the harvest it failed in
    // stays unfinished.
    bool reopened = false;
    if (stopped_) {
        if (!store_->Reopen().ok()) return;
        stopped_ = false;
        reopened = true;
    }
    StoreResult<HarvestId> begun = store_->BeginHarvest(start);
    // A connection lost while nothing was recorded (the server restarted, or ended the session
    // while it was idle) is opened again for this harvest, which loses nothing by it.
    std::string lost;
    if (!begun && !reopened && store_->Reopen().ok()) {
        lost = std::exchange(begun.error, {});
        reopened = true;
        begun = store_->BeginHarvest(start);
    }
    if (!begun) {
        Fail(begun.error, 1);
        return;
    }
    harvest_ = *begun.value;
    if (reopened) {
        resumption_ = "the store records again from \"" + keyword_ +
                      "\" on: its connection was opened again" +
                      (lost.empty() ? std::string() : " (" + lost + ")");
    }
}

void HarvestRecorder::StartPage() {
    FinishPage();
    page_open_ = true;
    ++pages_;
}

void HarvestRecorder::AddRow(GroupRow row) {
    if (!harvest_) return;
    // A row before any page belongs to the first one.
    if (!page_open_) StartPage();
    rows_.push_back(std::move(row));
}

void HarvestRecorder::FinishPage() {
    if (!page_open_) return;
    page_open_ = false;
    std::vector<GroupRow> rows = std::exchange(rows_, {});
    if (!harvest_) return;
    if (commits_ == Commits::kWhenFlushed) {
        if (held_.empty()) first_held_ = pages_;
        held_.push_back(std::move(rows));
        return;
    }
    const StoreStatus status = store_->RecordPage(*harvest_, rows);
    if (!status.ok()) Fail(status.error, pages_);
}

void HarvestRecorder::Flush() {
    if (held_.empty()) return;
    const std::vector<std::vector<GroupRow>> pages = std::exchange(held_, {});
    if (!harvest_) return;
    const StoreStatus status = store_->RecordPages(*harvest_, pages);
    if (!status.ok()) Fail(status.error, first_held_);
}

void HarvestRecorder::Failing(std::string reason) { reason_ = std::move(reason); }

void HarvestRecorder::End(HarvestOutcome outcome) {
    FinishPage();
    Flush();
    if (harvest_) {
        const StoreStatus status = store_->EndHarvest(
            *harvest_, {StoreClock::now(), outcome,
                        outcome == HarvestOutcome::kFailed ? reason_ : std::string(), pages_});
        if (!status.ok()) Fail(status.error, pages_);
    }
    harvest_.reset();
}

std::string HarvestRecorder::FailureText() const {
    if (!failure_) return {};
    return "the store stopped recording at page " + std::to_string(failure_->page) + " of \"" +
           failure_->keyword + "\": " + failure_->error;
}

void HarvestRecorder::Fail(const std::string& error, std::int64_t page) {
    // Before the first page: the harvest's first page.
    failure_ = Failure{keyword_, std::max<std::int64_t>(page, 1), error};
    ++failures_;
    stopped_ = true;
    harvest_.reset();
    rows_.clear();
    held_.clear();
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
