#pragma once

// A loopback group directory that misbehaves on purpose. Page 0 of "/group/search/" gets the
// answer of the chosen mode; every later page gets a well-formed page without records, so a
// run that goes on past page 0 ends on page 1. Tests and the hostile benchmark run it
// in-process.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "directory_server.h"

namespace qelvanto::tools {

enum class HostileMode {
    kNoAnswer,          // accepts the connection, reads the request, never writes a byte
    kEmptyReply,        // closes the connection without a byte of answer
    kHeadersThenStall,  // status and headers, part of a page with records, then nothing
    kDrip,              // a page written one byte a second
    kResetMidBody,      // some whole records, then a TCP reset in the middle of the body
    kEndlessBody,       // a body without length that never ends
    kHugeHeaders,       // 10 MB of header lines before a page with records
    kRedirectLoop,      // every request of page 0 is sent to another address of page 0
    kBrokenChunked,     // one good chunk of whole records, then a chunk size that is no number
    kCutChunked,        // a chunk that announces more than it brings before the close
    kHtmlPage,          // an HTML error page with status 200
    kBinaryBody,        // bytes that are not UTF-8, NULs among them
    kNearRecords,       // records that miss the pattern by one detail each
    kHugeNearRecords,   // 48 MiB of one record whose name never closes
    kHugePage,          // one page of 100,000 records
    // Failures a retry may or may not get past. The error answers carry a page with records
    // as their body, which a run must not take for the page.
    kResetOnce,        // the first request of page 0 gets a TCP reset, later ones the page
    kUnavailableOnce,  // the first request of page 0 gets 503, later ones the page
    kUnavailable,      // every request of page 0 gets 503
    kTooManyRequests,  // the first request of page 0 gets 429 with "Retry-After: 1"
    kNotFound,         // every request of page 0 gets 404
    kShortBody,        // the page with a Content-Length larger than the body, then a close
    kRefused,          // nothing listens: every connection is refused
    kLongRecord,       // a record whose name and nick are 1 MiB each, then four short ones
    kNearRecordLine,   // 4 MiB of near-records on one line, no record among them
    kEuroNames,        // names with the euro sign, some ending in an odd number of them
    kWideCounts,       // member counts at and beyond 2^31, 2^32 and 2^63
    kNulBytes,         // raw NUL bytes before the first record, in a name, between records
    kCookieFlood,      // paged_pages pages of one record each, each setting a new cookie name
    kManyPages,        // the same pages without cookies
    // Answers that cannot be read whole. The pages carry records a run may keep.
    kManySetCookies,     // 10,000 Set-Cookie lines before a page with records
    kLongHeaderLine,     // one header line of 1 MiB before a page with records
    kNoStatusLine,       // the page with records, without status line or header lines
    kConflictingLength,  // the page with its true Content-Length, then "Content-Length: 40"
    kOversizePage,       // records, 200 MB of filler lines, then following_records records
    kHeavyLine,          // a 64 KiB line of near-records, then following_records records
    // cookie_pages pages of one record each; every page goes from 127.0.0.1 through
    // cookie_hosts host names never used before ("p3-h7.localhost", all on the loopback
    // address), each setting cookies_per_host cookies of cookie_bytes and sending the run on
    // to the next, the last one with the page.
    kCookieHosts,
};

std::string_view HostileModeName(HostileMode mode);
std::vector<HostileMode> AllHostileModes();

struct HostileOptions {
    // Whole records that page 0 carries in the modes that bring records; kHugePage uses
    // huge_page_records.
    int records = 5;
    int huge_page_records = 100'000;
    // Delay between two bytes of kDrip.
    int drip_interval_ms = 1000;
    // Pages with a record in kCookieFlood and kManyPages; the page after them is empty.
    int paged_pages = 10'000;
    // Whole records, one a line, after the filler of kOversizePage (numbered on from
    // `records`) and after the heavy line of kHeavyLine (numbered from 0).
    int following_records = 20;
    // kCookieHosts: pages, new hosts a page, cookies a host sets and bytes a cookie holds.
    int cookie_pages = 12;
    int cookie_hosts = 18;
    int cookies_per_host = 50;
    int cookie_bytes = 3800;
};

// The records of page 0 in kLongRecord, kEuroNames, kWideCounts and kNulBytes as the server
// writes them (UTF-8, NUL bytes included); empty for the other modes.
std::vector<GroupRecord> HostileDataRecords(HostileMode mode);
// The record of page `page` in kCookieFlood, kManyPages and kCookieHosts.
GroupRecord HostilePagedRecord(int page);
// The name of the cookie that page `page` of `pages` sets in kCookieFlood. Names never repeat
// and get shorter every hundred pages, so a client that sends a capped number of cookies
// longest name first would leave out the newest ones.
std::string HostileCookieName(int page, int pages);

// The record at `index` of a hostile page: GeneratedRecord(0, index) with a member count of
// 100 + index, so every one of them is above a minimum of 50.
std::string HostileRecord(int index);
// groupCallback({...,"groups":[ records 0..count-1 ]}) as the endpoint writes it.
std::string HostilePageBody(int count);
// The number in "groupNum" of HostileRecord(index), as text.
std::string HostileGroupNumber(int index);

class HostileServer {
  public:
    explicit HostileServer(HostileMode mode, HostileOptions options = {});
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    // 127.0.0.1, ephemeral port; with kRefused, a port kept closed until the server is gone.
    bool Start();
    // Ends every stalled or endless answer and joins the server's threads. Safe to call twice.
    void Stop();

    // "http://127.0.0.1:PORT/group/search/"
    std::string BaseUrl() const;
    HostileMode mode() const;

    // Requests seen, of every page, and those of pages after page 0.
    std::size_t RequestCount() const;
    std::size_t LaterPageRequests() const;
    // When each request of page 0 arrived, in order.
    std::vector<std::chrono::steady_clock::time_point> FirstPageRequestTimes() const;
    // Answers of page 0 that the server has finished (written whole, cut, reset or refused
    // to go on with), so a test knows the client has all it will get.
    std::size_t FirstPageAnswersDone() const;
    std::size_t ConnectionCount() const;
    // Request line and header lines of the latest request; empty before the first.
    std::string LastRequestHead() const;
    // Bytes the server managed to hand to its sockets, over all answers.
    std::uint64_t BytesSent() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qelvanto::tools
