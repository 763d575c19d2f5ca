// "deck.press" and "pc.audio.set": a phone taps a tile of this PC's deck, or changes the PC's volume, mute or
// the PC audio stream to it. The phone names a tile only by its id; what the tile runs comes from the user's
// own deck file on the PC, never from the phone.

#include "blocks.hpp"
#include "vellumtide/core/session/deck_actions.hpp"

#include <algorithm>

namespace vellumtide::core::session {

namespace {

using detail::BlockResult;
using detail::answer_error;
using detail::answer_ok;
using detail::body_bytes;
using detail::log;
using detail::malformed;
using detail::missing;
using detail::on_blocking_pool;
using detail::read_body;
using detail::stored_off;

using protocol::Message;
namespace cbor = protocol::cbor;
using Kind = protocol::ErrorCode::Kind;

constexpr std::uint8_t stop_audio_stream = 200;
constexpr std::uint8_t start_audio_stream = 201;

bool is_tile_id(std::string_view id) {
    return !id.empty() && id.size() <= 64 && std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_';
    });
}

std::expected<std::string, std::string> read_press(const Message& message) {
    std::optional<std::string> tile;
    cbor::Fields fields;
    auto read = read_body(message.b, [&](std::string_view key, cbor::Reader& reader)
                                         -> std::expected<bool, cbor::Error> {
        if (key != "tile") return false;
        if (auto marked = fields.mark(0, key); !marked) return std::unexpected(marked.error());
        auto text = reader.read_text();
        if (!text) return std::unexpected(text.error());
        tile = std::move(*text);
        return true;
    });
    if (!read) return std::unexpected(read.error());
    if (!tile) return std::unexpected(missing("tile"));
    return std::move(*tile);
}

struct AudioSet {
    std::optional<std::uint8_t> volume;
    std::optional<bool> muted;
};

std::expected<AudioSet, std::string> read_audio_set(const Message& message) {
    AudioSet set;
    cbor::Fields fields;
    auto read = read_body(message.b, [&](std::string_view key, cbor::Reader& reader)
                                         -> std::expected<bool, cbor::Error> {
        if (key == "volume") {
            if (auto marked = fields.mark(0, key); !marked) return std::unexpected(marked.error());
            if (reader.take_null()) return true;
            auto value = reader.read_uint();
            if (!value) return std::unexpected(value.error());
            if (*value > 255) return std::unexpected(cbor::Error::invalid_type("u8", "larger integer"));
            set.volume = static_cast<std::uint8_t>(*value);
            return true;
        }
        if (key == "muted") {
            if (auto marked = fields.mark(1, key); !marked) return std::unexpected(marked.error());
            if (reader.take_null()) return true;
            auto value = reader.read_bool();
            if (!value) return std::unexpected(value.error());
            set.muted = *value;
            return true;
        }
        return false;
    });
    if (!read) return std::unexpected(read.error());
    return set;
}

boost::asio::awaitable<BlockResult> serve_press(SessionHost& host, DeckHost& deck, std::shared_ptr<Session> session,
                                                const Message& message) {
    auto tile = read_press(message);
    if (!tile) co_return std::unexpected(malformed(message, tile.error()));
    if (!is_tile_id(*tile)) co_return co_await answer_error(*session, message, Kind::BadMessage, "invalid tile ID");
    if (!host.has_capability("deck.actions")) {
        co_return co_await answer_error(*session, message, Kind::Unsupported, "deck actions are not supported here");
    }
    const auto peer = session->peer();
    const auto remote = host.stored_toggle(peer, "remote_input");
    if (!remote || !*remote) {
        if (host.first_remote_input_refusal(peer)) host.emit(event::RemoteInputPrompt{peer});
        co_return co_await answer_error(*session, message, Kind::Denied, "remote input is turned off for this device");
    }
    const auto kind = deck.deck_tile_kind(*tile);
    if (!kind) co_return co_await answer_error(*session, message, Kind::NotFound, "unknown tile");
    if (*kind == "run_command" && !deck.effective_toggle(peer, "commands")) {
        co_return co_await answer_error(*session, message, Kind::Denied, "commands are turned off for this device");
    }
    auto actions = deck_actions_of(host.pc_actions());
    std::function<std::expected<void, std::string>()> work = [actions, peer, id = *tile, kind = *kind]() mutable {
        return actions->run_deck_tile(peer, std::move(id), std::move(kind));
    };
    auto running = on_blocking_pool<void>(host, std::move(work));
    auto done = co_await std::move(running);
    if (!done) {
        log().warn("deck action failed reason=\"{}\"", done.error());
        co_return co_await answer_error(*session, message, Kind::Internal, "failed");
    }
    co_return co_await answer_ok(*session, message);
}

