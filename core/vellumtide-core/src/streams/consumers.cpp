#include "streams/streams.hpp"

#include "vellumtide/core/transfer/file_transfer.hpp"

#include <functional>

namespace vellumtide::core::streams {

namespace {

template <typename Target>
using Receiver = boost::asio::awaitable<void> (*)(protocol::DeviceId, Target, StreamPair);

template <typename Target>
boost::asio::awaitable<void> run_receiver(Receiver<Target> receiver, std::function<Target()> target,
                                          protocol::DeviceId peer, StreamPair stream) {
    // Operands named first: g++ 12 can destroy temporaries of a co_await operand twice.
    auto receiving = receiver(std::move(peer), target(), std::move(stream));
    co_await std::move(receiving);
}

// The session host is not needed: `target` keeps the node the stream came to alive.
template <typename Target>
session::StreamConsumer consumer(Receiver<Target> receiver, std::function<Target()> target) {
    return [receiver, target = std::move(target)](protocol::DeviceId peer, std::shared_ptr<session::SessionHost>,
                                                  StreamPair stream) {
        return run_receiver(receiver, target, std::move(peer), std::move(stream));
    };
}

session::StreamConsumer storage_write_consumer(std::function<std::shared_ptr<node::Node>()> node,
                                               requests::FeatureRecords records) {
    return [node = std::move(node), records = std::move(records)](
               protocol::DeviceId peer, std::shared_ptr<session::SessionHost>, StreamPair stream) {
        return serve_storage_write(std::move(peer), node(), records, std::move(stream));
    };
}

}  // namespace

session::StreamConsumer NodeStreamHandler::stream_consumer(session::StreamRoute route) {
    using session::StreamRoute;
    const auto& handle = m_targets.stream_handle;
    switch (route) {
        case StreamRoute::ClipImage: return consumer(&receive_clipboard_image, handle);
        case StreamRoute::MirrorVideo: return consumer(&receive_mirror_video, handle);
        case StreamRoute::MirrorAudio: return consumer(&receive_mirror_sound, handle);
        case StreamRoute::WebcamVideo: return consumer(&receive_webcam_stream, handle);
        case StreamRoute::MicPcm: return consumer(&receive_mic_stream, handle);
        case StreamRoute::RemoteMotion: return consumer(&receive_remote_motion, handle);
        case StreamRoute::StorageRead: return consumer(&serve_storage_read, handle);
        case StreamRoute::MediaFile: return consumer(&serve_media_file, handle);
        case StreamRoute::FilesSend: return consumer(&node::receive_files_stream, m_targets.transfer_handle);
        case StreamRoute::StorageWrite: return storage_write_consumer(m_targets.node, m_targets.records);
        case StreamRoute::CameraResult: return consumer(&receive_camera_capture, handle);
    }
    return {};
}

}  // namespace vellumtide::core::streams
