#pragma once
// A mirror window: a phone and a window number (0 = its whole screen, apps from 1), its text form (which also
// names the window's stream in the frame store), and the small rules of what a window sends the phone.

#include "vellumtide/protocol/device_id.hpp"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumtide::desktop::mirror {

struct WindowKey {
    protocol::DeviceId device;
    std::uint32_t window = 0;
    bool operator==(const WindowKey&) const = default;
    auto operator<=>(const WindowKey& other) const {
        if (auto c = device.to_string() <=> other.device.to_string(); c != 0) return c;
        return window <=> other.window;
    }
    /// The device id's text, a slash, the window number in decimal.
    [[nodiscard]] std::string text() const;
};

/// The key of `text`: a device id (trimmed, any case) up to the first slash, then a decimal 32-bit number (a
/// leading plus allowed); none otherwise.
[[nodiscard]] std::optional<WindowKey> parse_window_key(std::string_view text);

/// The display size an app window of `width` × `height` window pixels asks the phone for: doubled, the longer
/// side held to 1920, each side at least 240, even and at most 4096; none for a side below 120.
[[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> resize_target(std::uint32_t width,
                                                                                   std::uint32_t height);

/// Text cut at character boundaries into pieces of at most 4,096 bytes, as typed text goes to a phone.
[[nodiscard]] std::vector<std::string> text_pieces(std::string_view text);

}  // namespace vellumtide::desktop::mirror
