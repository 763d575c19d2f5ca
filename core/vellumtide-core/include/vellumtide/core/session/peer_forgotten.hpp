#pragma once
// Who forgets what it holds for a phone when the phone is unpaired: each feature adds itself to the list when it
// is made, so the node's unpairing calls the list instead of knowing every feature.

#include "vellumtide/protocol/device_id.hpp"

#include <functional>
#include <utility>
#include <vector>

namespace vellumtide::core::session {

class PeerForgottenListeners {
public:
    /// When in the unpairing a listener is called.
    enum class Stage {
        /// Before the store forgets the phone: what still writes into its folders stops first.
        BeforeStore,
        /// After its session is closed and the node's own tables forgot it.
        AfterSessions,
    };
    using Listener = std::function<void(const protocol::DeviceId& peer)>;

    /// Adds a listener, called after those added before it at the same stage. Only while the node is being made:
    /// calls read the list without a lock.
    void add(Stage stage, Listener listener) { m_listeners.emplace_back(stage, std::move(listener)); }

    /// Calls every listener of `stage` for `peer`, in the order they were added.
    void forget(Stage stage, const protocol::DeviceId& peer) const {
        for (const auto& [at, listener] : m_listeners) {
            if (at == stage) {
                listener(peer);
            }
        }
    }

private:
    std::vector<std::pair<Stage, Listener>> m_listeners;
};

}  // namespace vellumtide::core::session
