#pragma once
// The Wake-on-LAN packet a phone asks this PC to send for another paired PC, and where it goes.

#include <boost/asio/ip/udp.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::core::wake {

inline constexpr std::size_t magic_packet_size = 102;

/// Six 0xFF bytes, then the hardware address sixteen times.
[[nodiscard]] std::array<std::uint8_t, magic_packet_size> magic_packet(const std::array<std::uint8_t, 6>& mac);
/// The datagrams' destinations in sending order: with a broadcast address B, B:9, 255.255.255.255:9, B:7,
/// 255.255.255.255:7; without one (or one that is no IPv4 address), the two to 255.255.255.255.
[[nodiscard]] std::vector<boost::asio::ip::udp::endpoint> packet_targets(const std::optional<std::string>& broadcast);
/// Sends the packet to every target from one UDP socket allowed to broadcast; a failed datagram does not stop
/// the others. The number of datagrams sent.
std::size_t send_magic_packet(const std::array<std::uint8_t, 6>& mac, const std::optional<std::string>& broadcast);

}  // namespace vellumtide::core::wake
