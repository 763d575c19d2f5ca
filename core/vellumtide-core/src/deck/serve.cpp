// "deck.press" and "pc.audio.set": a phone taps a tile of this PC's deck, or changes the PC's volume, mute or
// the PC audio stream to it. The phone names a tile only by its id; what the tile runs comes from the user's
// own deck file on the PC, never from the phone.

#include "session/blocks.hpp"
#include "session/dispatch.hpp"
#include "vellumtide/core/deck/handler.hpp"
#include "vellumtide/core/deck/deck_actions.hpp"
#include "vellumtide/core/session/pc_audio.hpp"

#include "vellumtide/protocol/messages/decode.hpp"

#include <algorithm>
#include <array>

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

/// Walks one map: `on_key(key)` reads the value of a key it knows and returns true, or false to have it skipped.
template <class OnKey>
std::expected<void, cbor::Error> read_map(cbor::Reader& reader, OnKey&& on_key) {
    auto map = reader.enter_map();
    if (!map) return std::unexpected(map.error());
    while (true) {
        auto more = reader.has_next(*map);
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        auto key = reader.read_key();
        if (!key) return std::unexpected(key.error());
        std::expected<bool, cbor::Error> known = on_key(*key);
        if (!known) return std::unexpected(known.error());
        if (!*known) {
            if (auto skipped = reader.skip(); !skipped) return std::unexpected(skipped.error());
        }
    }
}

/// Reads each element of an array with `on_item`.
template <class OnItem>
std::expected<void, cbor::Error> read_array(cbor::Reader& reader, OnItem&& on_item) {
    auto array = reader.enter_array();
    if (!array) return std::unexpected(array.error());
    while (true) {
        auto more = reader.has_next(*array);
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto item = on_item(); !item) return item;
    }
}

/// Reads the text of a named key into `out`, once.
std::expected<bool, cbor::Error> take_text(cbor::Reader& reader, cbor::Fields& fields, unsigned index,
                                           std::string_view key, std::string& out, bool& seen) {
    if (auto marked = fields.mark(index, key); !marked) return std::unexpected(marked.error());
    auto text = reader.read_text();
    if (!text) return std::unexpected(text.error());
    out = std::move(*text);
    seen = true;
    return true;
}

std::expected<deck::DeckLayoutTile, cbor::Error> read_layout_tile(cbor::Reader& reader) {
    deck::DeckLayoutTile tile;
    constexpr std::array<std::string_view, 5> keys{"id", "label", "icon", "color", "kind"};
    std::array<std::string*, 5> targets{&tile.id, &tile.label, &tile.icon, &tile.color, &tile.kind};
    std::array<bool, 5> seen{};
    cbor::Fields fields;
    auto read = read_map(reader, [&](std::string_view key) -> std::expected<bool, cbor::Error> {
        for (unsigned i = 0; i < keys.size(); ++i) {
            if (key == keys[i]) return take_text(reader, fields, i, keys[i], *targets[i], seen[i]);
        }
        return false;
    });
    if (!read) return std::unexpected(read.error());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!seen[i]) return std::unexpected(cbor::Error::missing_field(keys[i]));
    }
    return tile;
}

std::expected<deck::DeckLayoutPage, cbor::Error> read_layout_page(cbor::Reader& reader) {
    deck::DeckLayoutPage page;
    bool has_id = false;
    bool has_name = false;
    cbor::Fields fields;
    auto read = read_map(reader, [&](std::string_view key) -> std::expected<bool, cbor::Error> {
        if (key == "id") return take_text(reader, fields, 0, key, page.id, has_id);
        if (key == "name") return take_text(reader, fields, 1, key, page.name, has_name);
        if (key != "tiles") return false;
        if (auto marked = fields.mark(2, key); !marked) return std::unexpected(marked.error());
        auto tiles = read_array(reader, [&]() -> std::expected<void, cbor::Error> {
            auto tile = read_layout_tile(reader);
            if (!tile) return std::unexpected(tile.error());
            page.tiles.push_back(std::move(*tile));
            return {};
        });
        if (!tiles) return std::unexpected(tiles.error());
        return true;
    });
    if (!read) return std::unexpected(read.error());
    if (!has_id) return std::unexpected(cbor::Error::missing_field("id"));
    if (!has_name) return std::unexpected(cbor::Error::missing_field("name"));
    return page;
}

