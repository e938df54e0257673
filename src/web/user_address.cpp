#include "web/user_address.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "web/curl_handles.h"

namespace qelvanto {
namespace {

// ASCII only, whatever the locale: a name in another script is written in its xn-- form.
bool IsHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

bool IsHostName(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), IsHostCharacter);
}

bool HoldsControlOrBlank(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
}

// The host and port of an address as the user wrote them, for the rules that libcurl's parser
// does not hold an address to and for the texts of the errors: libcurl takes a name in any
// script, decodes escapes in it ("h%41" is "hA") and reads an empty port as none.
struct WrittenAuthority {
    bool literal = false;        // the host is an IPv6 literal in brackets
    std::string_view host;       // the name, or the literal with its brackets
    bool port_given = false;     // a colon follows the host
    bool after_literal = false;  // something other than ":port" follows the literal's "]"
};

WrittenAuthority ReadAuthority(std::string_view authority) {
    WrittenAuthority out;
    if (authority.starts_with('[')) {
        out.literal = true;
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            out.host = authority;
            return out;
        }
        out.host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        out.port_given = after.starts_with(':');
        out.after_literal = !after.empty() && !out.port_given;
    } else {
        const auto colon = authority.find(':');
        out.host = authority.substr(0, colon);
        out.port_given = colon != std::string_view::npos;
    }
    return out;
}

// Whether the parsed address has a port from 1 to 65535. The parser has checked that a port
// it holds is a number up to 65535; an empty one it drops, and 0 it takes.
bool HasUsablePort(const web::UrlHandle& url) {
    const std::optional<std::string> port = web::UrlPart(url, CURLUPART_PORT);
    if (!port) return false;
    int number = 0;
    const std::from_chars_result read =
        std::from_chars(port->data(), port->data() + port->size(), number);
    return read.ec == std::errc() && number >= 1 && number <= 65535;
}

}  // namespace

std::optional<std::string> CheckSearchBase(std::string& url) {
    const std::string_view given = url;
    const auto scheme_end = given.find("://");
    std::string scheme(given.substr(0, scheme_end));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    if (scheme_end == std::string_view::npos || (scheme != "http" && scheme != "https"))
        return "--base-url needs an http:// or https:// address";
    for (const unsigned char c : given) {
        if (c < 0x20 || c == 0x7F)
            return "--base-url must not hold control characters (such as a line break)";
        if (c == ' ') return "--base-url must not hold spaces (write %20 in the path)";
    }
    // In a URL a "?" or a "#" can only begin the query or the fragment.
    if (given.find('?') != std::string_view::npos)
        return "--base-url must not hold a query ('?'): the page number and the search go there";
    if (given.find('#') != std::string_view::npos)
        return "--base-url must not hold a fragment ('#')";

    const std::string_view rest = given.substr(scheme_end + 3);
    const std::string_view authority = rest.substr(0, rest.find('/'));
    const std::string_view path = rest.substr(authority.size());
    if (authority.find('@') != std::string_view::npos)
        return "--base-url must not hold a user name or password ('user@')";
    const WrittenAuthority written = ReadAuthority(authority);
    if (!written.literal) {
        if (written.host.empty()) return "--base-url needs a host";
        if (!IsHostName(written.host))
            return "--base-url: '" + std::string(written.host) +
                   "' is not a host name (letters, digits, '-', '.' and '_' only)";
    }
    const web::ParsedUrl parsed = web::ParseUrl(given, CURLU_PATH_AS_IS);
    switch (parsed.code) {
        case CURLUE_OK:
            break;
        case CURLUE_BAD_IPV6:
            return "--base-url: '" + std::string(authority) +
                   "' is not an IPv6 address in brackets";
        case CURLUE_BAD_PORT_NUMBER:
            if (written.after_literal) return "--base-url: only a port may follow the IPv6 address";
            return "--base-url: the port must be a number from 1 to 65535";
        case CURLUE_NO_HOST:
            return "--base-url needs a host";
        default:
            return "--base-url is no address that can be fetched (" +
                   std::string(curl_url_strerror(parsed.code)) + ")";
    }
    if (written.port_given && !HasUsablePort(parsed.url))
        return "--base-url: the port must be a number from 1 to 65535";
    // Most likely two addresses run together.
    if (path.find("://") != std::string_view::npos)
        return "--base-url: the path must not hold '://'";

    std::string normalised = scheme + "://" + std::string(rest);
    if (normalised.back() != '/') normalised += '/';
    url = std::move(normalised);
    return std::nullopt;
}

std::optional<std::string> CheckProxyAddress(std::string_view address) {
    const std::string usage = "--proxy takes HOST:PORT (such as 127.0.0.1:3128)";
    // A scheme, a user name or a path would be dropped without a word.
    if (address.find_first_of("/?#@") != std::string_view::npos || HoldsControlOrBlank(address))
        return usage;
    const WrittenAuthority written = ReadAuthority(address);
    if (!written.literal && !IsHostName(written.host)) return usage;
    const web::ParsedUrl parsed = web::ParseUrl("http://" + std::string(address));
    switch (parsed.code) {
        case CURLUE_OK:
            break;
        case CURLUE_BAD_IPV6:
            return "--proxy: '" + std::string(written.host) +
                   "' is not an IPv6 address in brackets";
        case CURLUE_BAD_PORT_NUMBER:
            if (written.after_literal) return usage;
            return "--proxy: the port must be a number from 1 to 65535";
        default:
            return usage;
    }
    if (!written.port_given) return usage;
    if (!HasUsablePort(parsed.url)) return "--proxy: the port must be a number from 1 to 65535";
    return std::nullopt;
}

}  // namespace qelvanto
