/*
 * Holds each page's rows in a deque until the list has shown them all, then hands the page to a
 * HarvestRecorder as one StartPage, AddRow and FinishPage sequence. The harvest's record is begun
 * lazily by the first StartPage, and every later call is a no-op for recording until then. End
 * writes out whatever pages remain, cut at the shown-row count, and closes the record.
 */
#include "window/run_recording.h"

#include <utility>

#include "text/codepage.h"
#include "text/delimited.h"

namespace qelvanto {

RunRecording::RunRecording(HarvestStore* store, std::string search_base)
    : recorder_(store), search_base_(std::move(search_base)) {}

void RunRecording::StartPage(const std::string& keyword, const std::string& minimum) {
    if (!begun_) {
        begun_ = true;
        recorder_.Begin({keyword, search_base_, minimum, StoreClock::now()});
    }
    pages_.emplace_back();
}

void RunRecording::AddRow(GroupRow row) {
    if (!begun_) return;  // the run asks for the keyword before it adds a row
    pages_.back().push_back(std::move(row));
}

void RunRecording::Failing(std::string reason) { recorder_.Failing(std::move(reason)); }

void RunRecording::RecordShown(std::int64_t rows_shown) {
    // The last page is never recorded here, since it may still grow. For example, with pages of 3,
    // 4 and 2 rows, nothing yet recorded and rows_shown 8, the pages of 3 and 4 go (3 ≤ 8, then 7
    // ≤ 8) and the open page waits.
    while (pages_.size() > 1 &&
           recorded_rows_ + static_cast<std::int64_t>(pages_.front().size()) <= rows_shown) {
        recorder_.StartPage();
        for (GroupRow& row : pages_.front()) recorder_.AddRow(std::move(row));
        recorder_.FinishPage();
        recorded_rows_ += static_cast<std::int64_t>(pages_.front().size());
        pages_.pop_front();
    }
}

void RunRecording::End(HarvestOutcome outcome, std::int64_t rows_shown) {
    if (!begun_) return;
    // Every page begun counts; of their rows, those the list got.
    for (std::vector<GroupRow>& page : pages_) {
        recorder_.StartPage();
        for (GroupRow& row : page) {
            // Each remaining page is still started even when none of its rows are written. For
            // example, with 7 rows recorded, rows_shown 8 and a last page of 2 rows, only its
            // first row is recorded.
            if (recorded_rows_ >= rows_shown) break;
            recorder_.AddRow(std::move(row));
            ++recorded_rows_;
        }
    }
    pages_.clear();
    recorder_.End(outcome);
}

std::optional<HarvestRecorder::Failure> RunRecording::TakeFailure() {
    // failure_told_ makes the failure come out once; later calls return nothing even while the
    // recorder still reports it.
    if (failure_told_ || !recorder_.failure()) return std::nullopt;
    failure_told_ = true;
    return recorder_.failure();
}

Text StoreFailureLogEntry(std::int64_t page, const std::string& error) {
    const std::string text = ":存储自第" + std::to_string(page) + "页起停止记录：" + error;
    return ConcatText(FormatTimeOfDay(TimeStyle::kColons), Utf8ToAnsi(Text(text)));
}

}  // namespace qelvanto
