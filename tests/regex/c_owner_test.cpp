/*
 * Checks that COwner, over a fake handle whose release function logs ids into a shared vector,
 * releases each handle exactly once: a move empties the source, move assignment releases the old
 * handle first, and the destructor releases what remains.
 */
#include "regex/c_owner.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace qelvanto {
namespace {

struct Fake {
    int id;
};

std::vector<int> released;

void FreeFake(Fake* fake) { released.push_back(fake->id); }

using FakeOwner = COwner<Fake, FreeFake>;

TEST(COwner, ReleasesEachHandleExactlyOnceOverItsLife) {
    // The log is a global shared by every test, so it is emptied before counting.
    released.clear();
    Fake a{1}, b{2};
    {
        FakeOwner empty;
        EXPECT_FALSE(empty);
        EXPECT_EQ(empty.get(), nullptr);

        FakeOwner first(&a);
        FakeOwner moved(std::move(first));
        EXPECT_EQ(first.get(), nullptr);  // NOLINT(bugprone-use-after-move)
        EXPECT_EQ(moved.get(), &a);

        FakeOwner second(&b);
        moved = std::move(second);  // gives up a, takes b
        EXPECT_EQ(released, std::vector<int>{1});
        EXPECT_EQ(moved.get(), &b);
        EXPECT_EQ(second.get(), nullptr);  // NOLINT(bugprone-use-after-move)
    }
    EXPECT_EQ(released, (std::vector<int>{1, 2}));  // b released by the destructor, once
}

}  // namespace
}  // namespace qelvanto
