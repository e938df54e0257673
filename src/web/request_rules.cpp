/*
 * Holds the request rules that several callers share. PrepareRequest turns the block's texts into
 * an OutgoingRequest, adding default Accept, Referer, Accept-Language, Content-Type,
 * Content-Length and Cookie lines. RequestTarget escapes a path for the wire. HandedBackHeaders
 * and NoResponseHeaders decide which raw headers a caller sees, and CollectCookies reads
 * Set-Cookie lines back into cookie text. ReadRequestAddress parses a URL with libcurl's parser
 * into scheme, lower-case host, port and path.
 */
#include "web/request_rules.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

#include "text/delimited.h"
#include "text/memory_stream.h"
#include "web/curl_handles.h"
#include "web/url.h"

namespace qelvanto {
namespace {

constexpr const char* kDefaultUserAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727; .NET CLR "
    "3.0.04506.648; .NET CLR 3.5.21022)";
constexpr const char* kDefaultAccept =
    "Accept: image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*\r\n";
constexpr const char* kDefaultAcceptLanguage = "Accept-Language: zh-cn\r\n";
constexpr const char* kDefaultContentType = "Content-Type: application/x-www-form-urlencoded\r\n";

// The needle is searched for as a substring anywhere in the text, so a line name is not matched
// exactly.
bool Present(const Text& text, const char* needle) { return FindText(text, needle, 1, true) != -1; }

}  // namespace

OutgoingRequest PrepareRequest(const Text& url, const Text& method, const Text& header_text,
                               const Bytes& body, const Text& cookie_text, bool redirects_allowed) {
    OutgoingRequest out;
    out.https = FindText(ToLowerText(url), "https://", 1, false) != -1;
    out.host = UrlHost(url);
    out.path = UrlPath(url);
    out.port = out.https ? 443 : UrlPort(url);
    Text headers = header_text;
    // A caller's User-Agent line supplies the agent value, taken up to the next CRLF, but the line
    // itself stays in the header text.
    out.user_agent = Present(headers, "User-Agent:")
                         ? TrimText(TextBetween(headers, "User-Agent:", "\r\n"))
                         : Text(kDefaultUserAgent);
    // The cookie store is used only when no cookie text is given, blanks aside.
    out.use_cookie_store = TrimText(cookie_text).empty();
    out.follow_redirects = redirects_allowed;

    // Because the search is for a substring, an existing "Accept-Language:" line also counts as
    // Accept and keeps the default Accept line out.
    if (!Present(headers, "Accept")) headers = ConcatText(headers, Text(kDefaultAccept));
    // The "RefererNo" test comes first because that marker also contains "Referer": the marker is
    // removed and no Referer is added, while otherwise a Referer naming the URL itself is appended
    // when none is present.
    if (Present(headers, "RefererNo")) {
        headers = ReplaceSubtext(headers, "RefererNo", Text(), 1, 1, true);
    } else if (!Present(headers, "Referer")) {
        headers = ConcatText(headers, Text("Referer: "), url, Text("\r\n"));
    }
    if (!Present(headers, "Accept-Language"))
        headers = ConcatText(headers, Text(kDefaultAcceptLanguage));

    // The Cookie line ends with CRLF CRLF, so it also closes the header block.
    const Text cookie_line =
        cookie_text.empty() ? Text() : ConcatText(Text("Cookie: "), cookie_text, Text("\r\n\r\n"));
    // Methods are compared exactly: any text other than "GET" or "POST" leaves out.method as
    // OutgoingRequest sets it and adds no Cookie line.
    if (method.str() == "GET") {
        out.method = OutgoingRequest::Method::kGet;
        headers = ConcatText(headers, cookie_line);
    } else if (method.str() == "POST") {
        out.method = OutgoingRequest::Method::kPost;
        // Content-Type and Content-Length are added only for a non-empty POST body; a 5-byte body
        // adds "Content-Length: 5".
        if (!body.empty()) {
            if (!Present(headers, "Content-Type"))
                headers = ConcatText(headers, Text(kDefaultContentType));
            if (!Present(headers, "Content-Length")) {
                headers = ConcatText(headers, Text("Content-Length: "),
                                     Text(std::to_string(body.size())), Text("\r\n"));
            }
        }
        headers = ConcatText(headers, cookie_line);
    }
    out.header_text = headers;
    return out;
}

std::string RequestTarget(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    // Everything from the first "#" on is dropped before escaping.
    path = path.substr(0, path.find('#'));
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto byte = static_cast<unsigned char>(path[i]);
        // A "%" needs two hex digits after it: "%41" stays as it is, while "%4" at the end or
        // "%zz" becomes "%25" followed by the rest.
        const bool bad_escape =
            byte == '%' && !(i + 2 < path.size() && is_hex(path[i + 1]) && is_hex(path[i + 2]));
        if (byte <= 0x20 || byte >= 0x7f || bad_escape ||
            std::string_view("\"<>\\^`{|}").find(static_cast<char>(byte)) !=
                std::string_view::npos) {
            out += '%';
            // The high nibble comes first, then the low one, so a blank (0x20) becomes "%20" and
            // the byte 0xE4 becomes "%E4".
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

Text NoResponseHeaders() { return Text(std::string(2048, ' ')); }

Text HandedBackHeaders(FetchFailure failure, std::string headers) {
    // The server took the connection and then gave no answer that could be read.
    const bool connection_without_answer =
        failure == FetchFailure::kConnectionLost || failure == FetchFailure::kNoStatusLine;
    // Headers that arrived are returned even after a failure; empty headers become blanks only for
    // the two connection failures and stay empty otherwise.
    if (headers.empty() && connection_without_answer) return NoResponseHeaders();
    return Text(std::move(headers));
}

CollectedCookies CollectCookies(const Text& raw_headers) {
    CollectedCookies out;
    // Returns empty text and no cookies when "Set-Cookie: " appears nowhere in the headers.
    if (!Present(raw_headers, "Set-Cookie: ")) return out;
    const StreamHandle lines = MemoryStream::Open();
    MemoryStream::WriteText(lines, raw_headers);
    MemoryStream::SeekToStart(lines);
    std::string text;
    while (!MemoryStream::AtEnd(lines)) {
        Text line = MemoryStream::ReadLine(lines);
        if (FindText(line, "Set-Cookie: ", 1, true) < 1) continue;
        // 12 is the length of "Set-Cookie: ".
        line = ReplaceRange(line, 1, 12);
        // A cookie without attributes has no ";": it still counts whole.
        text += (FindText(line, ";") == -1 ? line : TextBefore(line, ";")).str();
        text += ';';
        // The name is what precedes the first "=" and the data is the rest after it: for "a=1;
        // Path=/", equals is 2, which gives "a" and the 9 characters "1; Path=/".
        const int equals = FindText(line, "=", 1, true);
        out.cookies.emplace_back(TextLeft(line, equals - 1),
                                 TextRight(line, TextLength(line) - equals));
    }
    MemoryStream::Close(lines);
    out.text = Text(std::move(text));
    return out;
}

}  // namespace qelvanto

namespace qelvanto::web {

std::optional<RequestAddress> ReadRequestAddress(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    // The authority ends at the first "/", "?" or "#" after "://"; only that head goes to the
    // parser, so the parser never normalizes the path.
    const auto authority_end = url.find_first_of("/?#", scheme_end + 3);
    const std::string_view head = url.substr(0, authority_end);
    // libcurl would take "http:///x" for the host "x".
    if (head.size() == scheme_end + 3) return std::nullopt;
    const ParsedUrl parsed = ParseUrl(head);
    if (!parsed.url) return std::nullopt;

    RequestAddress address;
    const std::optional<std::string> scheme = UrlPart(parsed.url, CURLUPART_SCHEME);  // lower case
    if (scheme == "https") {
        address.https = true;
    } else if (scheme != "http") {
        return std::nullopt;
    }
    std::string host = UrlPart(parsed.url, CURLUPART_HOST).value_or("");
    if (host.empty()) return std::nullopt;
    // The host is lowered by ASCII letters only, whatever the locale.
    std::transform(host.begin(), host.end(), host.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    // The zone of a link-local IPv6 address names an interface: it stays as written.
    if (const auto zone = UrlPart(parsed.url, CURLUPART_ZONEID); zone && host.ends_with(']'))
        host.insert(host.size() - 1, "%25" + *zone);
    address.host = Text(std::move(host));
    // The parser gives the digits of a number up to 65535, or the scheme's default port.
    const std::string port = UrlPart(parsed.url, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
    const std::from_chars_result read =
        std::from_chars(port.data(), port.data() + port.size(), address.port);
    // from_chars must read the digits, and a port of 0 is refused as well.
    if (port.empty() || read.ec != std::errc() || address.port < 1)
        return std::nullopt;  // no such port

    std::string path;
    const std::string_view rest =
        authority_end == std::string_view::npos ? std::string_view{} : url.substr(authority_end);
    if (!rest.starts_with('/')) path += '/';
    path += rest;
    address.path = Text(std::move(path));
    return address;
}

}  // namespace qelvanto::web
