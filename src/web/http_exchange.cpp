#include "web/http_exchange.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "text/delimited.h"
#include "web/transfer.h"
#include "web/url.h"

namespace qelvanto {
namespace {

constexpr const char* kDefaultUserAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727; .NET CLR "
    "3.0.04506.648; .NET CLR 3.5.21022)";
constexpr const char* kDefaultAccept =
    "Accept: image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*\r\n";
constexpr const char* kDefaultAcceptLanguage = "Accept-Language: zh-cn\r\n";
constexpr const char* kDefaultContentType = "Content-Type: application/x-www-form-urlencoded\r\n";
constexpr int kPollMs = 1000;

bool Present(const Text& text, const char* needle) { return FindText(text, needle, 1, true) != -1; }

// Waits for the transfer in long slices; ExchangeControl::Cancel() ends a wait at once.
class ExchangePacer final : public web::TransferPacer {
  public:
    explicit ExchangePacer(ExchangeControl& control) : control_(control) {}

    int NextWaitMs() override { return kPollMs; }
    web::PassVerdict AfterPass(bool finished) override {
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
    cancelled_.store(true, std::memory_order_release);
    if (wake_) wake_();
}

bool ExchangeControl::Attach(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    if (cancelled_.load(std::memory_order_relaxed)) return false;
    wake_ = std::move(wake);
    return true;
}

void ExchangeControl::Detach() {
    std::lock_guard lock(mutex_);
    wake_ = nullptr;
}

OutgoingRequest PrepareRequest(const Text& url, const Text& method, const Text& header_text,
                               const Bytes& body, const Text& cookie_text, bool redirects_allowed) {
    OutgoingRequest out;
    out.https = FindText(ToLowerText(url), "https://", 1, false) != -1;
    out.host = UrlHost(url);
    out.path = UrlPath(url);
    out.port = out.https ? 443 : UrlPort(url);
    Text headers = header_text;
    out.user_agent = Present(headers, "User-Agent:")
                         ? TrimText(TextBetween(headers, "User-Agent:", "\r\n"))
                         : Text(kDefaultUserAgent);
    out.use_cookie_store = TrimText(cookie_text).empty();
    out.follow_redirects = redirects_allowed;

    if (!Present(headers, "Accept")) headers = ConcatText(headers, Text(kDefaultAccept));
    if (Present(headers, "RefererNo")) {
        headers = ReplaceSubtext(headers, "RefererNo", Text(), 1, 1, true);
    } else if (!Present(headers, "Referer")) {
        headers = ConcatText(headers, Text("Referer: "), url, Text("\r\n"));
    }
    if (!Present(headers, "Accept-Language"))
        headers = ConcatText(headers, Text(kDefaultAcceptLanguage));

    const Text cookie_line =
        cookie_text.empty() ? Text() : ConcatText(Text("Cookie: "), cookie_text, Text("\r\n\r\n"));
    if (method.str() == "GET") {
        out.method = OutgoingRequest::Method::kGet;
        headers = ConcatText(headers, cookie_line);
    } else if (method.str() == "POST") {
        out.method = OutgoingRequest::Method::kPost;
        if (!body.empty()) {
            if (!Present(headers, "Content-Type"))
                headers = ConcatText(headers, Text(kDefaultContentType));
            if (!Present(headers, "Content-Length")) {
                headers = ConcatText(headers, Text("Content-Length: "),
                                     Text(std::to_string(body.size())), Text("\r\n"));
            }
        }
        headers = ConcatText(headers, cookie_line);
    }
    out.header_text = headers;
    return out;
}

std::string RequestTarget(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    path = path.substr(0, path.find('#'));
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto byte = static_cast<unsigned char>(path[i]);
        const bool bad_escape =
            byte == '%' && !(i + 2 < path.size() && is_hex(path[i + 1]) && is_hex(path[i + 2]));
        if (byte <= 0x20 || byte >= 0x7f || bad_escape ||
            std::string_view("\"<>\\^`{|}").find(static_cast<char>(byte)) !=
                std::string_view::npos) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

Text NoResponseHeaders() { return Text(std::string(2048, ' ')); }

CollectedCookies CollectCookies(const Text& raw_headers) {
    CollectedCookies out;
    if (!Present(raw_headers, "Set-Cookie: ")) return out;
    const StreamHandle lines = MemoryStream::Open();
    MemoryStream::WriteText(lines, raw_headers);
    MemoryStream::SeekToStart(lines);
    std::string text;
    while (!MemoryStream::AtEnd(lines)) {
        Text line = MemoryStream::ReadLine(lines);
        if (FindText(line, "Set-Cookie: ", 1, true) < 1) continue;
        line = ReplaceRange(line, 1, 12);
        // A cookie without attributes has no ";": it still counts whole.
        text += (FindText(line, ";") == -1 ? line : TextBefore(line, ";")).str();
        text += ';';
        const int equals = FindText(line, "=", 1, true);
        out.cookies.emplace_back(TextLeft(line, equals - 1),
                                 TextRight(line, TextLength(line) - equals));
    }
    MemoryStream::Close(lines);
    out.text = Text(std::move(text));
    return out;
}

void HttpExchange(StreamHandle stream, ExchangeControl& control) {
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
    // A request that was opened but had no answer hands back the untouched header buffer;
    // one whose connection could not be made, empty headers.
    const bool opened_without_answer = outcome.end == web::TransferEnd::kNotSent ||
                                       (outcome.end == web::TransferEnd::kFailed &&
                                        (outcome.failure == FetchFailure::kConnectionLost ||
                                         outcome.failure == FetchFailure::kNoStatusLine) &&
                                        outcome.headers.empty());
    const Text raw_headers =
        opened_without_answer ? NoResponseHeaders() : Text(std::move(outcome.headers));
    block[RequestSlot::kUrl] = Bytes(std::move(outcome.body));
    block[RequestSlot::kMethod] = TextToBytes(CollectCookies(raw_headers).text);
    block[RequestSlot::kCookies] = TextToBytes(raw_headers);
    MemoryStream::SeekToStart(stream);
    MemoryStream::WriteData(stream, block);
}

void HttpExchange(StreamHandle stream) {
    ExchangeControl control;
    HttpExchange(stream, control);
}

}  // namespace qelvanto
