/*
 * Serves loopback HTTP answers to the group search path in one chosen misbehaving way per server,
 * so a client can be tested against stalls, resets, broken framing, oversized or tricky bodies and
 * error statuses. HostileServer installs Impl::Handle as the RawHttpServer callback: Handle sends
 * kCookieFlood and kManyPages to HandlePaged and kCookieHosts to HandleCookieHosts, answers every
 * other page but 0 with an empty page, and passes page 0 to AnswerFirstPage, which switches on the
 * mode. The free helpers build bodies from GeneratedRecord and FormatGroupRecord, so tests can
 * predict which records a client should keep. Impl's atomic counters and its mutex-guarded list of
 * page-0 times are written while requests are handled and read by the accessors. kRefused never
 * starts the raw server; Start instead reserves a ClosedLoopbackPort, and BaseUrl points at it.
 */
#include "hostile_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include "directory_server.h"
#include "raw_http_server.h"

namespace qelvanto::tools {
namespace {

// kPageStart, then records joined by commas, then kPageEnd makes one whole JSONP page; the modes
// below cut, pad or bend this wrapper.
constexpr std::string_view kPageStart = "groupCallback({\"retcode\":0,\"result\":{\"groups\":[";
constexpr std::string_view kPageEnd = "]}})";
constexpr std::string_view kScriptType = "Content-Type: text/javascript; charset=utf-8\r\n";
// kHugeHeaders appends filler header lines until the head reaches this many bytes (10 MiB).
constexpr std::size_t kHugeHeaderBytes = std::size_t{10} << 20;
// kHugeNearRecords appends near-records until the body reaches 32 MiB, all on one line.
constexpr std::size_t kHugeNearRecordBytes = std::size_t{32} << 20;
// kNearRecordLine fills one line with near-records to 4 MiB.
constexpr std::size_t kNearRecordLineBytes = std::size_t{4} << 20;
// Send writes at most this much per call, and the endless and oversize fillers are grown to at
// least this size.
constexpr std::size_t kPiece = std::size_t{64} << 10;
constexpr int kSetCookieLines = 10'000;
constexpr std::size_t kLongHeaderLineBytes = std::size_t{1} << 20;
// Filler bytes kOversizePage sends between its leading and trailing records, rounded up to whole
// filler pieces.
constexpr std::size_t kOversizeFillerBytes = 200'000'000;
// Minimum size of the first, near-record line in kHeavyLine.
constexpr std::size_t kHeavyLineBytes = std::size_t{64} << 10;

// The page number of "/group/search/<page>?...", or -1 for any other target.
int PageOf(const RawRequest& request) {
    // RequestLine holds method and version as well, so the path is searched for anywhere in the
    // line rather than at its start.
    const std::string line = request.RequestLine();
    constexpr std::string_view kPath = "/group/search/";
    const auto at = line.find(kPath);
    if (at == std::string::npos) return -1;
    int page = 0;
    bool digits = false;
    // Digits are read up to the first non-digit: "/group/search/12?x" gives 12, while
    // "/group/search/?x" reads none and gives -1.
    for (std::size_t i = at + kPath.size(); i < line.size() && line[i] >= '0' && line[i] <= '9';
         ++i) {
        // The clamp keeps long digit runs from overflowing int: page stays at most 1,000,000, so
        // the next page * 10 + 9 is at most 10,000,009.
        page = std::min(page * 10 + (line[i] - '0'), 1'000'000);
        digits = true;
    }
    return digits ? page : -1;
}

// A page prefix holding records 0..count-1 whole and followed by a comma, so the next record
// would start right there.
std::string PagePrefix(int count) {
    // No closing bracket or wrapper is added: for count 2 the text is kPageStart, record 0, ',',
    // record 1, ','. Count 0 or less gives kPageStart alone.
    std::string out(kPageStart);
    for (int i = 0; i < count; ++i) {
        out += HostileRecord(i);
        out += ',';
    }
    return out;
}

// A record that misses the record pattern in one detail each, chosen by `variant`.
std::string NearRecord(int index, int variant) {
    // The count is set to 500, well above the minimum, so only the altered detail can make the
    // record fail to match.
    GroupRecord r = GeneratedRecord(0, index);
    r.member_count = 500;
    std::string text = FormatGroupRecord(r);
    // Only the first occurrence is replaced; if `from` is absent the text stays a normal record.
    auto replace = [&text](std::string_view from, std::string_view to) {
        const auto at = text.find(from);
        if (at != std::string::npos) text.replace(at, from.size(), to);
    };
    // Variants 0 to 4 each change one thing; the single-line modes use only variant 2 (misspelt
    // key) or 4 (signed age).
    switch (variant % 5) {
        case 0:
            replace("\"memberCount\":500", "\"memberCount\":\"500\"");
            break;  // quoted count
        case 1:
            replace("\"ownerId\":", "\"ownerId\": ");
            break;  // white space
        case 2:
            replace("\"creator\":{", "\"creater\":{");
            break;  // misspelt key
        case 3:
            // The key's case changes and the value gains an opening quote and an 'x' before the
            // original digits, with no closing quote.
            replace("\"ugroupId\":", "\"ugroupID\":\"x");
            break;  // not a number
        default:
            replace(",\"age\":", ",\"age\":-");
            break;  // a sign
    }
    return text;
}

// Records first..first+count-1, each on a line of its own and followed by a comma.
std::string HostileLines(int first, int count) {
    // Each record ends with ",\n", so a caller that appends kPageEnd leaves a comma right before
    // the closing bracket.
    std::string out;
    for (int i = first; i < first + count; ++i) {
        out += HostileRecord(i);
        out += ",\n";
    }
    return out;
}

// Makes 4096 bytes with a 32-bit xorshift from a fixed seed, so every call returns the same bytes.
std::string BinaryBody() {
    std::string out;
    out.reserve(4096);
    std::uint32_t x = 2463534242u;
    for (int i = 0; i < 4096; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out.push_back(static_cast<char>(x & 0xFF));
    }
    // A NUL is forced at offset 17; the replace below swaps 4 bytes for 4, so the size stays 4096.
    out[17] = '\0';
    out.replace(100, 4, "\xff\xfe\xc3\x28");  // bytes that are never UTF-8
    return out;
}

}  // namespace

// Gives the name each mode is known by; the last return is reached only for a value outside the
// listed enumerators.
std::string_view HostileModeName(HostileMode mode) {
    switch (mode) {
        case HostileMode::kNoAnswer:
            return "no-answer";
        case HostileMode::kEmptyReply:
            return "empty-reply";
        case HostileMode::kHeadersThenStall:
            return "headers-then-stall";
        case HostileMode::kDrip:
            return "drip";
        case HostileMode::kResetMidBody:
            return "reset-mid-body";
        case HostileMode::kEndlessBody:
            return "endless-body";
        case HostileMode::kHugeHeaders:
            return "huge-headers";
        case HostileMode::kRedirectLoop:
            return "redirect-loop";
        case HostileMode::kBrokenChunked:
            return "broken-chunked";
        case HostileMode::kCutChunked:
            return "cut-chunked";
        case HostileMode::kHtmlPage:
            return "html-page";
        case HostileMode::kBinaryBody:
            return "binary-body";
        case HostileMode::kNearRecords:
            return "near-records";
        case HostileMode::kHugeNearRecords:
            return "huge-near-records";
        case HostileMode::kHugePage:
            return "huge-page";
        case HostileMode::kResetOnce:
            return "reset-once";
        case HostileMode::kUnavailableOnce:
            return "503-once";
        case HostileMode::kUnavailable:
            return "503-always";
        case HostileMode::kTooManyRequests:
            return "429-retry-after";
        case HostileMode::kNotFound:
            return "404";
        case HostileMode::kShortBody:
            return "short-body";
        case HostileMode::kRefused:
            return "refused";
        case HostileMode::kLongRecord:
            return "long-record";
        case HostileMode::kNearRecordLine:
            return "near-record-line";
        case HostileMode::kEuroNames:
            return "euro-names";
        case HostileMode::kWideCounts:
            return "wide-counts";
        case HostileMode::kNulBytes:
            return "nul-bytes";
        case HostileMode::kCookieFlood:
            return "cookie-flood";
        case HostileMode::kManyPages:
            return "many-pages";
        case HostileMode::kManySetCookies:
            return "many-set-cookies";
        case HostileMode::kLongHeaderLine:
            return "long-header-line";
        case HostileMode::kNoStatusLine:
            return "no-status-line";
        case HostileMode::kConflictingLength:
            return "conflicting-length";
        case HostileMode::kOversizePage:
            return "oversize-page";
        case HostileMode::kHeavyLine:
            return "heavy-line";
        case HostileMode::kCookieHosts:
            return "cookie-hosts";
    }
    return "unknown";
}

// Lists the same 36 modes HostileModeName names; a new mode has to be added to both.
std::vector<HostileMode> AllHostileModes() {
    return {HostileMode::kNoAnswer,          HostileMode::kEmptyReply,
            HostileMode::kHeadersThenStall,  HostileMode::kDrip,
            HostileMode::kResetMidBody,      HostileMode::kEndlessBody,
            HostileMode::kHugeHeaders,       HostileMode::kRedirectLoop,
            HostileMode::kBrokenChunked,     HostileMode::kCutChunked,
            HostileMode::kHtmlPage,          HostileMode::kBinaryBody,
            HostileMode::kNearRecords,       HostileMode::kHugeNearRecords,
            HostileMode::kHugePage,          HostileMode::kResetOnce,
            HostileMode::kUnavailableOnce,   HostileMode::kUnavailable,
            HostileMode::kTooManyRequests,   HostileMode::kNotFound,
            HostileMode::kShortBody,         HostileMode::kRefused,
            HostileMode::kLongRecord,        HostileMode::kNearRecordLine,
            HostileMode::kEuroNames,         HostileMode::kWideCounts,
            HostileMode::kNulBytes,          HostileMode::kCookieFlood,
            HostileMode::kManyPages,         HostileMode::kManySetCookies,
            HostileMode::kLongHeaderLine,    HostileMode::kNoStatusLine,
            HostileMode::kConflictingLength, HostileMode::kOversizePage,
            HostileMode::kHeavyLine,         HostileMode::kCookieHosts};
}

// Five records with counts 51 to 55, all above the minimum of 50, are altered for the four data
// modes; any other mode returns an empty vector.
std::vector<GroupRecord> HostileDataRecords(HostileMode mode) {
    std::vector<GroupRecord> records;
    for (int i = 0; i < 5; ++i) {
        GroupRecord r = GeneratedRecord(0, i);
        r.member_count = 51 + static_cast<std::uint64_t>(i);
        records.push_back(r);
    }
    const std::string euro = "\xE2\x82\xAC";
    switch (mode) {
        case HostileMode::kLongRecord:
            // Name and nick each become 1 MiB, so this one record is far longer than usual.
            records[0].name = std::string(std::size_t{1} << 20, 'n');
            records[0].nick = std::string(std::size_t{1} << 20, 'k');
            break;
        case HostileMode::kEuroNames:
            records[0].name = "price 5" + euro;
            records[1].name = euro + euro + euro;
            records[2].name = euro + " sale";
            records[3].name = "a" + euro + "b" + euro;
            records[4].name = "\xEF\xA3\xB5";  // U+F8F5, Windows' single byte 0xFF
            break;
        case HostileMode::kWideCounts:
            // Counts sit at one past the 32-bit signed maximum, at the 32-bit unsigned maximum and
            // one past it; record 3 is set exactly at the minimum of 50.
            records[0].member_count = 2147483648u;
            records[1].member_count = 4294967295u;
            records[2].member_count = 4294967296u;
            records[3].member_count = 50;
            records[4].member_count = 18446744073709551615u;  // beyond the 64-bit signed range
            break;
        case HostileMode::kNulBytes:
            // The explicit length of 10 keeps the NUL and the text after it; built from the
            // literal alone the string would end at the NUL.
            records[1].name = std::string("nul\0inside", 10);
            break;
        default:
            records.clear();
    }
    return records;
}

// Builds a distinct cookie name per page: for pages 250, page 0 gives (249)/100 = 2, so "zzz100";
// page 149 gives "zz149"; page 249 gives "z149". The 'z' run tells hundreds apart, the three-digit
// suffix the rest.
std::string HostileCookieName(int page, int pages) {
    return std::string(static_cast<std::size_t>(1 + (pages - 1 - page) / 100), 'z') +
           std::to_string(100 + page % 100);
}

GroupRecord HostilePagedRecord(int page) {
    // The count is fixed at 100, above the minimum of 50, so each paged record should be kept.
    GroupRecord r = GeneratedRecord(page, 0);
    r.member_count = 100;
    return r;
}

std::string HostileRecord(int index) {
    GroupRecord r = GeneratedRecord(0, index);
    // Every fourth group stands exactly at a minimum of 50 and is not kept.
    r.member_count = index % 4 == 3 ? 50 : 51 + static_cast<std::uint64_t>(index % 900);
    return FormatGroupRecord(r);
}

// Builds a whole page of `count` HostileRecords; for count 8, indexes 3 and 7 sit at 50, so 6
// records pass. A count of 0 or less yields an empty groups array.
std::string HostilePageBody(int count) {
    std::string out(kPageStart);
    // The reserve guesses about 300 bytes a record; std::max keeps a negative count from turning
    // into a huge size_t.
    out.reserve(out.size() + static_cast<std::size_t>(std::max(count, 0)) * 300 + kPageEnd.size());
    for (int i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        out += HostileRecord(i);
    }
    out += kPageEnd;
    return out;
}

// Gives the decimal group number of HostileRecord(index), for tests that look for it in a client's
// output.
std::string HostileGroupNumber(int index) {
    return std::to_string(GeneratedRecord(0, index).group_num);
}

// State for one HostileServer; the counters are atomic because the accessors read them while
// Handle runs.
struct HostileServer::Impl {
    HostileMode mode;
    HostileOptions options;
    // Counts requests for any page above 0, in every mode.
    std::atomic<std::size_t> later_page_requests{0};
    // Shared across connections, so the hop number in kRedirectLoop keeps rising for the server's
    // whole life.
    std::atomic<std::size_t> redirect_hops{0};
    // Only bytes of pieces that Send wrote successfully are counted.
    std::atomic<std::uint64_t> bytes_sent{0};
    // Incremented with release after each page-0 answer returns; FirstPageAnswersDone reads it
    // with acquire.
    std::atomic<std::size_t> first_page_answers_done{0};
    mutable std::mutex times_mutex;
    // One time per page-0 request, in arrival order, guarded by times_mutex.
    std::vector<std::chrono::steady_clock::time_point> first_page_times;
    // Created in HostileServer's constructor with a callback holding this Impl's address.
    std::unique_ptr<RawHttpServer> server;
    // kRefused: the port nobody listens on, kept from other servers for the server's life.
    std::optional<ClosedLoopbackPort> refused_port;

