#pragma once
// Where a peer's incoming media streams go on this device: the sinks of its mirrored screen or app windows, of
// its camera used as a webcam and of its microphone. Each is asked once per stream; none refuses the stream.

#include "vellumtide/core/session/stream_sinks.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <cstdint>
#include <memory>

namespace vellumtide::core::mirror {

class MirrorSinks {
public:
    virtual ~MirrorSinks() = default;
    /// The sink of the peer's screen (session 0) or app window for one mirror stream.
    [[nodiscard]] virtual std::shared_ptr<session::MirrorSink> mirror_sink(const protocol::DeviceId& peer,
                                                                          std::uint32_t session) {
        (void)peer, (void)session;
        return nullptr;
    }
};

class WebcamSinks {
public:
    virtual ~WebcamSinks() = default;
    /// The virtual camera's sink for one webcam stream of the peer.
    [[nodiscard]] virtual std::shared_ptr<session::WebcamSink> open_webcam_sink(const protocol::DeviceId& peer) {
        (void)peer;
        return nullptr;
    }
};

class MicSinks {
public:
    virtual ~MicSinks() = default;
    /// The player of the peer's microphone for one stream.
    [[nodiscard]] virtual std::shared_ptr<session::MicSink> open_mic_sink(const protocol::DeviceId& peer) {
        (void)peer;
        return nullptr;
    }
};

}  // namespace vellumtide::core::mirror