boost::asio::awaitable<BlockResult> serve_audio_set(SessionHost& host, DeckHost& deck, std::shared_ptr<Session> session,
                                                    const Message& message) {
    auto set = read_audio_set(message);
    if (!set) co_return co_await answer_error(*session, message, Kind::BadMessage, "invalid pc.audio.set body");
    const bool stream_only = !set->muted && set->volume &&
                             (*set->volume == stop_audio_stream || *set->volume == start_audio_stream);
    const bool valid = set->volume ? (*set->volume <= 100 || *set->volume == stop_audio_stream ||
                                      *set->volume == start_audio_stream)
                                   : set->muted.has_value();
    if (!valid) co_return co_await answer_error(*session, message, Kind::BadMessage, "invalid volume or mute");
    if (!host.has_capability("pc.audio") && !host.has_capability("deck.actions")) {
        co_return co_await answer_error(*session, message, Kind::Unsupported,
                                        "PC audio control is not supported here");
    }
    const auto peer = session->peer();
    if (stream_only && *set->volume == start_audio_stream) {
        if (stored_off(host, peer, "media")) {
            co_return co_await answer_error(*session, message, Kind::Denied, "media is turned off for this device");
        }
    } else if (!stream_only && stored_off(host, peer, "pc_actions") &&
               host.stored_toggle(peer, "remote_input") != std::optional<bool>(true)) {
        co_return co_await answer_error(*session, message, Kind::Denied, "PC actions are turned off for this device");
    }
    auto actions = deck_actions_of(host.pc_actions());
    std::function<std::expected<void, std::string>()> work = [actions, peer, set = *set] {
        return actions->set_pc_audio(peer, set.volume, set.muted);
    };
    auto applying = on_blocking_pool<void>(host, std::move(work));
    auto done = co_await std::move(applying);
    if (!done) {
        log().warn("pc.audio.set failed reason=\"{}\"", done.error());
        co_return co_await answer_error(*session, message, Kind::Internal, "failed");
    }
    if (!stream_only) {
        auto state = deck.pc_audio_state();
        if (set->volume && *set->volume <= 100) state.volume = *set->volume;
        if (set->muted) state.muted = *set->muted;
        auto publishing = deck.publish_pc_audio(std::move(state));
        co_await std::move(publishing);
    }
    co_return co_await answer_ok(*session, message);
}

}  // namespace

boost::asio::awaitable<BlockResult> serve_deck(SessionHost& host, DeckHost& deck, std::shared_ptr<Session> session,
                                               const Message& message) {
    const std::string_view t = message.t;
    if (t == "deck.press") co_return co_await serve_press(host, deck, std::move(session), message);
    if (t == "pc.audio.set") co_return co_await serve_audio_set(host, deck, std::move(session), message);
    // A peer's own layout and audio state are not kept on a PC: accepted and dropped unanswered.
    if (t == "deck.layout" || t == "deck.state") co_return Served::Handled;
    co_return Served::NotHandled;
}

}  // namespace vellumtide::core::session

namespace vellumtide::core::session {

std::shared_ptr<DeckPcActions> deck_actions_of(const std::shared_ptr<PcActions>& actions) {
    if (auto deck = std::dynamic_pointer_cast<DeckPcActions>(actions)) return deck;
    static const auto refusing = std::make_shared<DeckPcActions>();
    return refusing;
}

}  // namespace vellumtide::core::session
