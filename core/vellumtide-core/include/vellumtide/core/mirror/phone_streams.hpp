#pragma once
// What the rest of this device asks of the phone's streams into it (its screen mirrored here, its webcam and its
// microphone): to end them. A host without the feature keeps these defaults (session::served).

#include "vellumtide/protocol/device_id.hpp"

#include <cstdint>

namespace vellumtide::core::mirror {

/// The phone's streams into this device: its screen mirrored here, its webcam and its microphone.
class PhoneStreamHandler {
public:
    virtual ~PhoneStreamHandler() = default;
    /// Stops the phone's video and then audio stream of mirroring session `number`.
    virtual void end_mirror_streams(const protocol::DeviceId& peer, std::uint32_t number) {
        (void)peer, (void)number;
    }
    /// Stops every mirror stream of the phone.
    virtual void end_all_mirror_streams(const protocol::DeviceId& peer) { (void)peer; }
    /// Ends the phone's registered incoming webcam stream and announces it; false when none was registered.
    virtual bool end_webcam(const protocol::DeviceId& peer) {
        (void)peer;
        return false;
    }
    /// Ends the phone's registered incoming microphone stream and announces it; false when none was registered.
    virtual bool end_mic(const protocol::DeviceId& peer) {
        (void)peer;
        return false;
    }
};

}  // namespace vellumtide::core::mirror
