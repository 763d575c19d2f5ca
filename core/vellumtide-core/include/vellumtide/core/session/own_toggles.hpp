#pragma once
// This device's own quick toggles, set for a peer ("toggle.set").

#include "vellumtide/protocol/messages/request_checks.hpp"

#include <expected>
#include <string>

namespace vellumtide::core::session {

class OwnToggles {
public:
    virtual ~OwnToggles() = default;
    /// Blocking: sets one of this device's own quick toggles.
    [[nodiscard]] virtual std::expected<void, std::string> set_phone_toggle(std::string id,
                                                                          protocol::PhoneToggleValue value) {
        (void)id, (void)value;
        return std::unexpected("this device has no phone toggles");
    }
};

}  // namespace vellumtide::core::session
