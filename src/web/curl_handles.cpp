#include "web/curl_handles.h"

#include <utility>

#include "web/cookie_store.h"

namespace qelvanto::web {

bool AppendHeader(HeaderList& list, const char* line) {
    curl_slist* grown = curl_slist_append(list.get(), line);
    if (!grown) return false;
    (void)list.release();  // curl_slist_append returned the same list, now one longer
    list.reset(grown);
    return true;
}

ParsedUrl ParseUrl(std::string_view text, unsigned int flags) {
    ParsedUrl parsed;
    if (text.find('\0') != std::string_view::npos) {
        parsed.code = CURLUE_MALFORMED_INPUT;
        return parsed;
    }
    UrlHandle url(curl_url());
    if (!url) {
        parsed.code = CURLUE_OUT_OF_MEMORY;
        return parsed;
    }
    parsed.code = curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), flags);
    if (parsed.code == CURLUE_OK) parsed.url = std::move(url);
    return parsed;
}

std::optional<std::string> UrlPart(const UrlHandle& url, CURLUPart part, unsigned int flags) {
    struct Free {
        void operator()(char* text) const noexcept { curl_free(text); }
    };
    if (!url) return std::nullopt;
    char* raw = nullptr;
    const CURLUcode code = curl_url_get(url.get(), part, &raw, flags);
    const std::unique_ptr<char, Free> value(raw);
    if (code != CURLUE_OK || !value) return std::nullopt;
    return std::string(value.get());
}

LockedShare::LockedShare(bool cookies) : handle_(curl_share_init()) {
    if (!handle_) return;
    CURLSH* share = handle_.get();
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &LockedShare::Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &LockedShare::Unlock);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    if (cookies) curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

void LockedShare::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST)
        static_cast<LockedShare*>(self)->mutexes_[data].lock();
}

void LockedShare::Unlock(CURL*, curl_lock_data data, void* self) {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST)
        static_cast<LockedShare*>(self)->mutexes_[data].unlock();
}

std::shared_ptr<CurlRuntime> CurlRuntime::Get() {
    // The static only holds one reference; exchanges hold their own, so the runtime outlives
    // the last exchange even when that one is still running while statics are destroyed.
    static const std::shared_ptr<CurlRuntime> runtime = std::make_shared<CurlRuntime>();
    return runtime;
}

// curl_global_init is thread-safe in the libcurl versions we build against and counts its
// calls, so it pairs with main()'s own call.
CurlRuntime::GlobalInit::GlobalInit() : ok(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}

CurlRuntime::GlobalInit::~GlobalInit() {
    if (ok) curl_global_cleanup();
}

CurlRuntime::CurlRuntime()
    : cookie_ledger_({kMaxCookiesPerHost, kMaxStoredCookies, kStoredCookiesKept}) {}
CurlRuntime::~CurlRuntime() = default;

std::optional<TransferSlot> CurlRuntime::Borrow() {
    {
        std::lock_guard lock(idle_mutex_);
        if (!idle_.empty()) {
            TransferSlot slot = std::move(idle_.back());
            idle_.pop_back();
            return slot;
        }
    }
    TransferSlot slot{MultiHandle(curl_multi_init()), EasyHandle(curl_easy_init())};
    if (!slot.multi || !slot.easy) return std::nullopt;
    return slot;
}

CURL* CurlRuntime::CookieKeeper() {
    if (!cookie_keeper_) {
        EasyHandle keeper(curl_easy_init());
        if (!keeper || curl_easy_setopt(keeper.get(), CURLOPT_SHARE, cookie_share()) != CURLE_OK)
            return nullptr;
        cookie_keeper_ = std::move(keeper);
    }
    return cookie_keeper_.get();
}

HeaderList CurlRuntime::ListCookies() {
    CURL* keeper = CookieKeeper();
    curl_slist* raw = nullptr;
    if (!keeper || curl_easy_getinfo(keeper, CURLINFO_COOKIELIST, &raw) != CURLE_OK) return {};
    return HeaderList(raw);
}

std::vector<std::string> CurlRuntime::StoredCookies(std::string_view host) {
    std::vector<std::string> lines;
    std::lock_guard lock(cookie_mutex_);
    const HeaderList list = ListCookies();
    const std::string key = CookieHostKey(host);
    // The store lists a host's cookies in the order they were first set.
    for (const curl_slist* item = list.get(); item; item = item->next) {
        const std::string_view line = item->data;
        if (key.empty() || CookieHostKey(line.substr(0, line.find('\t'))) == key)
            lines.emplace_back(line);
    }
    return lines;
}

void CurlRuntime::NoteStoredCookies(std::string_view host,
                                    const std::vector<std::string_view>& names) {
    if (names.empty()) return;
    std::lock_guard lock(cookie_mutex_);
    const CookieLedger::Work work = cookie_ledger_.Note(host, names);
    Drop(work.drop);
    if (work.walk) TrimCookies();
}

void CurlRuntime::BoundCookies() {
    std::lock_guard lock(cookie_mutex_);
    TrimCookies();
}

void CurlRuntime::TrimCookies() {
    // The lines are read where the list holds them: their values may be large.
    const HeaderList list = ListCookies();
    std::vector<std::string_view> lines;
    for (const curl_slist* item = list.get(); item; item = item->next)
        lines.emplace_back(item->data);
    Drop(cookie_ledger_.Trim(lines));
}

void CurlRuntime::Drop(const std::vector<std::string>& lines) {
    CURL* keeper = lines.empty() ? nullptr : CookieKeeper();
    if (!keeper) return;
    // Each line replaces a cookie with one that expired long ago, which the store lets go of
    // the next time it is used.
    for (const std::string& line : lines)
        curl_easy_setopt(keeper, CURLOPT_COOKIELIST, line.c_str());
}

void CurlRuntime::GiveBack(TransferSlot slot) {
    std::lock_guard lock(idle_mutex_);
    if (idle_.size() < kMaxIdleSlots) idle_.push_back(std::move(slot));
}

}  // namespace qelvanto::web

namespace qelvanto {

std::size_t StoredCookieCount(std::string_view host) {
    return web::CurlRuntime::Get()->StoredCookies(host).size();
}

}  // namespace qelvanto
