#pragma once

// The values a fetch is made of: what is asked for, how, and what came back. The bottom of
// src/web: every other header here builds on these, none of them on another.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "text/text.h"
#include "text/time_limit.h"

namespace qelvanto {

// How the request goes out.
enum class FetchMethod { kGet, kPost };

// What is done to the response body before it is handed back.
enum class BodyConversion {
    kNone,              // as received, NUL bytes and all
    kUtf8ToAnsi,        // UTF-8 to code page 936 (the text ends at a NUL byte)
    kBig5ToSimplified,  // Big5 to code page 936 in simplified characters
};

// A response body is read up to this many bytes; the rest is not taken, so that a hostile
// server cannot exhaust memory.
inline constexpr std::size_t kMaxResponseBytes = std::size_t{64} << 20;

// Everything about a fetch except the URL.
struct FetchOptions {
    FetchMethod method = FetchMethod::kGet;
    // host:port of an HTTP proxy for http URLs; empty: direct.
    Text proxy;
    // Extra request lines, each ended by CRLF.
    Text header_text;
    // Sent with a POST.
    Bytes post_body;
    // Cookies to send ('a=1; b=2'); empty: the process-wide cookie store's.
    Text cookie_text;
    // Counted from the start of the fetch; zero or less times out at once.
    std::chrono::milliseconds time_limit = kDefaultTimeLimit;
    BodyConversion conversion = BodyConversion::kNone;
    bool redirects_allowed = true;
    // The body is read up to this many bytes (kBodyTooLarge past it). Tests lower it, so that
    // they need not send 64 MiB to reach it.
    std::size_t max_body_bytes = kMaxResponseBytes;
    // The file of the certificates an https fetch trusts; empty: the system's trust store,
    // where libcurl was built to look. Tests name a missing file to see a machine without one.
    std::string trust_store_file;
};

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
    kHostNotFound,    // no connection either: the host's name could not be resolved
    kConnectionLost,  // the connection ended before the whole response had arrived
    kIncompleteBody,  // fewer bytes than Content-Length, or broken chunked coding
    // The answer came, but cannot be read as a whole; a retry would get the same.
    kNoStatusLine,       // the answer did not begin with an HTTP status line
    kHeadersTooLarge,    // its header block, or one header line, passed the client's limit
    kConflictingLength,  // Content-Length values that disagree: where the body ends is unknown
    kBodyTooLarge,       // the body passed the size cap (max_body_bytes); what fit is kept
    // An https fetch found no trust store to check the server's certificate against (the
    // machine has no CA certificates installed): no request was sent, and none will be until
    // there is one.
    kNoTrustStore,
};

// How a fetch reads where its URL leads.
enum class UrlReading {
    // libcurl's URL parser reads the scheme, host and port, so an https URL is asked for at its
    // own port; the path and query go out as written (see ReadRequestAddress).
    kParsed,
    // As the request-block exchange reads its URL: UrlHost and UrlPath, and port 443 for any URL
    // that holds "https://", else UrlPort. FetchUrl's rule.
    kExchangeRules,
};

struct FetchRequest {
    // A URL that starts with neither "http://" nor "https://" gets "http://" in front.
    Text url;
    FetchOptions options;
    UrlReading reading = UrlReading::kParsed;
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

// The request as it goes out, worked out from the block's texts.
struct OutgoingRequest {
    enum class Method { kGet, kPost, kNone };

    bool https = false;
    Text host;
    Text path;
    std::int32_t port = 0;
    Text user_agent;
    // The caller's header lines followed by the default lines and the Cookie line.
    Text header_text;
    Method method = Method::kNone;
    bool use_cookie_store = true;  // false when the caller gives cookies of its own
    bool follow_redirects = true;
};

}  // namespace qelvanto
