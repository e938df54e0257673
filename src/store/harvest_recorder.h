#pragma once

// Records harvests into a harvest store while they go on: the start, the kept rows page by page
// (a page's rows in one transaction, once the page is whole) and how the harvest ended. The
// window and the harvest without a window record through it alike.
//
// A store that fails is asked nothing more by this recorder for that harvest, which stays
// unfinished in it; the recorder says from which page of which harvest on it recorded nothing.
// A later harvest is recorded again when the store can be opened again (its connection to the
// database was lost), and the recorder says from which harvest on it records again.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/harvest_store.h"
#include "text/group_row.h"
#include "text/run_outcome.h"

namespace qelvanto {

class HarvestRecorder {
  public:
    // Where the store stopped recording.
    struct Failure {
        std::string keyword;    // of the harvest under way then
        std::int64_t page = 1;  // the first page not recorded (from 1)
        std::string error;      // what the store said
    };

    // When whole pages are committed.
    enum class Commits {
        kEachPage,     // as soon as each is whole, one transaction a page
        kWhenFlushed,  // when Flush is called (or the harvest ends), together: the harvest
                       // without a window commits its pages when it writes their rows, so that
                       // the store holds what the output holds, and pages that come faster than
                       // the writes share one transaction
    };

    // Records into `store`, which must outlive the recorder and is used only by the thread that
    // calls it; null records nothing.
    explicit HarvestRecorder(HarvestStore* store, Commits commits = Commits::kEachPage)
        : store_(store), commits_(commits) {}
    HarvestRecorder(const HarvestRecorder&) = delete;
    HarvestRecorder& operator=(const HarvestRecorder&) = delete;

    // A harvest begins; what follows belongs to it until End.
    void Begin(const HarvestStart& start);
    // A page of the harvest begins. The page before it, if not yet recorded, is whole now and
    // recorded first.
    void StartPage();
    // A kept row of the page under way.
    void AddRow(GroupRow row);
    // The page under way is whole: its rows are recorded now (or with kWhenFlushed, at the next
    // Flush) rather than when the next page starts.
    void FinishPage();
    // Commits the whole pages held (kWhenFlushed), in one transaction.
    void Flush();
    // Whether whole pages wait for Flush.
    bool holding() const { return !held_.empty(); }
    // The harvest fails, for `reason` (as its failure entry names it).
    void Failing(std::string reason);
    // The harvest ended as `outcome`: the page under way is recorded with the rows it kept, then
    // how the harvest ended and how many pages it began.
    void End(HarvestOutcome outcome);

    // Whether rows are taken: a harvest is being recorded.
    bool recording() const { return harvest_.has_value(); }
    // Set from the moment the store failed: where it stopped recording last.
    const std::optional<Failure>& failure() const { return failure_; }
    // How often the store stopped recording.
    int failures() const { return failures_; }
    // `the store stopped recording at page N of "keyword": error` for the last failure, or empty
    // while it has not failed.
    std::string FailureText() const;
    // Once, after a harvest began on a store opened again: `the store records again from
    // "keyword" on: …`.
    std::optional<std::string> TakeResumption() { return std::exchange(resumption_, {}); }

  private:
    // `page`: the first page the store did not take.
    void Fail(const std::string& error, std::int64_t page);

    HarvestStore* const store_;
    const Commits commits_;
    std::vector<std::vector<GroupRow>> held_;  // whole pages not yet committed
    std::int64_t first_held_ = 0;              // the page number of held_.front()
    std::optional<HarvestId> harvest_;         // the harvest being recorded
    std::string keyword_;
    std::vector<GroupRow> rows_;  // of the page under way
    bool page_open_ = false;
    std::int64_t pages_ = 0;  // pages begun in this harvest
    std::string reason_;
    std::optional<Failure> failure_;
    int failures_ = 0;
    bool stopped_ = false;  // the store failed and has not been opened again since
    std::optional<std::string> resumption_;
};

// How a run that ended as `outcome` is recorded.
HarvestOutcome HarvestOutcomeOf(RunOutcome outcome);

}  // namespace qelvanto
