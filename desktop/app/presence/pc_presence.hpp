#pragma once
// What this PC tells phones about itself: the capability names it offers, whether somebody is using it (the
// phone toggle "pc_active", pushed by the presence loop) and its wake-on-LAN addresses after a network change.

#include "core_host/core_host.hpp"

#include "vellumtide/runtime/clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop::core_host {

/// The conditions behind the conditional capability entries.
struct CapabilityFacts {
    bool hevc_decoder = false;      // the webcam feature's one-time decoder probe found one
    bool pc_screen_shared = false;  // a session sharing this PC's screen runs
    bool any_pc_mirror = false;     // some paired device has "pc_mirror" on
    bool any_remote_input = false;  // some paired device has "remote_input" on
    bool vcam_registered = false;   // the virtual camera is registered
};

/// The capability list announced to phones, in its fixed order.
[[nodiscard]] std::vector<std::string> pc_capabilities(const CapabilityFacts& facts);

/// Whether any paired device has "pc_mirror" on (or is allowed to view the screen for now, as this PC's screen
/// allowance says) and whether any has "remote_input" on, read through the node's, the toggles' and the screen's
/// clients; both false when the paired list cannot be read.
[[nodiscard]] std::pair<bool, bool> device_toggle_facts(const core::assembly::Clients& clients);

/// The toggle the presence loop pushes to phones.
inline constexpr std::string_view pc_active_toggle = "pc_active";
inline constexpr std::chrono::seconds presence_pass{15};
inline constexpr std::chrono::seconds presence_repeat{30};
inline constexpr std::chrono::milliseconds in_use_within{30'000};

/// Time since the user's last input on this PC; none when the system cannot tell.
class IdleSource {
public:
    virtual ~IdleSource() = default;
    [[nodiscard]] virtual std::optional<std::chrono::milliseconds> since_last_input() = 0;
};

struct PresenceHooks {
    /// The paired devices whose link is online, in list order; none while there is no node.
    std::function<std::optional<std::vector<protocol::DeviceId>>()> online_devices;
    /// Starts pushing "pc_active" to one phone and returns at once; its outcome is dropped.
    std::function<void(const protocol::DeviceId&, bool active)> push;
};

/// The presence loop: every 15 s, tells the online phones whether the PC is in use when that changed, and
/// again every 30 s while it stays in use. Never ends; `clock` and `idle` outlive it.
[[nodiscard]] boost::asio::awaitable<void> presence_loop(platform::runtime::Clock& clock, IdleSource& idle,
                                                         PresenceHooks hooks);

/// The online devices of the host's state, or none while the host has no node.
[[nodiscard]] std::function<std::optional<std::vector<protocol::DeviceId>>()> online_devices_of(CoreHost& host);

/// This PC's wake-on-LAN description as the adapters give it.
struct WakeInfo {
    std::vector<std::string> macs;
    std::vector<std::string> broadcasts;
    std::vector<state::WakeAdapter> adapters;
};

/// After a network change: stores the new description in the state when it differs (notifying 0x1), then
/// hands the two address lists to `send` when there is an adapter. True when the state changed.
bool watch_network(CoreHost& host, const WakeInfo& read, const std::function<void(const WakeInfo&)>& send);

/// What the program gives these pieces of this platform.
struct PcSources {
    /// The user's last input; lives as long as the process.
    IdleSource* idle = nullptr;
    /// This PC's wake-on-LAN description; never fails (the lists may be empty).
    std::function<WakeInfo()> wake_info;
    /// Whether the virtual camera is registered.
    std::function<bool()> vcam_registered;
    /// Whether a phone views this PC's screen now.
    std::function<bool()> pc_screen_shared;
    /// Whether this PC decodes HEVC on a GPU (the webcam feature's one-time probe).
    std::function<bool()> hevc_decoder;
};

/// The sources of the conditional capability facts, as `join_node` keeps them on the host.
struct CapabilitySources {
    std::function<bool()> vcam_registered;
    std::function<bool()> pc_screen_shared;
    std::function<bool()> hevc_decoder;
};

/// The capability list without a node: what the node's start configuration announces.
[[nodiscard]] std::vector<std::string> start_capabilities(const PcSources& sources);

/// Spawns on the host the task that follows its node once it runs: announces the capability list again when,
/// with the paired devices' toggles, it differs from `announced`; sends the wake-on-LAN data and keeps it in the
/// state; then runs the presence loop on the steady clock, pushing through the node. Nothing when the node
/// never starts.
void join_node(CoreHost& host, PcSources sources, std::vector<std::string> announced);

/// Recomputes this PC's capability list (the facts of the sources `join_node` was given and the paired devices'
/// toggles) and announces it to the connected phones; nothing while the host has no node. Core runtime.
[[nodiscard]] boost::asio::awaitable<void> announce_capabilities(CoreHost& host);
/// `announce_capabilities` spawned on the host's runtime; any thread.
void refresh_capabilities(CoreHost& host);

}  // namespace vellumtide::desktop::core_host
