#include "streams/streams.hpp"

#include <functional>

namespace vellumtide::core::streams {

session::StreamConsumer storage_write_consumer(std::function<std::shared_ptr<node::Node>()> node,
                                               requests::FeatureRecords records) {
    return [node = std::move(node), records = std::move(records)](
               protocol::DeviceId peer, std::shared_ptr<session::SessionHost>, StreamPair stream) {
        return serve_storage_write(std::move(peer), node(), records, std::move(stream));
    };
}

}  // namespace vellumtide::core::streams
