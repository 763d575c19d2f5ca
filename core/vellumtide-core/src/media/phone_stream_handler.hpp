#pragma once
// The node's handler of a phone's streams into this device, when they end from elsewhere ("webcam.stop", mirroring
// stopped, the toggle switched off, unpairing): the stream registry forgets them and the desktop hears of a
// webcam or microphone that went.

#include "vellumtide/core/node/events.hpp"
#include "vellumtide/core/mirror/phone_streams.hpp"

namespace vellumtide::core::streams {
class StreamRegistry;
}  // namespace vellumtide::core::streams

namespace vellumtide::core::media {

class NodePhoneStreamHandler final : public mirror::PhoneStreamHandler {
public:
    /// Both outlive the handler.
    NodePhoneStreamHandler(streams::StreamRegistry& streams, const node::EventSender& events);

    void end_mirror_streams(const protocol::DeviceId& peer, std::uint32_t number) override;
    void end_all_mirror_streams(const protocol::DeviceId& peer) override;
    bool end_webcam(const protocol::DeviceId& peer) override;
    bool end_mic(const protocol::DeviceId& peer) override;

private:
    streams::StreamRegistry& m_streams;
    const node::EventSender& m_events;
};

}  // namespace vellumtide::core::media
