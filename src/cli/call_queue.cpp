#include "cli/call_queue.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace qelvanto {
namespace {

// An unnamed file in `folder`, so nothing is left behind whatever ends the process; a named one
// unlinked at once where the file system cannot make unnamed files. -1 with errno set when
// neither can be made.
int MakeUnnamedFile(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = folder + "/qelvanto-held-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

}  // namespace

HeldFileFolder FindHeldFileFolder(const std::vector<std::string>& folders) {
    HeldFileFolder found;
    for (const std::string& folder : folders) {
        const int fd = MakeUnnamedFile(folder);
        if (fd >= 0) {
            ::close(fd);
            found.folder = folder;
            return found;
        }
        if (!found.refusals.empty()) found.refusals += "; ";
        found.refusals += folder + ": " + std::strerror(errno);
    }
    return found;
}

KeywordCallQueue::KeywordCallQueue(std::size_t keywords, std::size_t workers,
                                   std::size_t memory_bound, std::string spill_folder)
    : keywords_(keywords),
      workers_left_(workers),
      memory_bound_(memory_bound),
      spill_folder_(std::move(spill_folder)) {
    // Made before the first call comes, so that a folder that cannot take it is found before
    // anything is asked for, not when the bound is reached hours later.
    spill_fd_ = MakeUnnamedFile(spill_folder_);
    if (spill_fd_ < 0) file_error_ = errno;
}

KeywordCallQueue::~KeywordCallQueue() {
    if (spill_fd_ >= 0) ::close(spill_fd_);
}

void KeywordCallQueue::NotifyFor(std::size_t k) {
    // Only the output waits, and only for one keyword: the others' calls need not wake it.
    if (k == waited_for_) changed_.notify_all();
}

void KeywordCallQueue::Started(std::size_t k, StoreClock::time_point at) {
    const std::lock_guard lock(mutex_);
    keywords_[k].started = at;
    NotifyFor(k);
}

void KeywordCallQueue::Add(std::size_t k, std::vector<RecordedCall> calls) {
    if (calls.empty()) return;
    std::size_t bytes = 0;
    for (const RecordedCall& call : calls) bytes += HeldBytes(call);
    const std::lock_guard lock(mutex_);
    Keyword& keyword = keywords_[k];
    // Once a keyword's calls went to the file, the next ones go there too unless the output is
    // taking them now: either way they are taken in order, chunk after chunk.
    const bool spill_next = !keyword.chunks.empty() && keyword.chunks.back().in_file;
    if (k != waited_for_ && (spill_next || held_ + bytes > memory_bound_) &&
        file_failure_.empty()) {
        int error = spill_fd_ < 0 ? file_error_ : 0;
        if (error == 0) {
            std::string encoded;
            for (const RecordedCall& call : calls) AppendEncoded(call, encoded);
            for (std::size_t written = 0; written < encoded.size();) {
                const ssize_t n =
                    ::pwrite(spill_fd_, encoded.data() + written, encoded.size() - written,
                             static_cast<off_t>(spill_end_ + written));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    error = n < 0 ? errno : ENOSPC;
                    break;
                }
                written += static_cast<std::size_t>(n);
            }
            if (error == 0) {
                keyword.chunks.push_back(
                    {.offset = spill_end_, .length = encoded.size(), .in_file = true});
                spill_end_ += encoded.size();
                spilled_ = true;
                return;  // not the keyword the output waits for
            }
        }
        // A full disk costs no rows: these calls stay in memory, as do the next ones, and the
        // output is told, so that it calls the batch off before the memory grows much further.
        file_failure_ = std::string(spill_fd_ < 0 ? "cannot make a temporary file in "
                                                  : "cannot write the temporary file in ") +
                        spill_folder_ + ": " + std::strerror(error);
        changed_.notify_all();
    }
    held_ += bytes;
    keyword.chunks.push_back({.calls = std::move(calls), .bytes = bytes});
    NotifyFor(k);
}

void KeywordCallQueue::Ended(std::size_t k, RunOutcome outcome) {
    const std::lock_guard lock(mutex_);
    keywords_[k].ended = outcome;
    NotifyFor(k);
}

void KeywordCallQueue::WorkerDone() {
    const std::lock_guard lock(mutex_);
    --workers_left_;
    changed_.notify_all();
}

KeywordCallQueue::Taken KeywordCallQueue::Take(std::size_t k,
                                               std::optional<std::chrono::milliseconds> wait) {
    std::unique_lock lock(mutex_);
    waited_for_ = k;
    Keyword& keyword = keywords_[k];
    const auto ready = [&] {
        return !keyword.chunks.empty() || keyword.ended ||
               (!keyword.started && workers_left_ == 0) ||
               (!file_failure_.empty() && !file_failure_told_);
    };
    if (wait) {
        changed_.wait_for(lock, *wait, ready);
    } else {
        changed_.wait(lock, ready);
    }
    Taken taken;
    taken.started = keyword.started;
    // Calls made before the end are all in by then: take the end only with them.
    taken.ended = keyword.ended;
    taken.never = !keyword.started && workers_left_ == 0;
    if (!file_failure_told_) taken.file_failure = file_failure_;
    file_failure_told_ = !file_failure_.empty();
    std::deque<Chunk> chunks = std::exchange(keyword.chunks, {});
    for (Chunk& chunk : chunks) {
        if (!chunk.in_file) {
            held_ -= chunk.bytes;
            for (RecordedCall& call : chunk.calls) taken.calls.push_back(std::move(call));
            continue;
        }
        std::string bytes(chunk.length, '\0');
        std::size_t read = 0;
        while (read < bytes.size()) {
            const ssize_t n = ::pread(spill_fd_, bytes.data() + read, bytes.size() - read,
                                      static_cast<off_t>(chunk.offset + read));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            read += static_cast<std::size_t>(n);
        }
        for (RecordedCall& call : DecodeCalls(std::string_view(bytes).substr(0, read)))
            taken.calls.push_back(std::move(call));
    }
    return taken;
}

bool KeywordCallQueue::spilled() const {
    const std::lock_guard lock(mutex_);
    return spilled_;
}

}  // namespace qelvanto