    Impl(HostileMode m, HostileOptions o) : mode(m), options(o) {}

    // Writes in kPiece pieces and returns false at the first piece that fails; pieces already
    // written stay counted. Empty input returns true without a write.
    bool Send(RawConnection& c, std::string_view bytes) {
        while (!bytes.empty()) {
            const std::string_view piece = bytes.substr(0, kPiece);
            if (!c.Send(piece)) return false;
            bytes_sent.fetch_add(piece.size(), std::memory_order_relaxed);
            bytes.remove_prefix(piece.size());
        }
        return true;
    }

    // Pages 0 .. paged_pages-1 each hold one record (and in kCookieFlood set a cookie of a
    // name never used before); later pages are empty.
    void HandlePaged(int page, RawConnection& c) {
        if (page > 0) later_page_requests.fetch_add(1, std::memory_order_relaxed);
        // A negative page (not the search path) gets the same empty page as pages past the end.
        if (page < 0 || page >= options.paged_pages) {
            Send(c, RawResponse("200 OK", HostilePageBody(0), kScriptType));
            return;
        }
        std::string headers(kScriptType);
        if (mode == HostileMode::kCookieFlood)
            headers += "Set-Cookie: " + HostileCookieName(page, options.paged_pages) + "=" +
                       std::to_string(page) + "; Path=/\r\n";
        // One record per page, from HostilePagedRecord, inside the usual wrapper.
        const std::string body = std::string(kPageStart) +
                                 FormatGroupRecord(HostilePagedRecord(page)) +
                                 std::string(kPageEnd);
        Send(c, RawResponse("200 OK", body, headers));
    }

