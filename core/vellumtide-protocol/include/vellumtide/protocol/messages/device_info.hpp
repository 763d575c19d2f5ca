#pragma once
// A device's description of itself and the outline of a phone's screen, with their cleaning.
// A received description is always passed through `DeviceInfo::sanitize` before it is used.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::protocol {

/// What sort of device a peer is. Any unknown text reads as `Unknown`.
enum class DeviceKind { Phone, Tablet, Desktop, Laptop, Unknown };

[[nodiscard]] std::string_view to_string(DeviceKind kind);
/// "phone", "tablet", "desktop" or "laptop"; any other text gives `Unknown`.
[[nodiscard]] DeviceKind parse_device_kind(std::string_view text);

/// What the phone app is allowed to do; a peer's unrecognised text reads as `Unknown`.
enum class PowerLevel { Basic, Assist, Elevated, NotApplicable, Unknown };

/// "basic", "assist", "elevated", "n/a" or "unknown".
[[nodiscard]] std::string_view to_string(PowerLevel level);
/// The four known texts give their level; any other text gives `Unknown`.
[[nodiscard]] PowerLevel parse_power_level(std::string_view text);

/// Corner radii as fractions of the screen.
struct ScreenCorners {
    float tl = 0, tr = 0, br = 0, bl = 0;
    bool operator==(const ScreenCorners&) const = default;
};

/// A rectangle as fractions of the screen.
struct ScreenRect {
    float x = 0, y = 0, w = 0, h = 0;
    bool operator==(const ScreenRect&) const = default;
};

/// A phone's screen outline.
struct ScreenShape {
    std::uint32_t v = 1;
    float aspect = 0;
    std::optional<ScreenCorners> corners;
    std::vector<ScreenRect> cutouts;
    std::optional<std::string> cutout_path;

    /// Exact field equality (bit-for-bit intent); see `eq` for the tolerant comparison.
    bool operator==(const ScreenShape&) const = default;

    /// The cleaned shape, or nothing when its version or aspect is unacceptable.
    [[nodiscard]] static std::optional<ScreenShape> sanitize(ScreenShape shape);
    /// Equality with a tolerance of 1e-5 on every float; the cutout path must match exactly.
    [[nodiscard]] static bool eq(const ScreenShape& a, const ScreenShape& b);
    /// Compact JSON of the sanitized shape; empty when there is none or it is refused.
    [[nodiscard]] static std::string to_json(const std::optional<ScreenShape>& shape);
    /// Reads the stored JSON text and sanitizes it; nothing when unreadable or refused.
    [[nodiscard]] static std::optional<ScreenShape> from_json(std::string_view text);
};

inline constexpr std::uint32_t screen_shape_version = 1;
inline constexpr std::size_t max_screen_cutouts = 8;
inline constexpr std::size_t max_cutout_path_bytes = 4096;

/// A device's description of itself.
struct DeviceInfo {
    std::string name;
    DeviceKind kind = DeviceKind::Unknown;
    std::string os;
    std::string os_ver;
    std::optional<std::string> model;
    std::optional<std::uint32_t> accent;
    std::optional<ScreenShape> screen;
    std::optional<std::string> install_id;

    bool operator==(const DeviceInfo&) const = default;

    /// Cuts every text to its limit and drops what cannot be trusted. Never fails.
    [[nodiscard]] static DeviceInfo sanitize(DeviceInfo info);
    /// The description's CBOR map, written unchanged; absent fields are left out.
    [[nodiscard]] std::vector<std::uint8_t> to_cbor() const;
};

} // namespace vellumtide::protocol
