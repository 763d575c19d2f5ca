// "webcam." and "mic.": a peer asks this device to stream its camera or microphone, or tells it that the
// peer's own stream to it ends.

#include "session/blocks.hpp"

#include "vellumtide/core/mirror/phone_streams.hpp"
#include "vellumtide/core/session/webcam_mic_source.hpp"
#include "vellumtide/protocol/messages/stream_params.hpp"

#include <boost/asio/this_coro.hpp>

namespace vellumtide::core::session::detail {

namespace {

using protocol::Message;
namespace cbor = protocol::cbor;
using Kind = protocol::ErrorCode::Kind;

constexpr std::uint32_t default_fps = 30;
constexpr std::uint32_t default_bitrate = 6'000'000;

std::expected<protocol::WebcamStart, std::string> decode_options(const Message& message) {
    protocol::WebcamStart options;
    options.fps = default_fps;
    options.bitrate = default_bitrate;
    cbor::Fields fields;
    auto read = read_body(message.b, [&](std::string_view key, cbor::Reader& reader)
                                         -> std::expected<bool, cbor::Error> {
        unsigned index = 0;
        std::uint32_t* target = nullptr;
        if (key == "width") index = 0, target = &options.width;
        else if (key == "height") index = 1, target = &options.height;
        else if (key == "fps") index = 2, target = &options.fps;
        else if (key == "bitrate") index = 3, target = &options.bitrate;
        else if (key == "camera") index = 4;
        else return false;
        if (auto marked = fields.mark(index, key); !marked) return std::unexpected(marked.error());
        if (index >= 2 && reader.take_null()) return true;  // optional keys: null is absent
        if (target == nullptr) {
            auto text = reader.read_text();
            if (!text) return std::unexpected(text.error());
            options.camera = std::move(*text);
            return true;
        }
        auto value = reader.read_uint();
        if (!value) return std::unexpected(value.error());
        if (*value > UINT32_MAX) return std::unexpected(cbor::Error{cbor::Error::Kind::IntegerOverflow, std::string(key)});
        *target = static_cast<std::uint32_t>(*value);
        return true;
    });
    if (!read) return std::unexpected(read.error());
    if (!fields.has(0)) return std::unexpected(missing("width"));
    if (!fields.has(1)) return std::unexpected(missing("height"));
    return options;
}

/// Fire and forget on the blocking pool: the stop and key-frame notices have no answer to wait for.
boost::asio::awaitable<void> notify_blocking(SessionHost& host, Session& session, std::function<void()> work) {
    auto executor = co_await boost::asio::this_coro::executor;
    session.spawn_task(executor, host.run_blocking(std::move(work)));
}

}  // namespace

boost::asio::awaitable<BlockResult> serve_webcam(SessionHost& host, std::shared_ptr<Session> session,
                                                 const Message& message) {
    const std::string_view t = message.t;
    const auto peer = session->peer();
    auto actions = host.action_parts().get<WebcamMicSource>();
    if (t == "webcam.start") {
        auto options = decode_options(message);
        if (!options) co_return std::unexpected(malformed(message, options.error()));
        if (stored_off(host, peer, "webcam")) {
            co_return co_await answer_error(*session, message, Kind::Denied, "webcam is off for this device");
        }
        if (!protocol::messages::is_valid_webcam_start(*options)) {
            co_return co_await answer_error(*session, message, Kind::BadMessage, "invalid webcam options");
        }
        if (!host.has_capability("camera.stream")) {
            co_return co_await answer_error(*session, message, Kind::Unsupported,
                                            "this device doesn't stream a camera");
        }
        std::function<std::expected<void, std::string>()> work = [actions, peer, options = *options] {
            return actions->start_webcam(peer, options);
        };
        auto starting = on_blocking_pool<void>(host, std::move(work));
        auto started = co_await std::move(starting);
        if (!started) {
            log().warn("can't ask to start the webcam peer={} reason={}", peer.short_form(), started.error());
            co_return co_await answer_error(*session, message, Kind::Internal, "the phone couldn't start the webcam");
        }
        Message ok{std::string("webcam.ok")};
        co_return co_await answer(*session, message, std::move(ok));
    }
    if (t == "webcam.stop") {
        (void)end_webcam(host, peer);
        std::function<void()> notice = [actions, peer] { actions->stop_webcam(peer); };
        auto notifying = notify_blocking(host, *session, std::move(notice));
        co_await std::move(notifying);
        if (!message.id) co_return Served::Handled;
        co_return co_await answer_ok(*session, message);
    }
    if (t == "webcam.keyframe") {
        std::function<void()> notice = [actions, peer] { actions->request_webcam_keyframe(peer); };
        auto notifying = notify_blocking(host, *session, std::move(notice));
        co_await std::move(notifying);
        co_return Served::Handled;
    }
    co_return Served::NotHandled;
}

boost::asio::awaitable<BlockResult> serve_mic(SessionHost& host, std::shared_ptr<Session> session,
                                              const Message& message) {
    const std::string_view t = message.t;
    const auto peer = session->peer();
    auto actions = host.action_parts().get<WebcamMicSource>();
    if (t == "mic.start") {
        if (stored_off(host, peer, "mic")) {
            co_return co_await answer_error(*session, message, Kind::Denied, "the microphone is off for this device");
        }
        if (!host.has_capability("mic.stream")) {
            co_return co_await answer_error(*session, message, Kind::Unsupported,
                                            "this device doesn't stream its microphone");
        }
        std::function<std::expected<void, std::string>()> work = [actions, peer] { return actions->start_mic(peer); };
        auto starting = on_blocking_pool<void>(host, std::move(work));
        auto started = co_await std::move(starting);
        if (!started) {
            log().warn("can't ask to start the microphone peer={} reason={}", peer.short_form(), started.error());
            co_return co_await answer_error(*session, message, Kind::Internal, "the phone couldn't ask");
        }
        co_return co_await answer_ok(*session, message);
    }
    if (t == "mic.stop") {
        // The desktop always hears that the phone's microphone stream is over.
        if (!end_mic(host, peer)) host.emit(event::PhoneMicStream{false, peer});
        std::function<void()> notice = [actions, peer] { actions->stop_mic(peer); };
        auto notifying = notify_blocking(host, *session, std::move(notice));
        co_await std::move(notifying);
        if (!message.id) co_return Served::Handled;
        co_return co_await answer_ok(*session, message);
    }
    co_return Served::NotHandled;
}

}  // namespace vellumtide::core::session::detail

namespace vellumtide::core::session {

bool end_webcam(SessionHost& host, const protocol::DeviceId& peer) {
    return served(host.features().phone_streams).end_webcam(peer);
}

bool end_mic(SessionHost& host, const protocol::DeviceId& peer) {
    return served(host.features().phone_streams).end_mic(peer);
}

}  // namespace vellumtide::core::session
