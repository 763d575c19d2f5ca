/*
 * Checks that the toggle table keeps the latest report for a phone: a second report replaces the
 * first, another phone's entry stays untouched, and forgetting one phone leaves the other in
 * place.
 */
#include "toggles/phone_toggle_states.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core::toggles {
namespace {

// The two ids differ in their first byte, which is enough to make them separate keys.
const protocol::DeviceId phone(protocol::DeviceId::Bytes{1});
const protocol::DeviceId other(protocol::DeviceId::Bytes{2});

TEST(PhoneToggleStatesTable, ALaterReportReplacesAndPhonesStayApart) {
    PhoneToggleStates states;
    EXPECT_FALSE(states.get(phone).has_value());
    states.set(phone, protocol::PhoneToggles{false, "ring", std::nullopt, 10, 20, true, false});
    states.set(other, protocol::PhoneToggles{true, "silent", true, 0, 0, false, false});
    states.set(phone, protocol::PhoneToggles{false, "vibrate", std::nullopt, 10, 20, true, false});
    EXPECT_EQ(states.get(phone)->ringer, "vibrate");
    EXPECT_EQ(states.get(other)->ringer, "silent");
    states.forget(phone);
    EXPECT_FALSE(states.get(phone).has_value());
    EXPECT_TRUE(states.get(other).has_value());
}

}  // namespace
}  // namespace vellumtide::core::toggles
