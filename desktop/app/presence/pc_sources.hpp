#pragma once
// What this PC's presence pieces read of the system here: the time since the user's last input, from the X
// server's screen-saver extension, the wake-on-LAN description of the physical network adapters, and the
// kernel's notices of changed addresses and links.

#include "presence/pc_presence.hpp"

#include <functional>

namespace vellumtide::desktop {

/// The idle time of the local X display named by DISPLAY (":0"...); none without one or without the extension
/// (the PC then counts as not in use). Each reading opens a connection of its own, so none outlives a server.
class XIdleSource final : public core_host::IdleSource {
public:
    [[nodiscard]] std::optional<std::chrono::milliseconds> since_last_input() override;
};

/// This PC's Wake-on-LAN adapters as `network::scan` picks them from the system's interfaces, best first, with
/// the MAC and broadcast lists sent to the phones; empty lists when nothing qualifies.
[[nodiscard]] core_host::WakeInfo wake_adapters();

/// Reads the Wake-on-LAN adapters again: a changed description is kept and sent to the phones.
void read_wake_adapters(core_host::CoreHost& host);

/// Follows the kernel's notices of changed links and addresses on the host's runtime. A burst counts once: a
/// second after its first notice, the wake-on-LAN description is read again (`core_host::watch_network`, new
/// data sent to the phones) and, once the node runs, the node is told the network changed. WARN "can't watch
/// for network changes" when the kernel's notices cannot be had; the program then runs without them.
/// `followed` runs on the runtime after each burst was handled (the interface's views look again).
void watch_network_changes(core_host::CoreHost& host, std::function<void()> followed = {});

}  // namespace vellumtide::desktop