/// A peer's "deck.layout" {pages: [{id, name, tiles?: [{id, label, icon, color, kind}]}]}.
std::expected<deck::DeckLayout, std::string> read_layout(const Message& message) {
    std::optional<deck::DeckLayout> pages;
    cbor::Fields fields;
    auto read = read_body(message.b, [&](std::string_view key, cbor::Reader& reader)
                                         -> std::expected<bool, cbor::Error> {
        if (key != "pages") return false;
        if (auto marked = fields.mark(0, key); !marked) return std::unexpected(marked.error());
        pages.emplace();
        auto read_pages = read_array(reader, [&]() -> std::expected<void, cbor::Error> {
            auto page = read_layout_page(reader);
            if (!page) return std::unexpected(page.error());
            pages->push_back(std::move(*page));
            return {};
        });
        if (!read_pages) return std::unexpected(read_pages.error());
        return true;
    });
    if (!read) return std::unexpected(read.error());
    if (!pages) return std::unexpected(missing("pages"));
    return std::move(*pages);
}

/// A peer's "deck.state": every key optional; an absent body is the default state.
std::expected<protocol::PcAudioState, std::string> read_peer_audio(const Message& message) {
    if (!message.b) return protocol::PcAudioState{};
    auto state = protocol::messages::decode_pc_audio_state(*message.b);
    if (!state) return std::unexpected(state.error().text);
    return std::move(*state);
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
    const auto remote = stored_toggle(host, peer, "remote_input");
    if (!remote || !*remote) {
        if (first_remote_input_refusal(host, peer)) {
            host.emit(event::RemoteInputPrompt{peer});
        }
        co_return co_await answer_error(*session, message, Kind::Denied, "remote input is turned off for this device");
    }
    const auto kind = deck.deck_tile_kind(*tile);
    if (!kind) co_return co_await answer_error(*session, message, Kind::NotFound, "unknown tile");
    if (*kind == "run_command" && !deck.effective_toggle(peer, "commands")) {
        co_return co_await answer_error(*session, message, Kind::Denied, "commands are turned off for this device");
    }
    auto actions = host.action_parts().get<DeckPcActions>();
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
               stored_toggle(host, peer, "remote_input") != std::optional<bool>(true)) {
        co_return co_await answer_error(*session, message, Kind::Denied, "PC actions are turned off for this device");
    }
    auto audio = host.action_parts().get<PcAudio>();
    std::function<std::expected<void, std::string>()> work = [audio, peer, set = *set] {
        return audio->set_pc_audio(peer, set.volume, set.muted);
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
    // A peer that is a PC itself announces its own deck: kept for the peer and told to the desktop, never answered.
    if (t == "deck.state") {
        auto state = read_peer_audio(message);
        if (!state) co_return std::unexpected(malformed(message, state.error()));
        deck.peer_audio_announced(session->peer(), protocol::PcAudioState::sanitize(std::move(*state)));
        co_return Served::Handled;
    }
    if (t == "deck.layout") {
        auto layout = read_layout(message);
        if (!layout) co_return std::unexpected(malformed(message, layout.error()));
        // Nothing usable left: nothing is kept.
        if (auto clean = deck::sanitize(std::move(*layout))) deck.peer_layout_announced(session->peer(), std::move(*clean));
        co_return Served::Handled;
    }
    co_return Served::NotHandled;
}

// The deck's state, pushed to a phone that connects (dispatch.hpp).
boost::asio::awaitable<void> push_deck_state(std::shared_ptr<SessionHost> host, std::shared_ptr<Session> session,
                                             platform::runtime::Clock::duration limit) {
    auto& handler = served(host->features().deck);
    const bool deck = host->has_capability("deck.actions");
    if (deck) {
        if (auto layout = handler.deck_layout_message()) {
            (void)co_await session->send_within(std::move(*layout), limit);
        }
    }
    if (deck || host->has_capability("pc.audio")) {
        if (auto state = handler.pc_audio_state_message()) {
            (void)co_await session->send_within(std::move(*state), limit);
        }
    }
}

}  // namespace vellumtide::core::session
