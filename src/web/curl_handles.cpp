#include "web/curl_handles.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace qelvanto::web {

bool AppendHeader(HeaderList& list, const char* line) {
    curl_slist* grown = curl_slist_append(list.get(), line);
    if (!grown) return false;
    (void)list.release();  // curl_slist_append returned the same list, now one longer
    list.reset(grown);
    return true;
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

CurlRuntime::CurlRuntime() = default;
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

namespace {

// The fields of a cookie-file line: domain, tail match, path, secure, expiry, name, value.
std::vector<std::string_view> CookieFields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

bool SameHost(std::string_view domain, std::string_view host) {
    constexpr std::string_view kHttpOnly = "#HttpOnly_";
    if (domain.starts_with(kHttpOnly)) domain.remove_prefix(kHttpOnly.size());
    if (domain.starts_with('.')) domain.remove_prefix(1);
    return std::equal(domain.begin(), domain.end(), host.begin(), host.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

}  // namespace

std::vector<std::string> CurlRuntime::StoredCookies(CURL* easy, std::string_view host) {
    std::vector<std::string> lines;
    if (curl_easy_setopt(easy, CURLOPT_SHARE, cookie_share()) != CURLE_OK) return lines;
    curl_slist* raw = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &raw) != CURLE_OK) return lines;
    const HeaderList list(raw);
    // The store lists a host's cookies in the order they were first set.
    for (const curl_slist* item = list.get(); item; item = item->next) {
        const std::string_view line = item->data;
        if (SameHost(CookieFields(line).front(), host)) lines.emplace_back(line);
    }
    return lines;
}

void CurlRuntime::BoundCookies(CURL* easy, std::string_view host) {
    const std::vector<std::string> lines = StoredCookies(easy, host);
    if (lines.size() <= kMaxCookiesPerHost) return;
    // A cookie goes when it is replaced by one that expired long ago; the store drops expired
    // cookies the next time it is used.
    for (std::size_t i = 0; i < lines.size() - kMaxCookiesPerHost; ++i) {
        const std::vector<std::string_view> f = CookieFields(lines[i]);
        if (f.size() != 7) continue;
        std::string expired;
        for (std::size_t k = 0; k < f.size(); ++k) {
            if (k) expired += '\t';
            expired += k == 4 ? std::string_view("1") : f[k];
        }
        curl_easy_setopt(easy, CURLOPT_COOKIELIST, expired.c_str());
    }
}

void CurlRuntime::GiveBack(TransferSlot slot) {
    std::lock_guard lock(idle_mutex_);
    if (idle_.size() < kMaxIdleSlots) idle_.push_back(std::move(slot));
}

}  // namespace qelvanto::web
