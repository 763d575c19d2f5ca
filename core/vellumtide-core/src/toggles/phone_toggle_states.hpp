#pragma once
// The toggle state each phone last reported ("phone.toggles"), behind its own lock; the desktop's own choice of
// toggles is kept apart, with the requests' state.

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/input.hpp"

#include <mutex>
#include <optional>
#include <unordered_map>

namespace vellumtide::core::toggles {

/// The toggle state each phone last reported, one per phone.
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

}  // namespace vellumtide::core::toggles
