#pragma once
// The desktop's side of pairing between the `Pairing` object and the core: making the PC ready to be paired
// (a fresh secret, the link with this PC's addresses and its expiry), dialling a nearby phone on the user's
// request, the user's answer to the code check, and leaving pairing mode. Every step writes the application
// state's pairing status under the core host's state mutex and notifies after the unlock; the `Pairing`
// object only reflects that status.

#include "pairing/address_wait.hpp"

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/pairing.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vellumtide::desktop::core_host {
class CoreHost;  // core_host.hpp
}

namespace vellumtide::desktop::bridge::pairing {

/// How long a hosted link is accepted.
inline constexpr std::chrono::seconds hosting_length{300};

/// The system time as a Windows file time (100 ns units since 1601-01-01 UTC).
[[nodiscard]] std::int64_t file_time_now();
/// A file time as whole milliseconds since the Unix epoch; 0 for a time before 1970.
[[nodiscard]] double unix_ms_from_file_time(std::int64_t file_time);

/// The endpoint's direct addresses: each bound socket with a port, a wildcard one stood for by every address
/// of its family on this machine's interfaces. With `away` off only private, link-local and loopback ones.
[[nodiscard]] std::vector<protocol::SocketAddress> direct_addresses(std::span<const boost::asio::ip::udp::endpoint> bound,
                                                                    bool away);
/// What goes into the link from what was collected: the best few (primary first), loopback dropped; when only
/// loopback addresses were found they are kept, so a phone on this machine can still reach the PC.
[[nodiscard]] std::vector<protocol::SocketAddress> choose_link_addresses(
    std::span<const protocol::SocketAddress> collected, const std::optional<boost::asio::ip::address>& primary);

/// Puts the PC into pairing mode unless a pairing with a phone is under way: "starting", then "hosting" once the
/// link is ready, or "failed" (other) without a running node. GUI thread.
void begin_hosting(core_host::CoreHost& host);
/// Dials `device` to pair by code; nothing without a running node.
void pair_nearby(core_host::CoreHost& host, const protocol::DeviceId& device);
/// The local user's answer while codes are compared; nothing otherwise.
void confirm(core_host::CoreHost& host, bool codes_match);
/// Leaves pairing mode: the hosted secret is forgotten, a running pairing abandoned, the status idle.
void cancel(core_host::CoreHost& host);
/// Whether the nearby list is on screen, so local discovery asks more often.
void set_nearby_shown(core_host::CoreHost& host, bool shown);

}  // namespace vellumtide::desktop::bridge::pairing
