/*
 * Carries this device's requests to a paired phone: starting, steering and ending mirroring and
 * the webcam, asking for or cancelling a capture, and opening the stream that shows this PC's
 * screen on the phone. The starting and steering calls look up the paired session, check the
 * peer's toggle, check the arguments, then build a CBOR message and either wait for a reply or
 * merely send it. The stop calls end the local stream tasks before telling the phone. Captures
 * share the asked list with the receiving side and may be queued while the phone is away.
 */
#include "vellumtide/core/mirror/mirroring.hpp"
#include "vellumtide/core/mirror/continuity_captures.hpp"
#include "vellumtide/core/mirror/phone_streams.hpp"

#include "error_conversion.hpp"
#include "vellumtide/core/identity/identity.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/requests/phone_actions.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "streams/stream_registry.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"
#include "vellumtide/protocol/messages/stream_params.hpp"
#include "vellumtide/protocol/messages/text.hpp"

#include <spdlog/spdlog.h>

namespace vellumtide::core::requests {

namespace asio = boost::asio;
namespace cbor = protocol::cbor;
using protocol::DeviceId;
using protocol::Message;
using SessionPtr = std::shared_ptr<session::Session>;

namespace {

constexpr std::size_t max_watch_bytes = 256;
constexpr std::size_t max_capture_id_bytes = 64;
constexpr std::uint32_t min_resize_side = 64;
constexpr std::uint32_t max_resize_side = 4096;

// The first five entries are in every message. Unset options and false flags are left out rather
// than sent as false, so a plain start carries just max_size, fps, bitrate, audio and session.
Message mirror_start_message(const MirrorOptions& o) {
    cbor::MapBuilder map;
    map.entry("max_size").uint(o.max_size);
    map.entry("fps").uint(o.fps);
    map.entry("bitrate").uint(o.bitrate);
    cbor::put_bool(map, "audio", o.audio);
    map.entry("session").uint(o.session);
    if (o.app) {
        cbor::put_text(map, "app", *o.app);
    }
    if (o.stay_awake) {
        cbor::put_bool(map, "stay_awake", true);
    }
    if (o.screen_off) {
        cbor::put_bool(map, "screen_off", true);
    }
    if (o.watch) {
        cbor::put_text(map, "watch", *o.watch);
    }
    if (o.sound_only) {
        cbor::put_bool(map, "sound_only", true);
    }
    return notice("mirror.start", map.finish());
}

// All bounds are inclusive and each side is checked by itself: 3840×2160 at 60 fps and 50,000,000
// passes, so does 320×2160, while 61 fps fails whatever the size.
bool valid_webcam(const WebcamOptions& o) {
    return (o.camera == "front" || o.camera == "back") && o.width >= 320 && o.width <= 3840 && o.height >= 240 &&
           o.height <= 2160 && o.fps >= 1 && o.fps <= 60 && o.bitrate >= 100'000 && o.bitrate <= 50'000'000;
}

// The limit counts bytes, not characters: 64 ASCII letters pass, but 33 two-byte letters make 66
// bytes and fail. The receiving side holds the returned id to 64 bytes too, so a larger limit here
// alone would let out requests whose pictures are then refused.
bool valid_capture_id(std::string_view id) {
    return !id.empty() && id.size() <= max_capture_id_bytes && !protocol::messages::has_control_char(id);
}

}  // namespace

// Sorts a start into one of four kinds, tested in this order: sound alone, a watch, one app, the
// whole screen. Session 0 is required for all but the app, which needs a number of its own.
bool valid_mirror_options(const MirrorOptions& o) {
    if (o.sound_only) {
        // With no picture to show, anything that concerns a picture or the phone's screen is ruled
        // out, and audio must be on.
        return o.session == 0 && o.audio && !o.app && !o.watch && !o.stay_awake && !o.screen_off;
    }
    if (o.watch) {
        // The text may be 1 to 256 bytes long. The stay_awake and screen_off flags are not
        // restricted here, unlike for sound alone or an app.
        return !o.app && !o.watch->empty() && o.watch->size() <= max_watch_bytes && o.session == 0;
    }
    if (o.app) {
        // An app on session 3 passes if its package name is valid and both screen flags are off;
        // the same app on session 0 fails, since 0 stands for the whole screen.
        return o.session != 0 && protocol::messages::is_valid_package_name(*o.app) && !o.stay_awake && !o.screen_off;
    }
    return o.session == 0;
}

// Success means the phone answered ok, not that a picture has come. The picture arrives on a
// stream of its own, which receive_mirror_video refuses if no sink is ready for its session.
asio::awaitable<std::expected<void, RequestError>> start_mirroring(std::shared_ptr<node::Node> node, DeviceId device,
                                                                   MirrorOptions options) {
    auto live = paired_session(*node, device);
    if (!live) {
        co_return std::unexpected(std::move(live.error()));
    }
    // The kind of this device decides whose screen is meant: a computer asks to see the phone's
    // and checks "mirroring", anything else asks for a PC's and checks "pc_mirror".
    if (identity::form_factor(peer_directory(*node).local_device_info()) == identity::FormFactor::Computer) {
        if (!peer_directory(*node).toggle_on(device, "mirroring")) {
            co_return std::unexpected(RequestError::denied());
        }
    } else {
        // A phone asking a PC to share its screen needs the PC's explicit, stored consent.
        auto stored = store_of(*node).peer_toggle(device, "pc_mirror");
        if (!stored) {
            co_return std::unexpected(std::move(stored.error()));
        }
        // A toggle that was never stored counts as a refusal, the same as one stored as off. A
        // failed lookup is returned above as its own error, so the caller can tell the two apart.
        if (!*stored || !**stored) {
            co_return std::unexpected(RequestError::denied());
        }
    }
    if (!valid_mirror_options(options)) {
        // For app and watch the log says only whether they were given, not what they contain.
        spdlog::warn("not asking the phone: invalid mirroring options session={} app={} watch={} stay_awake={} "
                     "screen_off={} sound_only={}",
                     options.session, options.app.has_value(), options.watch.has_value(), options.stay_awake,
                     options.screen_off, options.sound_only);
        co_return std::unexpected(RequestError::protocol("invalid mirroring options"));
    }
    Message message = mirror_start_message(options);
    auto exchange = request_on(*live, std::move(message));
    auto reply = expect_reply(co_await std::move(exchange), protocol::type_ok);
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    co_return std::expected<void, RequestError>{};
}

// Nothing is returned, so the caller can't tell whether the phone was reached. No toggle is
// checked either, which lets a running session be ended after mirroring was turned off.
asio::awaitable<void> stop_mirroring(std::shared_ptr<node::Node> node, DeviceId device, std::uint32_t session) {
    // This PC's own stream tasks of the session end first, whether or not the phone can still be told.
    session::served(session_host(*node).features().phone_streams).end_mirror_streams(device, session);
    auto live = paired_session(*node, device);
    if (!live) {
        co_return;
    }
    auto exchange = request_on(*live, session_message("mirror.stop", session));
    (void)co_await std::move(exchange);
}

asio::awaitable<std::expected<void, RequestError>> set_mirror_power(std::shared_ptr<node::Node> node, DeviceId device,
                                                                    bool stay_awake, bool screen_off) {
    auto live = paired_session(*node, device);
    if (!live) {
        co_return std::unexpected(std::move(live.error()));
    }
    if (!peer_directory(*node).toggle_on(device, "mirroring")) {
        co_return std::unexpected(RequestError::denied());
    }
    cbor::MapBuilder map;
    cbor::put_bool(map, "stay_awake", stay_awake);
    cbor::put_bool(map, "screen_off", screen_off);
    // A send without a reply: success says the message went out, not that the phone acted on it.
    // Both flags travel each time, even when false, so a caller changing one must pass the current
    // value of the other.
    auto sending = (*live)->send(notice("mirror.power", map.finish()));
    co_return co_await std::move(sending);
}

asio::awaitable<std::expected<void, RequestError>> set_mirror_sound(std::shared_ptr<node::Node> node, DeviceId device,
                                                                    bool on) {
    auto live = paired_session(*node, device);
    if (!live) {
        co_return std::unexpected(std::move(live.error()));
    }
    if (!peer_directory(*node).toggle_on(device, "mirroring")) {
        co_return std::unexpected(RequestError::denied());
    }
    cbor::MapBuilder map;
    // The body names no session because mirrored sound is bound to session 0 where it is received.
    cbor::put_bool(map, "on", on);
    auto sending = (*live)->send(notice("mirror.sound", map.finish()));
    co_return co_await std::move(sending);
}

asio::awaitable<std::expected<void, RequestError>> send_mirror_input(std::shared_ptr<node::Node> node, DeviceId device,
                                                                    std::uint32_t session,
                                                                    protocol::MirrorInput input) {
    auto live = paired_session(*node, device);
    if (!live) {
        co_return std::unexpected(std::move(live.error()));
    }
    if (!peer_directory(*node).toggle_on(device, "mirroring")) {
        co_return std::unexpected(RequestError::denied());
    }
    // Checked after the toggle, so a peer with mirroring off gets "denied" even for malformed
    // input. The session number is passed on as given.
    if (!input.is_valid()) {
        co_return std::unexpected(RequestError::protocol("invalid input"));
    }
    auto sending = (*live)->send(protocol::messages::mirror_input_message(input, session));
    co_return co_await std::move(sending);
}

// Both limits are allowed values: 64×4096 on session 2 passes, 63×800 fails, and on session 0
// every size fails.
asio::awaitable<std::expected<void, RequestError>> resize_mirror(std::shared_ptr<node::Node> node, DeviceId device,
                                                                std::uint32_t session, std::uint32_t width,
                                                                std::uint32_t height) {
    auto live = paired_session(*node, device);
    if (!live) {
        co_return std::unexpected(std::move(live.error()));
    }
    if (!peer_directory(*node).toggle_on(device, "mirroring")) {
        co_return std::unexpected(RequestError::denied());
    }
    // The whole screen is the phone's own size; an app's display has sides the phone can make.
    if (session == 0 || width < min_resize_side || width > max_resize_side || height < min_resize_side ||
        height > max_resize_side) {
        co_return std::unexpected(RequestError::protocol("invalid resize"));
    }
    cbor::MapBuilder map;
    map.entry("session").uint(session);
    map.entry("width").uint(width);
    map.entry("height").uint(height);
    auto sending = (*live)->send(notice("mirror.resize", map.finish()));
    co_return co_await std::move(sending);
}

asio::awaitable<std::expected<std::vector<mirror::PhoneApp>, RequestError>> mirror_apps(
    std::shared_ptr<node::Node> node, DeviceId device) {
    auto live = paired_session(*node, device);
    if (!live) {
        co_return std::unexpected(std::move(live.error()));
    }
    if (!peer_directory(*node).toggle_on(device, "mirroring")) {
        co_return std::unexpected(RequestError::denied());
    }
    auto exchange = request_on(*live, Message{"mirror.apps"});
    auto reply = expect_reply(co_await std::move(exchange), "mirror.apps");
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    // 0xA0 is an empty CBOR map, so a reply without a body takes the same path through the decoder
    // as one with an empty map. The span only points at these bytes and keeps no copy.
    static const std::vector<std::uint8_t> no_body{0xA0};
    auto apps = mirror::decode_app_list(reply->b ? reply->b->span() : std::span<const std::uint8_t>(no_body));
    if (!apps) {
        co_return std::unexpected(error::from_protocol_error(apps.error()));
    }
    co_return std::move(*apps);
}

// Does nothing without a paired session and drops the result of the send, so a caller still
// lacking a keyframe has to ask again.
asio::awaitable<void> request_keyframe(std::shared_ptr<node::Node> node, DeviceId device, std::uint32_t session) {
    auto live = paired_session(*node, device);
    if (!live) {
        co_return;
    }
    auto sending = (*live)->send(session_message("mirror.keyframe", session));
    (void)co_await std::move(sending);
}

asio::awaitable<std::expected<void, RequestError>> start_webcam(std::shared_ptr<node::Node> node, DeviceId device,
                                                                WebcamOptions options) {
    auto live = paired_session(*node, device);
    if (!live) {
        co_return std::unexpected(std::move(live.error()));
    }
    if (!peer_directory(*node).toggle_on(device, "webcam")) {
        co_return std::unexpected(RequestError::denied());
    }
    if (!valid_webcam(options)) {
        co_return std::unexpected(RequestError::protocol("invalid webcam options"));
    }
    cbor::MapBuilder map;
    cbor::put_text(map, "camera", options.camera);
    map.entry("width").uint(options.width);
    map.entry("height").uint(options.height);
    map.entry("fps").uint(options.fps);
    map.entry("bitrate").uint(options.bitrate);
    Message message = notice("webcam.start", map.finish());
    auto exchange = request_on(*live, std::move(message));
    // The reply awaited here is "webcam.ok", not the general ok that start_mirroring waits for.
    auto reply = expect_reply(co_await std::move(exchange), "webcam.ok");
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    co_return std::expected<void, RequestError>{};
}

// The local stream is ended even when the phone can't be reached, and the phone is told even if
// nothing was running here. Unlike mirror.stop, the message is sent without waiting for an answer.
asio::awaitable<void> stop_webcam(std::shared_ptr<node::Node> node, DeviceId device) {
    (void)session::served(session_host(*node).features().phone_streams).end_webcam(device);
    auto live = paired_session(*node, device);
    if (!live) {
        co_return;
    }
    auto sending = (*live)->send(Message("webcam.stop"));
    (void)co_await std::move(sending);
}

asio::awaitable<void> request_webcam_keyframe(std::shared_ptr<node::Node> node, DeviceId device) {
    auto live = paired_session(*node, device);
    if (!live) {
        co_return;
    }
    // No body is needed: webcam streams carry no session number, so the device alone says which
    // one is meant.
    auto sending = (*live)->send(Message("webcam.keyframe"));
    (void)co_await std::move(sending);
}

asio::awaitable<std::expected<void, RequestError>> cancel_camera_capture(std::shared_ptr<node::Node> node,
                                                                         FeatureRecords records, DeviceId device,
                                                                         std::string request_id,
                                                                         std::optional<std::string> reason) {
    if (!valid_capture_id(request_id)) {
        co_return std::unexpected(RequestError::protocol("invalid continuity camera request_id"));
    }
    // The peer's record is looked up apart from its session, so an unpaired device and a paired
    // one that is away give different errors.
    auto record = store_of(*node).peer(device);
    if (!record) {
        co_return std::unexpected(std::move(record.error()));
    }
    if (!*record) {
        co_return std::unexpected(RequestError::not_paired());
    }
    (void)records.services->get().captures->take(device, request_id);
    // The ask has been withdrawn by now, so even if the phone can't be told, a picture that still
    // comes under this id is refused as not asked for.
    auto live = peer_directory(*node).session(device);
    if (!live) {
        // A cancel is not queued for later, unlike a request made while the phone is away.
        co_return std::unexpected(RequestError::offline());
    }
    cbor::MapBuilder map;
    cbor::put_text(map, "request_id", request_id);
    if (reason) {
        cbor::put_text(map, "reason", *reason);
    }
    auto sending = live->send(notice("camera.capture.cancel", map.finish()));
    co_return co_await std::move(sending);
}

std::expected<std::vector<std::string>, RequestError> pc_mirror_codecs(node::Node& node, const DeviceId& device) {
    auto record = store_of(node).peer(device);
    if (!record) {
        return std::unexpected(std::move(record.error()));
    }
    if (!*record) {
        return std::unexpected(RequestError::not_paired());
    }
    // Only the presence of a session matters here; the capabilities below are read from the stored
    // record.
    if (!peer_directory(node).session(device)) {
        return std::unexpected(RequestError::offline());
    }
    // h265 goes in front if the phone declares it can decode it, and h264 is added without a
    // condition, so a successful result holds one or two codecs.
    std::vector<std::string> codecs;
    if ((*record)->caps.contains("mirror.decode.hevc")) {
        codecs.emplace_back("h265");
    }
    codecs.emplace_back("h264");
    return codecs;
}

asio::awaitable<std::expected<SessionPtr, RequestError>> wait_for_session(std::shared_ptr<node::Node> node,
                                                                          DeviceId device) {
    auto& clock = peer_directory(*node).clock();
    const auto deadline = clock.now() + session_wait;
    while (true) {
        auto live = paired_session(*node, device);
        // Only "offline" is worth waiting out; any other error returns at once. The deadline is
        // tested after the lookup, so there is at least one try and the wait may overrun by a
        // pause: with a 5 s wait and a 2 s poll, lookups would fall at about 0, 2, 4 and 6 s.
        if (live || live.error().kind() != RequestError::Kind::Offline || clock.now() >= deadline) {
            co_return live;
        }
        auto pause = clock.sleep_for(session_poll);
        // A pause that reports failure ends the wait, since going on would repeat the lookup
        // without a delay.
        if (!co_await std::move(pause)) {
            co_return std::unexpected(RequestError::offline());
        }
    }
}

asio::awaitable<std::expected<session::StreamPair, RequestError>> open_pc_mirror_stream(
    std::shared_ptr<node::Node> node, FeatureRecords records, DeviceId device) {
    // Read once, so both attempts use the same opener even if the services are replaced between
    // them.
    const auto streams = records.services->get().mirror_streams;
    auto waiting = wait_for_session(node, device);
    auto first = co_await std::move(waiting);
    if (!first) {
        co_return std::unexpected(std::move(first.error()));
    }
    auto opening = streams->open(*first, MirrorStreamKind::Video);
    auto opened = co_await std::move(opening);
    if (opened) {
        co_return std::move(*opened);
    }
    // Only these two kinds point to a lost connection. Any other error goes straight back, because
    // a new session would not be a remedy for it.
    const auto kind = opened.error().kind();
    if (kind != RequestError::Kind::Offline && kind != RequestError::Kind::Network) {
        co_return std::unexpected(std::move(opened.error()));
    }
    // The connection broke: once more, but only on the session the phone came back with.
    auto waiting_again = wait_for_session(node, device);
    auto second = co_await std::move(waiting_again);
    if (!second) {
        co_return std::unexpected(std::move(second.error()));
    }
    // This compares the session objects themselves: the same one means the phone has not
    // reconnected, so the first error is returned instead of trying again on the connection that
    // just failed.
    if (*second == *first) {
        co_return std::unexpected(std::move(opened.error()));
    }
    // The second result is final, good or bad, so one call opens at most twice.
    auto reopening = streams->open(*second, MirrorStreamKind::Video);
    co_return co_await std::move(reopening);
}

}  // namespace vellumtide::core::requests

