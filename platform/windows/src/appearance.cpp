#include "vellumtide/windows/appearance.hpp"

#include <string>

namespace vellumtide::platform::windows {

std::optional<std::uint32_t> read_dword(const Registry& registry, Hive hive, std::string_view key,
                                        std::string_view name) {
    auto value = registry.get_dword(hive, key, name);
    if (!value) return std::nullopt;
    return *value;
}

bool apps_use_dark_theme(const Registry& registry) {
    return read_dword(registry, Hive::CurrentUser, personalize_key, apps_use_light_theme) == 0u;
}

bool client_area_animations_off(const Registry& registry) {
    return read_dword(registry, Hive::CurrentUser, desktop_key, client_area_animation) == 0u;
}

bool battery_saver_on(const Registry& registry) {
    return read_dword(registry, Hive::CurrentUser, power_key, battery_saver) == 1u;
}

bool toasts_enabled(const Registry& registry, std::string_view app_id) {
    const std::string key = std::string(notification_settings_key) + "\\" + std::string(app_id);
    return read_dword(registry, Hive::CurrentUser, key, "Enabled") != 0u;
}

}  // namespace vellumtide::platform::windows
