// The consumers of the extra streams a phone opens, each feature's added to the node's table of routes.

#include "assembly/assembly.hpp"
#include "assembly/node_handles.hpp"
#include "node/node_impl.hpp"
#include "vellumtide/core/requests/records.hpp"
#include "streams/streams.hpp"
#include "vellumtide/core/transfer/file_transfer.hpp"

#include <functional>

namespace vellumtide::core::node {

namespace {

/// The storage upload's consumer: a stream handle, and the node itself with the records it was made with, for the
/// staging folder and the change notices.
session::StreamConsumer storage_write_consumer(std::function<streams::StreamHandle()> handle,
                                               std::function<std::shared_ptr<Node>()> node,
                                               requests::FeatureRecords records) {
    return [handle = std::move(handle), node = std::move(node), records = std::move(records)](
               protocol::DeviceId peer, std::shared_ptr<session::SessionHost>, session::StreamPair stream) {
        return streams::serve_storage_write(std::move(peer), handle(), node(), records, std::move(stream));
    };
}

}  // namespace

void add_stream_routes(Node& node) {
    using session::StreamRoute;
    // The handles are made for each stream; the routes die with the node, so each runs on a live node.
    const std::function<streams::StreamHandle()> handle = [self = &node] {
        return make_stream_handle(self->shared_from_this());
    };
    const std::function<TransferHandle()> transfer = [self = &node] {
        return make_transfer_handle(self->shared_from_this());
    };
    const std::function<std::shared_ptr<Node>()> whole = [self = &node] { return self->shared_from_this(); };
    auto& routes = impl_of(node).stream_routes;
    routes.add(StreamRoute::ClipImage, streams::consumer(&streams::receive_clipboard_image, handle));
    routes.add(StreamRoute::MirrorVideo, streams::consumer(&streams::receive_mirror_video, handle));
    routes.add(StreamRoute::MirrorAudio, streams::consumer(&streams::receive_mirror_sound, handle));
    routes.add(StreamRoute::WebcamVideo, streams::consumer(&streams::receive_webcam_stream, handle));
    routes.add(StreamRoute::MicPcm, streams::consumer(&streams::receive_mic_stream, handle));
    routes.add(StreamRoute::RemoteMotion, streams::consumer(&streams::receive_remote_motion, handle));
    routes.add(StreamRoute::StorageRead, streams::consumer(&streams::serve_storage_read, handle));
    routes.add(StreamRoute::MediaFile, streams::consumer(&streams::serve_media_file, handle));
    routes.add(StreamRoute::FilesSend, streams::consumer(&receive_files_stream, transfer));
    routes.add(StreamRoute::StorageWrite, storage_write_consumer(handle, whole, *impl_of(node).records));
    routes.add(StreamRoute::CameraResult, streams::consumer(&streams::receive_camera_capture, handle));
}

}  // namespace vellumtide::core::node
