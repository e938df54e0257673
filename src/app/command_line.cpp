#include "app/command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include "collect/search_protocol.h"

namespace qelvanto {
namespace {

bool IsInteger(std::string_view text) {
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

CommandLine Error(std::string message) {
    CommandLine line;
    line.action = CommandLine::Action::kUsageError;
    line.error = std::move(message);
    return line;
}

// Arguments travel through the parser as Latin-1: every byte is one character there and comes
// back unchanged, so a keyword or a file name that is not valid UTF-8 keeps its bytes. The
// option names are ASCII either way.
QString FromBytes(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
std::string ToBytes(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The name as the user would have written it: "-h" for one letter, "--name" otherwise.
std::string Dashed(const QString& name) { return (name.size() == 1 ? "-" : "--") + ToBytes(name); }

// The option quoted in a parse error ("... after '--keyword'."): the parser keeps it as
// written, in the only quotes of its message.
std::string QuotedOption(const QString& error_text) {
    const qsizetype open = error_text.indexOf(QLatin1Char('\''));
    const qsizetype close = error_text.indexOf(QLatin1Char('\''), open + 1);
    if (open < 0 || close < 0) return {};
    return ToBytes(error_text.mid(open + 1, close - open - 1));
}

// ASCII only, whatever the locale: a name in another script is written in its xn-- form.
bool IsHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// What is wrong with `url` as the search base, or nothing. Takes an http or https address of a
// host (a name, an IPv4 address or a bracketed IPv6 address), an optional port and a path;
// lower-cases the scheme and ends the path with "/". Everything else the request line would
// carry elsewhere than the user meant, or not at all.
std::optional<std::string> CheckBaseUrl(std::string& url) {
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
    if (given.find('?') != std::string_view::npos)
        return "--base-url must not hold a query ('?'): the page number and the search go there";
    if (given.find('#') != std::string_view::npos)
        return "--base-url must not hold a fragment ('#')";

    const std::string_view rest = given.substr(scheme_end + 3);
    const std::string_view authority = rest.substr(0, rest.find('/'));
    const std::string_view path = rest.substr(authority.size());
    if (authority.find('@') != std::string_view::npos)
        return "--base-url must not hold a user name or password ('user@')";
    std::string_view host = authority;
    std::string_view port;
    bool has_port = false;
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        const std::string address(host.substr(1, close == std::string_view::npos ? 0 : close - 1));
        in6_addr parsed{};
        if (close == std::string_view::npos || ::inet_pton(AF_INET6, address.c_str(), &parsed) != 1)
            return "--base-url: '" + std::string(host) + "' is not an IPv6 address in brackets";
        const std::string_view after = host.substr(close + 1);
        host = host.substr(0, close + 1);
        if (!after.empty() && !after.starts_with(':'))
            return "--base-url: only a port may follow the IPv6 address";
        has_port = !after.empty();
        if (has_port) port = after.substr(1);
    } else {
        if (const auto colon = host.find(':'); colon != std::string_view::npos) {
            port = host.substr(colon + 1);
            host = host.substr(0, colon);
            has_port = true;
        }
        if (host.empty()) return "--base-url needs a host";
        if (!std::all_of(host.begin(), host.end(), IsHostCharacter))
            return "--base-url: '" + std::string(host) +
                   "' is not a host name (letters, digits, '-', '.' and '_' only)";
    }
    if (has_port) {
        int number = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
        if (port.empty() || error != std::errc() || end != port.data() + port.size() ||
            number < 1 || number > 65535)
            return "--base-url: the port must be a number from 1 to 65535";
        // The request splitter knows no other port for https.
        if (scheme == "https" && number != 443)
            return "--base-url: an https address is reached on port 443 only";
    }
    // The request splitter reads a scheme wherever it stands in the address.
    if (path.find("://") != std::string_view::npos)
        return "--base-url: the path must not hold '://'";

    url = scheme + "://" + std::string(rest);
    if (url.back() != '/') url += '/';
    return std::nullopt;
}

// What is wrong with `address` as a proxy, or nothing: a host (a name, an IPv4 address or a
// bracketed IPv6 address), a colon and a port. Nothing else, so that no scheme, user name or
// path is quietly dropped.
std::optional<std::string> CheckProxy(std::string_view address) {
    constexpr std::string_view kUsage = "--proxy takes HOST:PORT (such as 127.0.0.1:3128)";
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::string(kUsage);
    const std::string_view host = address.substr(0, colon);
    const std::string_view port = address.substr(colon + 1);
    if (host.starts_with('[') && host.ends_with(']')) {
        const std::string inner(host.substr(1, host.size() - 2));
        in6_addr parsed{};
        if (::inet_pton(AF_INET6, inner.c_str(), &parsed) != 1)
            return "--proxy: '" + std::string(host) + "' is not an IPv6 address in brackets";
    } else if (host.empty() || !std::all_of(host.begin(), host.end(), IsHostCharacter)) {
        return std::string(kUsage);
    }
    int number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || number < 1 ||
        number > 65535)
        return "--proxy: the port must be a number from 1 to 65535";
    return std::nullopt;
}

// The longest --delay taken: far beyond any rate limit, and clear of overflow in the clock's
// arithmetic.
constexpr std::int64_t kMaxDelay = 2147483647;

// Reads all of `fd`. False with errno set when a read fails.
bool ReadAll(int fd, std::string& out) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

std::vector<std::string> KeywordsOfFile(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<std::string> keywords;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const bool blank = line.find_first_not_of(" \t") == std::string_view::npos;
        if (blank || line.starts_with('#')) continue;
        keywords.emplace_back(line);
    }
    return keywords;
}

std::optional<std::string> ReadKeywordsFile(CommandLine& line) {
    if (!line.keywords_file) return std::nullopt;
    const std::string& path = *line.keywords_file;
    const bool from_stdin = path == "-";
    const int fd = from_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    const bool read = fd >= 0 && ReadAll(fd, text);
    const int error = errno;
    if (fd >= 0 && !from_stdin) ::close(fd);
    const std::string shown = from_stdin ? "standard input" : path;
    if (!read) return "cannot read the keywords of " + shown + ": " + std::strerror(error);
    std::vector<std::string> keywords = KeywordsOfFile(text);
    if (keywords.empty()) return "no keyword in " + shown;
    line.keywords.insert(line.keywords.end(), keywords.begin(), keywords.end());
    return std::nullopt;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("V"), QStringLiteral("version")});
    const QCommandLineOption base_url(QStringLiteral("base-url"), QString(), QStringLiteral("URL"));
    const QCommandLineOption keyword(QStringLiteral("keyword"), QString(),
                                     QStringLiteral("KEYWORD"));
    const QCommandLineOption minimum(QStringLiteral("min"), QString(), QStringLiteral("N"));
    const QCommandLineOption output(QStringLiteral("output"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption format(QStringLiteral("format"), QString(), QStringLiteral("FORMAT"));
    const QCommandLineOption keywords_file(QStringLiteral("keywords-file"), QString(),
                                           QStringLiteral("FILE"));
    const QCommandLineOption unique(QStringLiteral("unique"));
    const QCommandLineOption proxy(QStringLiteral("proxy"), QString(), QStringLiteral("HOST:PORT"));
    const QCommandLineOption delay(QStringLiteral("delay"), QString(), QStringLiteral("MS"));
    QCommandLineParser parser;
    parser.addOptions({help, version, base_url, keyword, minimum, output, format, keywords_file,
                       unique, proxy, delay});

    QStringList arguments = {QStringLiteral("qelvanto")};  // the parser skips the program name
    for (const std::string& arg : args) arguments << FromBytes(arg);
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) return Error("unknown option '" + Dashed(unknown.front()) + "'");
        // The parser's other mistakes: a value missing after an option that takes one, or a
        // value given to one that takes none.
        const std::string name = QuotedOption(parser.errorText());
        if (name == "-h" || name == "--help" || name == "-V" || name == "--version" ||
            name == "--unique")
            return Error("option '" + name + "' takes no value");
        return Error("option '" + name + "' needs a value");
    }
    if (const QStringList operands = parser.positionalArguments(); !operands.isEmpty())
        return Error("unexpected argument '" + ToBytes(operands.front()) + "'");

