#include "web/transfer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/curl_handles.h"
#include "web/header_lines.h"
#include "web/redirect.h"
#include "web/request_rules.h"
#include "web/retry_after.h"

namespace qelvanto::web {
namespace {

constexpr int kMaxRedirects = 20;
// The header block of one response is taken up to this size. libcurl ends a transfer whose
// headers pass 300 KiB on its own, with the error of a broken connection; this lower bound
// comes first, so such an answer is told apart.
constexpr std::size_t kMaxHeaderBytes = std::size_t{256} << 10;

// Header lines for libcurl. libcurl drops a line "Name:" with nothing after the colon (that
// form removes one of its own headers) and sends "Name;" as "Name:", so blank lines of ours
// are written that way. Then every header libcurl would add by itself and that the request
// does not carry is switched off, so the lines on the wire are the request's own (plus Host,
// unless the text names one the User-Agent, and for a POST libcurl's Content-Length unless a
// line of the text is a Content-Length header: a POST body always goes out framed).
struct CurlHeaders {
    HeaderList list;
    bool has_user_agent = false;
    bool ok = true;
};

CurlHeaders ToCurlHeaders(const Text& header_text, bool post) {
    CurlHeaders out;
    bool has_accept = false, has_expect = false, has_type = false, has_proxy_connection = false;
    std::string_view rest = header_text.view();
    while (!rest.empty() && out.ok) {
        const std::string_view line = NextHeaderLine(rest);
        if (line.empty()) continue;
        std::string entry(line);
        if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            const std::string_view name = line.substr(0, colon);
            has_accept |= SameNameIgnoringCase(name, "Accept");
            has_expect |= SameNameIgnoringCase(name, "Expect");
            has_type |= SameNameIgnoringCase(name, "Content-Type");
            has_proxy_connection |= SameNameIgnoringCase(name, "Proxy-Connection");
            out.has_user_agent |= SameNameIgnoringCase(name, "User-Agent");
            if (IsBlank(line.substr(colon + 1))) entry = std::string(name) + ";";
        }
        out.ok = AppendHeader(out.list, entry.c_str());
    }
    if (!has_accept) out.ok = out.ok && AppendHeader(out.list, "Accept:");
    if (!has_expect) out.ok = out.ok && AppendHeader(out.list, "Expect:");
    if (!has_proxy_connection) out.ok = out.ok && AppendHeader(out.list, "Proxy-Connection:");
    if (post && !has_type) out.ok = out.ok && AppendHeader(out.list, "Content-Type:");
    return out;
}

// What libcurl's callbacks fill in during one transfer, and what the headers of the response
// being received tell about its framing.
struct Received {
    explicit Received(std::size_t cap) : max_body_bytes(cap) {}

    const std::size_t max_body_bytes;
    std::string body;
    std::string headers;
    bool capped = false;            // the body reached the cap and the rest was not taken
    bool headers_complete = false;  // the empty line after the final response's headers came
    bool framed = false;            // that response gave a Content-Length or chunked coding
    std::optional<std::string> retry_after;  // and the value of its last Retry-After line
    bool headers_too_large = false;          // the header block passed kMaxHeaderBytes
    // The first Content-Length value of that response (leading zeros dropped), and whether a
    // later one disagreed with it.
    std::string content_length;
    bool conflicting_length = false;
};

// Takes the values of one Content-Length line (a list, as in "42, 42"); false when one of them
// differs from a value seen before. A repeated equal value is allowed (RFC 9112, 6.3).
bool TakeContentLength(std::string_view value, std::string& seen) {
    while (!value.empty()) {
        const auto comma = value.find(',');
        std::string_view element = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
        const auto first = element.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos) continue;
        element = element.substr(first, element.find_last_not_of(" \t\r\n") + 1 - first);
        while (element.size() > 1 && element.front() == '0') element.remove_prefix(1);
        if (seen.empty()) {
            seen = element;
        } else if (element != seen) {
            return false;
        }
    }
    return true;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& received = *static_cast<Received*>(user);
    const std::size_t length = size * count;
    try {
        std::string& body = received.body;
        const std::size_t cap = received.max_body_bytes;
        const std::size_t room = cap - body.size();
        const std::size_t wanted = body.size() + std::min(length, room);
        if (wanted > body.capacity()) {
            // Grow by doubling, but go straight to the cap once doubling would pass half of it:
            // each move to a bigger buffer briefly holds the body twice, and the last one would
            // otherwise come at nearly the full cap.
            std::size_t grown = std::max(wanted, 2 * body.capacity());
            if (grown > cap / 2) grown = cap;
            body.reserve(grown);
        }
        if (length > room) {
            received.body.append(data, room);
            received.capped = true;
            return 0;  // past the cap: stop the transfer and keep what fits
        }
        received.body.append(data, length);
        return length;
    } catch (const std::exception&) {
        return 0;
    }
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& received = *static_cast<Received*>(user);
    const std::size_t length = size * count;
    try {
        const std::string_view line(data, length);
        // Interim responses, redirects followed and proxy answers each start with a status
        // line; only the final response's headers are kept.
        if (line.starts_with("HTTP/")) {
            received.headers.clear();
            received.headers_complete = received.framed = false;
            received.retry_after.reset();
            received.content_length.clear();
        }
        if (received.headers.size() + length > kMaxHeaderBytes) {
            received.headers_too_large = true;
            return 0;
        }
        // Every line is handed back ended by CRLF, also when the server ended it by a bare LF.
        if (line.ends_with('\n') && !line.ends_with("\r\n")) {
            received.headers.append(line.substr(0, line.size() - 1));
            received.headers.append("\r\n");
        } else {
            received.headers.append(line);
        }
        if (line == "\r\n" || line == "\n") {
            received.headers_complete = true;
        } else {
            const std::string_view name = HeaderName(line);
            if (SameNameIgnoringCase(name, "Content-Length")) {
                received.framed = true;
                // libcurl would take the last value; with two, the end of the body is unknown.
                if (!TakeContentLength(line.substr(name.size() + 1), received.content_length)) {
                    received.conflicting_length = true;
                    return 0;
                }
            }
            if (SameNameIgnoringCase(name, "Transfer-Encoding") &&
                FindText(Text(line), "chunked", 1, true) != -1)
                received.framed = true;
            if (SameNameIgnoringCase(name, "Retry-After")) {
                std::string_view value = line.substr(name.size() + 1);
                while (value.ends_with('\n') || value.ends_with('\r')) value.remove_suffix(1);
                received.retry_after = std::string(value);
            }
        }
        return length;
    } catch (const std::exception&) {
        return 0;
    }
}

