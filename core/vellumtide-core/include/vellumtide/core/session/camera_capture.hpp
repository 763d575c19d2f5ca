#pragma once
// A photo or scan this device takes for a peer that asked for one.

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/stream_params.hpp"

#include <expected>
#include <string>

namespace vellumtide::core::session {

class CameraCapture {
public:
    virtual ~CameraCapture() = default;
    /// Takes a photo or scan for the peer. Called on the session's executor: it must only start the capture.
    [[nodiscard]] virtual std::expected<void, std::string> start_camera_capture(const protocol::DeviceId& peer,
                                                                              std::string request_id,
                                                                              protocol::CaptureMode mode) {
        (void)peer, (void)request_id, (void)mode;
        return std::unexpected("camera capture not supported on this device");
    }
    /// The peer will not deliver a capture this device asked for. Called on the session's executor.
    virtual void cancel_camera_capture(const protocol::DeviceId& peer, std::string request_id) {
        (void)peer, (void)request_id;
    }
};

}  // namespace vellumtide::core::session
