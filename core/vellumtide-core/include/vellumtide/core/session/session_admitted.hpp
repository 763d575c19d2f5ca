#pragma once
// Who acts once on each admitted session: a feature adds itself to the list when it is made, so the node's
// admission calls the list instead of knowing the feature.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vellumtide::core::session {

class Session;

class SessionAdmittedListeners {
public:
    /// Called on the admitting task, after the session's record and capabilities are stored and its link is out;
    /// a listener with work to do spawns it.
    using Listener = std::function<void(const std::shared_ptr<Session>& session)>;

    /// Adds a listener, called after those added before it. Only while the node is being made: calls read the list
    /// without a lock.
    void add(Listener listener) { m_listeners.push_back(std::move(listener)); }

    /// Calls every listener for `session`, in the order they were added.
    void admitted(const std::shared_ptr<Session>& session) const {
        for (const auto& listener : m_listeners) {
            listener(session);
        }
    }

private:
    std::vector<Listener> m_listeners;
};

}  // namespace vellumtide::core::session
