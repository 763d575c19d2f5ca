// "mirror." from a phone about this computer's own screen: a phone asks to view it, stops viewing, asks for a
// key frame, or drives it from its view; or it watches a player this computer offered it. Resizing, sound and
// power of a mirrored screen are taken and passed on without an answer. Only a computer serves
// these; everything else comes back not handled for the mirroring code that serves a phone's own screen. A phone
// not allowed to view the screen is refused and the user is asked, once per request.

#include "session/blocks.hpp"

#include "vellumtide/core/pc_screen/handler.hpp"

#include "vellumtide/core/mirror/bodies.hpp"
#include "vellumtide/protocol/messages/decode.hpp"
#include "vellumtide/core/pc_screen/screen_actions.hpp"

#include <spdlog/spdlog.h>

namespace vellumtide::core::session::detail {

using protocol::Message;
using Kind = protocol::ErrorCode::Kind;

namespace {

constexpr std::string_view refused_text = "mirroring is off for this device";

boost::asio::awaitable<BlockResult> serve_start(SessionHost& host, std::shared_ptr<Session> session,
                                                const Message& message) {
    auto options = protocol::messages::decode_mirror_start(body_bytes(message));
    if (!options) co_return std::unexpected(malformed(message, options.error().text));
    // Checked before the permission, so bad options are refused as such even from a phone not allowed.
    if (!protocol::messages::is_valid_mirror_start(*options)) {
        co_return co_await answer_error(*session, message, Kind::BadMessage, "invalid mirroring options");
    }
    const auto peer = session->peer();
    const bool whole_screen = !options->app && !options->watch;
    // What the ask needs this computer to offer, and who may have it: a phone names a player only when this
    // computer offered it that player to watch; otherwise it needs the permission to view the screen.
    std::string_view needed = "mirror.capture";
    bool allowed = false;
    if (options->sound_only) {
        needed = "mirror.sound";
        allowed = options->watch && served(host.features().screen).accept_watch_offer(peer, *options->watch);
    } else if (options->app) {
        needed = "mirror.virtual_display";
        auto& screen = served(host.features().screen);
        allowed = options->watch ? screen.accept_watch_offer(peer, *options->watch) : screen.pc_screen_allowed(peer);
    } else if (options->watch) {
        needed = "media.stream";
        allowed = served(host.features().screen).accept_watch_offer(peer, *options->watch);
    } else {
        allowed = served(host.features().screen).pc_screen_allowed(peer);
    }
    if (!allowed) {
        if (whole_screen) host.action_parts().get<pc_screen::ScreenActions>()->pc_screen_requested(peer, *options);
        co_return co_await answer_error(*session, message, Kind::Denied, refused_text);
    }
    if (!host.has_capability(needed)) {
        co_return co_await answer_error(*session, message, Kind::Unsupported, "this device doesn't share that");
    }
    auto actions = host.action_parts().get<pc_screen::ScreenActions>();
    std::function<std::expected<bool, std::string>()> work = [actions, peer, start = *options]()
        -> std::expected<bool, std::string> {
        auto started = actions->start_mirror(peer, start);
        if (!started) return std::unexpected(std::move(started.error()));
        return true;
    };
    auto running = on_blocking_pool<bool>(host, std::move(work));
    auto outcome = co_await std::move(running);
    if (!outcome) {
        spdlog::warn("can't ask to share the screen reason={}", outcome.error());
        co_return co_await answer_error(*session, message, Kind::Denied, outcome.error());
    }
    co_return co_await answer_ok(*session, message);
}

boost::asio::awaitable<BlockResult> serve_stop(SessionHost& host, std::shared_ptr<Session> session,
                                               const Message& message) {
    auto which = mirror::session_of(message);
    if (!which) co_return std::unexpected(RequestError::protocol(which.error().text()));
    const auto peer = session->peer();
    if (*which == 0) {
        served(host.features().screen).forget_pc_screen_permission(peer);
        served(host.features().screen).refresh_watch_offer(peer);
    }
    auto actions = host.action_parts().get<pc_screen::ScreenActions>();
    std::function<void()> job = [actions, peer, session_id = *which] {
        try {
            actions->stop_mirror(peer, session_id);
        } catch (...) {
            // Stopping is best effort; the phone is answered either way.
        }
    };
    // The phone is answered at once: ending a share can wait on capture threads, and nothing it sends waits for that.
    host.post_blocking(std::move(job));
    co_return co_await answer_ok(*session, message);
}

/// This computer shows no apps in windows of its own; a phone whose mirroring is off is refused first.
boost::asio::awaitable<BlockResult> serve_apps(SessionHost& host, std::shared_ptr<Session> session,
                                               const Message& message) {
    if (stored_toggle(host, session->peer(), "mirroring") == false) {
        co_return co_await answer_error(*session, message, Kind::Denied, refused_text);
    }
    co_return co_await answer_error(*session, message, Kind::Unsupported, "this device doesn't open apps in windows");
}

BlockResult serve_key_frame(SessionHost& host, const Session& session, const Message& message) {
    auto which = mirror::session_of(message);
    if (!which) return std::unexpected(RequestError::protocol(which.error().text()));
    host.action_parts().get<pc_screen::ScreenActions>()->request_key_frame(session.peer(), *which);
    return Served::Handled;
}

BlockResult serve_input(SessionHost& host, const Session& session, const Message& message) {
    auto input = protocol::messages::decode_mirror_input(body_bytes(message));
    if (!input) return std::unexpected(malformed(message, input.error().text));
    auto which = mirror::session_of(message);
    if (!which) return std::unexpected(RequestError::protocol(which.error().text()));
    // Input for an app window of this computer has nowhere to go: dropped.
    if (*which != 0 || !input->is_valid()) return Served::Handled;
    const auto peer = session.peer();
    if (!served(host.features().screen).pc_screen_allowed(peer)) return Served::Handled;
    const auto remote = stored_toggle(host, peer, "remote_input");
    if (!remote || !*remote) {
        if (first_remote_input_refusal(host, peer)) {
            host.emit(event::RemoteInputPrompt{peer});
        }
        return Served::Handled;
    }
    if (!host.has_capability("mirror.input")) return Served::Handled;
    host.action_parts().get<pc_screen::ScreenActions>()->mirror_input(peer, 0, std::move(*input));
    return Served::Handled;
}

/// "mirror.resize", "mirror.sound" and "mirror.power" ask for what only a device with apps on displays of their
/// own does: checked and handed on, never answered, a body that does not decode failing as such.
BlockResult serve_display_request(SessionHost& host, const Session& session, const Message& message) {
    const std::string_view t = message.t;
    const auto peer = session.peer();
    const bool mirroring = stored_toggle(host, peer, "mirroring") != false;
    if (t == "mirror.resize") {
        auto body = mirror::MirrorResizeBody::from_message(message);
        if (!body) return std::unexpected(RequestError::protocol(body.error().text()));
        if (mirroring && host.has_capability("mirror.virtual_display"))
            host.action_parts().get<pc_screen::ScreenActions>()->resize_mirror(peer, body->session, body->width, body->height);
    } else if (t == "mirror.sound") {
        auto on = mirror::OnOffBody::from_message(message);
        if (!on) return std::unexpected(RequestError::protocol(on.error().text()));
        if (mirroring && host.has_capability("mirror.capture")) host.action_parts().get<pc_screen::ScreenActions>()->set_mirror_sound(peer, *on);
    } else {
        auto power = mirror::MirrorPowerOptions::from_message(message);
        if (!power) return std::unexpected(RequestError::protocol(power.error().text()));
        if (mirroring && host.has_capability("mirror.capture"))
            host.action_parts().get<pc_screen::ScreenActions>()->set_mirror_power(peer, power->stay_awake, power->screen_off);
    }
    return Served::Handled;
}

}  // namespace

boost::asio::awaitable<BlockResult> serve_pc_screen(SessionHost& host, std::shared_ptr<Session> session,
                                                    const Message& message) {
    if (!served(host.features().screen).shares_own_screen()) co_return Served::NotHandled;
    const std::string_view t = message.t;
    if (t == "mirror.start") co_return co_await serve_start(host, std::move(session), message);
    if (t == "mirror.stop") co_return co_await serve_stop(host, std::move(session), message);
    if (t == "mirror.keyframe") co_return serve_key_frame(host, *session, message);
    if (t == "mirror.apps") co_return co_await serve_apps(host, std::move(session), message);
    if (t == "mirror.input") co_return serve_input(host, *session, message);
    if (t == "mirror.resize" || t == "mirror.sound" || t == "mirror.power")
        co_return serve_display_request(host, *session, message);
    co_return Served::NotHandled;
}

}  // namespace vellumtide::core::session::detail
