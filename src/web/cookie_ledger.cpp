#include "web/cookie_ledger.h"

#include <algorithm>
#include <utility>

namespace qelvanto::web {
namespace {

// The seven fields of a cookie-file line: domain, tail match, path, secure, expiry, name,
// value. Fewer or more when the line is not one.
std::vector<std::string_view> CookieFields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

// The line that replaces the cookie of `fields` with one that expired long ago, which the
// store then drops. The value does not matter for that, so it is left short.
std::string DropLine(const std::vector<std::string_view>& fields) {
    std::string line;
    for (std::size_t k = 0; k < 5; ++k) {
        line += k == 4 ? std::string_view("1") : fields[k];
        line += '\t';
    }
    line += fields[5];
    line += "\t-";
    return line;
}

}  // namespace

std::string CookieHostKey(std::string_view domain) {
    constexpr std::string_view kHttpOnly = "#HttpOnly_";
    if (domain.starts_with(kHttpOnly)) domain.remove_prefix(kHttpOnly.size());
    if (domain.starts_with('.')) domain.remove_prefix(1);
    std::string key(domain);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

void CookieLedger::Host::Add(Cookie cookie) {
    ++names[cookie.name];
    cookies.push_back(std::move(cookie));
}

CookieLedger::Cookie CookieLedger::Host::TakeOldest() {
    Cookie oldest = std::move(cookies.front());
    cookies.pop_front();
    if (const auto it = names.find(oldest.name); it != names.end() && --it->second == 0)
        names.erase(it);
    return oldest;
}

CookieLedger::Work CookieLedger::Note(std::string_view host,
                                      const std::vector<std::string_view>& names) {
    Work work;
    if (names.empty()) return work;
    Host& entry = hosts_[CookieHostKey(host)];
    entry.last_note = ++notes_;
    for (const std::string_view name : names) {
        ++counted_;  // a cookie set again counts again: the ledger may count over, never under
        // A name the host has already keeps its place in the store.
        if (!entry.names.contains(std::string(name))) entry.Add({std::string(name), {}});
    }
    while (entry.cookies.size() > bounds_.per_host) {
        if (entry.cookies.front().drop.empty()) {
            work.walk = true;  // the oldest cookie has not been seen yet: only a walk can name it
            break;
        }
        work.drop.push_back(entry.TakeOldest().drop);
        --counted_;
    }
    if (counted_ > bounds_.most) work.walk = true;
    return work;
}

std::vector<std::string> CookieLedger::Trim(const std::vector<std::string_view>& stored) {
    std::unordered_map<std::string, Host> found;
    std::size_t total = 0;
    for (const std::string_view line : stored) {
        const std::vector<std::string_view> fields = CookieFields(line);
        // Not a cookie, or one dropped already that the store has yet to let go of.
        if (fields.size() != 7 || fields[4] == "1") continue;
        Host& host = found[CookieHostKey(fields[0])];
        host.Add({std::string(fields[5]), DropLine(fields)});
        ++total;
    }

    std::vector<std::string> drops;
    const auto drop_oldest = [&](Host& host) {
        drops.push_back(host.TakeOldest().drop);
        --total;
    };
    std::vector<std::pair<std::uint64_t, std::string>> by_age;
    for (auto& [key, host] : found) {
        while (host.cookies.size() > bounds_.per_host) drop_oldest(host);
        const auto known = hosts_.find(key);
        host.last_note = known == hosts_.end() ? 0 : known->second.last_note;
        by_age.emplace_back(host.last_note, key);
    }
    if (total > bounds_.kept) {
        // The hosts that set cookies longest ago go first; a host the ledger does not know
        // (its cookies came under another domain) counts as the oldest.
        std::sort(by_age.begin(), by_age.end());
        for (const auto& [last_note, key] : by_age) {
            Host& host = found[key];
            while (total > bounds_.kept && !host.cookies.empty()) drop_oldest(host);
            if (total <= bounds_.kept) break;
        }
    }
    std::erase_if(found, [](const auto& item) { return item.second.cookies.empty(); });
    hosts_ = std::move(found);
    counted_ = total;
    return drops;
}

}  // namespace qelvanto::web
