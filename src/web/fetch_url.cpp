#include "web/fetch_url.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "text/codepage.h"
#include "text/memory_stream.h"
#include "web/curl_handles.h"
#include "web/http_exchange.h"

namespace qelvanto {
namespace {

// The longest single wait, so that pausing and stopping the run take effect promptly.
constexpr double kSliceMs = 20.0;
constexpr double kTolerance = 1e-7;

// Everything the request thread touches, shared with the caller. An abandoned exchange keeps
// it alive until it has finished writing; the stream closes with the last owner.
struct FetchState {
    explicit FetchState(StreamHandle s) : stream(s) {}
    ~FetchState() { MemoryStream::Close(stream); }
    FetchState(const FetchState&) = delete;
    FetchState& operator=(const FetchState&) = delete;

    const StreamHandle stream;
    ExchangeControl control;
    std::mutex mutex;
    std::condition_variable finished_cv;
    bool finished = false;
};

// Request threads whose fetch gave up on them. They have been called off and end within
// moments; they are joined the next time one is handed over, and at process exit.
class Reaper {
  public:
    static Reaper& Instance() {
        static Reaper reaper;
        return reaper;
    }

    void Adopt(std::thread thread, std::shared_ptr<FetchState> state) {
        std::lock_guard lock(mutex_);
        std::erase_if(abandoned_, [](Abandoned& a) {
            std::lock_guard state_lock(a.state->mutex);
            if (!a.state->finished) return false;
            a.thread.join();  // it is past its last use of the state
            return true;
        });
        abandoned_.push_back({std::move(thread), std::move(state)});
    }

    ~Reaper() {
        std::lock_guard lock(mutex_);
        for (auto& a : abandoned_) a.state->control.Cancel();
        for (auto& a : abandoned_) a.thread.join();
    }

  private:
    struct Abandoned {
        std::thread thread;
        std::shared_ptr<FetchState> state;
    };

    Reaper() = default;
    std::mutex mutex_;
    std::vector<Abandoned> abandoned_;
};

// Milliseconds since `start`, across a wrap of the 32-bit tick count.
double ElapsedMs(std::int32_t start) {
    return static_cast<double>(static_cast<std::uint32_t>(UptimeMs()) -
                               static_cast<std::uint32_t>(start));
}

RequestBlock BuildRequestBlock(const Text& url, const FetchOptions& options) {
    RequestBlock block(RequestSlot::kCount);
    block[RequestSlot::kUrl] = TextToBytes(url);
    block[RequestSlot::kMethod] =
        TextToBytes(options.method == FetchMethod::kPost ? Text("POST") : Text("GET"));
    block[RequestSlot::kProxy] = TextToBytes(options.proxy);
    block[RequestSlot::kHeaders] = TextToBytes(options.header_text);
    block[RequestSlot::kBody] = options.post_body;
    block[RequestSlot::kCookies] = TextToBytes(options.cookie_text);
    block[RequestSlot::kRedirects] = TextToBytes(NumberToText(options.redirects_allowed));
    return block;
}

// Runs the exchange on a thread of its own; no thread when none can be started.
std::thread StartRequestThread(const std::shared_ptr<FetchState>& state) {
    try {
        return std::thread([state] {
            HttpExchange(state->stream, state->control);
            std::lock_guard lock(state->mutex);
            state->finished = true;
            state->finished_cv.notify_all();
        });
    } catch (const std::system_error&) {
        return {};  // nothing finishes, and the wait runs into the time limit
    }
}

enum class WaitEnd { kFinished, kTimedOut, kCancelled };

// Waits in short slices for the request thread, handling the caller's events between them,
// until the request finishes, the limit passes or the work is called off.
WaitEnd WaitForRequest(FetchState& state, std::chrono::milliseconds time_limit) {
    const std::int32_t start = UptimeMs();
    const auto limit_ms = static_cast<double>(time_limit.count());
    for (;;) {
        bool finished;
        {
            const double slice = std::clamp(limit_ms - ElapsedMs(start), 0.0, kSliceMs);
            std::unique_lock lock(state.mutex);
            finished = state.finished_cv.wait_for(
                lock, std::chrono::milliseconds(static_cast<long>(std::ceil(slice))),
                [&] { return state.finished; });
        }
        ProcessEvents();
        // The limit counts from the start, and a request that finishes in the pass that
        // reaches it counts as timed out. Measured after ProcessEvents(), so that a run paused
        // in there past the limit gets the time-out message, even if the answer has come.
        const bool timed_out = ElapsedMs(start) - limit_ms >= -kTolerance;
        if (WorkCancelled()) return WaitEnd::kCancelled;
        if (timed_out) return WaitEnd::kTimedOut;
        if (finished) return WaitEnd::kFinished;
    }
}

// The body is moved into the conversion and the result copied out once, so a body at the
// cap is not held three or four times over.
Bytes ConvertBody(Bytes&& body, BodyConversion conversion) {
    switch (conversion) {
        case BodyConversion::kUtf8ToAnsi: {
            const Text converted = Utf8ToAnsi(Text(std::move(body.str())));
            return TextToBytes(converted);
        }
        case BodyConversion::kBig5ToSimplified: {
            const Text converted = Big5ToSimplified(Text(std::move(body.str())));
            return TextToBytes(converted);
        }
        case BodyConversion::kNone:
            break;
    }
    return std::move(body);
}

}  // namespace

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
    if (TrimText(url).empty()) return {};
    if (TextLeft(url, 7).view() != "http://" && TextLeft(url, 8).view() != "https://") {
        url = ConcatText(Text("http://"), url);
    }

