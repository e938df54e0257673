#include "web/user_address.h"

#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace qelvanto {
namespace {

const std::string kPortProblem = "--base-url: the port must be a number from 1 to 65535";

struct BaseCase {
    const char* name;
    std::string given;
    // The search base taken, or the usage error.
    std::optional<std::string> taken;
    std::optional<std::string> problem = std::nullopt;
};

void PrintTo(const BaseCase& c, std::ostream* os) { *os << c.name; }

BaseCase Taken(const char* name, std::string given, std::string taken) {
    return {name, std::move(given), std::move(taken)};
}
BaseCase Refused(const char* name, std::string given, std::string problem) {
    return {name, std::move(given), std::nullopt, std::move(problem)};
}

class CheckSearchBaseCases : public ::testing::TestWithParam<BaseCase> {};

TEST_P(CheckSearchBaseCases, TakeOrRefuseTheAddress) {
    const BaseCase& c = GetParam();
    std::string url = c.given;
    const std::optional<std::string> problem = CheckSearchBase(url);
    EXPECT_EQ(problem, c.problem);
    EXPECT_EQ(url, c.taken.value_or(c.given)) << "a refused address stays as given";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckSearchBaseCases,
    ::testing::Values(
        // Taken: the scheme in lower case and the path ended by "/", the rest as written.
        Taken("Loopback", "http://127.0.0.1:8/group/search/", "http://127.0.0.1:8/group/search/"),
        Taken("SchemeLowerCasedPathEnded", "HTTP://127.0.0.1:8/a", "http://127.0.0.1:8/a/"),
        Taken("HttpsWithoutPort", "https://h/dir", "https://h/dir/"),
        Taken("HttpsOnPort443", "https://Search.Example:443/x/", "https://Search.Example:443/x/"),
        Taken("HttpsOnAnotherPort", "https://h:8443/x", "https://h:8443/x/"),
        Taken("NoPath", "http://h", "http://h/"),
        Taken("PortWithLeadingZeros", "http://h:00080/", "http://h:00080/"),
        Taken("HighestPort", "http://h:65535/", "http://h:65535/"),
        Taken("Ipv6Literal", "http://[::1]:8080/group/search/", "http://[::1]:8080/group/search/"),
        Taken("Ipv6LiteralWithoutPort", "http://[::ffff:127.0.0.1]", "http://[::ffff:127.0.0.1]/"),
        Taken("Ipv6LiteralWithZone", "http://[fe80::1%25eth0]:8/", "http://[fe80::1%25eth0]:8/"),
        Taken("PathBytesAsWritten", "http://my_host-1.local/%E6%B8%B8/\xE6\xB8\xB8@:;=/",
              "http://my_host-1.local/%E6%B8%B8/\xE6\xB8\xB8@:;=/"),
        Taken("DotSegmentsKept", "http://h/a/../b/./", "http://h/a/../b/./"),
        // Refused, and why.
        Refused("OtherScheme", "ftp://h/", "--base-url needs an http:// or https:// address"),
        Refused("NoScheme", "127.0.0.1:8/", "--base-url needs an http:// or https:// address"),
        Refused("OneSlash", "http:/h/", "--base-url needs an http:// or https:// address"),
        Refused("UserAndPassword", "http://user:secret@127.0.0.1:8/",
                "--base-url must not hold a user name or password ('user@')"),
        Refused("UserThatLooksLikeAHost", "http://127.0.0.1:1@127.0.0.1:2/",
                "--base-url must not hold a user name or password ('user@')"),
        Refused("EmptyUser", "http://@h/",
                "--base-url must not hold a user name or password ('user@')"),
        Refused("Query", "http://h/a?src=x",
                "--base-url must not hold a query ('?'): the page number and the search go there"),
        Refused("EmptyQuery", "http://h/a?",
                "--base-url must not hold a query ('?'): the page number and the search go there"),
        Refused("QueryRightAfterHost", "http://h?x",
                "--base-url must not hold a query ('?'): the page number and the search go there"),
        Refused("Fragment", "http://h/a#frag", "--base-url must not hold a fragment ('#')"),
        Refused("EmptyFragment", "http://h/a#", "--base-url must not hold a fragment ('#')"),
        Refused("LineBreak", "http://h/a\r\nX-Injected: 1",
                "--base-url must not hold control characters (such as a line break)"),
        Refused("Delete", "http://h\x7F/",
                "--base-url must not hold control characters (such as a line break)"),
        Refused("Tab", "http://h/\ta/",
                "--base-url must not hold control characters (such as a line break)"),
        Refused("Space", "http://h/a b/",
                "--base-url must not hold spaces (write %20 in the path)"),
        Refused("SpaceInHost", "http://a b/",
                "--base-url must not hold spaces (write %20 in the path)"),
        Refused("NoHost", "http:///group/search/", "--base-url needs a host"),
        Refused("NoHostBeforePort", "http://:8/", "--base-url needs a host"),
        Refused("EscapeInHost", "http://h%41/",
                "--base-url: 'h%41' is not a host name (letters, digits, '-', '.' and '_' only)"),
        Refused("OtherScriptInHost", "http://\xE4\xBE\x8B.cn/",
                "--base-url: '\xE4\xBE\x8B.cn' is not a host name (letters, digits, '-', '.' and "
                "'_' only)"),
        Refused("BackslashInHost", "http://h\\x/",
                "--base-url: 'h\\x' is not a host name (letters, digits, '-', '.' and '_' only)"),
        Refused("UnclosedIpv6Literal", "http://[::1/",
                "--base-url: '[::1' is not an IPv6 address in brackets"),
        Refused("BadIpv6Literal", "http://[::g]:8/",
                "--base-url: '[::g]:8' is not an IPv6 address in brackets"),
        Refused("NameInBrackets", "http://[h]/",
                "--base-url: '[h]' is not an IPv6 address in brackets"),
        Refused("NoColonAfterIpv6Literal", "http://[::1]8/",
                "--base-url: only a port may follow the IPv6 address"),
        Refused("PortZero", "http://h:0/", kPortProblem),
        Refused("PortTooLarge", "http://h:65536/", kPortProblem),
        Refused("PortFarTooLarge", "http://h:99999999999999/", kPortProblem),
        Refused("EmptyPort", "http://h:/", kPortProblem),
        Refused("EmptyPortAfterIpv6Literal", "http://[::1]:/", kPortProblem),
        Refused("PortWithSign", "http://h:+8/", kPortProblem),
        Refused("NegativePort", "http://h:-1/", kPortProblem),
        Refused("TwoPorts", "http://h:8:9/", kPortProblem),
        Refused("PortZeroAfterIpv6Literal", "http://[::1]:0/", kPortProblem),
        Refused("AddressInPath", "http://h/x/https://y/",
                "--base-url: the path must not hold '://'"),
        // What libcurl's parser refuses beyond the rules above.
        Refused("TooLongForTheParser", "http://h/" + std::string(8'000'000, 'a'),
                "--base-url is no address that can be fetched (Malformed input to a URL "
                "function)")),
    [](const auto& info) { return std::string(info.param.name); });

// A search base once taken is taken again as it is.
TEST(CheckSearchBase, TakesItsOwnResultUnchanged) {
    for (std::string url : {"HTTP://h:8/a", "https://[::1]:8443/b/", "http://h"}) {
        ASSERT_EQ(CheckSearchBase(url), std::nullopt) << url;
        const std::string taken = url;
        EXPECT_EQ(CheckSearchBase(url), std::nullopt) << url;
        EXPECT_EQ(url, taken);
    }
}

struct ProxyCase {
    const char* name;
    std::string address;
    std::optional<std::string> problem;  // nothing: taken
};

void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }

