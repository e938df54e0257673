#pragma once

// The harvest store: every harvest of a run recorded with its kept rows, read back as history
// and as the changes between the two latest finished harvests of a keyword. This header names
// no engine; an engine's own header opens a store of that engine.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/group_row.h"

namespace qelvanto {

using StoreClock = std::chrono::system_clock;

// A failure is a value: an empty message means success.
struct StoreStatus {
    std::string error;
    bool ok() const noexcept { return error.empty(); }
};

template <typename T>
struct StoreResult {
    std::optional<T> value;
    std::string error;  // set exactly when value is empty

    static StoreResult Ok(T v) { return {std::move(v), {}}; }
    static StoreResult Fail(std::string message) { return {std::nullopt, std::move(message)}; }
    explicit operator bool() const noexcept { return value.has_value(); }
};

using HarvestId = std::int64_t;

// How a store is opened.
enum class StoreOpening {
    kCreateWhenMissing,  // to record into
    kMustExist,          // to read from: a missing store is refused, not made, and nothing is
                         // written (a read-only file, another user's store, a SELECT-only role)
};

// What a harvest is asked for; texts are UTF-8.
struct HarvestStart {
    std::string keyword;
    std::string search_base;
    std::string minimum;  // as given, not parsed
    StoreClock::time_point started;
};

// The popularity of a kept row as a store keeps it: the whole number its text is, 0 for a text
// that is no number, and past 64 bits the largest (or, negative, the smallest) there is. Rows
// read back from a store hold that number as their popularity's text.
std::int64_t StoredPopularity(std::string_view popularity);

enum class HarvestOutcome {
    kUnfinished,  // never ended: the process died or is still harvesting
    kFinished,    // ended by itself
    kStopped,     // the user stopped it
    kFailed,      // a page could not be fetched; the reason says why
};

struct HarvestEnd {
    StoreClock::time_point ended;
    HarvestOutcome outcome = HarvestOutcome::kFinished;
    std::string reason;  // for kFailed: the reason of the failure entry
    std::int64_t pages = 0;
};

struct HarvestSummary {
    HarvestId id = 0;
    std::string keyword;
    std::string search_base;
    std::string minimum;
    StoreClock::time_point started;
    std::optional<StoreClock::time_point> ended;  // empty while unfinished
    HarvestOutcome outcome = HarvestOutcome::kUnfinished;
    std::string reason;
    std::int64_t pages = 0;  // whole pages recorded, or the count given at the end
    std::int64_t rows = 0;
};

struct Change {
    enum class Kind { kNew, kGone, kChanged };
    Kind kind = Kind::kNew;
    std::string group_number;
    std::string name;           // the latest name (for kGone: the last one seen)
    std::string previous_name;  // kChanged only
    std::int64_t popularity = 0;
    std::int64_t previous_popularity = 0;  // kChanged only

    friend bool operator==(const Change&, const Change&) = default;
};

// The two harvests compared and what changed between them. Ids are 0 when there are fewer than
// two finished harvests to compare; then there are no changes.
struct HarvestChanges {
    HarvestId latest = 0;
    HarvestId previous = 0;
    std::vector<Change> changes;  // in the order of CompareRows
    // How many groups each of the two lists holds more than once (a directory's ranking that
    // shifted while it was paged): each is compared by its first row, the later ones unseen.
    std::size_t latest_repeated = 0;
    std::size_t previous_repeated = 0;
};

// One open store. Each object is used by one thread at a time; two objects (in one process or
// in several) may record into the same store at once.
class HarvestStore {
  public:
    virtual ~HarvestStore() = default;

    // Whether opening it made this store: it was not there, or held nothing, before. A name
    // mistyped for recording makes a new store, which the harvest's summary then says.
    virtual bool Made() const { return false; }

    virtual StoreResult<HarvestId> BeginHarvest(const HarvestStart& start) = 0;
    // One page's rows, committed together and after the rows recorded before.
    StoreStatus RecordPage(HarvestId harvest, const std::vector<GroupRow>& rows) {
        return RecordPages(harvest, std::span(&rows, 1));
    }
    // Whole pages, in order, committed together: one transaction for pages that came faster
    // than a commit is worth making.
    virtual StoreStatus RecordPages(HarvestId harvest,
                                    std::span<const std::vector<GroupRow>> pages) = 0;
    virtual StoreStatus EndHarvest(HarvestId harvest, const HarvestEnd& end) = 0;

    virtual StoreResult<std::vector<GroupRow>> Rows(HarvestId harvest) = 0;
    // Newest first; every keyword when none is given.
    virtual StoreResult<std::vector<HarvestSummary>> History(
        const std::optional<std::string>& keyword) = 0;
    // Every keyword with a recorded harvest, in the order of its first harvest.
    virtual StoreResult<std::vector<std::string>> Keywords() = 0;
    // Compares the keyword's latest finished harvest with the finished harvest before it of the
    // same search base and minimum; with `since`, with the last such harvest started at or
    // before `since` instead. Stopped, failed and unfinished harvests are never compared.
    virtual StoreResult<HarvestChanges> Changes(const std::string& keyword,
                                                std::optional<StoreClock::time_point> since) = 0;

    // Opens the store again after its connection to the database was lost (the server
    // restarted, or ended the session), for the calls after this one. Fails, changing nothing,
    // when the connection was not lost, when the database did not answer (it is not waited for
    // a second time) or cannot be reached again, and on an engine without a connection to lose.
    virtual StoreStatus Reopen() { return {"a store of this kind is not opened again"}; }
    // While a call waits longer than `after` for a lock that another connection holds, `tell` is
    // called once, on the calling thread and during the call, with what it waits for; the wait
    // goes on as before. An empty `tell` tells nothing. Engines that cannot tell ignore it.
    virtual void TellLockWaits(std::chrono::milliseconds after,
                               std::function<void(const std::string&)> tell) {
        (void)after;
        (void)tell;
    }
};

// What changed from `previous` to `latest`, rows matched by group number (the first row of a
// group counts when a list holds it twice): the new groups in the latest list order, then the
// changed ones by the size of their popularity change, largest first (in list order where two
// changed as much), then the gone ones in the previous list order. Every engine uses it.
std::vector<Change> CompareRows(const std::vector<GroupRow>& previous,
                                const std::vector<GroupRow>& latest);
// How many group numbers `rows` holds more than once.
std::size_t GroupsListedMoreThanOnce(const std::vector<GroupRow>& rows);
// The two harvests, what changed between their rows (CompareRows) and the groups that each
// lists more than once.
HarvestChanges CompareHarvests(HarvestId previous, const std::vector<GroupRow>& previous_rows,
                               HarvestId latest, const std::vector<GroupRow>& latest_rows);

}  // namespace qelvanto