    auto state = std::make_shared<FetchState>(MemoryStream::Open());
    if (!MemoryStream::WriteData(state->stream, BuildRequestBlock(url, options))) return {};
    // Built after the stream registry, so at exit it is destroyed (joining what it holds)
    // while the registry still exists.
    Reaper& reaper = Reaper::Instance();

    std::thread request_thread = StartRequestThread(state);
    const WaitEnd end = WaitForRequest(*state, options.time_limit);
    if (end != WaitEnd::kFinished) {
        state->control.Cancel();
        if (request_thread.joinable()) reaper.Adopt(std::move(request_thread), state);
        return end == WaitEnd::kTimedOut ? FetchTimeoutMessage() : Bytes();
    }
    request_thread.join();

    RequestBlock answer(RequestSlot::kCount);
    if (!MemoryStream::SeekToStart(state->stream) || !MemoryStream::ReadData(state->stream, answer))
        return {};
    // The request thread is gone, so this is the last owner: closing the stream now frees its
    // copy of the body before the body is converted.
    state.reset();
    if (received_headers) *received_headers = BytesToText(answer[RequestSlot::kCookies]);
    if (received_cookies) *received_cookies = BytesToText(answer[RequestSlot::kMethod]);
    return ConvertBody(std::move(answer[RequestSlot::kUrl]), options.conversion);
}

Bytes FetchUrl(Text& url, std::optional<std::int32_t> method, std::optional<Text> proxy,
               std::optional<Text> header_text, std::optional<Bytes> post_body,
               std::optional<Text> cookie_text, std::optional<std::int32_t> time_limit_seconds,
               Text* received_headers, std::optional<std::int32_t> conversion,
               Text* received_cookies, std::optional<bool> redirects_allowed) {
    FetchOptions options;
    options.method = method.value_or(0) == 1 ? FetchMethod::kPost : FetchMethod::kGet;
    options.proxy = proxy.value_or(Text());
    options.header_text = header_text.value_or(Text());
    options.post_body = post_body.value_or(Bytes());
    options.cookie_text = cookie_text.value_or(Text());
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
    options.redirects_allowed = redirects_allowed.value_or(true);
    return FetchWithOptions(url, options, received_headers, received_cookies);
}

}  // namespace qelvanto
