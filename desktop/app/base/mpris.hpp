#pragma once
// The names media players go by on the session bus (MPRIS): the bus names they own, the object and interfaces
// each serves, and the program's own player among them. Header-only, at the bottom, for the PC's players, the
// phone's player this program publishes and the pause of PC media during a call alike.

#include <optional>
#include <string_view>

namespace vellumtide::desktop::mpris {

/// Every player's bus name starts so; what follows names the player.
inline constexpr std::string_view bus_prefix = "org.mpris.MediaPlayer2.";
/// The player this program publishes itself (a phone's now-playing).
inline constexpr std::string_view own_player = "vellumtide";
/// `own_player`'s bus name.
inline constexpr std::string_view own_bus_name = "org.mpris.MediaPlayer2.vellumtide";
static_assert(own_bus_name.substr(0, bus_prefix.size()) == bus_prefix && own_bus_name.substr(bus_prefix.size()) == own_player);

/// The object a player serves its interfaces at.
inline constexpr std::string_view object_path = "/org/mpris/MediaPlayer2";
inline constexpr std::string_view root_interface = "org.mpris.MediaPlayer2";
inline constexpr std::string_view player_interface = "org.mpris.MediaPlayer2.Player";

/// The player a bus name is of: the part after `bus_prefix` without a second copy's ".instance…" part
/// ("org.mpris.MediaPlayer2.vlc.instance42" gives "vlc"); none for a name without the prefix or with nothing
/// after it. Borrows `bus_name`.
[[nodiscard]] constexpr std::optional<std::string_view> player_of(std::string_view bus_name) {
    if (!bus_name.starts_with(bus_prefix)) return std::nullopt;
    std::string_view player = bus_name.substr(bus_prefix.size());
    if (const auto at = player.find(".instance"); at != std::string_view::npos) player = player.substr(0, at);
    if (player.empty()) return std::nullopt;
    return player;
}

/// Whether `bus_name` is a player's and not one this program publishes (a second copy's included).
[[nodiscard]] constexpr bool is_others_player(std::string_view bus_name) {
    const auto player = player_of(bus_name);
    return player && *player != own_player;
}

}  // namespace vellumtide::desktop::mpris
