#pragma once

// The typed fetch under FetchUrl: a request value in, a result value out. The transfer runs on
// the calling thread through libcurl's multi interface, on a transfer slot that keeps its
// connection open between fetches, so no thread is started per request. FetchWithOptions and
// FetchUrl are thin layers over it that turn a result back into their texts.

#include <chrono>
#include <optional>

#include "text/text.h"
#include "text/thread_hooks.h"
#include "web/fetch_types.h"

namespace qelvanto {

// Fetches the request's URL. Blocks the calling thread until the response is in, the time
// limit passes or WorkCancelled() says so; calls ProcessEvents() after every wait of at most
// 20 ms (it may block there: the limit is checked after it returns). The time limit counts
// from the call, and a response that completes in the pass that reaches it counts as timed
// out. A blank URL, or one that leads nowhere a request could go (read as `request.reading`
// says), fails with kNoConnection without any request.
FetchResult Fetch(FetchRequest request);

}  // namespace qelvanto
