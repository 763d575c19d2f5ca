#pragma once
// Media control between this PC and its phones: each phone's players as its reports leave them (with their
// artwork kept in the data folder's cache) in the application state, and the commands the user gives a phone's
// player from this PC.

#include "audio/sound_error.hpp"
#include "core_host/context.hpp"
#include "state/event_stage.hpp"
#include "media/artwork.hpp"
#include "media/artwork_colors.hpp"
#include "media/pc_players.hpp"
#include "media/phone_player.hpp"

#include "vellumtide/core/media/actions.hpp"
#include "vellumtide/core/request_error.hpp"

#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <vector>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::desktop::media {

/// One player of a phone (or, with the all-zero device, of this PC) as the list shows it.
struct PhoneEntry {
    protocol::MediaSession session;
    protocol::DeviceId device;
    /// The artwork's file; none without artwork.
    std::optional<std::filesystem::path> art;
    /// When the report came, Unix ms: the moment `session.position` was true.
    std::int64_t received_at = 0;
    bool operator==(const PhoneEntry&) const = default;
};

/// The phone Play on phone plays on.
struct PlayTarget {
    protocol::DeviceId device;
    std::string name;
    bool operator==(const PlayTarget&) const = default;
};

/// What the module needs of the rest of the program; a missing part leaves its effect out.
struct Services {
    std::function<std::string(std::string_view context, std::string_view text)> translate;
    /// A short message inside the program's window.
    std::function<void(std::string)> in_app_toast;
    /// How a failed request reads to the user; the error's own message when none.
    std::function<std::string(const core::RequestError&)> error_text;
    /// The phone that watches a player of this PC now, from the screen sharing; none when none does.
    std::function<std::optional<protocol::DeviceId>()> watching;
    /// Ends the watching phone's session.
    std::function<void(const protocol::DeviceId&)> stop_watching;
    /// Blocking: this PC's default output set to a level in percent (at most 100), or its mute toggled when
    /// none is given, and the deck and the phones told; the sound server's failure.
    std::function<audio::SoundResult<void>(std::optional<unsigned>)> pc_sound;
};

/// Why a media key pressed on this PC did nothing.
struct MediaKeyError {
    enum class Kind {
        NoPlayer,    // this PC has no player, or the one chosen went away
        CantDoThat,  // the player does not take that command
        Failed,      // the player refused or did not answer
    };
    Kind kind = Kind::Failed;
    std::string message;
    bool operator==(const MediaKeyError&) const = default;
};

/// The name the module is handed to the interface's engine under (`qt::give_part`), for the QML objects.
inline constexpr const char* qml_part = "vellumtide.media";

/// The level in percent a "volume" command sets this PC's default output to: rounded (halves up), anything
/// below 0 or not a number 0, anything above 100 100.
[[nodiscard]] unsigned pc_volume_level(double level);

/// The text a failed command to a phone's player shows.
[[nodiscard]] std::string command_failure_text(const core::RequestError& error, const Services& services);

class Media : public core_host::EventStage, public std::enable_shared_from_this<Media> {
public:
    Media(DesktopContext context, Services services);

    /// A phone's report: its artwork written or found, then its players in the list; a phone that goes takes
    /// its players with it.
    void after_apply(const core::node::NodeEvent& event) override;

    /// One command to a phone's player; returns at once. A failure is shown as a toast when `show_failures`.
    void send_command(const protocol::DeviceId& phone, std::string player, core::media::Action action,
                      std::optional<std::uint64_t> position, bool show_failures = true);

    /// Sets the phone's media volume (0 to 100), shown at once in its toggle state; returns at once, and a
    /// failure changes nothing more.
    void set_phone_volume(const protocol::DeviceId& phone, std::uint8_t level);

    /// This PC's default output at `pc_volume_level(level)`, or its mute toggled without a level; returns at
    /// once, and a failure is logged.
    void set_pc_sound(std::optional<double> level);

