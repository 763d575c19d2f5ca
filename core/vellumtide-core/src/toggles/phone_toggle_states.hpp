#pragma once
// The toggle state each phone last reported ("phone.toggles"), and the desktop's own choice of toggles sent to
// phones that show them; each behind its own lock.

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/input.hpp"

#include <mutex>
#include <optional>
#include <unordered_map>

namespace vellumtide::core::toggles {

/// The toggle state each phone last reported, one per phone, and the desktop's choice.
class PhoneToggleStates {
public:
    /// Replaces the phone's state.
    void set(const protocol::DeviceId& peer, protocol::PhoneToggles state);
    [[nodiscard]] std::optional<protocol::PhoneToggles> get(const protocol::DeviceId& peer) const;
    void forget(const protocol::DeviceId& peer);

    /// The desktop's choice of phone toggles; none until chosen.
    [[nodiscard]] std::optional<protocol::PhoneToggles> desktop_choice() const;
    void set_desktop_choice(std::optional<protocol::PhoneToggles> toggles);

private:
    mutable std::mutex m_mutex;
    std::unordered_map<protocol::DeviceId, protocol::PhoneToggles> m_states;
    mutable std::mutex m_choice_mutex;
    std::optional<protocol::PhoneToggles> m_choice;
};

}  // namespace vellumtide::core::toggles
