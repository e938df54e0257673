#include "web/curl_handles.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace qelvanto::web {
namespace {

// The owners release what they hold; a leak here shows under the address sanitizer.
TEST(CurlHandles, HeaderListOwnerLivesAndMoves) {
    HeaderList empty;
    EXPECT_EQ(empty.get(), nullptr);

    HeaderList list;
    ASSERT_TRUE(AppendHeader(list, "A: 1"));
    ASSERT_TRUE(AppendHeader(list, "B: 2"));
    ASSERT_NE(list.get(), nullptr);
    EXPECT_STREQ(list->data, "A: 1");
    EXPECT_STREQ(list->next->data, "B: 2");

    HeaderList moved = std::move(list);
    EXPECT_EQ(list.get(), nullptr);  // NOLINT(bugprone-use-after-move): moving empties the source
    HeaderList other;
    ASSERT_TRUE(AppendHeader(other, "C: 3"));
    other = std::move(moved);  // releases the old list
    EXPECT_STREQ(other->data, "A: 1");
}

TEST(CurlHandles, ParsedUrlOwnerLivesAndMoves) {
    ParsedUrl parsed = ParseUrl("http://h:81/x");
    ASSERT_EQ(parsed.code, CURLUE_OK);
    ASSERT_NE(parsed.url.get(), nullptr);
    EXPECT_EQ(UrlPart(parsed.url, CURLUPART_HOST), "h");
    EXPECT_EQ(UrlPart(parsed.url, CURLUPART_QUERY), std::nullopt);

    UrlHandle moved = std::move(parsed.url);
    EXPECT_EQ(parsed.url.get(), nullptr);  // NOLINT(bugprone-use-after-move): moving empties it
    EXPECT_EQ(UrlPart(parsed.url, CURLUPART_HOST), std::nullopt);
    UrlHandle other = ParseUrl("http://o/").url;
    other = std::move(moved);  // releases the old handle
    EXPECT_EQ(UrlPart(other, CURLUPART_PORT), "81");

    const ParsedUrl refused = ParseUrl(std::string_view("http://h/\0x", 11));
    EXPECT_EQ(refused.code, CURLUE_MALFORMED_INPUT);
    EXPECT_EQ(refused.url.get(), nullptr);
    EXPECT_EQ(ParseUrl("http://[::g]/").code, CURLUE_BAD_IPV6);
}

TEST(CurlHandles, RuntimeLendsTheSameIdleSlotAgain) {
    const auto runtime = CurlRuntime::Get();
    ASSERT_NE(runtime->cookie_share(), nullptr);
    ASSERT_NE(runtime->plain_share(), nullptr);
    EXPECT_EQ(CurlRuntime::Get(), runtime);

    auto first = runtime->Borrow();
    ASSERT_TRUE(first.has_value());
    CURL* easy = first->easy.get();
    runtime->GiveBack(std::move(*first));
    auto again = runtime->Borrow();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->easy.get(), easy);  // its open connection comes along with it
    runtime->GiveBack(std::move(*again));
}

// A host that sets a new cookie name again and again keeps only the newest ones; the cookies
// of other hosts stay as they are.
TEST(CurlHandles, CookieStoreKeepsTheNewestCookiesOfAHost) {
    const auto runtime = CurlRuntime::Get();
    auto slot = runtime->Borrow();
    ASSERT_TRUE(slot.has_value());
    CURL* easy = slot->easy.get();
    ASSERT_EQ(curl_easy_setopt(easy, CURLOPT_SHARE, runtime->cookie_share()), CURLE_OK);
    // The line is appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about
    // `"n" + std::to_string(i)`.
    const auto store = [easy](const std::string& host, const char* prefix, std::size_t number) {
        std::string line = host;
        line += "\tFALSE\t/\tFALSE\t0\t";
        line += prefix;
        line += std::to_string(number);
        line += "\tv";
        ASSERT_EQ(curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str()), CURLE_OK);
    };
    constexpr std::size_t kSet = 3 * CurlRuntime::kMaxCookiesPerHost;
    for (std::size_t i = 0; i < 3; ++i) store("other.bound.test", "keep", i);
    for (std::size_t i = 0; i < kSet; ++i) {
        store("flood.bound.test", "n", i);
        runtime->BoundCookies();
    }
    // A cookie set again keeps its place: a name seen before is not new.
    store("flood.bound.test", "n", kSet - 1);
    runtime->BoundCookies();

    const std::vector<std::string> kept = runtime->StoredCookies("FLOOD.bound.test");
    ASSERT_EQ(kept.size(), CurlRuntime::kMaxCookiesPerHost);
    EXPECT_TRUE(kept.front().ends_with(
        "\tn" + std::to_string(kSet - CurlRuntime::kMaxCookiesPerHost) + "\tv"))
        << kept.front();
    EXPECT_TRUE(kept.back().ends_with("\tn" + std::to_string(kSet - 1) + "\tv")) << kept.back();
    EXPECT_EQ(runtime->StoredCookies("other.bound.test").size(), 3u);

    curl_easy_setopt(easy, CURLOPT_COOKIELIST, "ALL");  // leaves the store as other tests find it
    curl_easy_reset(easy);
    runtime->GiveBack(std::move(*slot));
}

}  // namespace
}  // namespace qelvanto::web
