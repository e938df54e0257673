#pragma once

// The addresses a user gives on the command line, checked before anything is fetched: the
// search base (--base-url) and the proxy (--proxy). Each check gives the text of the usage
// error, or nothing when the address is fine.

#include <optional>
#include <string>
#include <string_view>

namespace qelvanto {

// What is wrong with `url` as the search base, or nothing. Takes an http or https address of a
// host (a name, an IPv4 address or a bracketed IPv6 address), an optional port on which the
// harvest asks, and a path; nothing else, so that no part of it is quietly dropped or sent
// elsewhere than the user meant. On success lower-cases the scheme and ends the path with "/";
// the rest stays as written.
std::optional<std::string> CheckSearchBase(std::string& url);

// What is wrong with `address` as a proxy, or nothing: a host (a name, an IPv4 address or a
// bracketed IPv6 address), a colon and a port. Nothing else, so that no scheme, user name or
// path is quietly dropped.
std::optional<std::string> CheckProxyAddress(std::string_view address);

}  // namespace qelvanto
