#include "web/redirect.h"

#include <string>
#include <utility>

#include "web/header_lines.h"
#include "web/request_rules.h"

namespace qelvanto::web {

std::optional<OutgoingRequest> NextHop(const OutgoingRequest& hop, long status,
                                       std::string_view raw_headers) {
    if (status < 300 || status > 399 || status == 304) return std::nullopt;
    // The target is taken as the server wrote it, dot segments and all: an absolute URL as it
    // is, a path on the same origin, a relative reference against the current path.
    std::string_view location;
    while (!raw_headers.empty()) {
        const std::string_view line = NextHeaderLine(raw_headers);
        if (SameNameIgnoringCase(HeaderName(line), "Location")) location = HeaderValue(line);
    }
    std::string absolute;
    const std::string origin = std::string(hop.https ? "https://" : "http://") + hop.host.str() +
                               ":" + std::to_string(hop.port);
    if (location.find("://") != std::string_view::npos &&
        location.find("://") < location.find_first_of("/?#")) {
        absolute = location;
    } else if (location.starts_with("//")) {
        absolute = std::string(hop.https ? "https:" : "http:");
        absolute += location;
    } else if (location.starts_with('/')) {
        absolute = origin;
        absolute += location;
    } else if (location.empty() || location.starts_with('#')) {
        return std::nullopt;  // leads back to the page itself
    } else {
        // Relative to the current path: its query replaced, or its last segment.
        const std::string_view path = hop.path.view();
        const std::string_view no_query = path.substr(0, path.find_first_of("?#"));
        absolute = origin;
        absolute +=
            location.starts_with('?') ? no_query : no_query.substr(0, no_query.rfind('/') + 1);
        absolute += location;
    }
    std::optional<RequestAddress> address = ReadRequestAddress(absolute);
    if (!address) return std::nullopt;
    OutgoingRequest next = hop;
    next.https = address->https;
    next.host = std::move(address->host);
    next.port = address->port;
    next.path = std::move(address->path);
    if (hop.method == OutgoingRequest::Method::kPost &&
        (status == 301 || status == 302 || status == 303)) {
        next.method = OutgoingRequest::Method::kGet;
        next.header_text = WithoutLines(next.header_text, {"Content-Type", "Content-Length"});
    }
    if (next.https != hop.https || next.host.view() != hop.host.view() || next.port != hop.port)
        next.header_text = WithoutLines(next.header_text, {"Cookie", "Authorization"});
    return next;
}

}  // namespace qelvanto::web