    // Page `page` of kCookieHosts: the request of the run (hop 0) and those of the hosts it is
    // sent on to (hops 1 .. cookie_hosts), each on a host name of its own.
    void HandleCookieHosts(const RawRequest& request, int page, RawConnection& c) {
        if (page > 0) later_page_requests.fetch_add(1, std::memory_order_relaxed);
        if (page < 0 || page >= options.cookie_pages) {
            Send(c, RawResponse("200 OK", HostilePageBody(0), kScriptType));
            return;
        }
        const std::string line = request.RequestLine();
        // The hop comes from a "?hop=" in the request line; atoi stops at the space before the
        // HTTP version, and a request without it counts as hop 0.
        const auto at = line.find("?hop=");
        const int hop = at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 5);
        std::string headers(kScriptType);
        // Hop 0 sets no cookies; each later hop sets cookies_per_host cookies c0, c1, ... whose
        // values are at least 1 byte long.
        if (hop > 0) {
            const std::string value(static_cast<std::size_t>(std::max(options.cookie_bytes, 1)),
                                    'v');
            for (int i = 0; i < options.cookies_per_host; ++i) {
                headers += "Set-Cookie: c";
                headers += std::to_string(i);
                headers += '=';
                headers += value;
                headers += "; Path=/\r\n";
            }
        }
        // The last hop answers with the record; with cookie_hosts at 0 or less that happens at hop
        // 0, with no cookies.
        if (hop >= options.cookie_hosts) {
            const std::string body = std::string(kPageStart) +
                                     FormatGroupRecord(HostilePagedRecord(page)) +
                                     std::string(kPageEnd);
            Send(c, RawResponse("200 OK", body, headers));
            return;
        }
        headers += "Location: http://p";
        headers += std::to_string(page);
        headers += "-h";
        headers += std::to_string(hop + 1);
        headers += ".localhost:";
        headers += std::to_string(server->port());
        headers += "/group/search/";
        headers += std::to_string(page);
        headers += "?hop=";
        headers += std::to_string(hop + 1);
        headers += "\r\n";
        Send(c, RawResponse("302 Found", "", headers));
    }

