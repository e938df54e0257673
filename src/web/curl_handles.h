#pragma once

// Owners of libcurl handles and the process-wide state that HTTP exchanges share. Internal to
// src/web: nothing outside this folder includes curl.h.

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "web/cookie_ledger.h"

namespace qelvanto::web {

struct EasyDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const noexcept { curl_multi_cleanup(handle); }
};
struct ShareDeleter {
    void operator()(CURLSH* handle) const noexcept { curl_share_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Appends a copy of `line`; false when libcurl could not allocate it (the list is unchanged).
bool AppendHeader(HeaderList& list, const char* line);

// A URL as libcurl's URL parser reads it: the handle holding its parts, or, when it cannot
// read it, no handle and the reason.
struct ParsedUrl {
    UrlHandle url;
    CURLUcode code = CURLUE_OK;
};

// Parses `text` with the CURLU_* `flags`. A text holding a NUL byte is malformed.
ParsedUrl ParseUrl(std::string_view text, unsigned int flags = 0);

// One part of a parsed URL (CURLUPART_*), as curl_url_get gives it with `flags`; nothing when
// the URL has no such part.
std::optional<std::string> UrlPart(const UrlHandle& url, CURLUPart part, unsigned int flags = 0);

// An easy handle together with the multi handle that drives it. The multi handle keeps the
// connection cache, so the two travel together and a borrowed slot brings its open
// connections along.
struct TransferSlot {
    MultiHandle multi;
    EasyHandle easy;
};

// A CURLSH with one mutex per kind of shared data, as libcurl's locking callbacks expect.
// Not movable: libcurl holds a pointer to it.
class LockedShare {
  public:
    // Shares the DNS cache and TLS sessions, and the cookie store when `cookies` is true.
    explicit LockedShare(bool cookies);
    LockedShare(const LockedShare&) = delete;
    LockedShare& operator=(const LockedShare&) = delete;

    CURLSH* get() const noexcept { return handle_.get(); }

  private:
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void Unlock(CURL*, curl_lock_data data, void* self);

    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
    ShareHandle handle_;
};

// What every exchange of the process shares: the cookie store and DNS cache, and a few idle
// transfer slots whose connections are still open. Each exchange holds a shared_ptr to it, so
// an exchange that is still running while the process winds down keeps it alive.
class CurlRuntime {
  public:
    static std::shared_ptr<CurlRuntime> Get();

    CurlRuntime();
    ~CurlRuntime();
    CurlRuntime(const CurlRuntime&) = delete;
    CurlRuntime& operator=(const CurlRuntime&) = delete;

    // Shares with the process-wide cookie store, and without it (same DNS cache kind).
    CURLSH* cookie_share() const noexcept { return with_cookies_.get(); }
    CURLSH* plain_share() const noexcept { return without_cookies_.get(); }

    // The most recently returned idle slot, or a new one; nothing when libcurl fails.
    std::optional<TransferSlot> Borrow();
    // Keeps the slot for the next exchange (up to a few), else frees it.
    void GiveBack(TransferSlot slot);

    static constexpr std::size_t kMaxIdleSlots = 4;

    // Cookies the store keeps for one host, as browsers bound it, and in all (see
    // kMaxStoredCookies). A server that sets a new name on every page, or pages that pass
    // through ever new hosts, would otherwise grow the store without end, and with it the
    // memory and the work of every request.
    static constexpr std::size_t kMaxCookiesPerHost = 150;
    // After `host` has put cookies of these names into the process-wide store: drops the
    // oldest cookies of the host past kMaxCookiesPerHost and, when the store may hold more than
    // kMaxStoredCookies, those of the hosts that set cookies longest ago. Walks the store only
    // now and then.
    void NoteStoredCookies(std::string_view host, const std::vector<std::string_view>& names);
    // Walks the process-wide store and drops the oldest cookies of every host past
    // kMaxCookiesPerHost and, when more than kStoredCookiesKept remain, those of the hosts
    // that set cookies longest ago until that many remain.
    void BoundCookies();
    // The cookies that the process-wide store holds for `host` (every cookie when `host` is
    // empty), oldest first, as cookie-file lines.
    std::vector<std::string> StoredCookies(std::string_view host);

  private:
    // First member, so libcurl's global state goes last.
    struct GlobalInit {
        GlobalInit();
        ~GlobalInit();
        bool ok;
    };

    // With cookie_mutex_ held: the handle through which the store is read and changed,
    // created on first use (nullptr when libcurl cannot make one); every cookie of the store
    // as a cookie-file line; BoundCookies; the lines given to the store.
    CURL* CookieKeeper();
    HeaderList ListCookies();
    void TrimCookies();
    void Drop(const std::vector<std::string>& lines);

    GlobalInit global_;
    LockedShare with_cookies_{true};
    LockedShare without_cookies_{false};
    // Serves one reading or change of the cookie store at a time. The store is changed through
    // a handle of its own: a handle that has just received a response with many Set-Cookie
    // lines takes no more cookies until its next request.
    std::mutex cookie_mutex_;
    CookieLedger cookie_ledger_;
    EasyHandle cookie_keeper_;
    std::mutex idle_mutex_;
    std::vector<TransferSlot> idle_;  // last member: its easy handles use the shares
};

}  // namespace qelvanto::web
