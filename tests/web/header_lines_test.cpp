#include "web/header_lines.h"

#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qelvanto::web {
namespace {

// Every Set-Cookie line names a cookie, also one without "=" or with nothing before it; other
// lines, Set-Cookie2 among them, name none.
TEST(SetCookieNames, NamesTheCookieOfEverySetCookieLineInOrder) {
    constexpr std::string_view kHeaders =
        "HTTP/1.1 302 Found\r\n"
        "Set-Cookie: a=1; Path=/\r\n"
        "set-cookie:  b = 2\r\n"
        "Location: /x\r\n"
        "Set-Cookie: flag\r\n"
        "Set-Cookie: c; Max-Age=0\r\n"
        "Set-Cookie2: d=1\r\n"
        "X-Set-Cookie: e=1\r\n"
        "Set-Cookie: =v\r\n"
        "Set-Cookie:\r\n"
        "\r\n";
    EXPECT_THAT(SetCookieNames(kHeaders), ::testing::ElementsAre("a", "b", "flag", "c", "", ""));
    EXPECT_THAT(SetCookieNames(""), ::testing::IsEmpty());
}

}  // namespace
}  // namespace qelvanto::web