    // Waits until the peer has taken every byte written, so a reset that follows cannot
    // discard data still queued on this side.
    void WaitUntilTaken(RawConnection& c) {
        // Checks up to 200 times, 10 ms apart (about 2 s at most); it returns when SIOCOUTQ
        // reports no unsent bytes, when the ioctl fails, or when WaitFor returns false.
        for (int i = 0; i < 200; ++i) {
            int unsent = 0;
            if (::ioctl(c.fd(), SIOCOUTQ, &unsent) != 0 || unsent == 0) return;
            if (!server->WaitFor(std::chrono::milliseconds(10))) return;
        }
    }

    void Handle(const RawRequest& request, RawConnection& c) {
        const int page = PageOf(request);
        // The paged modes are routed before the page check, since they answer pages other than 0
        // themselves.
        if (mode == HostileMode::kCookieFlood || mode == HostileMode::kManyPages) {
            HandlePaged(page, c);
            return;
        }
        if (mode == HostileMode::kCookieHosts) {
            HandleCookieHosts(request, page, c);
            return;
        }
        // Any page but 0, including -1 for other paths, gets a valid empty page.
        if (page != 0) {
            if (page > 0) later_page_requests.fetch_add(1, std::memory_order_relaxed);
            Send(c, RawResponse("200 OK", HostilePageBody(0), kScriptType));
            return;
        }
        // Reading the size and appending happen under one lock, so exactly one page-0 request sees
        // earlier == 0 and is treated as the first.
        std::size_t earlier = 0;
        {
            std::lock_guard lock(times_mutex);
            earlier = first_page_times.size();
            first_page_times.push_back(std::chrono::steady_clock::now());
        }
        AnswerFirstPage(c, earlier == 0);
        // Counted only after AnswerFirstPage returns, so a stalled answer is not counted until it
        // is released.
        first_page_answers_done.fetch_add(1, std::memory_order_release);
    }

