#pragma once
// This PC's media players: the MPRIS players on the session bus, followed by their change signals (no polling),
// each reported as a media session with its artwork; and the commands a phone gives them.

#include "qt/worker_thread.hpp"
#include "vellumtide/core/media/actions.hpp"
#include "vellumtide/protocol/messages/media_checks.hpp"

#include <cstdint>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::media {

/// The most artwork bytes a player's session carries.
inline constexpr std::uintmax_t max_pc_art_bytes = 262'144;
/// The largest image file of a player that is read at all (and shrunk to fit the artwork's bound).
inline constexpr std::uintmax_t max_pc_art_file_bytes = 16'777'216;

/// One player as this PC reports it; `session.id` is its bus name.
struct PcPlayer {
    protocol::MediaSession session;
    /// The file its artwork is in: the one kept for the track or its album, else the picture the player names.
    std::optional<std::filesystem::path> art_file;
    /// What it plays, as its `xesam:url` names it (a file or a web page); none when it names nothing.
    std::optional<std::string> url;
    bool operator==(const PcPlayer&) const = default;
};

/// A position this close to where the last published one would be by now counts as unchanged.
inline constexpr std::chrono::milliseconds position_tolerance{1500};

/// Whether `now` says something `before` (published `elapsed` ago) did not: any field but the position, or a
/// position more than `position_tolerance` from where the clock has carried the earlier one (a playing track's
/// position advances, held at its length). A track that only plays on is not news.
[[nodiscard]] bool players_changed(const std::vector<PcPlayer>& before, const std::vector<PcPlayer>& now,
                                   std::chrono::milliseconds elapsed);

/// The artwork file an `mpris:artUrl` names, when it may be read: a local file URL to a regular file (not a
/// link), of at most `max_pc_art_file_bytes`, wherever it lies (a player names the cover beside the track). A
/// player is any program on the bus: only the pixels of such a file ever leave (`artwork_of`).
[[nodiscard]] std::optional<std::filesystem::path> allowed_art_file(std::string_view url);
/// The artwork an image file's bytes give: the picture Qt reads in them, written again as a PNG, whole when that
/// fits `max_pc_art_bytes`, else shrunk to 360, 280, 220 or 160 pixels on its longer side, the first that fits;
/// none when nothing does or the bytes hold no picture.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> artwork_of(std::span<const std::uint8_t> bytes);
/// `artwork_of` the file's bytes, opened without following a link; none when it is no regular file, cannot be
/// read or holds more than `max_pc_art_file_bytes`.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> read_art(const std::filesystem::path& file);

/// The key of a player's artwork: the FNV-1a 64-bit hash of its bytes, as 16 lower-case hexadecimal digits.
[[nodiscard]] std::string art_key_of(std::span<const std::uint8_t> art);

/// Whether a text is an identifier rather than words for people: blank, a long run of hexadecimal digits and
/// dashes with a digit in it, a braced id or a web app's "crx" id.
[[nodiscard]] bool looks_like_id(std::string_view text);

/// The name this PC's player shows as: the player's own `Identity` unless blank or an identifier; else made
/// from its bus name (the part after "org.mpris.MediaPlayer2.", an ".instance…" part dropped, a trailing
/// hexadecimal tag cut), a known program's usual name, "Browser" for an identifier, "Media" for nothing.
[[nodiscard]] std::string app_display_name(std::string_view identity, std::string_view bus_name);

/// The longest site name (in bytes) a browser's title may give its session.
inline constexpr std::size_t max_site_name_bytes = 28;

/// A browser's session titled "Song on Some Site" is shown as the site's: app "Some Site", title "Song" (split at
/// the last " on ", both parts trimmed, the site 1 to 28 bytes and no identifier). Any other session is left.
void apply_browser_title(protocol::MediaSession& session);

class PcPlayers {
public:
    /// Called on the watcher's thread with the whole list whenever it changes.
    using Changed = std::function<void(std::vector<PcPlayer>)>;

    /// Starts the watcher's thread on the session bus the environment names; needs the Qt application. Without
    /// a bus the list stays empty and commands find no player. The tracks' artwork is kept in `art_folder`
    /// across runs; without one, in memory only.
    static std::shared_ptr<PcPlayers> start(std::optional<std::filesystem::path> art_folder, Changed changed);
    ~PcPlayers();
    PcPlayers(const PcPlayers&) = delete;
    PcPlayers& operator=(const PcPlayers&) = delete;

    /// Blocking, any thread but the watcher's: one action on the player with that bus name.
    [[nodiscard]] std::expected<void, core::media::CommandFailure> command(const std::string& player,
                                                                          core::media::Action action,
                                                                          std::optional<std::uint64_t> position);
    /// Blocking, as `command`: plays the player when it is paused, pauses it when it plays.
    [[nodiscard]] std::expected<void, core::media::CommandFailure> play_pause(const std::string& player);
    /// Blocking, any thread but the watcher's: the process that owns the player's bus name; none when it is
    /// not on the bus.
    [[nodiscard]] std::optional<std::uint32_t> process_of(const std::string& player) const;
    /// The players as last read.
    [[nodiscard]] std::vector<PcPlayer> current() const;
    /// Ends the thread and leaves the bus; before the Qt application goes.
    void stop();

    class Worker;

private:
    PcPlayers() = default;

    qt::WorkerThread<Worker> m_thread;
    mutable std::mutex m_mutex;  // the players and tracks, read from any thread
    std::vector<PcPlayer> m_players;
    /// Each player's current track id, for seeking.
    std::vector<std::pair<std::string, std::string>> m_tracks;
};

}  // namespace vellumtide::desktop::media
