#pragma once
// What a session asks of the feature toggles: the phone's stored toggles and the phone-toggle reports both ways. A
// host without the feature keeps these defaults (session::served).

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/input.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string_view>

namespace vellumtide::core::session {
class Session;
}  // namespace vellumtide::core::session

namespace vellumtide::core::toggles {

/// The phone's stored feature toggles and the phone-toggle reports both ways.
class ToggleHandler {
public:
    virtual ~ToggleHandler() = default;
    /// The phone's stored feature toggle; none when never stored or when the store cannot be read.
    [[nodiscard]] virtual std::optional<bool> stored_toggle(const protocol::DeviceId& peer, std::string_view name) {
        (void)peer, (void)name;
        return std::nullopt;
    }
    /// This device's own phone-toggle state; none on a PC.
    [[nodiscard]] virtual std::optional<protocol::PhoneToggles> own_phone_toggles() { return std::nullopt; }
    /// Keeps the phone's latest toggle report, replacing the previous one.
    virtual void store_peer_toggles(const protocol::DeviceId& peer, const protocol::PhoneToggles& state) {
        (void)peer, (void)state;
    }
    /// Sends this device's own phone-toggle state to the phone when it keeps one (never on the PC).
    [[nodiscard]] virtual boost::asio::awaitable<void> refresh_phone_toggles(std::shared_ptr<session::Session> session) {
        (void)session;
        co_return;
    }
};

}  // namespace vellumtide::core::toggles