const std::string kProxyUsage = "--proxy takes HOST:PORT (such as 127.0.0.1:3128)";
const std::string kProxyPort = "--proxy: the port must be a number from 1 to 65535";

class CheckProxyAddressCases : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(CheckProxyAddressCases, TakeOrRefuseTheAddress) {
    EXPECT_EQ(CheckProxyAddress(GetParam().address), GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckProxyAddressCases,
    ::testing::Values(
        ProxyCase{"Ipv4", "127.0.0.1:3128", std::nullopt},
        ProxyCase{"Name", "proxy.example-1:8080", std::nullopt},
        ProxyCase{"Ipv6Literal", "[::1]:1", std::nullopt},
        ProxyCase{"HighestPort", "h:65535", std::nullopt},
        ProxyCase{"NoPort", "127.0.0.1", kProxyUsage},
        ProxyCase{"Ipv6LiteralWithoutPort", "[::1]", kProxyUsage},
        ProxyCase{"Scheme", "http://127.0.0.1:3128", kProxyUsage},
        ProxyCase{"User", "user@h:1", kProxyUsage}, ProxyCase{"Path", "h:1/x", kProxyUsage},
        ProxyCase{"Query", "h:1?x", kProxyUsage}, ProxyCase{"NoHost", ":3128", kProxyUsage},
        ProxyCase{"Empty", "", kProxyUsage}, ProxyCase{"Space", "h :1", kProxyUsage},
        ProxyCase{"LineBreak", "h:1\r\n", kProxyUsage},
        ProxyCase{"EscapeInHost", "h%41:1", kProxyUsage},
        ProxyCase{"OtherScriptInHost", "\xE4\xBE\x8B.cn:1", kProxyUsage},
        ProxyCase{"SomethingAfterIpv6Literal", "[::1]x:1", kProxyUsage},
        ProxyCase{"PortZero", "h:0", kProxyPort}, ProxyCase{"PortTooLarge", "h:65536", kProxyPort},
        ProxyCase{"PortWithSign", "h:+1", kProxyPort}, ProxyCase{"EmptyPort", "h:", kProxyPort},
        ProxyCase{"TwoPorts", "h:1:2", kProxyPort},
        ProxyCase{"BadIpv6Literal", "[::g]:1",
                  "--proxy: '[::g]' is not an IPv6 address in brackets"},
        ProxyCase{"UnclosedIpv6Literal", "[::1:1",
                  "--proxy: '[::1:1' is not an IPv6 address in brackets"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelvanto
