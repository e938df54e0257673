#pragma once

// What the process-wide cookie store holds, as the responses that filled it tell, so that the
// store stays within its bounds without being walked on every request.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qelvanto::web {

// The host a cookie belongs to, from a host name or from the domain field of a cookie-file
// line ("#HttpOnly_" and a leading dot left off), in lower case.
std::string CookieHostKey(std::string_view domain);

// Counts the cookies of every host and of the whole store from the names that responses set,
// and remembers, for the cookies a walk of the store has shown, the cookie-file line that drops
// each one. A host that passes its bound then loses its oldest cookies by those lines; only
// when the ledger cannot name them, or when the store as a whole may have passed its bound, is
// the store walked (Trim), which happens at most once per many cookies set.
//
// The counts never fall short of the store's as long as every cookie put into the store is
// noted: a cookie set again counts again in all, and one the store refused or that lives under
// another domain or path counts too. Counting over costs only an early walk. Not thread-safe.
class CookieLedger {
  public:
    struct Bounds {
        std::size_t per_host = 150;  // cookies one host keeps, the newest
        std::size_t most = 3600;     // cookies the store holds in all, at most
        std::size_t kept = 3000;     // cookies a trim of the whole store keeps
    };

    explicit CookieLedger(Bounds bounds) : bounds_(bounds) {}

    // What the store has to do after a Note.
    struct Work {
        // Cookie-file lines, each of which drops a cookie from the store (by replacing it with
        // one that expired long ago).
        std::vector<std::string> drop;
        // Whether the store has to be walked and trimmed (Trim) as well.
        bool walk = false;
    };

    // `host` has just put cookies of these names into the store (a name twice for two
    // cookies). What the store has to do to stay within its bounds.
    Work Note(std::string_view host, const std::vector<std::string_view>& names);

    // Given every cookie of the store as a cookie-file line, each host's oldest first: the
    // lines that drop the oldest cookies of every host past its bound and, when more than
    // `kept` remain, the oldest of the hosts that set cookies longest ago, until `kept` remain.
    // The ledger then knows every cookie that stays.
    std::vector<std::string> Trim(const std::vector<std::string_view>& stored);

    // The cookies the ledger counts in all; never fewer than the store holds.
    std::size_t counted() const { return counted_; }

  private:
    struct Cookie {
        std::string name;
        std::string drop;  // empty until a walk has shown the cookie
    };
    struct Host {
        std::deque<Cookie> cookies;  // oldest first
        // How many of the cookies have each name (usually one; more under several paths).
        std::unordered_map<std::string, std::size_t> names;
        std::uint64_t last_note = 0;

        void Add(Cookie cookie);
        Cookie TakeOldest();
    };

    Bounds bounds_;
    std::unordered_map<std::string, Host> hosts_;
    std::size_t counted_ = 0;
    std::uint64_t notes_ = 0;
};

}  // namespace qelvanto::web
