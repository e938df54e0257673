#pragma once

// The transfer that both the request-block exchange and the typed fetch run: one HTTP request
// driven on the calling thread through libcurl's multi interface, on a transfer slot borrowed
// from the process-wide pool. Internal to src/web.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "text/text.h"
#include "web/fetch_types.h"

namespace qelvanto::web {

enum class PassVerdict {
    kGoOn,      // wait for more
    kFinished,  // the transfer has ended and its end counts
    kTimedOut,  // give up: the time limit has passed
    kCancelled  // give up: called off
};

// Decides how the caller waits: how long each wait for socket activity may last, and what
// happens after each pass. Between two passes the transfer makes what progress it can.
class TransferPacer {
  public:
    virtual ~TransferPacer() = default;
    // The longest wait for socket activity before the next pass, in milliseconds.
    virtual int NextWaitMs() = 0;
    // Called after every pass; `finished` tells whether the transfer has ended.
    virtual PassVerdict AfterPass(bool finished) = 0;
    // Called once, after the pass in which the request went out (or the transfer ended
    // without it), before the transfer waits for the answer.
    virtual void RequestOut() {}
    // While the transfer waits, `wake` ends the wait at once; it may be called from any thread.
    // False when the transfer is called off before it starts.
    virtual bool Attach(std::function<void()> wake) {
        (void)wake;
        return true;
    }
    virtual void Detach() {}
};

enum class TransferEnd {
    kNotOpened,  // no transfer could be set up (bad host or port, out of handles)
    kNotSent,    // a method other than GET and POST: nothing goes out
    kCompleted,
    kFailed,
    kTimedOut,
    kCancelled,
};

struct TransferOutcome {
    TransferEnd end = TransferEnd::kNotOpened;
    FetchFailure failure = FetchFailure::kNone;
    long http_status = 0;
    std::optional<std::chrono::seconds> retry_after;
    // What arrived of the final response, even when the transfer failed.
    std::string body;
    std::string headers;
};

// Performs `request` on the calling thread, waiting as `pacer` says, and takes the body of the
// answer up to `max_body_bytes` (kBodyTooLarge past it). An https request trusts the
// certificates of `trust_store_file`, or the system's when it is empty. The slot goes back to
// the pool with its connection unless the transfer was given up midway.
TransferOutcome PerformTransfer(const OutgoingRequest& request, const Text& proxy,
                                const Bytes& body, TransferPacer& pacer,
                                std::size_t max_body_bytes = kMaxResponseBytes,
                                const std::string& trust_store_file = {});

}  // namespace qelvanto::web
