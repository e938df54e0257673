#include "web/redirect.h"

#include <string>

#include "web/header_lines.h"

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
    std::string_view url(absolute);
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = url.substr(0, scheme_end);
    OutgoingRequest next = hop;
    if (SameNameIgnoringCase(scheme, "https")) {
        next.https = true;
    } else if (SameNameIgnoringCase(scheme, "http")) {
        next.https = false;
    } else {
        return std::nullopt;
    }
    url.remove_prefix(scheme_end + 3);
    const auto authority_end = url.find_first_of("/?#");
    std::string_view authority = url.substr(0, authority_end);
    const std::string_view rest =
        authority_end == std::string_view::npos ? std::string_view{} : url.substr(authority_end);
    std::string path;
    if (!rest.starts_with('/')) path += '/';
    path += rest;
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    const auto host_end = authority.starts_with('[') ? authority.find(']') : std::string_view::npos;
    const auto colon = authority.find(':', host_end == std::string_view::npos ? 0 : host_end);
    if (colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    next.host = ToLowerText(Text(host));
    next.port = next.https ? 443 : 80;
    if (!port.empty()) {
        next.port = 0;
        for (const char c : port) {
            if (c < '0' || c > '9' || next.port > 65535) return std::nullopt;
            next.port = next.port * 10 + (c - '0');
        }
        if (next.port < 1 || next.port > 65535) return std::nullopt;  // no such port
    }
    next.path = Text(std::move(path));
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
