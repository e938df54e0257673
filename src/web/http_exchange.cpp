/*
 * Runs one request-block exchange. HttpExchange reads the slots from the stream, builds the
 * request with PrepareRequest and hands it to PerformTransfer with a pacer bound to an
 * ExchangeControl. It then writes the body, the cookie text and the raw headers into slots of the
 * same block and rewrites the stream from its start. ExchangeControl shares a cancelled flag and a
 * wake callback between the cancelling thread and the waiting one. Its mutex orders Cancel against
 * Attach, so a wake is either stored before Cancel runs or refused afterwards.
 */
#include "web/http_exchange.h"

#include <exception>
#include <utility>

#include "web/fetch_types.h"
#include "web/request_rules.h"
#include "web/transfer.h"

namespace qelvanto {
namespace {

constexpr int kPollMs = 1000;

// Waits for the transfer in long slices; ExchangeControl::Cancel() ends a wait at once.
class ExchangePacer final : public web::TransferPacer {
  public:
    explicit ExchangePacer(ExchangeControl& control) : control_(control) {}

    int NextWaitMs() override { return kPollMs; }
    web::PassVerdict AfterPass(bool finished) override {
        // Cancellation is checked before completion, so a transfer that finishes in the same pass
        // as a Cancel reports kCancelled.
        if (control_.Cancelled()) return web::PassVerdict::kCancelled;
        return finished ? web::PassVerdict::kFinished : web::PassVerdict::kGoOn;
    }
    bool Attach(std::function<void()> wake) override { return control_.Attach(std::move(wake)); }
    void Detach() override { control_.Detach(); }

  private:
    ExchangeControl& control_;
};

}  // namespace

void ExchangeControl::Cancel() {
    std::lock_guard lock(mutex_);
    // The flag is set under the lock so that a racing Attach either sees it and refuses, or has
    // already stored the wake that is called next; the release store pairs with the acquire in
    // Cancelled().
    cancelled_.store(true, std::memory_order_release);
    if (wake_) wake_();
}

bool ExchangeControl::Attach(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    // A relaxed load is enough because cancelled_ is written only under this same mutex.
    if (cancelled_.load(std::memory_order_relaxed)) return false;
    wake_ = std::move(wake);
    return true;
}

void ExchangeControl::Detach() {
    std::lock_guard lock(mutex_);
    // Clearing under the lock means Cancel never calls the wake of a transfer that has already
    // ended.
    wake_ = nullptr;
}

void HttpExchange(StreamHandle stream, ExchangeControl& control) {
    // The block is sized to kCount slots before reading; a failed seek or read returns without
    // writing anything back.
    RequestBlock block(RequestSlot::kCount);
    if (!MemoryStream::SeekToStart(stream) || !MemoryStream::ReadData(stream, block)) return;
    const Text url = BytesToText(block[RequestSlot::kUrl]);
    const OutgoingRequest request = PrepareRequest(
        url, BytesToText(block[RequestSlot::kMethod]), BytesToText(block[RequestSlot::kHeaders]),
        block[RequestSlot::kBody], BytesToText(block[RequestSlot::kCookies]),
        block[RequestSlot::kRedirects].view() == NumberToText(true).view());
    const Text proxy =
        block[RequestSlot::kProxy].empty() ? Text() : BytesToText(block[RequestSlot::kProxy]);

    ExchangePacer pacer(control);
    web::TransferOutcome outcome;
    try {
        outcome = web::PerformTransfer(request, proxy, block[RequestSlot::kBody], pacer);
    } catch (const std::exception&) {
        outcome = web::TransferOutcome{};  // out of memory: answer as if nothing came back
    }
    // A request that was opened but not sent (an unknown method) finds no answer either.
    const Text raw_headers = outcome.end == web::TransferEnd::kNotSent
                                 ? NoResponseHeaders()
                                 : HandedBackHeaders(outcome.failure, std::move(outcome.headers));
    // The slots are reused for the answer: the URL slot takes the body, the method slot the cookie
    // text, and the cookie slot the raw headers, while proxy, headers, body and redirects stay as
    // sent.
    block[RequestSlot::kUrl] = Bytes(std::move(outcome.body));
    block[RequestSlot::kMethod] = TextToBytes(CollectCookies(raw_headers).text);
    block[RequestSlot::kCookies] = TextToBytes(raw_headers);
    // Seeking back first makes the answer overwrite the request from the start instead of
    // following it in the stream.
    MemoryStream::SeekToStart(stream);
    MemoryStream::WriteData(stream, block);
}

void HttpExchange(StreamHandle stream) {
    // The control is local to this call and no other code holds it, so this form is never
    // cancelled.
    ExchangeControl control;
    HttpExchange(stream, control);
}

}  // namespace qelvanto
