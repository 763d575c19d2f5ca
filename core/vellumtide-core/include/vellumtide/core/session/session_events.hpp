#pragma once
// What the features do with an event a session raises before the node broadcasts it: each feature adds itself to the
// list when it is made, so the node's broadcast of a session's events calls the list instead of knowing every feature.

#include "vellumtide/core/session/events.hpp"

#include <functional>
#include <utility>
#include <vector>

namespace vellumtide::core::session {

class SessionEventFilters {
public:
    /// Notes the event in what the feature keeps, or drops it (false): nothing else hears of a dropped event. Called
    /// on the session's executor, before the broadcast: a filter takes no lock of the node's and starts nothing.
    using Filter = std::function<bool(const SessionEvent& event)>;

    /// Adds a filter, called after those added before it. Only while the node is being made: calls read the list
    /// without a lock.
    void add(Filter filter) { m_filters.push_back(std::move(filter)); }

    /// Whether every filter lets the event by; the first that drops it ends the walk.
    [[nodiscard]] bool pass(const SessionEvent& event) const {
        for (const auto& filter : m_filters) {
            if (!filter(event)) {
                return false;
            }
        }
        return true;
    }

private:
    std::vector<Filter> m_filters;
};

}  // namespace vellumtide::core::session
