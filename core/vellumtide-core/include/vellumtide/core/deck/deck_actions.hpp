#pragma once
// The PC-side work behind a phone's deck taps, power requests and links (its PC-audio changes: session/pc_audio.hpp),
// and what those requests need of the node. The part of the device that does this work derives from
// `DeckPcActions`; one not handed over keeps the refusals here, so a phone is never told "ok" for something that
// did not happen.

#include "vellumtide/core/deck/deck.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/session/refusal.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::core::session {

/// What "pc.power" asks for.
enum class PowerAction { Lock, Sleep };
/// "lock" or "sleep", exactly; none for any other word.
[[nodiscard]] std::optional<PowerAction> power_action_from_word(std::string_view word);

class DeckPcActions {
public:
    virtual ~DeckPcActions() = default;
    /// Blocking: runs the tile of this PC's own deck file that has this id, for the phone that tapped it, only
    /// while it is still of `kind`, the kind the press was allowed for (the layout phones were given may be behind
    /// the file).
    [[nodiscard]] virtual std::expected<void, std::string> run_deck_tile(const protocol::DeviceId& peer,
                                                                       std::string tile, std::string kind) {
        (void)peer, (void)tile, (void)kind;
        return std::unexpected(std::string(pc_action_not_supported));
    }
    /// Blocking: locks the session, or suspends the PC.
    [[nodiscard]] virtual std::expected<void, std::string> lock_or_sleep(PowerAction action) {
        (void)action;
        return std::unexpected(std::string(pc_action_not_supported));
    }
    /// Blocking: opens a phone's web or map link (already checked) on this PC.
    [[nodiscard]] virtual std::expected<void, std::string> open_link(const protocol::DeviceId& peer,
                                                                   std::string url) {
        (void)peer, (void)url;
        return std::unexpected(std::string(pc_action_not_supported));
    }
    /// Blocking: shows a task notice a peer sent (already cleaned). This PC shows none of phones' tasks.
    [[nodiscard]] virtual std::expected<void, std::string> show_task_notification(const protocol::DeviceId& peer,
                                                                                const protocol::TaskNotify& notice) {
        (void)peer, (void)notice;
        return std::unexpected(std::string("this device doesn't show task notifications"));
    }
};

/// What the deck and action requests need of the node.
class DeckHost {
public:
    virtual ~DeckHost() = default;
    /// The kind of the tile with this id in the layout phones were given; none when there is no such tile.
    [[nodiscard]] virtual std::optional<std::string> deck_tile_kind(std::string_view tile) = 0;
    /// The phone's feature toggle as it counts: stored value, else the toggle's default.
    [[nodiscard]] virtual bool effective_toggle(const protocol::DeviceId& peer, std::string_view name) = 0;
    /// The PC audio state phones were last told.
    [[nodiscard]] virtual protocol::PcAudioState pc_audio_state() = 0;
    /// Cleans and stores the PC audio state and, when it changed, tells every connected phone.
    [[nodiscard]] virtual boost::asio::awaitable<void> publish_pc_audio(protocol::PcAudioState state) = 0;
    /// Keeps what a peer that is a PC itself announced of its own (cleaned) and tells the desktop.
    virtual void peer_layout_announced(const protocol::DeviceId& peer, deck::DeckLayout layout) = 0;
    virtual void peer_audio_announced(const protocol::DeviceId& peer, protocol::PcAudioState state) = 0;
    /// A phone's link was opened on this PC: it is kept in the timeline.
    virtual void link_opened(const protocol::DeviceId& peer, const std::string& url,
                             const std::optional<std::string>& title) = 0;
};

/// "deck.press", "pc.audio.set", and a peer's own "deck.layout" and "deck.state"; not handled otherwise.
[[nodiscard]] boost::asio::awaitable<std::expected<Served, RequestError>> serve_deck(
    SessionHost& host, DeckHost& deck, std::shared_ptr<Session> session, const protocol::Message& message);
/// "pc.power", "link.open" and "task.notify"; not handled otherwise ("pc.audio.set" goes on to the deck).
[[nodiscard]] boost::asio::awaitable<std::expected<Served, RequestError>> serve_actions(
    SessionHost& host, DeckHost& deck, std::shared_ptr<Session> session, const protocol::Message& message);

}  // namespace vellumtide::core::session
