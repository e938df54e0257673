#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include <arpa/inet.h>
#include <netinet/in.h>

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

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("V"), QStringLiteral("version")});
    const QCommandLineOption base_url(QStringLiteral("base-url"), QString(), QStringLiteral("URL"));
    const QCommandLineOption keyword(QStringLiteral("keyword"), QString(),
                                     QStringLiteral("KEYWORD"));
    const QCommandLineOption minimum(QStringLiteral("min"), QString(), QStringLiteral("N"));
    const QCommandLineOption output(QStringLiteral("output"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption format(QStringLiteral("format"), QString(), QStringLiteral("FORMAT"));
    QCommandLineParser parser;
    parser.addOptions({help, version, base_url, keyword, minimum, output, format});

    QStringList arguments = {QStringLiteral("qelvanto")};  // the parser skips the program name
    for (const std::string& arg : args) arguments << FromBytes(arg);
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) return Error("unknown option '" + Dashed(unknown.front()) + "'");
        // The parser's other mistakes: a value missing after an option that takes one, or a
        // value given to one that takes none.
        const std::string name = QuotedOption(parser.errorText());
        if (name == "-h" || name == "--help" || name == "-V" || name == "--version")
            return Error("option '" + name + "' takes no value");
        return Error("option '" + name + "' needs a value");
    }
    if (const QStringList operands = parser.positionalArguments(); !operands.isEmpty())
        return Error("unexpected argument '" + ToBytes(operands.front()) + "'");

    CommandLine line;
    std::string keyword_text;
    for (const QString& value : parser.values(base_url)) {
        std::string url = ToBytes(value);
        if (std::optional<std::string> problem = CheckBaseUrl(url)) return Error(*problem);
        line.base_url = url;
    }
    for (const QString& value : parser.values(keyword)) {
        if (value.isEmpty()) return Error("the keyword must not be empty");
        keyword_text = ToBytes(value);
    }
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
    } else if (parser.isSet(keyword)) {
        line.action = CommandLine::Action::kHeadless;
        line.keyword = std::move(keyword_text);
    } else if (parser.isSet(minimum) || parser.isSet(output) || parser.isSet(format)) {
        return Error("--min, --output and --format go with --keyword");
    }
    return line;
}
std::string UsageText() {
    return std::string(
               "Usage: qelvanto [--base-url URL]\n"
               "       qelvanto --keyword KEYWORD [--min N] [--output FILE|-] [--format csv|tsv]\n"
               "                [--base-url URL]\n"
               "\n"
               "Harvests the public group directory. Without --keyword it opens the window.\n"
               "\n"
               "  --keyword KEYWORD  harvest without a window: search for KEYWORD and write every\n"
               "                     group with more members than the minimum as it comes; the "
               "log\n"
               "                     goes to standard error, one entry a line\n"
               "  --min N            the minimum popularity (default 50)\n"
               "  --output FILE      where the rows go; '-' (the default) is standard output\n"
               "  --format csv|tsv   CSV (UTF-8 with a byte-order mark, CRLF; the default) or\n"
               "                     tab-separated lines\n"
               "  --base-url URL     search this directory instead of the built-in one\n"
               "                     (default ") +
           DefaultSearchBase().str() +
           ")\n"
           "  -h, --help         show this help and exit\n"
           "  -V, --version      show the version and exit\n"
           "\n"
           "Exit status: 0 when the harvest ran to its end, 1 when a page could not be\n"
           "fetched or the output could not be written, 2 on a usage error, 128+N when\n"
           "stopped by signal N (130 for Ctrl+C); the rows collected until then are written.\n";
}

std::string ShortUsageText() {
    return "Usage: qelvanto [--base-url URL] [--keyword KEYWORD [--min N] [--output FILE|-]\n"
           "                [--format csv|tsv]]\n"
           "Try 'qelvanto --help' for more information.\n";
}

std::string VersionText() { return "qelvanto " QELVANTO_VERSION "\n"; }

}  // namespace qelvanto
