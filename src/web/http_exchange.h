#pragma once

// One HTTP request and its response. The request travels to the exchange as a seven-slot
// request block in a MemoryStream, and the answer comes back in the same block through the
// same stream (see RequestSlot). The exchange runs on the calling thread; another thread may
// call it off through an ExchangeControl.

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "text/memory_stream.h"
#include "text/text.h"

namespace qelvanto {

// The slots of a request block, and what each holds on the way in / on the way back.
namespace RequestSlot {
inline constexpr std::size_t kUrl = 0;        // URL / response body
inline constexpr std::size_t kMethod = 1;     // "GET" or "POST" / cookie text from Set-Cookie lines
inline constexpr std::size_t kProxy = 2;      // proxy host:port, empty for none / unchanged
inline constexpr std::size_t kHeaders = 3;    // extra header lines / unchanged
inline constexpr std::size_t kBody = 4;       // POST body / unchanged
inline constexpr std::size_t kCookies = 5;    // cookie text to send / raw response headers
inline constexpr std::size_t kRedirects = 6;  // NumberToText(true) when redirects may be followed
inline constexpr std::size_t kCount = 7;
}  // namespace RequestSlot

using RequestBlock = std::vector<Bytes>;

// Lets one thread call off an exchange that runs on another. Cancel() may come at any moment;
// the exchange notices at once and ends by itself.
class ExchangeControl {
  public:
    void Cancel();
    bool Cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

    // For the exchange: while attached, Cancel() calls `wake` (under the control's lock) to
    // interrupt a wait. Attach returns false when the exchange was cancelled already.
    bool Attach(std::function<void()> wake);
    void Detach();

  private:
    std::mutex mutex_;
    std::atomic<bool> cancelled_{false};
    std::function<void()> wake_;
};

// Reads the request block from the start of `stream`, performs the request and writes the
// block back from the start of the stream. Does nothing when the block cannot be read.
void HttpExchange(StreamHandle stream);
void HttpExchange(StreamHandle stream, ExchangeControl& control);

}  // namespace qelvanto
