#pragma once
// This device's local configuration (what it says in its hello), the capability names it advertises and
// the per-device feature toggles with their defaults.

#include "vellumtide/protocol/messages/device_info.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::node {

/// This device's own configuration; written by start-up and by the desktop, read by every hello.
struct LocalConfig {
    std::string app_version;
    protocol::DeviceInfo device;
    protocol::PowerLevel power = protocol::PowerLevel::NotApplicable;
    /// Capability names the desktop adds, in its order.
    std::vector<std::string> extra_capabilities;
    std::uint8_t continuity_camera_level = 0;
    bool elevated_usb = false;
    bool operator==(const LocalConfig&) const = default;
};

/// The names every node offers, in the order they are advertised.
inline constexpr std::string_view builtin_capabilities[] = {
    "core.ping", "device.battery", "device.ring", "files.transfer", "clip.image",
    "media.remote", "link.open", "task.notify", "update.hint", "mirror.pace"};

/// The advertised list: the built-in names, "camera.continuity" above level 1, the extra names not already
/// there, "elevated.usb" when the flag is set.
[[nodiscard]] std::vector<std::string> local_capabilities(const LocalConfig& config);
/// Whether the configuration offers `name` (exact comparison).
[[nodiscard]] bool has_capability(const LocalConfig& config, std::string_view name);

/// A feature toggle's value when nothing is stored; none for a name that is not a toggle.
[[nodiscard]] std::optional<bool> toggle_default(std::string_view name);

}  // namespace vellumtide::core::node
