// URL splitting never fails: a path always starts with "/", a host holds no "/", and no ":"
// unless it is a bracketed IPv6 literal. A search base or a proxy that the command line takes
// is one that a request can be aimed at, and a search base once taken is taken again unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "web/request_rules.h"
#include "web/url.h"
#include "web/user_address.h"

using namespace qelvanto;

namespace {

void CheckAddress(const std::optional<web::RequestAddress>& address) {
    if (!address) return;
    FUZZ_CHECK(!address->host.empty());
    FUZZ_CHECK(address->port >= 1 && address->port <= 65535);
    FUZZ_CHECK(!address->path.empty() && address->path[0] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Text url(bytes);
    const Text host = UrlHost(url);
    // Character-aware: a "/" or ":" may still stand as the second byte of a two-byte character.
    FUZZ_CHECK(FindText(host, "/") == -1);
    const std::string_view h = host.view();
    const bool literal = h.size() >= 2 && h.front() == '[' && h.back() == ']';
    if (!literal) FUZZ_CHECK(FindText(host, ":") == -1);
    const Text path = UrlPath(url);
    FUZZ_CHECK(!path.empty() && path[0] == '/');
    (void)UrlPort(url);

    CheckAddress(web::ReadRequestAddress(bytes));

    std::string base(bytes);
    if (!CheckSearchBase(base)) {
        FUZZ_CHECK(base.starts_with("http://") || base.starts_with("https://"));
        FUZZ_CHECK(base.ends_with('/'));
        const std::optional<web::RequestAddress> aimed = web::ReadRequestAddress(base);
        FUZZ_CHECK(aimed.has_value());
        CheckAddress(aimed);
        const std::string taken = base;
        FUZZ_CHECK(!CheckSearchBase(base) && base == taken);
    }
    if (!CheckProxyAddress(bytes)) {
        const std::optional<web::RequestAddress> proxy =
            web::ReadRequestAddress("http://" + std::string(bytes));
        FUZZ_CHECK(proxy.has_value());
        CheckAddress(proxy);
    }
    return 0;
}
