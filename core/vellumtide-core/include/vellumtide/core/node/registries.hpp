#pragma once
// Small per-phone tables of the node, each behind its own lock: the toggle states phones reported and the answers
// incoming offers wait for.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/input.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vellumtide::core::node {

class Node;

/// The toggle state each phone last reported ("phone.toggles").
class PhoneToggleStates {
public:
    /// Replaces the phone's state.
    void set(const protocol::DeviceId& peer, protocol::PhoneToggles state);
    [[nodiscard]] std::optional<protocol::PhoneToggles> get(const protocol::DeviceId& peer) const;
    void forget(const protocol::DeviceId& peer);

private:
    mutable std::mutex m_mutex;
    std::unordered_map<protocol::DeviceId, protocol::PhoneToggles> m_states;
};

/// Incoming offers waiting for the user's answer (true: accept), by offer id.
class PendingOffers {
public:
    using Answer = std::function<void(bool)>;

    /// Registers the offer; `answer` (if any) is called once with the answer, never under the table's lock.
    void wait(std::string id, Answer answer);
    /// Removes the offer and hands the answer to its waiting party; nothing for an unknown id.
    void respond(std::string_view id, bool accept);
    [[nodiscard]] bool waiting(std::string_view id) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Answer, std::less<>> m_offers;
};

}  // namespace vellumtide::core::node