    CommandLine line;
    for (const QString& value : parser.values(base_url)) {
        std::string url = ToBytes(value);
        if (std::optional<std::string> problem = CheckBaseUrl(url)) return Error(*problem);
        line.base_url = url;
    }
    for (const QString& value : parser.values(keyword)) {
        if (value.isEmpty()) return Error("the keyword must not be empty");
        line.keywords.push_back(ToBytes(value));
    }
    for (const QString& value : parser.values(keywords_file)) {
        if (value.isEmpty()) return Error("--keywords-file needs a file name or '-'");
        line.keywords_file = ToBytes(value);
    }
    for (const QString& value : parser.values(proxy)) {
        const std::string address = ToBytes(value);
        if (std::optional<std::string> problem = CheckProxy(address)) return Error(*problem);
        line.proxy = address;
    }
    for (const QString& value : parser.values(delay)) {
        const std::string text = ToBytes(value);
        std::int64_t number = -1;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (text.empty() || text.front() == '-' || error != std::errc() ||
            end != text.data() + text.size() || number > kMaxDelay)
            return Error("--delay takes a whole number of milliseconds from 0 to 2147483647");
        line.delay = std::chrono::milliseconds(number);
    }
    line.unique = parser.isSet(unique);
    for (const QString& value : parser.values(minimum)) {
        const std::string text = ToBytes(value);
        if (!IsInteger(text)) return Error("--min needs a whole number");
        // The harvest compares 64-bit counts; a larger minimum would quietly become the
        // largest one and drop the counts above it.
        std::int64_t number = 0;
        if (std::from_chars(text.data(), text.data() + text.size(), number).ec != std::errc())
            return Error("--min must lie between -9223372036854775808 and 9223372036854775807");
        line.minimum = text;
    }
    for (const QString& value : parser.values(output)) {
        if (value.isEmpty()) return Error("--output needs a file name or '-'");
        line.output = ToBytes(value);
    }
    for (const QString& value : parser.values(format)) {
        if (value == QStringLiteral("csv")) {
            line.format = RowFormat::kCsv;
        } else if (value == QStringLiteral("tsv")) {
            line.format = RowFormat::kTsv;
        } else {
            return Error("--format takes csv or tsv");
        }
    }

