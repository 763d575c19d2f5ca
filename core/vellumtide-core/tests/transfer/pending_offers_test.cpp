/*
 * Checks that a waiter hears only the first answer to its offer, and that answering ends the wait.
 */
#include "vellumtide/core/transfer/pending_offers.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vellumtide::core::transfer {
namespace {

TEST(PendingOffersTable, AnAnswerReachesItsWaiterOnce) {
    PendingOffers offers;
    std::vector<bool> answers;
    offers.wait("offer-1", [&](bool accept) { answers.push_back(accept); });
    // An empty callback is allowed: the answer calls nothing but still clears the entry.
    offers.wait("offer-2", nullptr);
    offers.respond("unknown", true);
    offers.respond("offer-1", false);
    offers.respond("offer-1", true);
    offers.respond("offer-2", true);
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_FALSE(offers.waiting("offer-1"));
    EXPECT_FALSE(offers.waiting("offer-2"));
}

}  // namespace
}  // namespace vellumtide::core::transfer