namespace vellumtide::core::node::continuity {

namespace asio = boost::asio;
namespace cbor = protocol::cbor;
using protocol::DeviceId;

// Success means the request was sent or queued. The picture itself comes later on a stream the
// phone opens, and is let in only if its id is still on the asked list.
asio::awaitable<std::expected<void, RequestError>> request_camera_capture(std::shared_ptr<Node> node,
                                                                          requests::FeatureRecords records,
                                                                          DeviceId device, std::string request_id,
                                                                          protocol::CaptureMode mode) {
    using namespace requests;
    if (!valid_capture_id(request_id)) {
        co_return std::unexpected(RequestError::protocol("invalid continuity camera request_id"));
    }
    auto record = store_of(*node).peer(device);
    if (!record) {
        co_return std::unexpected(std::move(record.error()));
    }
    if (!*record) {
        co_return std::unexpected(RequestError::not_paired());
    }
    if (!peer_directory(*node).toggle_on(device, "photos")) {
        co_return std::unexpected(RequestError::denied());
    }
    // The store has a mode type of its own; everything other than Scan becomes Photo, in step with
    // the word put in the message below.
    const auto store_mode = mode == protocol::CaptureMode::Scan ? store::CaptureMode::Scan : store::CaptureMode::Photo;
    // A failed lookup counts as nothing waiting, so with a live session the request then goes out
    // directly.
    auto pending = store_of(*node).has_pending_sends(device);
    auto live = peer_directory(*node).session(device);
    // Behind sends already waiting, so it does not overtake them; and while the phone is away.
    if ((pending && *pending) || !live) {
        // Nothing is put on the asked list here: an entry made now would be running towards its
        // lapse while the request still waits in the queue.
        co_return enqueue_send(*node, device, store::CameraRequestPayload{std::move(request_id), store_mode});
    }
    cbor::MapBuilder map;
    cbor::put_text(map, "request_id", request_id);
    // These are the two words decode_meta accepts as the mode when the picture comes back.
    cbor::put_text(map, "mode", mode == protocol::CaptureMode::Scan ? "scan" : "photo");
    // Remembered before the request leaves: the phone may send its picture before the send is confirmed here.
    const auto captures = records.services->get().captures;
    captures->asked(device, request_id);
    auto sending = live->send(notice("camera.capture.request", map.finish()));
    auto sent = co_await std::move(sending);
    if (!sent) {
        // Withdrawn before either way out: a request that gets queued must not use up its time
        // while waiting, and one that failed must not leave a picture admissible.
        captures->take(device, request_id);
        const auto kind = sent.error().kind();
        if (kind == RequestError::Kind::Offline || kind == RequestError::Kind::TimedOut ||
            kind == RequestError::Kind::Network) {
            // The id is moved only in the two queueing branches, and both return at once, so no
            // later step sees an emptied string.
            co_return enqueue_send(*node, device, store::CameraRequestPayload{std::move(request_id), store_mode});
        }
        co_return std::unexpected(std::move(sent.error()));
    }
    co_return std::expected<void, RequestError>{};
}

}  // namespace vellumtide::core::node::continuity
