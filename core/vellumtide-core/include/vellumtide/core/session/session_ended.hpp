#pragma once
// Who forgets what held for one session when it ends: each feature adds itself to the list when it is made, so the
// node's retiring of a session calls the list instead of knowing every feature.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vellumtide::core::session {

class Session;

class SessionEndedListeners {
public:
    /// Called under the node's sessions lock, as the session leaves its table and before its link shows offline: a
    /// listener only forgets what it keeps for the session or its phone, takes no lock of the node's and starts
    /// nothing.
    using Listener = std::function<void(const std::shared_ptr<Session>& session)>;

    /// Adds a listener, called after those added before it. Only while the node is being made: calls read the list
    /// without a lock.
    void add(Listener listener) { m_listeners.push_back(std::move(listener)); }

    /// Adds a listener called once the session's link shows offline, outside the node's locks: one that announces
    /// what the session's end changed (its events follow the link's).
    void add_after_offline(Listener listener) { m_after_offline.push_back(std::move(listener)); }

    /// Calls every listener for `session`, in the order they were added.
    void ended(const std::shared_ptr<Session>& session) const {
        for (const auto& listener : m_listeners) {
            listener(session);
        }
    }

    /// Calls every listener added with `add_after_offline` for `session`, in the order they were added.
    void offline(const std::shared_ptr<Session>& session) const {
        for (const auto& listener : m_after_offline) {
            listener(session);
        }
    }

private:
    std::vector<Listener> m_listeners;
    std::vector<Listener> m_after_offline;
};

}  // namespace vellumtide::core::session