    if (parser.isSet(help)) {
        line.action = CommandLine::Action::kHelp;
    } else if (parser.isSet(version)) {
        line.action = CommandLine::Action::kVersion;
    } else if (parser.isSet(keyword) || parser.isSet(keywords_file)) {
        line.action = CommandLine::Action::kHeadless;
    } else if (parser.isSet(minimum) || parser.isSet(output) || parser.isSet(format) ||
               line.unique) {
        return Error("--min, --output, --format and --unique go with --keyword or --keywords-file");
    }
    return line;
}

std::string_view PublisherHost() { return QELVANTO_PUBLISHER_HOST; }

bool IsPlaceholderPublisherHost(std::string_view host) {
    constexpr std::string_view kPlaceholder = QELVANTO_PLACEHOLDER_PUBLISHER_HOST;
    if (host.ends_with('.')) host.remove_suffix(1);
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return host.empty() ||
           std::equal(host.begin(), host.end(), kPlaceholder.begin(), kPlaceholder.end(),
                      [&](char a, char b) { return lower(a) == lower(b); });
}

std::string UsageText() {
    std::string text =
        "Usage: qelvanto [--base-url URL] [--proxy HOST:PORT] [--delay MS]\n"
        "       qelvanto --keyword KEYWORD... | --keywords-file FILE|-\n"
        "                [--min N] [--unique] [--output FILE|-] [--format csv|tsv]\n"
        "                [--base-url URL] [--proxy HOST:PORT] [--delay MS]\n"
        "\n"
        "Harvests the public group directory. Without --keyword or --keywords-file it\n";
    if (IsPlaceholderPublisherHost(PublisherHost())) {
        text += "opens the window (and no web page: this build names no publisher).\n";
    } else {
        text += "opens the window, and the publisher's page http://";
        text += PublisherHost();
        text += " in the browser.\n";
    }
    text +=
        "\n"
        "  --keyword KEYWORD  harvest without a window: search for KEYWORD and write every\n"
        "                     group with more members than the minimum as it comes; the log\n"
        "                     goes to standard error, one entry a line. Given more than\n"
        "                     once, the keywords are harvested one after the other into\n"
        "                     one output, with a fifth column 关键词\n"
        "  --keywords-file FILE\n"
        "                     harvest the keywords of FILE ('-': standard input), one a\n"
        "                     line in UTF-8; blank lines and lines starting with '#' are\n"
        "                     skipped\n"
        "  --min N            the minimum popularity (default 50)\n"
        "  --unique           write a group number once only, the first time it is found\n"
        "  --output FILE      where the rows go; '-' (the default) is standard output\n"
        "  --format csv|tsv   CSV (UTF-8 with a byte-order mark, CRLF; the default) or\n"
        "                     tab-separated lines\n"
        "  --base-url URL     search this directory instead of the built-in one\n"
        "                     (default ";
    text += DefaultSearchBase().str();
    text += ")\n";
    if (DefaultSearchBaseIsPlaceholder()) {
        text +=
            "                     The built-in address is a placeholder that reaches no\n"
            "                     directory: this build was made without setting\n"
            "                     QELVANTO_SEARCH_HOST. Give a directory's address here.\n";
    }
    text +=
        "  --proxy HOST:PORT  send every request through this HTTP proxy\n"
        "  --delay MS         wait MS milliseconds after each page before asking for the\n"
        "                     next one\n"
        "  -h, --help         show this help and exit\n"
        "  -V, --version      show the version and exit\n"
        "\n"
        "Exit status: 0 when the harvest ran to its end, 1 when a page could not be\n"
        "fetched (for any keyword) or the output could not be written, 2 on a usage error,\n"
        "128+N when stopped by signal N (130 for Ctrl+C); the rows collected until then are\n"
        "written.\n";
    return text;
}

std::string ShortUsageText() {
    return "Usage: qelvanto [--base-url URL] [--proxy HOST:PORT] [--delay MS]\n"
           "                [--keyword KEYWORD... | --keywords-file FILE|-] [--min N] [--unique]\n"
           "                [--output FILE|-] [--format csv|tsv]\n"
           "Try 'qelvanto --help' for more information.\n";
}

std::string VersionText() { return "qelvanto " QELVANTO_VERSION "\n"; }

CollectOptions CollectOptionsOf(const CommandLine& line) {
    CollectOptions collect;
    if (line.base_url) collect.search_base = Text(*line.base_url);
    if (line.proxy) collect.proxy = Text(*line.proxy);
    collect.page_delay = line.delay;
    return collect;
}

}  // namespace qelvanto
