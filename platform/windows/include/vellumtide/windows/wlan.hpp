#pragma once
// The Wi-Fi profiles saved on this PC and joining one of them, in place of the WLAN API. NetworkManager's
// command-line client `nmcli` (looked up on PATH) answers here; without it no profile is saved and a join
// fails with a message.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::platform::windows {

/// The names of the saved Wi-Fi profiles: blank names dropped, the rest sorted by their bytes without
/// repeats. Empty when `nmcli` is missing, fails or lists none; an error when it cannot be started or has not
/// answered within 5 seconds (it is then killed). Blocks.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> saved_wifi_profiles();

/// The Wi-Fi profile names in `nmcli -t -f NAME,TYPE connection show` output (its terse form escapes ':' and
/// '\' with a backslash), cleaned as `saved_wifi_profiles` answers them.
[[nodiscard]] std::vector<std::string> parse_wifi_profiles(std::string_view terse_output);

/// Connects to the saved profile or network named `name`; the failure's text otherwise. Blocks until `nmcli`
/// has answered, for at most 60 seconds. The name travels as one argument, never through a shell.
[[nodiscard]] std::expected<void, std::string> connect_wifi(const std::string& name);

}  // namespace vellumtide::platform::windows
