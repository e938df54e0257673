#pragma once

// Fetches one URL under a time limit without holding up the calling thread's own work: the
// caller keeps handling its events while it waits. Built on the typed Fetch (fetch_core.h).

#include <chrono>
#include <cstdint>
#include <optional>

#include "text/text.h"
#include "text/thread_hooks.h"
#include "web/fetch_types.h"

namespace qelvanto {

// Sets up the HTTP client for the process. Call once from main() before any thread starts;
// fetches also set it up on first use.
void PrepareWebAccess();

// Returned in place of the body when the time limit passes (code page 936 text).
Bytes FetchTimeoutMessage();

// Fetches `url` and returns the body, converted as `options` say.
// - A blank URL gives empty Bytes at once. A URL that starts with neither "http://" nor
//   "https://" gets "http://" in front, and `url` receives that form.
// - When the time limit passes, the call returns FetchTimeoutMessage() at once and the
//   request is called off. A request that ends in the same pass as the limit counts as timed
//   out.
// - `received_headers` and `received_cookies`, when given, receive the raw response headers
//   and the cookie text of the response's Set-Cookie lines; they are left alone on a
//   time-out, a blank URL or a fetch called off.
// - The wait calls ProcessEvents() on every pass and gives up with empty Bytes when
//   WorkCancelled() says so.
Bytes FetchWithOptions(Text& url, const FetchOptions& options, Text* received_headers = nullptr,
                       Text* received_cookies = nullptr);

// FetchWithOptions with the options as numbers and optional values, omitted ones taking
// their defaults:
// - `method` 1 sends a POST with `post_body`, any other value a GET.
// - `time_limit_seconds` is the time limit in whole seconds (default 60).
// - `conversion` 1 converts from UTF-8, 2 from Big5 to simplified characters; any other value
//   keeps the body as received.
Bytes FetchUrl(
    Text& url, std::optional<std::int32_t> method = std::nullopt,
    std::optional<Text> proxy = std::nullopt, std::optional<Text> header_text = std::nullopt,
    std::optional<Bytes> post_body = std::nullopt, std::optional<Text> cookie_text = std::nullopt,
    std::optional<std::int32_t> time_limit_seconds = std::nullopt, Text* received_headers = nullptr,
    std::optional<std::int32_t> conversion = std::nullopt, Text* received_cookies = nullptr,
    std::optional<bool> redirects_allowed = std::nullopt);

}  // namespace qelvanto
