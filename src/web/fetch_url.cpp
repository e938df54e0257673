/*
 * Turns a caller's options into one typed Fetch and maps its result back to what the caller sees.
 * FetchUrl converts numeric and optional arguments into FetchOptions. FetchWithOptions runs the
 * fetch, writes the normalized URL back into `url`, and then chooses between the time-out message,
 * empty bytes and the body. Headers and cookies are handed back only when the transfer completed
 * or failed, never on a time-out or a cancellation.
 */
#include "web/fetch_url.h"

#include <chrono>
#include <utility>

#include "text/codepage.h"
#include "web/curl_handles.h"
#include "web/fetch_core.h"
#include "web/request_rules.h"

namespace qelvanto {

// Builds the process-wide curl runtime now; the returned reference is thrown away because only the
// construction matters.
void PrepareWebAccess() { (void)web::CurlRuntime::Get(); }

Bytes FetchTimeoutMessage() {
    // Converted on first use, when the code page tables are surely set up.
    static const Bytes message =
        TextToBytes(Utf8ToAnsi(Text("超时返回，指定网站不能访问，或者你的网络出现问题，你可以把参数"
                                    "中的＂超时返回＂的值设置长一些。")));
    return message;
}

Bytes FetchWithOptions(Text& url, const FetchOptions& options, Text* received_headers,
                       Text* received_cookies) {
    // A URL made only of blanks returns before Fetch runs, so `url` and both out-parameters stay
    // as they were.
    if (TrimText(url).empty()) return {};
    FetchResult result = Fetch({url, options, UrlReading::kExchangeRules});
    url = std::move(result.url);  // with "http://" in front where it had no scheme
    // kFailed falls through with kCompleted, so a failed transfer still returns its body and the
    // headers that HandedBackHeaders picks for its failure.
    switch (result.status) {
        case FetchStatus::kTimedOut:
            return FetchTimeoutMessage();
        case FetchStatus::kCancelled:
            return {};
        case FetchStatus::kCompleted:
        case FetchStatus::kFailed:
            break;
    }
    if (received_headers)
        *received_headers = HandedBackHeaders(result.failure, result.raw_headers.str());
    if (received_cookies) *received_cookies = std::move(result.cookies);
    return std::move(result.body);
}

Bytes FetchUrl(Text& url, std::optional<std::int32_t> method, std::optional<Text> proxy,
               std::optional<Text> header_text, std::optional<Bytes> post_body,
               std::optional<Text> cookie_text, std::optional<std::int32_t> time_limit_seconds,
               Text* received_headers, std::optional<std::int32_t> conversion,
               Text* received_cookies, std::optional<bool> redirects_allowed) {
    FetchOptions options;
    // Only 1 means POST; 0, negative numbers and any other value give GET.
    options.method = method.value_or(0) == 1 ? FetchMethod::kPost : FetchMethod::kGet;
    options.proxy = proxy.value_or(Text());
    options.header_text = header_text.value_or(Text());
    options.post_body = post_body.value_or(Bytes());
    options.cookie_text = cookie_text.value_or(Text());
    // Without a value, the time limit stays at the FetchOptions default; a given value is used as
    // it is.
    if (time_limit_seconds) options.time_limit = std::chrono::seconds(*time_limit_seconds);
    switch (conversion.value_or(0)) {
        case 1:
            options.conversion = BodyConversion::kUtf8ToAnsi;
            break;
        case 2:
            options.conversion = BodyConversion::kBig5ToSimplified;
            break;
        default:
            options.conversion = BodyConversion::kNone;
            break;
    }
    // Redirects are followed unless the caller passes false explicitly.
    options.redirects_allowed = redirects_allowed.value_or(true);
    return FetchWithOptions(url, options, received_headers, received_cookies);
}

}  // namespace qelvanto
