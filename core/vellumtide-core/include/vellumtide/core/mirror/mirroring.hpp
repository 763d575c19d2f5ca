#pragma once
// Driving a paired phone's mirroring, its webcam and the continuity-camera captures, and opening the stream on
// which this PC's shared screen goes to a phone.

#include "vellumtide/core/mirror/bodies.hpp"
#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/input.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::requests {

/// What a mirroring start asks for. Session 0 is the whole screen (and the sound-only and watch forms); an
/// app in a window of its own has a number of its own.
struct MirrorOptions {
    std::uint32_t max_size = 0;
    std::uint32_t fps = 0;
    std::uint32_t bitrate = 0;
    bool audio = false;
    std::uint32_t session = 0;
    std::optional<std::string> app;
    bool stay_awake = false;
    bool screen_off = false;
    std::optional<std::string> watch;
    bool sound_only = false;
};

/// Whether the options make one of the four forms (sound only, watch, app, screen) with what that form needs.
[[nodiscard]] bool valid_mirror_options(const MirrorOptions& options);

/// "mirror.start" with the options (keys of options that are off or absent left out), answered "ok". The toggle
/// is "mirroring" on a PC; on a phone asking a PC, only a stored "pc_mirror" on allows it. Invalid options are
/// `Protocol` "invalid mirroring options", nothing sent.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> start_mirroring(
    std::shared_ptr<node::Node> node, protocol::DeviceId device, MirrorOptions options);
/// Ends this PC's streams of the session, then asks the phone to stop; reports nothing.
[[nodiscard]] boost::asio::awaitable<void> stop_mirroring(std::shared_ptr<node::Node> node, protocol::DeviceId device,
                                                          std::uint32_t session);
/// "mirror.power" {stay_awake, screen_off}, no reply awaited.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> set_mirror_power(
    std::shared_ptr<node::Node> node, protocol::DeviceId device, bool stay_awake, bool screen_off);
/// "mirror.sound" {on}: `on` true asks the phone to send its mirrored sound here, false keeps it on the phone.
/// No reply.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> set_mirror_sound(
    std::shared_ptr<node::Node> node, protocol::DeviceId device, bool on);
/// One input event for the phone's mirrored screen or app window: a one-way "mirror.input". `NotPaired`,
/// `Offline`, `Denied` (this PC's "mirroring" toggle for the phone is off), or `Protocol` "invalid input" for an
/// event that fails its check (nothing is sent then).
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> send_mirror_input(
    std::shared_ptr<node::Node> node, protocol::DeviceId device, std::uint32_t session, protocol::MirrorInput input);
/// "mirror.resize" {session, width, height}, no reply awaited; the toggle as for input. Session 0 or a side
/// outside 64..4096 is `Protocol` "invalid resize", nothing sent.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> resize_mirror(std::shared_ptr<node::Node> node,
                                                                                     protocol::DeviceId device,
                                                                                     std::uint32_t session,
                                                                                     std::uint32_t width,
                                                                                     std::uint32_t height);
/// The phone's launchable apps: "mirror.apps" without a body, answered "mirror.apps". The toggle as for input.
/// The list is cut as `mirror::limit_app_list` cuts it and keeps the reply's order.
[[nodiscard]] boost::asio::awaitable<std::expected<std::vector<mirror::PhoneApp>, RequestError>> mirror_apps(
    std::shared_ptr<node::Node> node, protocol::DeviceId device);
/// "mirror.keyframe" {session}, no reply awaited; reports nothing.
[[nodiscard]] boost::asio::awaitable<void> request_keyframe(std::shared_ptr<node::Node> node, protocol::DeviceId device,
                                                            std::uint32_t session);

struct WebcamOptions {
    std::string camera;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 0;
    std::uint32_t bitrate = 0;
};

/// "webcam.start" {camera, width, height, fps, bitrate}, answered "webcam.ok". Options outside "front"/"back",
/// 320-3840 by 240-2160, 1-60 fps and 100,000-50,000,000 bit/s are `Protocol` "invalid webcam options".
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> start_webcam(std::shared_ptr<node::Node> node,
                                                                                    protocol::DeviceId device,
                                                                                    WebcamOptions options);
/// Forgets the phone's webcam stream (its end reaches the desktop as the webcam-ended event), then tells the
/// phone "webcam.stop" without a body and without waiting; reports nothing.
[[nodiscard]] boost::asio::awaitable<void> stop_webcam(std::shared_ptr<node::Node> node, protocol::DeviceId device);
/// "webcam.keyframe" without a body; reports nothing.
[[nodiscard]] boost::asio::awaitable<void> request_webcam_keyframe(std::shared_ptr<node::Node> node,
                                                                   protocol::DeviceId device);
/// Forgets the capture asked for and tells the phone: "camera.capture.cancel" {request_id, reason when given}.
/// `Protocol` "invalid continuity camera request_id" for an id that is empty, over 64 bytes or holds a control
/// character.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> cancel_camera_capture(
    std::shared_ptr<node::Node> node, FeatureRecords records, protocol::DeviceId device, std::string request_id,
    std::optional<std::string> reason);

/// The codecs a paired, connected phone can decode this PC's shared screen in, most preferred first: "h265" when
/// it declared "mirror.decode.hevc", then "h264" always. `NotPaired` for a device not paired, `Offline` without
/// a live session, a store failure as it is.
[[nodiscard]] std::expected<std::vector<std::string>, RequestError> pc_mirror_codecs(node::Node& node,
                                                                                     const protocol::DeviceId& device);

/// How long the screen-share stream waits for the phone's session, and how often it looks.
inline constexpr std::chrono::seconds session_wait{10};
inline constexpr std::chrono::milliseconds session_poll{100};

/// The phone's live session, waiting up to 10 s for it to come up; `NotPaired` or a store failure at once.
[[nodiscard]] boost::asio::awaitable<std::expected<std::shared_ptr<session::Session>, RequestError>> wait_for_session(
    std::shared_ptr<node::Node> node, protocol::DeviceId device);

/// The video stream for this PC's shared screen; opened once more on the phone's new session when the first
/// opening failed because the connection broke.
[[nodiscard]] boost::asio::awaitable<std::expected<session::StreamPair, RequestError>> open_pc_mirror_stream(
    std::shared_ptr<node::Node> node, FeatureRecords records, protocol::DeviceId device);

}  // namespace vellumtide::core::requests
