#include "web/cookie_ledger.h"

#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qelvanto::web {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr CookieLedger::Bounds kSmall{.per_host = 3, .most = 10, .kept = 8};

// A cookie-file line as the store lists it.
std::string Line(const std::string& domain, const std::string& name) {
    std::string line = domain;
    line += "\tFALSE\t/\tFALSE\t0\t";
    line += name;
    line += "\tvalue";
    return line;
}

// The line that drops that cookie: expired long ago.
std::string Drop(const std::string& domain, const std::string& name) {
    std::string line = domain;
    line += "\tFALSE\t/\tFALSE\t1\t";
    line += name;
    line += "\t-";
    return line;
}

TEST(CookieHostKey, LeavesOffMarksAndLetterCase) {
    EXPECT_EQ(CookieHostKey("Example.COM"), "example.com");
    EXPECT_EQ(CookieHostKey(".example.com"), "example.com");
    EXPECT_EQ(CookieHostKey("#HttpOnly_.Example.com"), "example.com");
    EXPECT_EQ(CookieHostKey("127.0.0.1"), "127.0.0.1");
}

// A host past its bound with cookies no walk has shown yet: only a walk can name the oldest.
TEST(CookieLedger, AHostPastItsBoundWithUnseenCookiesAsksForAWalk) {
    CookieLedger ledger(kSmall);
    CookieLedger::Work work = ledger.Note("a.test", {"n1", "n2", "n3"});
    EXPECT_FALSE(work.walk);
    EXPECT_THAT(work.drop, IsEmpty());
    // The same names again: they keep their places, the host has no more cookies than before.
    work = ledger.Note("A.test", {"n1", "n3"});
    EXPECT_FALSE(work.walk);
    work = ledger.Note("a.test", {"n4"});
    EXPECT_TRUE(work.walk);
    EXPECT_THAT(work.drop, IsEmpty());
}

// Once a walk has shown a host's cookies, passing the bound drops the oldest at once.
TEST(CookieLedger, AHostPastItsBoundLosesItsOldestSeenCookiesWithoutAWalk) {
    CookieLedger ledger(kSmall);
    ledger.Note("a.test", {"n1", "n2", "n3"});
    EXPECT_THAT(ledger.Trim({Line("a.test", "n1"), Line("a.test", "n2"), Line("a.test", "n3")}),
                IsEmpty());
    EXPECT_EQ(ledger.counted(), 3u);

    CookieLedger::Work work = ledger.Note("a.test", {"n4", "n5"});
    EXPECT_FALSE(work.walk);
    EXPECT_THAT(work.drop, ElementsAre(Drop("a.test", "n1"), Drop("a.test", "n2")));
    EXPECT_EQ(ledger.counted(), 3u);
    // n3 is the last one a walk has shown; after it the unseen ones are the oldest.
    work = ledger.Note("a.test", {"n6"});
    EXPECT_THAT(work.drop, ElementsAre(Drop("a.test", "n3")));
    EXPECT_FALSE(work.walk);
    work = ledger.Note("a.test", {"n7"});
    EXPECT_TRUE(work.walk);
}

// Every cookie set counts in all, a name set again too, so the count never falls short of the
// store's; past the bound in all the store is walked.
TEST(CookieLedger, CountsEveryCookieSetInAllAndAsksForAWalkPastTheBound) {
    CookieLedger ledger(kSmall);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(ledger.Note("a.test", {"same", "other"}).walk);
    EXPECT_EQ(ledger.counted(), 10u);
    EXPECT_TRUE(ledger.Note("b.test", {"x"}).walk);
    // The walk finds what the store really holds.
    EXPECT_THAT(ledger.Trim({Line("a.test", "same"), Line("a.test", "other"), Line("b.test", "x")}),
                IsEmpty());
    EXPECT_EQ(ledger.counted(), 3u);
}

// A trim keeps every host's newest cookies up to its bound, and then, when more than `kept`
// remain, drops the cookies of the hosts that set cookies longest ago, oldest first; hosts the
// ledger never heard of (cookies under a domain) go first.
TEST(CookieLedger, TrimKeepsTheNewestCookiesOfTheHostsHeardFromLast) {
    CookieLedger ledger(kSmall);
    ledger.Note("old.test", {"o1", "o2", "o3"});
    ledger.Note("mid.test", {"m1", "m2", "m3"});
    ledger.Note("new.test", {"w1", "w2", "w3", "w4"});
    const std::vector<std::string> stored_lines = {
        Line("new.test", "w1"), Line("old.test", "o1"), Line(".domain.test", "d1"),
        Line("new.test", "w2"), Line("mid.test", "m1"), Line("old.test", "o2"),
        Line("new.test", "w3"), Line("mid.test", "m2"), Line("new.test", "w4"),
        Line("mid.test", "m3"), Line("old.test", "o3"), "not a cookie line",
        Drop("mid.test", "m0"),  // dropped already: the store lets go of it when next used
    };
    const std::vector<std::string> drops =
        ledger.Trim(std::vector<std::string_view>(stored_lines.begin(), stored_lines.end()));
    // new.test keeps its newest three; of the ten left, the domain's cookie and old.test's
    // oldest make way.
    EXPECT_THAT(drops,
                ::testing::UnorderedElementsAre(Drop("new.test", "w1"), Drop(".domain.test", "d1"),
                                                Drop("old.test", "o1")));
    EXPECT_EQ(ledger.counted(), kSmall.kept);
    // What stays is known: new.test passing its bound drops its oldest without a walk.
    const CookieLedger::Work work = ledger.Note("new.test", {"w5"});
    EXPECT_FALSE(work.walk);
    EXPECT_THAT(work.drop, ElementsAre(Drop("new.test", "w2")));
}

}  // namespace
}  // namespace qelvanto::web