std::string CurlUrl(const OutgoingRequest& request) {
    std::string url = request.https ? "https://" : "http://";
    url += request.host.str();
    if (request.port != 0) {
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about
        // `":" + std::string`.
        url += ':';
        url += std::to_string(request.port);
    }
    url += RequestTarget(request.path.view());
    return url;
}

std::string ProxyUrl(const Text& proxy) {
    if (proxy.view().find("://") != std::string_view::npos) return proxy.str();
    return "http://" + proxy.str();
}

// Stores cookies in the process-wide store for `host`, the way a Set-Cookie line from that
// host would be stored, for requests that ran with the store switched off.
void StoreCookies(CURL* easy, CURLSH* cookie_share, const Text& host,
                  const std::vector<std::pair<Text, Text>>& cookies) {
    if (host.empty() || cookies.empty()) return;
    if (curl_easy_setopt(easy, CURLOPT_SHARE, cookie_share) != CURLE_OK) return;
    for (const auto& [raw_name, data] : cookies) {
        const Text name = TrimText(raw_name);
        const std::string_view value_all = data.view();
        const std::string value(TrimText(Text(value_all.substr(0, value_all.find(';')))).view());
        if (name.empty() || name[0] == '#' || name.view().find('\t') != std::string_view::npos ||
            value.find('\t') != std::string::npos) {
            continue;  // not expressible as a cookie-file line
        }
        // Netscape cookie-file line: host only, path "/", not secure, session cookie.
        const std::string line = host.str() + "\tFALSE\t/\tFALSE\t0\t" + name.str() + "\t" + value;
        curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
    }
}

// Sets up `easy` for the request from scratch: target, protocols, redirects, proxy, cookies,
// headers, callbacks, method and the certificates trusted. False when the URL, the share or
// the trust store cannot be set.
bool ConfigureTransfer(CURL* easy, const OutgoingRequest& request, const std::string& url,
                       const std::string& proxy_url, const Bytes& body, const CurlHeaders& headers,
                       const std::string& trust_store_file, Received& received,
                       CurlRuntime& runtime) {
    curl_easy_reset(easy);
    bool ok = curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK;
    if (!trust_store_file.empty())
        ok = ok && curl_easy_setopt(easy, CURLOPT_CAINFO, trust_store_file.c_str()) == CURLE_OK;
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
    // A transfer given up midway must not wait for a hung name lookup on its way out.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#endif
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS,
                     static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    // An empty proxy and no-proxy list keep the environment's proxy variables out.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy_url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    ok = ok && curl_easy_setopt(easy, CURLOPT_SHARE,
                                request.use_cookie_store ? runtime.cookie_share()
                                                         : runtime.plain_share()) == CURLE_OK;
    if (request.use_cookie_store) curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    if (!headers.has_user_agent && !request.user_agent.empty()) {
        curl_easy_setopt(easy, CURLOPT_USERAGENT, request.user_agent.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list.get());
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &received);
    if (request.method == OutgoingRequest::Method::kPost) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    return ok;
}

