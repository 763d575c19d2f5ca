// The "media." messages of a peer: its players ("media.state"), its ask for this device's ("media.sync"), its
// commands to this device's players ("media.command") and its offer of something to watch ("media.watch").

#include "media/serve.hpp"

#include "session/blocks.hpp"

#include "vellumtide/protocol/messages/decode.hpp"
#include "vellumtide/protocol/messages/media_bodies.hpp"

namespace vellumtide::core::media {

namespace {

using protocol::Message;
using session::Served;
using session::Session;
using session::detail::answer_error;
using session::detail::answer_ok;
using session::detail::body_bytes;
using session::detail::log;
using session::detail::malformed;
using Kind = protocol::ErrorCode::Kind;
using BlockResult = std::expected<Served, RequestError>;

/// The body to read: a missing one reads as an empty map.
std::span<const std::uint8_t> body_of(const Message& message) {
    static constexpr std::uint8_t empty_map[] = {0xA0};
    return message.b ? body_bytes(message) : std::span<const std::uint8_t>(empty_map);
}

/// Runs `work` on the pool for blocking work; an exception it throws becomes its text.
boost::asio::awaitable<std::expected<bool, std::string>> on_pool(MediaHost& host,
                                                                 std::function<std::expected<bool, std::string>()> work) {
    auto outcome = std::make_shared<std::expected<bool, std::string>>(std::unexpected(std::string("task cancelled")));
    std::function<void()> job = [outcome, work = std::move(work)] {
        try {
            *outcome = work();
        } catch (const std::exception& error) {
            *outcome = std::unexpected(std::string(error.what()));
        } catch (...) {
            *outcome = std::unexpected(std::string("task failed"));
        }
    };
    auto running = host.blocking(std::move(job));
    co_await std::move(running);
    co_return std::move(*outcome);
}

/// The players kept of a report: each cleaned in turn, the refused ones dropped, the first eight kept.
std::vector<protocol::MediaSession> kept_players(std::vector<protocol::MediaSession> players) {
    std::vector<protocol::MediaSession> kept;
    for (auto& player : players) {
        if (kept.size() == protocol::messages::max_media_players) break;
        if (auto cleaned = protocol::messages::sanitize_media_session(std::move(player))) {
            kept.push_back(std::move(*cleaned));
        }
    }
    return kept;
}

boost::asio::awaitable<BlockResult> serve_command(MediaHost& host, Session& session, const Message& message) {
    auto command = protocol::messages::decode_media_command(body_of(message));
    if (!command) co_return std::unexpected(malformed(message, command.error().text));
    if (!host.offers("media.control")) {
        co_return co_await answer_error(session, message, Kind::Unsupported, "media control is not available");
    }
    if (host.media_off(session.peer())) {
        co_return co_await answer_error(session, message, Kind::Denied, "media is off for this device");
    }
    const auto action = action_of(command->action);
    if (!action) co_return co_await answer_error(session, message, Kind::Unsupported, "unknown media action");
    if (*action == Action::Seek && !command->position) {
        co_return co_await answer_error(session, message, Kind::BadMessage, "seek needs a position");
    }
    auto actions = host.pc_media();
    // The failure's kind travels beside the pool's text (a thrown job gives only a text): a slot of its own.
    auto failure = std::make_shared<std::optional<CommandFailure>>();
    std::function<std::expected<bool, std::string>()> job =
        [actions, failure, player = command->player, action = *action,
         position = command->position]() -> std::expected<bool, std::string> {
        if (!actions) {
            *failure = CommandFailure{CommandFailure::Kind::NoSuchPlayer, {}};
            return false;
        }
        auto done = actions->media_command(player, action, position);
        if (done) return true;
        *failure = done.error();
        return false;
    };
    auto running = on_pool(host, std::move(job));
    auto outcome = co_await std::move(running);
    if (outcome && *outcome) co_return co_await answer_ok(session, message);
    std::string reason = outcome ? std::string() : outcome.error();
    if (outcome && *failure) {
        switch ((*failure)->kind) {
        case CommandFailure::Kind::NoSuchPlayer:
            co_return co_await answer_error(session, message, Kind::NotFound, "no such player");
        case CommandFailure::Kind::CantDoThat:
            co_return co_await answer_error(session, message, Kind::Unsupported, "the player can't do that");
        case CommandFailure::Kind::Failed: reason = (*failure)->reason; break;
        }
    }
    log().warn("media command failed peer={} reason={}", session.peer().short_form(), reason);
    co_return co_await answer_error(session, message, Kind::Internal, "failed");
}

boost::asio::awaitable<BlockResult> serve_watch(MediaHost& host, Session& session, const Message& message) {
    auto offer = protocol::messages::decode_media_watch(body_of(message));
    if (!offer) co_return std::unexpected(malformed(message, offer.error().text));
    if (!host.offers("media.watch")) {
        co_return co_await answer_error(session, message, Kind::Unsupported,
                                        "this device doesn't show a PC's playback");
    }
    if (host.media_off(session.peer())) {
        co_return co_await answer_error(session, message, Kind::Denied, "media is off for this device");
    }
    if (!protocol::messages::is_valid_media_request(*offer)) {
        co_return co_await answer_error(session, message, Kind::BadMessage, "invalid watch offer");
    }
    auto actions = host.pc_media();
    std::function<std::expected<bool, std::string>()> job = [actions, peer = session.peer(),
                                                            offer = std::move(*offer)]()
        -> std::expected<bool, std::string> {
        if (!actions) return std::unexpected(std::string("this device doesn't show a PC's playback"));
        auto shown = actions->show_watch_offer(peer, offer.player, offer.title, offer.file);
        if (!shown) return std::unexpected(std::move(shown.error()));
        return true;
    };
    auto running = on_pool(host, std::move(job));
    auto outcome = co_await std::move(running);
    if (outcome) co_return co_await answer_ok(session, message);
    log().warn("can't show a watch offer peer={} reason={}", session.peer().short_form(), outcome.error());
    co_return co_await answer_error(session, message, Kind::Internal, "can't show it");
}

}  // namespace

boost::asio::awaitable<BlockResult> serve(MediaHost& host, std::shared_ptr<Session> session, const Message& message) {
    const std::string_view t = message.t;
    if (t == "media.state") {
        if (host.media_off(session->peer())) co_return Served::Handled;
        auto players = protocol::messages::decode_media_state(body_of(message));
        if (!players) co_return std::unexpected(malformed(message, players.error().text));
        host.players_reported(session->peer(), kept_players(std::move(*players)));
        co_return Served::Handled;
    }
    if (t == "media.sync") {
        auto sending = host.send_own_state(session);
        co_await std::move(sending);
        co_return Served::Handled;
    }
    if (t == "media.command") co_return co_await serve_command(host, *session, message);
    if (t == "media.watch") co_return co_await serve_watch(host, *session, message);
    co_return Served::NotHandled;
}

}  // namespace vellumtide::core::media
