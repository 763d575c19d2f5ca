#pragma once
// The phone's camera as the PC asks for it: on "webcam.start" (answered "webcam.ok") the phone opens a webcam
// stream of the size and rate asked and sends a synthetic camera picture, encoded with x264 like the screen (no
// pacing: a camera never waits for its viewer). The picture is four coloured quarters (magenta, cyan, orange,
// violet) with the frame number in sixteen black or white blocks along the bottom. "webcam.keyframe" makes the
// next picture a key frame; "webcam.stop" ends the stream; a new "webcam.start" replaces it.
//
// Events: `webcam-started W H CAMERA`, `webcam-keyframe N`, `webcam-stopped FRAMES`, `webcam-error TEXT`.

#include "files.hpp"

#include "vellumtide/p2p/endpoint.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/runtime/runtime.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <vector>

namespace vellumtide::scripted_phone {

/// The colours of the camera picture's quarters, as RGB: top left, top right, bottom left, bottom right.
struct CameraColour {
    int r, g, b;
};
inline constexpr CameraColour camera_quarters[4] = {{200, 40, 180}, {40, 190, 200}, {230, 130, 30}, {110, 60, 200}};

class CameraSources {
public:
    CameraSources(platform::runtime::Runtime& runtime, Emit emit);
    ~CameraSources();
    CameraSources(const CameraSources&) = delete;
    CameraSources& operator=(const CameraSources&) = delete;

    /// A webcam message of the PC, after it was answered: starts, stops or refreshes the stream.
    [[nodiscard]] boost::asio::awaitable<void> on_message(platform::p2p::Connection& connection,
                                                          protocol::Message message);
    /// Stops the stream and waits for its threads.
    void stop_all();

    struct Source;

private:
    platform::runtime::Runtime& m_runtime;
    Emit m_emit;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Source>> m_sources;
};

}  // namespace vellumtide::scripted_phone
