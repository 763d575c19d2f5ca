#include "media/phone_stream_handler.hpp"

#include "streams/stream_registry.hpp"

namespace vellumtide::core::media {

NodePhoneStreamHandler::NodePhoneStreamHandler(streams::StreamRegistry& streams, const node::EventSender& events)
    : m_streams(streams), m_events(events) {}

void NodePhoneStreamHandler::end_mirror_streams(const protocol::DeviceId& peer, std::uint32_t number) {
    m_streams.end_mirror_streams(peer, number);
}

void NodePhoneStreamHandler::end_all_mirror_streams(const protocol::DeviceId& peer) {
    m_streams.cancel_peer_tasks(peer);
}

bool NodePhoneStreamHandler::end_webcam(const protocol::DeviceId& peer) {
    if (!m_streams.end_single(streams::StreamRegistry::Single::Webcam, peer)) return false;
    m_events.send(node::event::WebcamStream{false, peer});
    return true;
}

bool NodePhoneStreamHandler::end_mic(const protocol::DeviceId& peer) {
    if (!m_streams.end_single(streams::StreamRegistry::Single::Mic, peer)) return false;
    m_events.send(node::event::PhoneMicStream{false, peer});
    return true;
}

}  // namespace vellumtide::core::media