    void AnswerFirstPage(RawConnection& c, bool first_time) {
        // Both texts are built on every call, even for modes that use neither.
        const std::string records_page = HostilePageBody(options.records);
        const std::string prefix = PagePrefix(options.records);
        switch (mode) {
            case HostileMode::kNoAnswer:
                // Reads the request but writes nothing until release, then closes.
                server->WaitForRelease();
                c.Close();
                return;
            case HostileMode::kEmptyReply:
                c.Close();
                return;
            case HostileMode::kHeadersThenStall: {
                const std::string head = "HTTP/1.1 200 OK\r\n" + std::string(kScriptType) +
                                         "Content-Length: " + std::to_string(records_page.size()) +
                                         "\r\n\r\n";
                // The header promises the whole page but only the first half follows; the
                // connection then waits for release before closing.
                if (Send(c, head) && Send(c, records_page.substr(0, records_page.size() / 2))) {
                    server->WaitForRelease();
                }
                c.Close();
                return;
            }
            case HostileMode::kDrip: {
                const std::string head = "HTTP/1.1 200 OK\r\n" + std::string(kScriptType) +
                                         "Content-Length: " + std::to_string(records_page.size()) +
                                         "\r\n\r\n";
                // Each byte of the page is sent alone, with drip_interval_ms between bytes; a
                // failed write or a false WaitFor ends the drip early.
                if (!Send(c, head)) return c.Close();
                for (char byte : records_page) {
                    if (!Send(c, std::string_view(&byte, 1))) break;
                    if (!server->WaitFor(std::chrono::milliseconds(options.drip_interval_ms)))
                        break;
                }
                c.Close();
                return;
            }
            case HostileMode::kResetMidBody: {
                // The length announces one record more than is written, and half of that one
                // is on the wire when the connection is reset.
                const std::string whole = PagePrefix(options.records + 1);
                // With prefix size P and whole size W, cut keeps P + (W - P) / 2 bytes: every
                // announced record whole plus half of the extra one.
                const std::string cut =
                    whole.substr(0, prefix.size() + (whole.size() - prefix.size()) / 2);
                const std::string head =
                    "HTTP/1.1 200 OK\r\n" + std::string(kScriptType) +
                    "Content-Length: " + std::to_string(whole.size() + kPageEnd.size()) +
                    "\r\n\r\n";
                // WaitUntilTaken lets the peer receive the cut bytes before the reset.
                if (Send(c, head) && Send(c, cut)) WaitUntilTaken(c);
                c.Reset();
                return;
            }
            case HostileMode::kEndlessBody: {
                // No Content-Length, so the body is delimited by close, which comes only once a
                // write fails.
                std::string head =
                    "HTTP/1.1 200 OK\r\n" + std::string(kScriptType) + "Connection: close\r\n\r\n";
                head += kPageStart;
                if (!Send(c, head)) return c.Close();
                std::string filler;
                // Each filler line is 46 bytes, so the filler grows to 1425 lines, 65,550 bytes.
                while (filler.size() < kPiece)
                    filler += "{\"groupNum\":\"filler\",\"padding\":\"0123456789\"},\n";
                while (Send(c, filler)) {
                }
                c.Close();
                return;
            }
            case HostileMode::kHugeHeaders: {
                std::string head = "HTTP/1.1 200 OK\r\n" + std::string(kScriptType);
                const std::string value(1000, 'h');
                char name[32];
                // Each line is "X-Filler-NNNNNN: " (17 bytes), 1000 'h' and CRLF, 1019 bytes, so
                // about 10,291 lines pass 10 MiB before Content-Length is added.
                for (int i = 0; head.size() < kHugeHeaderBytes; ++i) {
                    std::snprintf(name, sizeof name, "X-Filler-%06d: ", i);
                    head += name;
                    head += value;
                    head += "\r\n";
                }
                head += "Content-Length: " + std::to_string(records_page.size()) + "\r\n\r\n";
                if (Send(c, head)) Send(c, records_page);
                c.Close();
                return;
            }
            case HostileMode::kRedirectLoop: {
                // The first hop is 1; the Location is relative and stays on page 0.
                const std::size_t hop = redirect_hops.fetch_add(1, std::memory_order_relaxed) + 1;
                // Every hop names a new address, so only a count of hops can end the loop.
                Send(c,
                     RawResponse("302 Found", "",
                                 "Location: /group/search/0?hop=" + std::to_string(hop) + "\r\n"));
                return;
            }
            case HostileMode::kBrokenChunked:
            case HostileMode::kCutChunked: {
                char size[32];
                // The first chunk carries the page prefix and its true size in hex, so every
                // record in it arrives intact.
                std::snprintf(size, sizeof size, "%zx\r\n", prefix.size());
                std::string out = "HTTP/1.1 200 OK\r\n" + std::string(kScriptType) +
                                  "Transfer-Encoding: chunked\r\n\r\n" + size + prefix + "\r\n";
                if (mode == HostileMode::kBrokenChunked) {
                    // "zz" is not a hex chunk size, so the chunk after the valid one cannot be
                    // framed.
                    out += "zz\r\n" + HostileRecord(options.records) + "\r\n0\r\n\r\n";
                } else {
                    // This chunk announces 0x1000 (4096) bytes but only 40 follow before the
                    // close.
                    out += "1000\r\n" + HostileRecord(options.records).substr(0, 40);
                }
                if (Send(c, out)) WaitUntilTaken(c);
                c.Close();
                return;
            }
            case HostileMode::kHtmlPage:
                // The HTML names the record fields in its text but holds no record.
                Send(c,
                     RawResponse(
                         "200 OK",
                         "<!DOCTYPE html><html><head><title>503 Service Unavailable</title></head>"
                         "<body><h1>Service Unavailable</h1><p>groupNum memberCount name</p>"
                         "</body></html>",
                         "Content-Type: text/html\r\n"));
                return;
            case HostileMode::kBinaryBody:
                Send(c, RawResponse("200 OK", BinaryBody(),
                                    "Content-Type: application/octet-stream\r\n"));
                return;
            case HostileMode::kNearRecords: {
                // One record a line: on a single line the lazy groups of the pattern would
                // reach into the next record and take the pair for one record.
                std::string body(kPageStart);
                // Variants 0 to 4 appear twice, for records 0 to 9.
                for (int i = 0; i < 10; ++i) body += (i ? ",\n" : "\n") + NearRecord(i, i);
                body += kPageEnd;
                Send(c, RawResponse("200 OK", body, kScriptType));
                return;
            }
            case HostileMode::kHugeNearRecords: {
                // One line of near-records: the lazy groups of the pattern may run to the end
                // of the line from every candidate start.
                std::string body(kPageStart);
                body.reserve(kHugeNearRecordBytes + 4096);
                for (int i = 0; body.size() < kHugeNearRecordBytes; ++i) {
                    body += NearRecord(i, 2);
                    body += ',';
                }
                body += kPageEnd;
                Send(c, RawResponse("200 OK", body, kScriptType));
                return;
            }
            case HostileMode::kHugePage: {
                // A well-formed page whose size comes only from huge_page_records.
                const std::string body = HostilePageBody(options.huge_page_records);
                Send(c, RawResponse("200 OK", body, kScriptType));
                return;
            }
            case HostileMode::kResetOnce:
                // Only the first page-0 request of the server's life is reset; every later one
                // gets the full page.
                if (first_time) {
                    c.Reset();  // not a byte of answer
                } else {
                    Send(c, RawResponse("200 OK", records_page, kScriptType));
                }
                return;
            case HostileMode::kUnavailableOnce:
            case HostileMode::kUnavailable:
                // The 503 body still carries the records, so a client that ignores the status
                // would find them.
                Send(c, mode == HostileMode::kUnavailableOnce && !first_time
                            ? RawResponse("200 OK", records_page, kScriptType)
                            : RawResponse("503 Service Unavailable", records_page, kScriptType));
                return;
            case HostileMode::kTooManyRequests:
                // The first page-0 request gets 429 with "Retry-After: 1"; later ones get the
                // page.
                Send(c, first_time ? RawResponse("429 Too Many Requests", records_page,
                                                 std::string(kScriptType) + "Retry-After: 1\r\n")
                                   : RawResponse("200 OK", records_page, kScriptType));
                return;
            case HostileMode::kNotFound:
                // The body carries valid records under a 404 status.
                Send(c, RawResponse("404 Not Found", records_page, kScriptType));
                return;
            case HostileMode::kShortBody: {
                // Every record arrives whole, but the length promised more.
                const std::string head =
                    "HTTP/1.1 200 OK\r\n" + std::string(kScriptType) +
                    "Content-Length: " + std::to_string(records_page.size() + 100) + "\r\n\r\n";
                // The full page is followed by a close 100 bytes short of the promised length.
                if (Send(c, head) && Send(c, records_page)) WaitUntilTaken(c);
                c.Close();
                return;
            }
            case HostileMode::kRefused:
                c.Close();  // never reached: nothing listens
                return;
            case HostileMode::kLongRecord:
            case HostileMode::kEuroNames:
            case HostileMode::kWideCounts: {
                std::string body(kPageStart);
                for (const GroupRecord& r : HostileDataRecords(mode))
                    body += FormatGroupRecord(r) + ",";
                // These three modes yield five records each, so the body ends in a comma that
                // becomes the closing bracket; "}})" then completes kPageEnd.
                body.back() = ']';
                body += "}})";
                Send(c, RawResponse("200 OK", body, kScriptType));
                return;
            }
            case HostileMode::kNulBytes: {
                // A NUL in the wrapper before the first record, one in a name (record 1) and
                // two between records 2 and 3.
                constexpr std::string_view kCallback = "groupCallback(";
                std::string body(kCallback);
                body += '\0';
                // kPageStart begins with kCallback, so this puts the NUL right after
                // "groupCallback(" and keeps the rest of the wrapper.
                body += kPageStart.substr(kCallback.size());
                const std::vector<GroupRecord> records = HostileDataRecords(mode);
                for (std::size_t i = 0; i < records.size(); ++i) {
                    // The explicit length 3 keeps both NULs in the separator before record 3.
                    if (i > 0) body += i == 3 ? std::string(",\0\0", 3) : std::string(",");
                    body += FormatGroupRecord(records[i]);
                }
                body += kPageEnd;
                Send(c, RawResponse("200 OK", body, kScriptType));
                return;
            }
            case HostileMode::kNearRecordLine: {
                // Near-records whose age has a sign, on a single line: from every start, the
                // last lazy group of the pattern could run to the end of the line and find no
                // record there.
                std::string body(kPageStart);
                body.reserve(kNearRecordLineBytes + 4096);
                for (int i = 0; body.size() < kNearRecordLineBytes; ++i) {
                    body += NearRecord(i, 4);
                    body += ',';
                }
                body += kPageEnd;
                Send(c, RawResponse("200 OK", body, kScriptType));
                return;
            }
            case HostileMode::kManySetCookies: {
                std::string head = "HTTP/1.1 200 OK\r\n" + std::string(kScriptType);
                for (int i = 0; i < kSetCookieLines; ++i)
                    head += "Set-Cookie: c" + std::to_string(i) + "=" + std::to_string(i) +
                            "; Path=/\r\n";
                // Content-Length follows the 10,000 Set-Cookie lines, so the body is framed only
                // once they are all read.
                head += "Content-Length: " + std::to_string(records_page.size()) + "\r\n\r\n";
                if (Send(c, head)) Send(c, records_page);
                c.Close();
                return;
            }
            case HostileMode::kLongHeaderLine: {
                const std::string head =
                    "HTTP/1.1 200 OK\r\n" + std::string(kScriptType) +
                    "X-Long: " + std::string(kLongHeaderLineBytes, 'h') +
                    "\r\nContent-Length: " + std::to_string(records_page.size()) + "\r\n\r\n";
                if (Send(c, head)) Send(c, records_page);
                c.Close();
                return;
            }
            case HostileMode::kNoStatusLine:
                // The page is sent with no status line or headers.
                if (Send(c, records_page)) WaitUntilTaken(c);
                c.Close();
                return;
            case HostileMode::kConflictingLength: {
                // The first length is the true one; a client that takes the last reads 40
                // bytes, no whole record among them.
                const std::string head = "HTTP/1.1 200 OK\r\n" + std::string(kScriptType) +
                                         "Content-Length: " + std::to_string(records_page.size()) +
                                         "\r\nContent-Length: 40\r\n\r\n";
                if (Send(c, head + records_page)) WaitUntilTaken(c);
                c.Close();
                return;
            }
            case HostileMode::kOversizePage: {
                // A true Content-Length, so the answer is well-formed, only too big.
                const std::string first =
                    std::string(kPageStart) + HostileLines(0, options.records);
                std::string filler;
                while (filler.size() < kPiece)
                    filler += "{\"groupNum\":\"filler\",\"padding\":\"0123456789\"},\n";
                // Rounds up to whole pieces: 200,000,000 / 65,550 is 3051.1, so 3052 pieces,
                // 200,058,600 filler bytes, are counted in the length.
                const std::size_t pieces =
                    (kOversizeFillerBytes + filler.size() - 1) / filler.size();
                const std::string last = HostileLines(options.records, options.following_records) +
                                         std::string(kPageEnd);
                const std::size_t length = first.size() + pieces * filler.size() + last.size();
                bool open =
                    Send(c, "HTTP/1.1 200 OK\r\n" + std::string(kScriptType) +
                                "Content-Length: " + std::to_string(length) + "\r\n\r\n" + first);
                // A failed write stops the filler, and the trailing records are then skipped.
                for (std::size_t i = 0; open && i < pieces; ++i) open = Send(c, filler);
                if (open) Send(c, last);
                c.Close();
                return;
            }
            case HostileMode::kHeavyLine: {
                // Near-records whose age has a sign fill the first line; from every one of them
                // the last lazy group of the record pattern could run to the end of that line.
                std::string body(kPageStart);
                // The reserve allows about 512 bytes for each trailing record after the first
                // line.
                body.reserve(kHeavyLineBytes + 512 * static_cast<std::size_t>(
                                                         std::max(options.following_records, 0)));
                for (int i = 0; body.size() < kHeavyLineBytes; ++i) {
                    body += NearRecord(i, 4);
                    body += ',';
                }
                // The newline ends the heavy line; following_records well-formed records follow,
                // one per line.
                body += '\n';
                body += HostileLines(0, options.following_records);
                body += kPageEnd;
                Send(c, RawResponse("200 OK", body, kScriptType));
                return;
            }
            case HostileMode::kCookieFlood:
            case HostileMode::kManyPages:
            case HostileMode::kCookieHosts:
                // Unreachable through Handle, which routes these modes before page 0.
                return;  // answered by HandlePaged and HandleCookieHosts
        }
    }
};

