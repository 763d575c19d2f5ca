#pragma once
// One sharing of this PC's screen, or of one window, with a phone: each tick captures a picture, converts it,
// encodes it and hands the packets to the phone's mirror stream, a format packet first and again whenever the
// encoder is built anew. The bit rate follows the stream's drops and the viewer's throughput. Runs on the
// caller's thread until the stop flag is set, the stream ends, or no encoder opens.

#include "pc_screen/follow.hpp"
#include "pc_screen/x11_capture.hpp"

#include "vellumtide/core/mirror/sender.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellumtide::desktop::pc_screen {

struct ShareOptions {
    std::uint32_t max_size = 1920;
    std::uint32_t fps = 30;
    std::uint32_t bitrate = 8'000'000;
    /// The codecs the phone decodes, best first; "h265" is used when listed, else "h264".
    std::vector<std::string> codecs;
    /// One top-level window instead of the whole screen.
    std::optional<std::uint32_t> window;
    /// A player's window as its follower sees it now, read at every tick: the picture follows the window.
    std::function<WatchedWindow()> watched;
};

/// How long a player's window may take to be found before the session gives up.
inline constexpr std::chrono::seconds player_search_limit{5};

/// The options as a session uses them: fps 10..60, bit rate 500 kbit/s..20 Mbit/s, longest side 320..1920.
[[nodiscard]] ShareOptions clamp_share_options(ShareOptions options);

/// The format packet's payload: CBOR {"codec", "width", "height", "session": 0}.
[[nodiscard]] std::vector<std::uint8_t> format_payload(std::string_view codec, Size size);

/// Why a sharing ended: stopped here, the phone's stream closed, no encoder, the shared window closed, the
/// watched player's window never found, or the watched player gone after it was.
enum class ShareEnd { Stopped, StreamClosed, EncoderFailed, WindowGone, PlayerNotFound, PlayerGone };

/// A log line of the session: warning or info, its text and fields.
using ShareLog = std::function<void(bool warning, std::string text, std::vector<std::pair<std::string, std::string>>)>;

struct ShareFlags {
    const std::atomic<bool>& stop;
    std::atomic<bool>& keyframe;
};

[[nodiscard]] ShareEnd run_share(X11Capture& capture, core::mirror::MirrorStream& stream, ShareOptions options,
                                 ShareFlags flags, const ShareLog& log);

}  // namespace vellumtide::desktop::pc_screen
