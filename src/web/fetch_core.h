#pragma once

// The typed fetch under FetchUrl: a request value in, a result value out. The transfer runs on
// the calling thread through libcurl's multi interface, on a transfer slot that keeps its
// connection open between fetches, so no thread is started per request. FetchWithOptions and
// FetchUrl are thin layers over it that turn a result back into their texts.

#include <chrono>
#include <optional>

#include "text/text.h"
#include "text/thread_hooks.h"
#include "web/fetch_url.h"

namespace qelvanto {

enum class FetchStatus {
    kCompleted,  // a whole response arrived, whatever its HTTP status (see http_status)
    kTimedOut,   // the time limit passed first
    kCancelled,  // WorkCancelled() said so while waiting
    kFailed,     // no whole response arrived (see failure)
};

// Why a fetch failed.
enum class FetchFailure {
    kNone,
    kNoConnection,    // no connection could be made, or no request could be sent
    kConnectionLost,  // the connection ended before the whole response had arrived
    kIncompleteBody,  // fewer bytes than Content-Length, or broken chunked coding
    // The answer came, but cannot be read as a whole; a retry would get the same.
    kNoStatusLine,     // the answer did not begin with an HTTP status line
    kHeadersTooLarge,  // its header block, or one header line, passed the client's limit
};

struct FetchRequest {
    // A URL that starts with neither "http://" nor "https://" gets "http://" in front.
    Text url;
    FetchOptions options;
};

struct FetchResult {
    FetchStatus status = FetchStatus::kFailed;
    FetchFailure failure = FetchFailure::kNone;
    // Status code of the final response, after redirects; 0 when none arrived.
    long http_status = 0;
    // The wait the final response's Retry-After asks for, when it gave a valid one (a delay in
    // seconds or an HTTP date).
    std::optional<std::chrono::seconds> retry_after;
    // The body, converted as the options say. A failed fetch keeps what arrived before the
    // transfer broke off; nothing is kept on a time-out or a cancel.
    Bytes body;
    // The raw response headers and the cookie text of their Set-Cookie lines (empty when no
    // connection could be made, on a time-out and on a cancel).
    Text raw_headers;
    Text cookies;
    // The URL as it was requested (with the scheme added where it had none).
    Text url;
};

// Fetches the request's URL. Blocks the calling thread until the response is in, the time
// limit passes or WorkCancelled() says so; calls ProcessEvents() after every wait of at most
// 20 ms (it may block there: the limit is checked after it returns). The time limit counts
// from the call, and a response that completes in the pass that reaches it counts as timed
// out. A blank URL fails with kNoConnection without any request.
FetchResult Fetch(FetchRequest request);

}  // namespace qelvanto