struct RunEnd {
    PassVerdict verdict = PassVerdict::kFinished;
    CURLcode code = CURLE_FAILED_INIT;
};

// Drives the transfer on its multi handle, on the calling thread, until the pacer ends it.
// A wait for socket activity ends as soon as there is some, so a quick server costs no waits.
RunEnd RunTransfer(CURL* easy, CURLM* multi, TransferPacer& pacer) {
    RunEnd end;
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) return end;
    if (!pacer.Attach([multi] { curl_multi_wakeup(multi); })) {
        curl_multi_remove_handle(multi, easy);
        end.verdict = PassVerdict::kCancelled;
        return end;
    }
    bool finished = false;
    const auto perform = [&] {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            finished = true;
            return;
        }
        int queued = 0;
        while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                finished = true;
                end.code = message->data.result;
            }
        }
    };
    bool request_out = false;
    // Once the request has gone out (the handle counts the bytes of the request it sent), or
    // the transfer has ended without it.
    const auto tell_request_out = [&] {
        if (request_out) return;
        long sent = 0;
        curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
        if (sent <= 0 && !finished) return;
        request_out = true;
        pacer.RequestOut();
    };
    perform();
    tell_request_out();
    for (;;) {
        if (!finished) {
            if (curl_multi_poll(multi, nullptr, 0, std::max(pacer.NextWaitMs(), 0), nullptr) !=
                CURLM_OK) {
                finished = true;
            } else {
                perform();
            }
            tell_request_out();
        }
        end.verdict = pacer.AfterPass(finished);
        if (end.verdict != PassVerdict::kGoOn) break;
    }
    pacer.Detach();
    curl_multi_remove_handle(multi, easy);
    return end;
}

// A request with cookies of its own ran with the store switched off; the cookies its
// response set are stored all the same, for the host that set them.
void StoreResponseCookies(CURL* easy, const Text& host, const std::string& raw_headers,
                          CurlRuntime& runtime) {
    const CollectedCookies collected = CollectCookies(Text(raw_headers));
    StoreCookies(easy, runtime.cookie_share(), host, collected.cookies);
}

// After a response that set cookies, the store is kept within its bounds: a server that sets
// a new name on every page, or pages that pass through ever new hosts, would otherwise grow
// it, and the work of every request, without end.
void BoundStoredCookies(const Text& host, const std::string& raw_headers, CurlRuntime& runtime) {
    runtime.NoteStoredCookies(host.view(), SetCookieNames(raw_headers));
}

bool NothingReceivedMeansLost(CURLcode code) {
    // The server took the connection and then ended it, or answered with a reply libcurl
    // cannot make sense of; every other error on the way (name lookup, connect, TLS, send)
    // means no connection was had.
    return code == CURLE_GOT_NOTHING || code == CURLE_RECV_ERROR ||
           code == CURLE_WEIRD_SERVER_REPLY;
}

// libcurl's answer to a header line longer than it takes.
bool HeaderLineTooLong(CURLcode code) {
#if LIBCURL_VERSION_NUM >= 0x080600
    if (code == CURLE_TOO_LARGE) return true;
#endif
    return code == CURLE_OUT_OF_MEMORY;
}

// How a transfer that libcurl ended with `code` counts.
void Classify(CURLcode code, const Received& received, TransferOutcome& outcome) {
    if (code == CURLE_OK && received.headers_complete) {
        outcome.end = TransferEnd::kCompleted;
        return;
    }
    outcome.end = TransferEnd::kFailed;
    if (received.capped) {
        outcome.failure = FetchFailure::kBodyTooLarge;
    } else if (received.conflicting_length) {
        outcome.failure = FetchFailure::kConflictingLength;
    } else if (received.headers_too_large ||
               (!received.headers_complete && HeaderLineTooLong(code))) {
        outcome.failure = FetchFailure::kHeadersTooLarge;
    } else if (code == CURLE_UNSUPPORTED_PROTOCOL && received.headers.empty()) {
        // The only protocols allowed are http and https, so this is an answer that did not
        // begin with a status line (libcurl takes it for HTTP/0.9, which it refuses).
        outcome.failure = FetchFailure::kNoStatusLine;
    } else if (code == CURLE_OK) {
        // libcurl takes a close after the status line as the end of an unframed response,
        // even when the header lines broke off.
        outcome.failure = FetchFailure::kConnectionLost;
    } else if (code == CURLE_COULDNT_RESOLVE_HOST) {
        outcome.failure = FetchFailure::kHostNotFound;
    } else if (code == CURLE_SSL_CACERT_BADFILE) {
        // The CA bundle libcurl reads to check a server's certificate is missing or unreadable
        // (ca-certificates is not installed): no https server can be checked, so no request
        // went out, and retrying changes nothing.
        outcome.failure = FetchFailure::kNoTrustStore;
    } else if (received.headers.empty()) {
        outcome.failure = NothingReceivedMeansLost(code) ? FetchFailure::kConnectionLost
                                                         : FetchFailure::kNoConnection;
    } else if (code == CURLE_PARTIAL_FILE || (received.headers_complete && received.framed)) {
        // The framing said how much was to come (Content-Length, or chunks up to the last one)
        // and less of it came, or the chunked coding broke.
        outcome.failure = FetchFailure::kIncompleteBody;
    } else {
        outcome.failure = FetchFailure::kConnectionLost;
    }
}

}  // namespace

