/*
 * Derives capability names from a LocalConfig and holds the defaults of the per-feature toggles.
 * local_capabilities builds the whole list, while has_capability answers for one name without
 * building it. Both test the same conditions separately, so a condition changed in one has to be
 * changed in the other or the two answers drift apart.
 */
#include "vellumtide/core/node/capabilities.hpp"

#include <algorithm>
#include <utility>

namespace vellumtide::core::node {

namespace {

constexpr std::string_view camera_continuity = "camera.continuity";
constexpr std::string_view elevated_usb = "elevated.usb";

struct ToggleDefault {
    std::string_view name;
    bool on;
};
constexpr ToggleDefault toggle_defaults[] = {
    {"mic", true},        {"calls", true},        {"files", true},        {"media", true},
    {"photos", true},     {"webcam", true},       {"toggles", true},      {"messages", true},
    {"contacts", true},   {"clipboard", true},    {"mirroring", true},    {"recordings", true},
    {"pc_actions", true}, {"notifications", true}, {"storage", false},    {"commands", false},
    {"pc_mirror", false}, {"remote_input", false}, {"remote_files", false}};

bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

}  // namespace

std::vector<std::string> local_capabilities(const LocalConfig& config) {
    std::vector<std::string> names(std::begin(builtin_capabilities), std::end(builtin_capabilities));
    // Level 2 is the first that adds the name; levels 0 and 1 leave it out.
    if (config.continuity_camera_level > 1) {
        names.emplace_back(camera_continuity);
    }
    for (const auto& extra : config.extra_capabilities) {
        // Drops an extra that repeats a built-in name, the camera name added above or an earlier
        // extra, so the first occurrence keeps its place.
        if (!contains(names, extra)) {
            names.push_back(extra);
        }
    }
    if (config.elevated_usb) {
        names.emplace_back(elevated_usb);
    }
    return names;
}

bool has_capability(const LocalConfig& config, std::string_view name) {
    if (std::ranges::find(builtin_capabilities, name) != std::end(builtin_capabilities)) {
        return true;
    }
    if (name == camera_continuity && config.continuity_camera_level > 1) {
        return true;
    }
    if (name == elevated_usb && config.elevated_usb) {
        return true;
    }
    // Reached also by the two conditional names when their setting is off: an extra entry can
    // still grant them, as it does in the list.
    return contains(config.extra_capabilities, name);
}

std::optional<bool> toggle_default(std::string_view name) {
    for (const auto& entry : toggle_defaults) {
        if (entry.name == name) {
            return entry.on;
        }
    }
    // An unknown name gives no value, which callers must keep apart from a known toggle that is
    // off by default.
    return std::nullopt;
}

}  // namespace vellumtide::core::node
