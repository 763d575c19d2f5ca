#include "media/phone_stream_handler.hpp"

#include "node/stream_registry.hpp"

namespace vellumtide::core::media {

NodePhoneStreamHandler::NodePhoneStreamHandler(node::StreamRegistry& streams, const node::EventSender& events)
    : m_streams(streams), m_events(events) {}

bool NodePhoneStreamHandler::end_webcam(const protocol::DeviceId& peer) {
    if (!m_streams.end_single(node::StreamRegistry::Single::Webcam, peer)) return false;
    m_events.send(node::event::WebcamStream{false, peer});
    return true;
}

bool NodePhoneStreamHandler::end_mic(const protocol::DeviceId& peer) {
    if (!m_streams.end_single(node::StreamRegistry::Single::Mic, peer)) return false;
    m_events.send(node::event::PhoneMicStream{false, peer});
    return true;
}

}  // namespace vellumtide::core::media
