#include "daemon/src/name_claim.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

using vesk_daemon::claim_name;

TEST(NameClaim, OneHolderAtATimeUntilItLetsGo) {
    const std::string name = "vesk-run-test/name-claim/" + std::to_string(getpid());
    auto first = claim_name(name);
    ASSERT_TRUE(first.held);
    EXPECT_FALSE(first.taken);

    auto second = claim_name(name);
    EXPECT_TRUE(second.taken);
    EXPECT_FALSE(second.held);
    // Another name is not affected.
    EXPECT_TRUE(claim_name(name + "/other").held);

    first.held.reset();
    auto third = claim_name(name);
    EXPECT_TRUE(third.held);
    EXPECT_FALSE(third.taken);
}

TEST(NameClaim, ANameTooLongIsNeitherHeldNorTaken) {
    std::string longest = "vesk-run-test/name-claim/" + std::to_string(getpid()) + "/";
    longest.resize(107, 'n');  // the most an abstract socket address holds
    auto claim = claim_name(longest);
    EXPECT_TRUE(claim.held);
    claim = claim_name(longest + "n");
    EXPECT_FALSE(claim.held);
    EXPECT_FALSE(claim.taken);
}

}  // namespace
