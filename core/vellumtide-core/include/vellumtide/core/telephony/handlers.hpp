#pragma once
// How a session hands the phone's contacts, messages and call requests to this feature. The defaults are the
// answers of a device without the calls-and-messages module.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/media_checks.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>

namespace vellumtide::core::session {
class Session;
class SessionHost;
}  // namespace vellumtide::core::session

namespace vellumtide::core::telephony {

/// "contacts.list" and the "sms." requests: served and answered by the calls-and-messages module. The request's
/// permit is held until these return, so a phone cannot start unbounded work. The defaults serve them through the
/// `SmsHost` and `ContactsHost` parts of `host` (serve_sms.cpp).
class MessagingHandler {
public:
    virtual ~MessagingHandler() = default;
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<void, RequestError>> serve_contacts_request(
        session::SessionHost& host, std::shared_ptr<session::Session> session, protocol::Message request);
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<void, RequestError>> serve_sms_request(
        session::SessionHost& host, std::shared_ptr<session::Session> session, protocol::Message request);
};

/// This device's own phone calls, as the "call." requests act on them.
class CallHandler {
public:
    virtual ~CallHandler() = default;
    /// This device's own current call, as its platform last reported it; none on a PC.
    [[nodiscard]] virtual std::optional<protocol::CallState> current_call_state() { return std::nullopt; }
};

}  // namespace vellumtide::core::telephony
