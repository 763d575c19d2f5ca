/*
 * Checks which phone choose_phone picks for a selection and a device list. A connected selection
 * comes first, then another connected device, then the offline selection if it is still listed,
 * then the first device in the list, and otherwise none.
 */
#include "webcam/idle_card.hpp"

#include <gtest/gtest.h>

namespace vellumtide::desktop::webcam {
namespace {

// Only the first byte varies, so equal numbers give equal ids and different numbers different
// ones.
protocol::DeviceId id(std::uint8_t n) {
    std::array<std::uint8_t, 32> bytes{};
    bytes[0] = n;
    return protocol::DeviceId(bytes);
}

state::DeviceEntry entry(std::uint8_t n, bool online) {
    state::DeviceEntry e;
    e.device = id(n);
    if (online) e.link = core::node::LinkConnected{};
    return e;
}

struct Choice {
    const char* name;
    std::vector<std::pair<std::uint8_t, bool>> devices;  // id, connected
    std::optional<std::uint8_t> selected;
    std::optional<std::uint8_t> chosen;
};
class ChoosePhone : public ::testing::TestWithParam<Choice> {};
TEST_P(ChoosePhone, FollowsTheOrderOfRules) {
    state::AppState s;
    for (auto [n, online] : GetParam().devices) s.devices.push_back(entry(n, online));
    std::optional<protocol::DeviceId> selected;
    if (GetParam().selected) selected = id(*GetParam().selected);
    std::optional<protocol::DeviceId> expected;
    if (GetParam().chosen) expected = id(*GetParam().chosen);
    EXPECT_EQ(choose_phone(selected, s), expected);
}
// In the fourth case 9 is not in the list and nobody is connected, so 3 wins by its place in the
// list, not by the lower number.
INSTANTIATE_TEST_SUITE_P(
    Rules, ChoosePhone,
    ::testing::Values(Choice{"selected_and_connected", {{1, true}, {2, true}}, 2, 2},
                      Choice{"selected_offline_other_connected", {{1, false}, {2, true}}, 1, 2},
                      Choice{"nobody_connected_selected_wins", {{1, false}, {2, false}}, 2, 2},
                      Choice{"selected_unpaired_first_device", {{3, false}, {2, false}}, 9, 3},
                      Choice{"no_devices", {}, 1, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vellumtide::desktop::webcam
