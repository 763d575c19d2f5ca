#pragma once
// Parameter maps of media streams, and the checks of requests that drive the other device's
// camera, screen mirroring and elevated input server.

#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/input.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::protocol {

/// Format of a mirror video stream.
struct VideoParams {
    std::string codec;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t session = 0;
    bool operator==(const VideoParams&) const = default;

    /// {"codec", "width", "height", "session"} in this order; `session` written even when 0.
    [[nodiscard]] std::vector<std::uint8_t> encode() const;
    [[nodiscard]] static std::expected<VideoParams, cbor::Error> decode(std::span<const std::uint8_t> bytes);
};

/// Format of an audio stream.
struct AudioParams {
    std::string codec;
    std::uint32_t rate = 0;  // samples per second
    std::uint8_t channels = 0;
    bool operator==(const AudioParams&) const = default;

    [[nodiscard]] static std::expected<AudioParams, cbor::Error> decode(std::span<const std::uint8_t> bytes);
    /// True only for "pcm_s16le" at 8,000..96,000 Hz with 1 or 2 channels.
    [[nodiscard]] bool is_supported() const;
};

/// Format of the phone-camera video that feeds the virtual camera.
struct WebcamParams {
    std::string codec;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string camera = "back";
    std::uint32_t fps = 30;
    std::uint32_t max_height = 2160;
    bool operator==(const WebcamParams&) const = default;

    [[nodiscard]] static std::expected<WebcamParams, cbor::Error> decode(std::span<const std::uint8_t> bytes);
};

/// The body of "webcam.start".
struct WebcamStart {
    std::string camera = "back";
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 0;
    std::uint32_t bitrate = 0;
    bool operator==(const WebcamStart&) const = default;
};

/// The continuity-camera capture mode.
enum class CaptureMode { Photo, Scan };

[[nodiscard]] std::string_view to_string(CaptureMode mode);
/// Trimmed, ASCII case-insensitive "photo" or "scan"; nothing otherwise.
[[nodiscard]] std::optional<CaptureMode> parse_capture_mode(std::string_view text);

/// The options of "mirror.start".
struct MirrorStart {
    std::uint32_t max_size = 0;
    std::uint32_t fps = 0;
    std::uint32_t bitrate = 0;
    std::uint32_t session = 0;
    std::optional<std::string> app;    // a package name: one app in its own window
    std::optional<std::string> watch;  // a media to watch
    bool audio = false;
    bool stay_awake = false;
    bool screen_off = false;
    bool sound_only = false;
    bool operator==(const MirrorStart&) const = default;
};

/// The body of "elevated.usb".
struct ElevatedUsbRequest {
    std::string apk;
    std::string token;
    std::vector<std::string> grants;
    bool operator==(const ElevatedUsbRequest&) const = default;
};

namespace messages {

/// The phone app's package id.
inline constexpr std::string_view phone_app_package = "app.vellumtide";

/// "back": the camera used when a request names none.
[[nodiscard]] std::string default_camera();
/// True for codec h264/h265, 1..8192 by 1..8192, camera front/back and 1..120 fps.
[[nodiscard]] bool is_valid_webcam_params(const WebcamParams& params);
/// True for camera front/back, 320..3840 by 240..2160, 1..60 fps and 100 kbit/s..50 Mbit/s.
[[nodiscard]] bool is_valid_webcam_start(const WebcamStart& start);
/// True when the combination of mirroring options is acceptable.
[[nodiscard]] bool is_valid_mirror_start(const MirrorStart& start);
/// The one-way "mirror.input" message for `input`; `session` 0 leaves the key out.
[[nodiscard]] Message mirror_input_message(const MirrorInput& input, std::uint32_t session);
/// True when the APK path, token and every grant are acceptable.
[[nodiscard]] bool is_valid_elevated_usb(const ElevatedUsbRequest& request);
/// True for the phone app's own installed package file under "/data/app/".
[[nodiscard]] bool is_valid_apk_path(std::string_view path);
/// True for one of the four permission commands for the phone app.
[[nodiscard]] bool is_allowed_grant(std::string_view command);

} // namespace messages
} // namespace vellumtide::protocol