TransferOutcome PerformTransfer(const OutgoingRequest& request, const Text& proxy,
                                const Bytes& body, TransferPacer& pacer, std::size_t max_body_bytes,
                                const std::string& trust_store_file) {
    TransferOutcome outcome;
    if (request.method == OutgoingRequest::Method::kNone) {
        outcome.end = TransferEnd::kNotSent;
        return outcome;
    }
    if (request.port < 0 || request.port > 65535 || request.host.empty()) return outcome;
    // Held for the whole transfer: the shared state outlives a transfer that is still running
    // while the process winds down.
    const std::shared_ptr<CurlRuntime> runtime = CurlRuntime::Get();
    std::optional<TransferSlot> slot = runtime->Borrow();
    if (!slot) return outcome;
    CURL* easy = slot->easy.get();

    // Redirects are followed here rather than by libcurl, so that every target goes on the
    // wire by the same rule as the first.
    OutgoingRequest hop = request;
    const Bytes no_body;
    const Bytes* hop_body = &body;
    bool given_up = false;
    for (int redirects = 0;; ++redirects) {
        const CurlHeaders headers =
            ToCurlHeaders(hop.header_text, hop.method == OutgoingRequest::Method::kPost);
        Received received(max_body_bytes);
        const std::string url = CurlUrl(hop);
        const std::string proxy_url =
            (!proxy.empty() && !hop.https) ? ProxyUrl(proxy) : std::string();
        if (!headers.ok || !ConfigureTransfer(easy, hop, url, proxy_url, *hop_body, headers,
                                              trust_store_file, received, *runtime)) {
            outcome = TransferOutcome{};
            break;
        }
        const RunEnd end = RunTransfer(easy, slot->multi.get(), pacer);
        if (end.verdict == PassVerdict::kTimedOut || end.verdict == PassVerdict::kCancelled) {
            outcome = TransferOutcome{};
            outcome.end = end.verdict == PassVerdict::kTimedOut ? TransferEnd::kTimedOut
                                                                : TransferEnd::kCancelled;
            given_up = true;
            break;
        }
        outcome = TransferOutcome{};
        Classify(end.code, received, outcome);
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &outcome.http_status);
        std::optional<OutgoingRequest> next;
        if (outcome.end == TransferEnd::kCompleted && request.follow_redirects &&
            redirects < kMaxRedirects) {
            next = NextHop(hop, outcome.http_status, received.headers);
        }
        if (!next) {
            if (received.retry_after) {
                // Read here rather than by libcurl, which takes a value it cannot read for a
                // delay of nothing.
                outcome.retry_after =
                    ParseRetryAfter(*received.retry_after, std::chrono::system_clock::now());
            }
            if (!request.use_cookie_store && !received.headers.empty()) {
                StoreResponseCookies(easy, hop.host, received.headers, *runtime);
            }
            BoundStoredCookies(hop.host, received.headers, *runtime);
            outcome.body = std::move(received.body);
            outcome.headers = std::move(received.headers);
            break;
        }
        BoundStoredCookies(hop.host, received.headers, *runtime);
        if (next->method != hop.method) hop_body = &no_body;
        hop = std::move(*next);
        // The next ConfigureTransfer resets the handle, which would keep the cookie file list.
        if (request.use_cookie_store)
            curl_easy_setopt(easy, CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
    }

    // curl_easy_reset keeps (and loses) the list of cookie files, so clear it first. The
    // handle is on the cookie share here, whose store that leaves alone.
    if (request.use_cookie_store)
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
    // Nothing may keep pointers into this frame once the slot is idle.
    curl_easy_reset(easy);
    // A transfer given up midway leaves its connection half-used: the slot is freed with it.
    if (!given_up) runtime->GiveBack(std::move(*slot));
    return outcome;
}

}  // namespace qelvanto::web
