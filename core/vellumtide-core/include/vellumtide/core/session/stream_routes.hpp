#pragma once
// The extra streams served by features: a feature adds the consumer of each route it serves when it is made, and
// the sessions' router hands a stream, after its header, to the consumer of its route.

#include "vellumtide/core/session/handlers.hpp"

#include <utility>
#include <vector>

namespace vellumtide::core::session {

class StreamRoutes final : public StreamHandler {
public:
    /// Adds the consumer of `route`, in place of one added before. Only while the host is being made: the router
    /// reads the table without a lock.
    void add(StreamRoute route, StreamConsumer consumer);

    /// The consumer of `route`; empty when no feature serves it, which the router answers as a stream this device
    /// does not serve.
    [[nodiscard]] StreamConsumer stream_consumer(StreamRoute route) override;

private:
    std::vector<std::pair<StreamRoute, StreamConsumer>> m_consumers;
};

}  // namespace vellumtide::core::session
