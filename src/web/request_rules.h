#pragma once

// How a request is made from its caller's texts, where it goes, and what is read back from its
// answer: the rules that the request-block exchange, the typed fetch, redirects and the
// transfer share. Internal to src/web.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/text.h"
#include "web/fetch_types.h"

namespace qelvanto {

// The request as the exchange builds it from its texts: default header lines, Cookie line,
// user agent, and where it goes by UrlHost, UrlPath and UrlPort (port 443 for a URL that holds
// "https://" anywhere).
OutgoingRequest PrepareRequest(const Text& url, const Text& method, const Text& header_text,
                               const Bytes& body, const Text& cookie_text, bool redirects_allowed);

// The request target for a path as the URL writes it: the fragment dropped, every byte a URI
// may not hold percent-encoded (blank, control bytes, bytes of 0x80 and above, and
// " < > \ ^ ` { | }), and a "%" that does not begin an escape written "%25". Dot segments
// and valid escapes stay as they are.
std::string RequestTarget(std::string_view path);

// The raw headers handed back when the request was opened but no response came: 2048 blanks,
// what a header query into an untouched buffer of blanks gives.
Text NoResponseHeaders();

// The raw headers that the exchange and FetchUrl hand back for a transfer that ended with
// `failure` (kNone when it did not fail) and received `headers`: those headers, or, when none
// came, the blank buffer of NoResponseHeaders if a connection was had, else nothing.
Text HandedBackHeaders(FetchFailure failure, std::string headers);

// The cookie text built from the Set-Cookie lines of raw response headers ('a=1;b=2;'), and
// each cookie as its name and its data (everything after the "=", attributes included).
struct CollectedCookies {
    Text text;
    std::vector<std::pair<Text, Text>> cookies;
};

CollectedCookies CollectCookies(const Text& raw_headers);

}  // namespace qelvanto

namespace qelvanto::web {

// Where a request goes.
struct RequestAddress {
    bool https = false;
    Text host;  // lower case; an IPv6 literal in its brackets
    std::int32_t port = 0;
    Text path;  // the request target as the URL writes it, always starting with "/"
};

// Where `url` leads, or nothing when it is no http or https URL of a host and a port.
//
// Every URL that the harvest is given or led to is read by libcurl's URL parser (CURLU): the
// search base and the proxy of the command line (user_address.h, which holds them to stricter
// rules of its own on top), the pages' URLs and the targets of redirects. Our own code takes
// over at one point only, the request target on the wire: the path and query are taken from
// the URL's text as written, after the authority, and RequestTarget escapes them by our rule.
// The target has to go out as the URL writes it, dot segments and escapes kept, and yet always
// well-formed; libcurl's parser removes dot segments unless told not to, refuses a blank or a
// control byte that our rule escapes, and passes on as they are the other bytes that a URI may
// not hold. For the same reason NextHop joins a relative redirect target to the current path
// itself. (The request-block exchange and FetchUrl keep cutting their URL with UrlHost, UrlPath
// and UrlPort, whose results are fixed: see UrlReading.)
std::optional<RequestAddress> ReadRequestAddress(std::string_view url);

}  // namespace qelvanto::web
