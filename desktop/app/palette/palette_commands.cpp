#include "palette/palette_commands.hpp"

#include "base/os_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <type_traits>
#include <utility>

namespace vellumtide::desktop::command_palette {
namespace {


std::string_view trim(std::string_view text) { return ascii_trim(text); }

std::optional<protocol::DeviceId> device(std::string_view text) {
    auto parsed = protocol::DeviceId::from_str(text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

/// `text` split at its first `separator`; none when it has none.
std::optional<std::pair<std::string_view, std::string_view>> split(std::string_view text, char separator) {
    const auto at = text.find(separator);
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair{text.substr(0, at), text.substr(at + 1)};
}

/// `text` split at its first tab; without one, the whole text twice.
std::pair<std::string, std::string> split_tab(std::string_view text) {
    if (const auto parts = split(text, '\t')) return {std::string(parts->first), std::string(parts->second)};
    return {std::string(text), std::string(text)};
}

/// Plain decimal digits with an optional leading "+", within an int.
std::optional<int> position(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

bool take(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

/// "action:" + a name of lower-case ASCII letters, digits and "_".
bool plain_id(std::string_view id) {
    std::string_view name = id;
    if (!take(name, "action:") || name.empty()) return false;
    return std::ranges::all_of(name,
                               [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}


constexpr std::array<std::string_view, 5> toggle_names{"dnd", "wifi", "bluetooth", "flashlight", "ringer"};

std::optional<Command> parse_toggle(std::string_view rest) {
    // Parts past the third are ignored.
    const auto first = split(rest, ':');
    if (!first) return std::nullopt;
    const auto phone = device(first->first);
    if (!phone) return std::nullopt;
    Toggle toggle{*phone, {}, std::nullopt};
    if (const auto second = split(first->second, ':')) {
        toggle.name = std::string(second->first);
        const auto third = split(second->second, ':');
        toggle.value = std::string(third ? third->first : second->second);
    } else {
        toggle.name = std::string(first->second);
    }
    if (std::ranges::find(toggle_names, toggle.name) == toggle_names.end()) return std::nullopt;
    return toggle;
}

}  // namespace

std::optional<Command> parse(std::string_view id) {
    std::string_view rest = trim(id);
    if (rest.empty()) return std::nullopt;
    if (take(rest, "nav:")) return NavPage{std::string(rest)};
    if (take(rest, "nav_device:")) {
        const auto index = position(rest);
        if (!index) return std::nullopt;
        return NavDevice{*index};
    }
    if (plain_id(rest)) return Plain{std::string(rest)};
    if (rest.starts_with("action:")) {
        // The phone follows the name; a name no plain id could have is no action.
        const auto parts = split(rest.substr(7), ':');
        if (!parts || !plain_id(rest.substr(0, 7 + parts->first.size()))) return std::nullopt;
        const auto parsed = device(parts->second);
        if (!parsed) return std::nullopt;
        return OnPhone{std::string(rest.substr(0, 8 + parts->first.size())), *parsed};
    }
    if (take(rest, "toggle:")) return parse_toggle(rest);
    if (take(rest, "text_thread:")) {
        const auto parts = split(rest, ':');
        const auto phone = parts ? device(parts->first) : std::nullopt;
        if (!phone) return std::nullopt;
        return TextThread{*phone, std::string(parts->second)};
    }
    if (take(rest, "text_contact:")) {
        const auto parts = split(rest, ':');
        const auto phone = parts ? device(parts->first) : std::nullopt;
        if (!phone) return std::nullopt;
        auto [address, name] = split_tab(parts->second);
        return TextContact{*phone, std::move(address), std::move(name)};
    }
    if (take(rest, "call_contact:")) {
        const auto parts = split(rest, ':');
        const auto phone = parts ? device(parts->first) : std::nullopt;
        if (!phone) return std::nullopt;
        return CallContact{*phone, std::string(parts->second)};
    }
    if (take(rest, "mirror_app:")) {
        const auto parts = split(rest, ':');
        const auto phone = parts ? device(parts->first) : std::nullopt;
        if (!phone) return std::nullopt;
        auto [package, label] = split_tab(parts->second);
        return MirrorApp{*phone, std::move(package), std::move(label)};
    }
    if (take(rest, "clip_copy:")) return ClipCopy{std::string(rest)};
    if (take(rest, "timeline_open:")) return TimelineOpen{std::string(rest)};
    return std::nullopt;
}

std::string_view stem(const Command& command) {
    return std::visit(
        [](const auto& c) -> std::string_view {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, Plain>) {
                return c.id;
            } else if constexpr (std::is_same_v<C, OnPhone>) {
                return c.stem;
            } else if constexpr (std::is_same_v<C, NavPage>) {
                return "nav:";
            } else if constexpr (std::is_same_v<C, NavDevice>) {
                return "nav_device:";
            } else if constexpr (std::is_same_v<C, Toggle>) {
                return "toggle:";
            } else if constexpr (std::is_same_v<C, TextThread>) {
                return "text_thread:";
            } else if constexpr (std::is_same_v<C, TextContact>) {
                return "text_contact:";
            } else if constexpr (std::is_same_v<C, CallContact>) {
                return "call_contact:";
            } else if constexpr (std::is_same_v<C, MirrorApp>) {
                return "mirror_app:";
            } else if constexpr (std::is_same_v<C, ClipCopy>) {
                return "clip_copy:";
            } else {
                static_assert(std::is_same_v<C, TimelineOpen>);
                return "timeline_open:";
            }
        },
        command);
}

TogglePlan plan_toggle(const Toggle& toggle, const std::optional<protocol::PhoneToggles>& snapshot) {
    const auto flip = [&](bool current, std::string_view what) {
        const bool on = !snapshot || !current;
        return TogglePlan{on, std::string(what) + (on ? " turned on" : " turned off")};
    };
    if (toggle.name == "dnd") return flip(snapshot && snapshot->dnd, "Do Not Disturb");
    if (toggle.name == "wifi") return flip(snapshot && snapshot->wifi, "Wi-Fi");
    if (toggle.name == "bluetooth") return flip(snapshot && snapshot->bluetooth, "Bluetooth");
    if (toggle.name == "flashlight") {
        const bool on = !snapshot || !snapshot->flashlight || !*snapshot->flashlight;
        return TogglePlan{on, on ? "Flashlight turned on" : "Flashlight turned off"};
    }
    // An empty value names no mode, like a missing one. The palette's word for the sounding ringer is "normal";
    // the phone's is "ring", the only one it takes.
    std::string mode = toggle.value && !toggle.value->empty() ? *toggle.value : "ring";
    if (mode == "normal") mode = "ring";
    std::string toast = mode == "vibrate"  ? "Ringer set to vibrate"
                        : mode == "silent" ? "Ringer set to silent"
                                           : "Ringer set to sound";
    return TogglePlan{std::move(mode), std::move(toast)};
}

protocol::PhoneToggles with_toggle(protocol::PhoneToggles snapshot, const Toggle& toggle, const TogglePlan& plan) {
    if (const auto* on = std::get_if<bool>(&plan.value)) {
        if (toggle.name == "dnd") snapshot.dnd = *on;
        if (toggle.name == "wifi") snapshot.wifi = *on;
        if (toggle.name == "bluetooth") snapshot.bluetooth = *on;
        if (toggle.name == "flashlight") snapshot.flashlight = *on;
    } else if (const auto* mode = std::get_if<std::string>(&plan.value)) {
        snapshot.ringer = *mode;
    }
    return snapshot;
}

}  // namespace vellumtide::desktop::command_palette