    /// Follows this PC's players from now on (the Qt application must exist): each change goes to the phones
    /// and to the list of players. Publishes the phones' now-playing as a player of this program.
    void start_pc_players();
    /// Stops following them; before the Qt application goes.
    void stop_pc_players();
    /// The phones' players, grouped by phone in the order their first reports came.
    [[nodiscard]] std::vector<PhoneEntry> phone_rows() const;
    /// This PC's players as the list shows them, with the all-zero device.
    [[nodiscard]] std::vector<PhoneEntry> pc_rows() const;
    /// Blocking: a command to one of this PC's players; no such player while they are not followed.
    [[nodiscard]] std::expected<void, core::media::CommandFailure> pc_command(const std::string& player,
                                                                             core::media::Action action,
                                                                             std::optional<std::uint64_t> position);
    /// `pc_command` on the runtime's blocking threads; returns at once, and the outcome shows in the next
    /// report of the players.
    void send_pc_command(std::string player, core::media::Action action, std::optional<std::uint64_t> position);
    /// Blocking: the process of this PC's player with that bus name; none when it is not followed or gone.
    [[nodiscard]] std::optional<std::uint32_t> player_process(const std::string& player) const;

    /// Blocking: a media key pressed on this PC's player, the first one playing, else the first one: play or pause
    /// (by what it is doing), the next or the previous track. `NoPlayer`, "no player on this PC"; `CantDoThat`,
    /// "P can't play or pause" (or the action's word); `Failed` with the player's reason or "the player did not
    /// answer".
    [[nodiscard]] std::expected<void, MediaKeyError> pc_media_key(core::media::Action action);
    /// Whether one of this PC's players plays now.
    [[nodiscard]] bool pc_playing() const;

    /// The colour scheme (JSON text) of an artwork file; empty while it is worked out, after which the media
    /// listeners are woken.
    [[nodiscard]] std::string artwork_colors(const std::filesystem::path& file) { return m_colors->colors_or_start(file); }

    [[nodiscard]] const DesktopContext& context() const { return m_context; }

    /// The phone watching a player of this PC; the switch's asking state ends once one does.
    [[nodiscard]] std::optional<protocol::DeviceId> watching();
    /// The switch turned off: no asking state, and a watching phone's session ends.
    void stop_playing_on_phone();

    /// Continues this PC's player `app_id` on the phone Play on phone picks; returns at once, and the outcome
    /// shows as a toast. False when no phone is connected to play on (said by a toast too).
    bool play_on_phone(std::string app_id);
    /// The phone Play on phone would play on now.
    [[nodiscard]] std::optional<PlayTarget> play_target() const;
    /// The player of this PC Play on phone would hand over now.
    [[nodiscard]] std::optional<std::string> play_candidate() const;
    /// Whether a phone accepted an offer less than a minute ago (it shows a notification to take it up).
    [[nodiscard]] bool play_asking() const;
    /// Forgets the last accepted offer: the switch was turned off.
    void clear_play_offer();

private:
    /// Play on phone's texts: translated, and shown inside the program's window.
    [[nodiscard]] std::string play_text(std::string_view text) const;
    void toast(std::string text) const;
    void pc_players_changed(std::vector<PcPlayer> players);
    /// Puts the phone's players (all of them) where its first one was; false when nothing changed.
    bool replace_phone(const protocol::DeviceId& phone, std::vector<PhoneEntry> entries);
    /// What the published phone player shows now: the first playing phone player, else the first one.
    void show_phone_player();

    DesktopContext m_context;
    Services m_services;
    ArtworkCache m_art;
    std::shared_ptr<ArtworkColors> m_colors;
    mutable std::mutex m_pc_mutex;
    std::shared_ptr<PcPlayers> m_pc_players;
    std::shared_ptr<PhonePlayer> m_phone_player;
    std::vector<PhoneEntry> m_pc_rows;
    std::vector<PhoneEntry> m_phone_rows;  // under m_pc_mutex too
    /// What each of this PC's players plays (`xesam:url`), under m_pc_mutex.
    std::map<std::string, std::string> m_pc_urls;
    /// When a phone last accepted a watch offer, under m_pc_mutex.
    std::optional<platform::runtime::Clock::time_point> m_last_offer;
    /// This PC's players that came before the node was there: handed to it with the next event.
    std::optional<std::vector<protocol::MediaSession>> m_pc_unsent;
};

/// Makes the module and adds it to the context's core host as a reaction stage.
[[nodiscard]] std::shared_ptr<Media> make(DesktopContext context, Services services);

}  // namespace vellumtide::desktop::media
