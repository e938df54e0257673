#pragma once

// What a harvest in the window records into the harvest store: exactly the rows the list got,
// page by page. The window shows what a run sends a frame later, and drops what a stopped run
// sent but it had not yet shown; so a page is recorded once it is whole and the list has got
// all its rows, and when the harvest ends, only the rows the list got are. Worker side.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "store/harvest_recorder.h"
#include "store/harvest_store.h"
#include "text/text.h"

namespace qelvanto {

class RunRecording {
  public:
    // Records into `store`, which must outlive this object and be used by no other thread
    // meanwhile; `search_base` in UTF-8.
    RunRecording(HarvestStore* store, std::string search_base);

    // A page begins with the keyword and minimum it is asked for (UTF-8); the first page begins
    // the harvest's record with them.
    void StartPage(const std::string& keyword, const std::string& minimum);
    // The next row sent to the list, cells in UTF-8.
    void AddRow(GroupRow row);
    // The harvest fails, for the reason its failure entry names.
    void Failing(std::string reason);
    // The list has got the first `rows_shown` rows sent: the whole pages among them are recorded.
    void RecordShown(std::int64_t rows_shown);
    // The harvest ended as `outcome` with the list holding the first `rows_shown` rows sent.
    void End(HarvestOutcome outcome, std::int64_t rows_shown);

    // Once, from the moment the store failed: where it stopped recording.
    std::optional<HarvestRecorder::Failure> TakeFailure();

  private:
    HarvestRecorder recorder_;
    const std::string search_base_;
    bool begun_ = false;
    // The rows of the pages begun and not yet recorded, a page each; all but the last are whole.
    std::deque<std::vector<GroupRow>> pages_;
    std::int64_t recorded_rows_ = 0;  // rows handed to the recorder
    bool failure_told_ = false;
};

// "H:M:S:存储自第N页起停止记录：error", in code page 936: the log entry for a store that stopped
// recording from page N on.
Text StoreFailureLogEntry(std::int64_t page, const std::string& error);

}  // namespace qelvanto
