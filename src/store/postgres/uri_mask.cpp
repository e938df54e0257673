#include "store/postgres/uri_mask.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "store/postgres/link.h"  // OneLine

namespace qelvanto {

namespace {

using postgres::OneLine;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

struct Span {
    std::size_t at = 0;
    std::size_t size = 0;
};

// Where a connection URI holds a password, as written: after the ':' of its user part, and as
// the value of a password or sslpassword parameter. Read as libpq reads a URI: the user part
// ends at the first '@' before any '/', and a parameter's name is percent-decoded.
std::vector<Span> PasswordSpans(std::string_view uri) {
    std::vector<Span> spans;
    if (!IsPostgresUri(uri)) return spans;
    const std::size_t start = uri.find("://") + 3;
    std::size_t rest = start;
    if (const std::size_t stop = uri.find_first_of("@/", start);
        stop != std::string_view::npos && uri[stop] == '@') {
        const std::size_t colon = uri.find(':', start);
        if (colon < stop && colon + 1 < stop) spans.push_back({colon + 1, stop - colon - 1});
        rest = stop;
    }
    const std::size_t query = uri.find('?', rest);
    if (query == std::string_view::npos) return spans;
    for (std::size_t at = query + 1; at <= uri.size();) {
        const std::size_t end = std::min(uri.find('&', at), uri.size());
        const std::string_view param = uri.substr(at, end - at);
        const std::size_t equals = param.find('=');
        if (equals != std::string_view::npos && equals + 1 < param.size()) {
            const std::string name = PercentDecoded(param.substr(0, equals));
            if (name == "password" || name == "sslpassword")
                spans.push_back({at + equals + 1, param.size() - equals - 1});
        }
        at = end + 1;
    }
    return spans;
}

constexpr std::string_view kMask = "***";

}  // namespace

bool IsPostgresUri(std::string_view where) {
    return where.starts_with("postgresql://") || where.starts_with("postgres://");
}

std::string MaskedUri(std::string_view where) {
    std::string masked;
    std::size_t from = 0;
    for (const Span& password : PasswordSpans(where)) {
        masked += where.substr(from, password.at - from);
        masked += kMask;
        from = password.at + password.size;
    }
    masked += where.substr(from);
    return masked;
}

std::string MaskedMessage(std::string_view message, std::string_view uri) {
    const std::vector<Span> passwords = PasswordSpans(uri);
    std::string masked(message);
    if (passwords.empty()) return masked;
    // The whole URI, as written and as a message of one line holds it.
    const auto replace_all = [&masked](const std::string& from, const std::string& to) {
        if (from.empty()) return;
        for (std::size_t at = 0; (at = masked.find(from, at)) != std::string::npos; at += to.size())
            masked.replace(at, from.size(), to);
    };
    replace_all(std::string(uri), MaskedUri(uri));
    replace_all(OneLine(uri), OneLine(MaskedUri(uri)));
    // A password alone, where it stands whole: libpq quotes the token of a URI that it cannot
    // percent-decode, which a password without a '%' never is. A password found inside a word,
    // or one that is a word of the message (a user name, a letter), stays, as any other
    // masking would spell it out.
    const auto token_byte = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
               std::string_view("%-._~").find(c) != std::string_view::npos;
    };
    for (const Span& span : passwords) {
        const std::string password = OneLine(uri.substr(span.at, span.size));
        if (password.find('%') == std::string::npos) continue;
        for (std::size_t at = 0; (at = masked.find(password, at)) != std::string::npos;) {
            const std::size_t end = at + password.size();
            if ((at > 0 && token_byte(masked[at - 1])) ||
                (end < masked.size() && token_byte(masked[end]))) {
                ++at;
                continue;
            }
            masked.replace(at, password.size(), kMask);
            at += kMask.size();
        }
    }
    return masked;
}

}  // namespace qelvanto
