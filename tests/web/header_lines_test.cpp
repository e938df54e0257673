#include "web/header_lines.h"

#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qelvanto::web {
namespace {

// Every line comes off without its CRLF, empty lines too; a bare CR or LF stays inside the
// line, and the last line needs no CRLF.
TEST(NextHeaderLine, TakesOneLineAtATimeUpToEachCrLf) {
    std::string_view rest = "A: 1\r\n\r\nB: 2\nstill B\r\rC: 3";
    std::vector<std::string_view> lines;
    while (!rest.empty()) lines.push_back(NextHeaderLine(rest));
    EXPECT_THAT(lines, ::testing::ElementsAre("A: 1", "", "B: 2\nstill B\r\rC: 3"));

    rest = "Only: line\r\n";
    EXPECT_EQ(NextHeaderLine(rest), "Only: line");
    EXPECT_TRUE(rest.empty());
}

// The lines named go, in any letter case, with their CRLF; every other line stays exactly as it
// was, a last line without CRLF too.
TEST(WithoutLines, DropsTheNamedLinesAndKeepsTheRestByteForByte) {
    const Text headers("Cookie: a=1\r\nX-Keep:  v \r\ncookie:b\r\n\r\nAuthorization: x\r\nTail: t");
    EXPECT_EQ(WithoutLines(headers, {"Cookie", "AUTHORIZATION"}).str(),
              "X-Keep:  v \r\n\r\nTail: t");
    EXPECT_EQ(WithoutLines(headers, {"Tail"}).str(),
              "Cookie: a=1\r\nX-Keep:  v \r\ncookie:b\r\n\r\nAuthorization: x\r\n");
    EXPECT_EQ(WithoutLines(Text(), {"Cookie"}).str(), "");
}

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
