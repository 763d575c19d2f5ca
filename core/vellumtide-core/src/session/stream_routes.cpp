#include "vellumtide/core/session/stream_routes.hpp"

#include <algorithm>

namespace vellumtide::core::session {

void StreamRoutes::add(StreamRoute route, StreamConsumer consumer) {
    const auto found = std::ranges::find(m_consumers, route, &std::pair<StreamRoute, StreamConsumer>::first);
    if (found != m_consumers.end()) {
        found->second = std::move(consumer);
        return;
    }
    m_consumers.emplace_back(route, std::move(consumer));
}

StreamConsumer StreamRoutes::stream_consumer(StreamRoute route) {
    const auto found = std::ranges::find(m_consumers, route, &std::pair<StreamRoute, StreamConsumer>::first);
    return found == m_consumers.end() ? StreamConsumer{} : found->second;
}

}  // namespace vellumtide::core::session
