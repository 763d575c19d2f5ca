#pragma once
// The phone's elevated input server, started over ADB at the phone's request: the setup commands it asks for,
// then its helper program, whose first output line announces the port it listens on.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::adb::elevated_usb {

inline constexpr std::string_view helper_class = "app.vellumtide.android.elevated.InputServer";
inline constexpr std::string_view ready_type = "elevated.usb.ready";
/// Each setup command must finish within this; the helper must announce its port within `start_limit`.
inline constexpr std::chrono::seconds grant_limit{10};
inline constexpr std::chrono::seconds start_limit{15};
/// The longest first line read from the helper.
inline constexpr std::size_t max_line_bytes = 8192;

/// "CLASSPATH='" apk "' app_process /system/bin " class " " token. The path is single-quoted for the shell; one
/// holding a quote or a ":" (which would add a class path entry) is refused with a reason.
[[nodiscard]] std::expected<std::string, std::string> helper_command(std::string_view apk, std::string_view token);
/// The port of the helper's announcement: trimmed, "ready " and a decimal port from 1 to 65535 (a leading "+"
/// allowed); none otherwise.
[[nodiscard]] std::optional<std::uint16_t> parse_ready_line(std::string_view line);

}  // namespace vellumtide::adb::elevated_usb
