#pragma once
// The USB link of a node: the dialling end (a watch of the ADB server's devices, and for each ready device four
// links that forward a free local port to the phone's ports 53319-53322 and carry the tunnel) and the listening
// end (a loopback listener that accepts such tunnels). A tunnel registers the far node's local route with the
// node; sessions, dialling and reconnects stay with the node. Every task is detached, holds a token under the
// node's shutdown token and ends with it.

#include "vellumtide/adb/usb/relay.hpp"
#include "vellumtide/core/node/usb_service.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/runtime/cancellation.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vellumtide::adb::usb {

/// The phone ports a device's four links try; a listening end configured with the first sits on one of them.
inline constexpr std::array<std::uint16_t, 4> device_ports = {53319, 53320, 53321, 53322};
inline constexpr std::uint16_t default_adb_server_port = 5037;
/// "1" turns the USB link off, unless the only-serial variable names an emulator.
inline constexpr std::string_view no_adb_variable = "VELLUMTIDE_NO_ADB";

struct UsbLinkConfig {
    /// The ADB server to watch; none: no dialling end.
    std::optional<boost::asio::ip::tcp::endpoint> adb_server;
    /// The first port the listener tries; none: no listening end (the desktop program never sets one).
    std::optional<std::uint16_t> tunnel_port;
    /// Handed to every relay.
    platform::runtime::Clock::duration silence_limit = silence_limit_default;
};

/// The desktop's ADB server from the environment: 127.0.0.1:5037, none when `VELLUMTIDE_NO_ADB` is exactly "1",
/// but 127.0.0.1:5037 whatever it says while `VELLUMTIDE_ADB_ONLY_SERIAL` names an emulator.
[[nodiscard]] std::optional<boost::asio::ip::tcp::endpoint> adb_server_from_environment();
/// A serial that, trimmed, is at least 9 characters long and begins "emulator-".
[[nodiscard]] bool is_emulator_serial(std::string_view serial);

/// A phone reached through a device link: where its elevated input server is started.
struct UsbLinkEntry {
    std::string serial;
    boost::asio::ip::tcp::endpoint adb_server;
    /// The tunnel's relay address on this node.
    boost::asio::ip::udp::endpoint tunnel;
    bool operator==(const UsbLinkEntry&) const = default;
};

class UsbLink final : public core::node::UsbService, public std::enable_shared_from_this<UsbLink> {
public:
    [[nodiscard]] static std::shared_ptr<UsbLink> create(UsbLinkConfig config);
    UsbLink(const UsbLink&) = delete;
    UsbLink& operator=(const UsbLink&) = delete;

    /// The listener when a tunnel port is configured, then the device watch when an ADB server is.
    void start(const std::shared_ptr<core::node::UsbHost>& node) override;
    /// Starts the phone's elevated input server when its `usb_link` entry is proven by `session`: the session's
    /// connection runs through that entry's tunnel now, or ran through it when the entry was first used.
    [[nodiscard]] bool start_elevated(const std::shared_ptr<core::node::UsbHost>& node,
                                      std::shared_ptr<core::session::Session> session,
                                      std::optional<std::uint64_t> request_id,
                                      protocol::ElevatedUsbRequest request) override;

    /// Binds 127.0.0.1 at `port` or one of the next three (0: a port the system picks) and starts accepting
    /// tunnels; false when none binds (logged for a non-zero port).
    bool start_tunnel_listener(const std::shared_ptr<core::node::UsbHost>& node, std::uint16_t port);
    /// The listener's port once bound.
    [[nodiscard]] std::optional<std::uint16_t> listener_port() const;
    /// Starts following the devices of the ADB server at `server`.
    void spawn_device_watch(const std::shared_ptr<core::node::UsbHost>& node, boost::asio::ip::tcp::endpoint server);

    /// The entry of a phone reached through a device link; none when no tunnel of one reaches it now.
    [[nodiscard]] std::optional<UsbLinkEntry> usb_link(const protocol::DeviceId& phone) const;
    /// Device links running now (four per ready device).
    [[nodiscard]] std::size_t running_device_links() const { return m_running_links->load(); }
    /// Whether the phone has an elevated helper connection held open now.
    [[nodiscard]] bool has_elevated_helper(const protocol::DeviceId& phone) const;

    // For the link's own tasks.
    [[nodiscard]] const UsbLinkConfig& config() const { return m_config; }
    /// Records the phone's entry for a new tunnel (replacing an older one) and returns the tunnel's mark.
    [[nodiscard]] std::uint64_t put_usb_link(const protocol::DeviceId& phone, UsbLinkEntry entry);
    /// Removes the phone's entry only when it is still the one `mark` wrote; true when it did.
    bool remove_usb_link(const protocol::DeviceId& phone, std::uint64_t mark);
    /// Keeps `abort` as the phone's helper, firing the one it replaces.
    void put_elevated_helper(const protocol::DeviceId& phone, platform::runtime::CancellationToken abort);
    /// Fires and forgets the phone's helper, if any.
    void abort_elevated_helper(const protocol::DeviceId& phone);
    /// Counts a device link for its life.
    [[nodiscard]] std::shared_ptr<std::atomic<std::size_t>> link_counter() const { return m_running_links; }

private:
    explicit UsbLink(UsbLinkConfig config) : m_config(std::move(config)) {}

    struct LinkRecord {
        UsbLinkEntry entry;
        std::uint64_t mark = 0;
        /// The session that proved the tunnel reaches the phone it claimed.
        std::weak_ptr<core::session::Session> proven_by;
    };
    struct Helper {
        platform::runtime::CancellationToken abort;
    };

    UsbLinkConfig m_config;
    mutable std::mutex m_listener_mutex;
    std::optional<std::uint16_t> m_listener_port;
    mutable std::mutex m_links_mutex;
    std::unordered_map<protocol::DeviceId, LinkRecord> m_links;
    std::uint64_t m_next_mark = 1;
    mutable std::mutex m_helpers_mutex;
    std::unordered_map<protocol::DeviceId, Helper> m_helpers;
    std::shared_ptr<std::atomic<std::size_t>> m_running_links = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace vellumtide::adb::usb
