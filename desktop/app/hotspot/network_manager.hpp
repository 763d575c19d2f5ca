#pragma once
// This PC's Wi-Fi as NetworkManager's D-Bus interface on the system bus offers it: the saved Wi-Fi profiles,
// the state of one profile's network, a scan, and joining with a saved profile. Blocking calls, each bounded
// by the bus's own reply limit; any thread.

#include <expected>
#include <string>
#include <vector>

namespace vellumtide::desktop::hotspot {

/// Where a saved profile's network stands.
enum class NetworkState : int {
    Absent = 0,       // not in range, no such profile, or no Wi-Fi to ask
    Connectable = 1,  // in range with a saved profile of that name
    Connected = 2,    // the profile is the active connection of a Wi-Fi device
};

/// Why joining a saved profile's network did not start; the words are for the log.
struct WifiError {
    enum class Kind {
        Unavailable,  // NetworkManager does not answer on the system bus
        NoAdapter,    // this PC has no Wi-Fi device
        NoProfile,    // no saved profile has that name
        Refused,      // NetworkManager refused to activate the profile
    };
    Kind kind = Kind::Refused;
    std::string message;
    bool operator==(const WifiError&) const = default;
};

/// Whether NetworkManager answers on the system bus.
[[nodiscard]] bool available();
/// The names of the saved Wi-Fi profiles, sorted, without repeats; empty without NetworkManager.
[[nodiscard]] std::vector<std::string> saved_profiles();
/// The state of the network of the saved profile named exactly `name`.
[[nodiscard]] NetworkState network_state(const std::string& name);
/// Asks every Wi-Fi device to scan; failures are ignored.
void request_scan();
/// Activates the saved profile `name` on the first Wi-Fi device: `Unavailable`, "Wi-Fi isn't available", without
/// NetworkManager, `NoAdapter`, "no Wi-Fi adapter", without a Wi-Fi device, `NoProfile`, "no saved Wi-Fi profile
/// named ...", or `Refused`, "ActivateConnection failed (<error>)", otherwise.
[[nodiscard]] std::expected<void, WifiError> connect(const std::string& name);

}  // namespace vellumtide::desktop::hotspot