HostileServer::HostileServer(HostileMode mode, HostileOptions options)
    : impl_(std::make_unique<Impl>(mode, options)) {
    // The callback holds the raw Impl pointer; the destructor stops the server before impl_ goes
    // away.
    impl_->server = std::make_unique<RawHttpServer>(
        [impl = impl_.get()](const RawRequest& request, RawConnection& c) {
            impl->Handle(request, c);
        });
}

HostileServer::~HostileServer() { Stop(); }

bool HostileServer::Start() {
    // kRefused reserves a closed port once and reuses it on later calls; success means that port
    // is above 0.
    if (impl_->mode == HostileMode::kRefused) {
        if (!impl_->refused_port) impl_->refused_port.emplace();
        return impl_->refused_port->port() > 0;
    }
    return impl_->server->Start();
}

void HostileServer::Stop() { impl_->server->Stop(); }

std::string HostileServer::BaseUrl() const {
    if (impl_->mode == HostileMode::kRefused) {
        // Before Start, kRefused gives a URL on port 0.
        return impl_->refused_port ? impl_->refused_port->Url("/group/search/")
                                   : "http://127.0.0.1:0/group/search/";
    }
    return impl_->server->Url("/group/search/");
}

HostileMode HostileServer::mode() const { return impl_->mode; }

std::size_t HostileServer::RequestCount() const { return impl_->server->Requests().size(); }

std::string HostileServer::LastRequestHead() const {
    const std::vector<RawRequest> requests = impl_->server->Requests();
    // Gives an empty string when nothing has arrived.
    return requests.empty() ? std::string() : requests.back().head;
}

std::size_t HostileServer::LaterPageRequests() const {
    return impl_->later_page_requests.load(std::memory_order_relaxed);
}

std::vector<std::chrono::steady_clock::time_point> HostileServer::FirstPageRequestTimes() const {
    std::lock_guard lock(impl_->times_mutex);
    // Returns a copy taken under the lock, so the caller can read it while requests keep arriving.
    return impl_->first_page_times;
}

std::size_t HostileServer::FirstPageAnswersDone() const {
    // The acquire pairs with the release in Handle, so a count of n means n page-0 answers have
    // finished.
    return impl_->first_page_answers_done.load(std::memory_order_acquire);
}

std::size_t HostileServer::ConnectionCount() const { return impl_->server->ConnectionCount(); }

std::uint64_t HostileServer::BytesSent() const {
    return impl_->bytes_sent.load(std::memory_order_relaxed);
}

}  // namespace qelvanto::tools
