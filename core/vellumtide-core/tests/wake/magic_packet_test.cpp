// The Wake-on-LAN packet a phone asks the PC to relay, and the datagrams it goes out as.

#include "wake/magic_packet.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core::wake {
namespace {

// The size is 6 + 16 * 6 = 102. Past the first six bytes, (i - 6) % 6 walks the address again and
// again, so byte 13 must equal mac[1].
TEST(WakePacket, IsSixFfBytesThenTheAddressSixteenTimes) {
    const std::array<std::uint8_t, 6> mac{0x02, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    const auto packet = magic_packet(mac);
    ASSERT_EQ(packet.size(), 102u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(packet[i], 0xFF) << i;
    for (std::size_t i = 6; i < packet.size(); ++i) EXPECT_EQ(packet[i], mac[(i - 6) % 6]) << i;
}

// Order counts, since the vectors compare element by element: port 9 for each address before port
// 7, and the given broadcast address ahead of 255.255.255.255. A missing, unparsable or IPv6
// address is dropped without an error, which leaves one target per port.
TEST(WakePacket, GoesToTheBroadcastAddressAndToEveryoneOnPortsNineThenSeven) {
    struct Case {
        std::optional<std::string> broadcast;
        std::vector<std::string> targets;
    };
    const std::vector<Case> cases{
        {"192.168.1.255",
         {"192.168.1.255:9", "255.255.255.255:9", "192.168.1.255:7", "255.255.255.255:7"}},
        {std::nullopt, {"255.255.255.255:9", "255.255.255.255:7"}},
        {"not an address", {"255.255.255.255:9", "255.255.255.255:7"}},
        {"fe80::1", {"255.255.255.255:9", "255.255.255.255:7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.broadcast.value_or("none"));
        std::vector<std::string> got;
        for (const auto& target : packet_targets(c.broadcast)) {
            got.push_back(target.address().to_string() + ":" + std::to_string(target.port()));
        }
        EXPECT_EQ(got, c.targets);
    }
}

}  // namespace
}  // namespace vellumtide::core::wake
