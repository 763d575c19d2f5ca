#pragma once
// This device's own camera and microphone streamed to a peer that asked for them ("webcam.start", "mic.start").

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/stream_params.hpp"

#include <expected>
#include <string>

namespace vellumtide::core::session {

class WebcamMicSource {
public:
    virtual ~WebcamMicSource() = default;
    /// Blocking: streams this device's camera to the peer.
    [[nodiscard]] virtual std::expected<void, std::string> start_webcam(const protocol::DeviceId& peer,
                                                                      protocol::WebcamStart options) {
        (void)peer, (void)options;
        return std::unexpected("this device doesn't stream a camera");
    }
    virtual void stop_webcam(const protocol::DeviceId& peer) { (void)peer; }
    virtual void request_webcam_keyframe(const protocol::DeviceId& peer) { (void)peer; }
    /// Blocking: streams this device's microphone to the peer.
    [[nodiscard]] virtual std::expected<void, std::string> start_mic(const protocol::DeviceId& peer) {
        (void)peer;
        return std::unexpected("this device doesn't stream its microphone");
    }
    virtual void stop_mic(const protocol::DeviceId& peer) { (void)peer; }
};

}  // namespace vellumtide::core::session
