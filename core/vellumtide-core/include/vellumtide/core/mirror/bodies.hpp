#pragma once
// The small bodies of the mirroring messages beside the input events: "mirror.power", "mirror.sound" (and
// "device.ring", which has the same shape), "mirror.resize", and the phone's app list of "mirror.apps" with
// the bounds a list from a phone is cut to before anything keeps it. A body that does not decode is a
// malformed message whose text starts with the message type.

#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/protocol_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::mirror {

/// "mirror.power": the whole wished state; both false when absent.
struct MirrorPowerOptions {
    bool stay_awake = false;
    bool screen_off = false;
    bool operator==(const MirrorPowerOptions&) const = default;

    [[nodiscard]] static std::expected<MirrorPowerOptions, protocol::ProtocolError> from_message(
        const protocol::Message& message);
    /// {"stay_awake", "screen_off"}, both always written.
    [[nodiscard]] std::vector<std::uint8_t> encode() const;
};

/// {"on"}, required.
struct OnOffBody {
    [[nodiscard]] static std::expected<bool, protocol::ProtocolError> from_message(const protocol::Message& message);
    [[nodiscard]] static std::vector<std::uint8_t> encode(bool on);
};

/// "mirror.resize": the size, in pixels, the window's picture is shown at.
struct MirrorResizeBody {
    std::uint32_t session = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const MirrorResizeBody&) const = default;

    /// All three keys required.
    [[nodiscard]] static std::expected<MirrorResizeBody, protocol::ProtocolError> from_message(
        const protocol::Message& message);
    [[nodiscard]] std::vector<std::uint8_t> encode() const;
};

/// One launchable app of a phone.
struct PhoneApp {
    std::string pkg;
    std::string label;
    std::optional<std::vector<std::uint8_t>> icon;
    bool operator==(const PhoneApp&) const = default;
};

inline constexpr std::size_t max_apps = 500;
inline constexpr std::size_t max_app_label_chars = 100;
inline constexpr std::size_t max_app_icon_bytes = 8192;
inline constexpr std::size_t app_icon_budget = 786'432;

/// Drops apps with an invalid package name, keeps the first 500, cuts labels to 100 characters and keeps
/// icons (each at most 8,192 bytes) only while they fit the 786,432-byte budget, in order.
[[nodiscard]] std::vector<PhoneApp> limit_app_list(std::vector<PhoneApp> apps);

/// The "mirror.apps" reply {"apps": [{"pkg", "label", "icon"?}...]}.
[[nodiscard]] std::vector<std::uint8_t> encode_app_list(const std::vector<PhoneApp>& apps);
/// Reads a "mirror.apps" reply body and cuts it with `limit_app_list`. Reading stops taking entries past
/// 4 × 500 of them, so a hostile list costs bounded memory.
[[nodiscard]] std::expected<std::vector<PhoneApp>, protocol::ProtocolError> decode_app_list(
    std::span<const std::uint8_t> body);

/// The "session" of a body (0 when absent); other keys skipped.
[[nodiscard]] std::expected<std::uint32_t, protocol::ProtocolError> session_of(const protocol::Message& message);

}  // namespace vellumtide::core::mirror
