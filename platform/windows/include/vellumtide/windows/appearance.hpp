#pragma once
// The system's appearance settings the theme follows, in place of the Windows ones: the light or dark choice
// ("AppsUseLightTheme" under the current user's Personalize key), client-area animations, the battery saver and
// whether the program's notifications are allowed. Each is read from the registry stand-in, where the user (or
// a test) sets it; a value that is missing or unreadable gives the Windows default (light, animations on, no
// battery saver, notifications allowed).

#include "vellumtide/windows/registry.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vellumtide::platform::windows {

inline constexpr std::string_view personalize_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
inline constexpr std::string_view apps_use_light_theme = "AppsUseLightTheme";
/// Where the stand-in keeps what Windows answers through system parameters and the power status.
inline constexpr std::string_view desktop_key = "Control Panel\\Desktop";
inline constexpr std::string_view client_area_animation = "ClientAreaAnimation";
/// The desktop wallpaper's file, a string value as on Windows.
inline constexpr std::string_view wallpaper_value = "WallPaper";
inline constexpr std::string_view power_key = "Software\\Vellumtide\\Stand-ins\\Power";
inline constexpr std::string_view battery_saver = "BatterySaver";
inline constexpr std::string_view notification_settings_key =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings";

/// A 32-bit value; none when the key or the value is missing or the value is text (a stored 0 is a value,
/// told apart from none as the system's reader tells it).
[[nodiscard]] std::optional<std::uint32_t> read_dword(const Registry& registry, Hive hive, std::string_view key,
                                                      std::string_view name);

/// True exactly when "AppsUseLightTheme" reads 0.
[[nodiscard]] bool apps_use_dark_theme(const Registry& registry);
/// True exactly when client-area animations read off (0).
[[nodiscard]] bool client_area_animations_off(const Registry& registry);
/// True exactly when the battery saver reads on (1).
[[nodiscard]] bool battery_saver_on(const Registry& registry);
/// False only when the application's notifications are turned off ("Enabled" reads 0 under its key).
[[nodiscard]] bool toasts_enabled(const Registry& registry, std::string_view app_id);

}  // namespace vellumtide::platform::windows
