#include "web/fetch_core.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include "text/codepage.h"
#include "text/thread_hooks.h"
#include "web/request_rules.h"
#include "web/transfer.h"

namespace qelvanto {
namespace {

// The longest single wait, so that pausing and stopping the run take effect promptly.
constexpr double kSliceMs = 20.0;
// The longest single wait on a thread whose waits are cut short when its work is paused or
// called off. Each slice wakes the thread, and at the latency of a real service short slices
// would wake it several times a page.
constexpr double kInterruptibleSliceMs = 250.0;
constexpr double kTolerance = 1e-7;

// Milliseconds since `start`, across a wrap of the 32-bit tick count.
double ElapsedMs(std::int32_t start) {
    return static_cast<double>(static_cast<std::uint32_t>(UptimeMs()) -
                               static_cast<std::uint32_t>(start));
}

// Waits in short slices, handling the caller's events after each, until the transfer ends,
// the limit passes or the work is called off. The limit counts from construction.
class FetchPacer final : public web::TransferPacer {
  public:
    explicit FetchPacer(std::chrono::milliseconds time_limit)
        : start_(UptimeMs()), limit_ms_(static_cast<double>(time_limit.count())) {}

    int NextWaitMs() override {
        const double slice = std::clamp(limit_ms_ - ElapsedMs(start_), 0.0,
                                        interruptible_ ? kInterruptibleSliceMs : kSliceMs);
        return static_cast<int>(std::ceil(slice));
    }

    void RequestOut() override { TellAwaiting(); }

    bool Attach(std::function<void()> wake) override {
        interruptible_ = OfferWaitInterrupt(std::move(wake));
        return true;
    }
    void Detach() override {
        if (interruptible_) OfferWaitInterrupt({});
    }

    web::PassVerdict AfterPass(bool finished) override {
        // A request still on its way after a whole slice (a connection being made) waits for
        // its answer all the same.
        TellAwaiting();
        ProcessEvents();
        // The limit counts from the start, and a transfer that finishes in the pass that
        // reaches it counts as timed out. Measured after ProcessEvents(), so that a run paused
        // in there past the limit gets a time-out, even if the answer has come.
        const bool timed_out = ElapsedMs(start_) - limit_ms_ >= -kTolerance;
        if (WorkCancelled()) return web::PassVerdict::kCancelled;
        if (timed_out) return web::PassVerdict::kTimedOut;
        return finished ? web::PassVerdict::kFinished : web::PassVerdict::kGoOn;
    }

  private:
    // The thread hears it once a fetch: when the request is out, or after the first pass.
    void TellAwaiting() {
        if (told_awaiting_) return;
        told_awaiting_ = true;
        AwaitingAnswer();
    }

    const std::int32_t start_;
    const double limit_ms_;
    bool told_awaiting_ = false;
    bool interruptible_ = false;
};

// The body is moved into the conversion and the result copied out once, so a body at the
// cap is not held three or four times over.
Bytes ConvertBody(std::string&& body, BodyConversion conversion) {
    switch (conversion) {
        case BodyConversion::kUtf8ToAnsi:
            return TextToBytes(Utf8ToAnsi(Text(std::move(body))));
        case BodyConversion::kBig5ToSimplified:
            return TextToBytes(Big5ToSimplified(Text(std::move(body))));
        case BodyConversion::kNone:
            break;
    }
    return Bytes(std::move(body));
}

}  // namespace

FetchResult Fetch(FetchRequest request) {
    FetchPacer pacer(request.options.time_limit);
    FetchResult result;
    result.failure = FetchFailure::kNoConnection;
    result.url = std::move(request.url);
    if (TrimText(result.url).empty()) return result;
    if (TextLeft(result.url, 7).view() != "http://" &&
        TextLeft(result.url, 8).view() != "https://") {
        result.url = ConcatText(Text("http://"), result.url);
    }
    const FetchOptions& options = request.options;

    web::TransferOutcome outcome;
    try {
        OutgoingRequest outgoing = PrepareRequest(
            result.url, Text(options.method == FetchMethod::kPost ? "POST" : "GET"),
            options.header_text, options.post_body, options.cookie_text, options.redirects_allowed);
        if (request.reading == UrlReading::kParsed) {
            std::optional<web::RequestAddress> address = web::ReadRequestAddress(result.url.view());
            if (!address) return result;  // nothing a request could be sent to
            outgoing.https = address->https;
            outgoing.host = std::move(address->host);
            outgoing.port = address->port;
            outgoing.path = std::move(address->path);
        }
        outcome = web::PerformTransfer(outgoing, options.proxy, options.post_body, pacer,
                                       options.max_body_bytes, options.trust_store_file);
    } catch (const std::exception&) {
        return result;  // out of memory before anything could be sent
    }
    switch (outcome.end) {
        case web::TransferEnd::kTimedOut:
            result.status = FetchStatus::kTimedOut;
            result.failure = FetchFailure::kNone;
            return result;
        case web::TransferEnd::kCancelled:
            result.status = FetchStatus::kCancelled;
            result.failure = FetchFailure::kNone;
            return result;
        case web::TransferEnd::kNotOpened:
        case web::TransferEnd::kNotSent:
            return result;
        case web::TransferEnd::kCompleted:
            result.status = FetchStatus::kCompleted;
            result.failure = FetchFailure::kNone;
            break;
        case web::TransferEnd::kFailed:
            result.status = FetchStatus::kFailed;
            result.failure = outcome.failure;
            break;
    }
    result.http_status = outcome.http_status;
    result.retry_after = outcome.retry_after;
    result.raw_headers = Text(std::move(outcome.headers));
    result.cookies = CollectCookies(result.raw_headers).text;
    result.body = ConvertBody(std::move(outcome.body), options.conversion);
    return result;
}

}  // namespace qelvanto
