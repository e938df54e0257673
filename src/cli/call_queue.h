#pragma once

// The recorded calls of a batch's keywords, harvested side by side, kept until the output takes
// them in the batch's order: in memory up to a bound, beyond it in an unnamed temporary file
// that goes with the queue. The bound is never passed without a word: a file that cannot be
// made is found before the first request, one that cannot be written is told to the output.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/recorded_calls.h"
#include "collect/collection_run.h"
#include "store/harvest_store.h"

namespace qelvanto {

// Where the calls beyond the bound can go: the first of `folders` in which an unnamed temporary
// file can be made (empty: in none), and why each folder before it could not take one
// ("/x: Not a directory", joined with "; ").
struct HeldFileFolder {
    std::string folder;
    std::string refusals;
};
HeldFileFolder FindHeldFileFolder(const std::vector<std::string>& folders);

class KeywordCallQueue {
  public:
    // `keywords` keywords, taken by `workers` threads; calls of a keyword that is not the one
    // the output waits for go to a file in `spill_folder` once those held in memory take more
    // than `memory_bound` bytes. The file is made at once: see file_error().
    KeywordCallQueue(std::size_t keywords, std::size_t workers, std::size_t memory_bound,
                     std::string spill_folder);
    ~KeywordCallQueue();
    KeywordCallQueue(const KeywordCallQueue&) = delete;
    KeywordCallQueue& operator=(const KeywordCallQueue&) = delete;

    // From the workers: the harvest of keyword `k` started, made these calls, ended.
    void Started(std::size_t k, StoreClock::time_point at);
    void Add(std::size_t k, std::vector<RecordedCall> calls);
    void Ended(std::size_t k, RunOutcome outcome);
    // A worker takes no more keywords.
    void WorkerDone();

    // What the output has of keyword `k` so far.
    struct Taken {
        std::vector<RecordedCall> calls;
        std::optional<StoreClock::time_point> started;  // nothing: not yet, or never
        std::optional<RunOutcome> ended;
        bool never = false;  // every worker is done and none started it
        // The file could not take calls beyond the bound: what went wrong, told once. Those
        // calls are held in memory then, none lost, and the batch is to be called off.
        std::string file_failure;
    };
    // Waits until keyword `k` has calls, has ended or will never start, or (with `wait`) that
    // long has passed, and takes its calls. The output is always waiting for `k`, the first
    // keyword it has not finished with: those before it are no longer held.
    Taken Take(std::size_t k, std::optional<std::chrono::milliseconds> wait);

    // Whether calls were ever put into the file (for tests of the bound).
    bool spilled() const;
    // errno of making the file in the folder; 0 when it was made.
    int file_error() const { return file_error_; }

  private:
    struct Chunk {
        std::vector<RecordedCall> calls{};  // in memory, or
        std::uint64_t offset = 0;           // in the file at
        std::uint64_t length = 0;
        bool in_file = false;
        std::size_t bytes = 0;  // held in memory
    };
    struct Keyword {
        std::deque<Chunk> chunks;
        std::optional<StoreClock::time_point> started;
        std::optional<RunOutcome> ended;
    };
    void NotifyFor(std::size_t k);  // with mutex_ held

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Keyword> keywords_;
    std::size_t workers_left_;
    std::size_t waited_for_ = 0;
    const std::size_t memory_bound_;
    std::size_t held_ = 0;
    const std::string spill_folder_;
    int spill_fd_ = -1;
    int file_error_ = 0;
    std::string file_failure_;  // set when a write to the file failed
    bool file_failure_told_ = false;
    std::uint64_t spill_end_ = 0;
    bool spilled_ = false;
};

}  // namespace qelvanto
