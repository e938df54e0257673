/*
 * Small string_view helpers for CRLF-separated header text. NextHeaderLine walks a block one line
 * at a time, and HeaderName and HeaderValue split a line at its first colon. WithoutLines and
 * SetCookieNames build on these to drop lines or pull out cookie names. The returned views point
 * into the caller's text, so that text must outlive them.
 */
#include "web/header_lines.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

namespace qelvanto::web {

std::string_view NextHeaderLine(std::string_view& rest) {
    const auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    // With no CRLF left, the whole remainder is the line and `rest` becomes empty, which ends the
    // caller's loop; "A: 1\r\nB" gives "A: 1" and then "B".
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    return line;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Each byte goes through unsigned char so that tolower gets a valid argument for bytes of 0x80
    // and above.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool IsBlank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

std::string_view HeaderName(std::string_view line) {
    // Only the first colon counts, so "Host: a:80" has the name "Host".
    const auto colon = line.find(':');
    return colon == std::string_view::npos ? std::string_view{} : line.substr(0, colon);
}

std::string_view HeaderValue(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view value = line.substr(colon + 1);
    // For an all-blank value find_first_not_of gives npos; min caps it at the size, so the whole
    // value is removed.
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    // When nothing is left, npos + 1 wraps to 0 and the suffix removed is 0; for "a  " the last
    // non-blank is at 0, so 2 bytes go.
    value.remove_suffix(value.size() - (value.find_last_not_of(" \t") + 1));
    return value;
}

Text WithoutLines(const Text& header_text, std::initializer_list<std::string_view> names) {
    std::string out;
    for (std::string_view rest = header_text.view(); !rest.empty();) {
        const std::string_view before = rest;
        const std::string_view line = NextHeaderLine(rest);
        // The line together with its CRLF, taken as the part of `before` that NextHeaderLine
        // consumed, so kept lines keep their own line ends.
        const std::string_view with_end = before.substr(0, before.size() - rest.size());
        const std::string_view name = HeaderName(line);
        // A line without a colon has an empty name, so it is dropped only when an empty name is
        // listed.
        if (std::any_of(names.begin(), names.end(),
                        [&](std::string_view n) { return SameNameIgnoringCase(name, n); }))
            continue;
        out += with_end;
    }
    return Text(std::move(out));
}

std::vector<std::string_view> SetCookieNames(std::string_view raw_headers) {
    std::vector<std::string_view> names;
    while (!raw_headers.empty()) {
        const std::string_view line = NextHeaderLine(raw_headers);
        if (!SameNameIgnoringCase(HeaderName(line), "Set-Cookie")) continue;
        std::string_view name = HeaderValue(line);
        // "sid = 1; Path=/" is cut to "sid ", and the next line removes its trailing blank.
        name = name.substr(0, name.find_first_of("=;"));
        name.remove_suffix(name.size() - (name.find_last_not_of(" \t") + 1));
        names.push_back(name);
    }
    return names;
}

}  // namespace qelvanto::web
