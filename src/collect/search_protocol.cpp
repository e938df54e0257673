#include "collect/search_protocol.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "regex/regex_object.h"
#include "text/codepage.h"
#include "text/delimited.h"

namespace qelvanto {

Text DefaultSearchBase() { return Text("http://" QELVANTO_SEARCH_HOST "/group/search/"); }

bool IsPlaceholderSearchHost(std::string_view host) {
    constexpr std::string_view kPlaceholder = QELVANTO_PLACEHOLDER_SEARCH_HOST;
    if (host.ends_with('.')) host.remove_suffix(1);
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return std::equal(host.begin(), host.end(), kPlaceholder.begin(), kPlaceholder.end(),
                      [&](char a, char b) { return lower(a) == lower(b); });
}

bool DefaultSearchBaseIsPlaceholder() { return IsPlaceholderSearchHost(QELVANTO_SEARCH_HOST); }

Text BuildSearchUrl(int page, const Text& keyword, const Text& timestamp, const Text& base) {
    std::string url = base.str();
    url += std::to_string(page);
    url += "?callback=groupCallback&name=";
    url += UrlEncodeUtf8(keyword).str();
    url += "&currentuid=" QELVANTO_USER_ID "&_=";
    url += timestamp.str();
    return Text(std::move(url));
}

namespace {

// The value of four hex digits at `at`, or -1 when there are not four.
long HexQuad(std::string_view s, std::size_t at) {
    if (s.size() < at + 4) return -1;
    long value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = s[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The character that the escape of one or two \uXXXX at `at` (just after the backslash's
// `u`) names, and how many bytes from `at` that took; a count of 0 when there are not four
// hex digits.
std::pair<char32_t, std::size_t> UnicodeEscape(std::string_view s, std::size_t at) {
    constexpr char32_t kReplacement = 0xFFFD;
    const long unit = HexQuad(s, at);
    if (unit < 0) return {0, 0};
    if (unit == 0) return {kReplacement, 4};
    if (unit >= 0xDC00 && unit <= 0xDFFF) return {kReplacement, 4};  // a low half alone
    if (unit < 0xD800 || unit > 0xDBFF) return {static_cast<char32_t>(unit), 4};
    // A high half counts only with the low half right after it.
    if (s.substr(at + 4, 2) == "\\u") {
        const long low = HexQuad(s, at + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            return {static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)), 10};
        }
    }
    return {kReplacement, 4};
}

// The one-letter escapes and what they stand for.
constexpr std::string_view kEscaped = "\"\\/bfnrt";
constexpr std::string_view kUnescaped = "\"\\/\b\f\n\r\t";

}  // namespace

Text DecodeJsonName(Text field) {
    const std::string_view s = field.view();
    // Most names hold no backslash at all: then only the cut at the first quote is left.
    if (std::memchr(s.data(), '\\', s.size()) == nullptr) {
        const std::size_t quote = s.find('"');
        return quote == std::string_view::npos ? std::move(field) : Text(s.substr(0, quote));
    }
    std::string out;
    out.reserve(s.size());
    // Characters from \u escapes gather here as UTF-8 and go into the code page text a run at
    // a time, so a name written entirely in escapes costs one conversion.
    std::string pending;
    const auto flush = [&] {
        if (pending.empty()) return;
        out += Utf8ToAnsi(Text(std::move(pending))).str();
        pending.clear();
    };
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // A double-byte character, whose second byte may be 0x5C, the backslash; a GB18030
            // four-byte sequence reads as two such pairs.
            const std::size_t length = i + 1 < s.size() ? 2 : 1;
            flush();
            out.append(s, i, length);
            i += length;
            continue;
        }
        if (c == '"') break;
        if (c != '\\' || i + 1 == s.size()) {
            flush();
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (s[i + 1] == 'u') {
            const auto [cp, length] = UnicodeEscape(s, i + 2);
            if (length != 0) {
                AppendUtf8(pending, cp);
                i += 2 + length;
                continue;
            }
        }
        const std::size_t simple = kEscaped.find(s[i + 1]);
        flush();
        if (simple != std::string_view::npos) {
            out += kUnescaped[simple];
            i += 2;
        } else {
            out += '\\';  // kept as written; what follows reads on its own
            ++i;
        }
    }
    flush();
    return Text(std::move(out));
}

Text PageText(Bytes utf8_body) {
    std::string& body = utf8_body.str();
    constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";
    std::size_t nul = body.find('\0');
    if (nul != std::string::npos) {
        std::string carried;
        carried.reserve(body.size() + 16);
        std::size_t from = 0;
        for (; nul != std::string::npos; nul = body.find('\0', from)) {
            carried.append(body, from, nul - from);
            carried += kReplacementUtf8;
            from = nul + 1;
        }
        carried.append(body, from);
        body = std::move(carried);
    }
    return Utf8ToAnsi(Text(std::move(body)));
}

std::vector<GroupRecord> ParseGroupPage(const Text& body) {
    RegexObject matcher;
    return ParseGroupPage(body, matcher);
}

namespace {

// The records of the page the matcher has just searched.
std::vector<GroupRecord> CutRecords(const RegexObject& matcher) {
    std::vector<GroupRecord> records;
    const int count = matcher.MatchCount();
    if (count <= 0) return records;
    const Text number_left("groupNum\":");
    const Text members_left("memberCount\":");
    const Text comma(",");
    records.reserve(static_cast<std::size_t>(count));
    for (int i = 1; i <= count; ++i) {
        const Text record = matcher.MatchText(i);
        // The first capture of the record pattern is the name field.
        records.push_back({DecodeJsonName(matcher.SubmatchText(i, 1)),
                           TextBetween(record, number_left, comma),
                           TextBetween(record, members_left, comma)});
    }
    return records;
}

}  // namespace

std::vector<GroupRecord> ParseGroupPage(const Text& body, RegexObject& matcher) {
    matcher.Create(Text(kGroupRecordPattern), body);
    return CutRecords(matcher);
}

std::vector<GroupRecord> ParseGroupPage(Text&& body, RegexObject& matcher) {
    matcher.Create(Text(kGroupRecordPattern), std::move(body));
    return CutRecords(matcher);
}

}  // namespace qelvanto
