/*
 * Checks which devices a target text picks, by id or by name, and that they keep their list order.
 */
#include "base/list_filters.hpp"

#include <gtest/gtest.h>

namespace vellumtide::desktop::send_to {
namespace {

protocol::DeviceId device(std::uint8_t fill) {
    protocol::DeviceId::Bytes bytes{};
    bytes.fill(fill);
    return protocol::DeviceId(bytes);
}

TEST(MatchingDevices, ByTheStartOfTheIdOrTheWholeLowerCasedName) {
    const auto a = device(0);  // text form of zero bytes starts with "yy"
    const auto b = device(0xFF);
    // For "yy", the first and last match through a's id and the second through its name alone; "yy
    // phone" matches neither way, as b's id starts differently.
    const Device devices[] = {{a, "Aster"}, {b, "YY"}, {b, "yy phone"}, {a, "Other"}};
    const auto target = a.to_string().substr(0, 2);
    ASSERT_EQ(target, "yy");
    EXPECT_EQ(matching_devices(devices, target),
              (std::vector<Device>{devices[0], devices[1], devices[3]}));
    EXPECT_EQ(matching_devices(devices, "aster"), (std::vector<Device>{devices[0]}));
    EXPECT_TRUE(matching_devices(devices, "ast").empty()) << "names match whole, ids by their start";
}

}  // namespace
}  // namespace vellumtide::desktop::send_to
