#include "vellumtide/core/node/file_transfer.hpp"
#include "node/node_sessions.hpp"
#include "node/node_handles.hpp"
#include "streams/streams.hpp"

#include <type_traits>

namespace vellumtide::core::node {

namespace streams {

namespace {

// `Target` is what the receiver is given of the node: the streams' handle, the file transfer's, or (for the
// storage upload) the node itself.
template <typename Target>
Target target_of(std::shared_ptr<Node> node) {
    if constexpr (std::is_same_v<Target, StreamHandle>) {
        return make_stream_handle(node);
    } else if constexpr (std::is_same_v<Target, TransferHandle>) {
        return make_transfer_handle(node);
    } else {
        return node;
    }
}

template <typename Target>
boost::asio::awaitable<void> run_receiver(
    boost::asio::awaitable<void> (*receiver)(protocol::DeviceId, Target, StreamPair), protocol::DeviceId peer,
    std::shared_ptr<session::SessionHost> host, StreamPair stream) {
    auto node = node_of(std::move(host));
    if (!node) co_return;
    // Operands named first: g++ 12 can destroy temporaries of a co_await operand twice.
    auto receiving = receiver(std::move(peer), target_of<Target>(std::move(node)), std::move(stream));
    co_await std::move(receiving);
}

template <typename Target>
session::StreamConsumer consumer(boost::asio::awaitable<void> (*receiver)(protocol::DeviceId, Target, StreamPair)) {
    return [receiver](protocol::DeviceId peer, std::shared_ptr<session::SessionHost> host, StreamPair stream) {
        return run_receiver(receiver, std::move(peer), std::move(host), std::move(stream));
    };
}

}  // namespace

session::StreamConsumer consumer_for(session::StreamRoute route) {
    using session::StreamRoute;
    switch (route) {
        case StreamRoute::ClipImage: return consumer(&receive_clipboard_image);
        case StreamRoute::MirrorVideo: return consumer(&receive_mirror_video);
        case StreamRoute::MirrorAudio: return consumer(&receive_mirror_sound);
        case StreamRoute::WebcamVideo: return consumer(&receive_webcam_stream);
        case StreamRoute::MicPcm: return consumer(&receive_mic_stream);
        case StreamRoute::RemoteMotion: return consumer(&receive_remote_motion);
        case StreamRoute::StorageRead: return consumer(&serve_storage_read);
        case StreamRoute::MediaFile: return consumer(&serve_media_file);
        case StreamRoute::FilesSend: return consumer(&receive_files_stream);
        case StreamRoute::StorageWrite: return consumer(&serve_storage_write);
        case StreamRoute::CameraResult: return consumer(&receive_camera_capture);
    }
    return {};
}

}  // namespace streams

}  // namespace vellumtide::core::node
