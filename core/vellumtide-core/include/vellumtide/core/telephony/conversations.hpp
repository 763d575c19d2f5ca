#pragma once
// A paired phone's text conversations and call log, and actions on a call in progress.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/session/sms_records.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/media_checks.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::requests {

using session::SmsPart;
using session::SmsPartContent;
using session::SmsRecord;
using session::SmsThread;
using session::CallLogEntry;

/// What to do with a call in progress.
struct CallAction {
    enum class Kind { Answer, Decline, Silence, Mute, Speaker, Hold, Dtmf, Volume };
    Kind kind = Kind::Answer;
    /// Mute, Speaker and Hold: on; Volume: up.
    bool on = false;
    /// Dtmf: the keypad character.
    char32_t digit = 0;

    [[nodiscard]] static CallAction answer() { return {Kind::Answer}; }
    [[nodiscard]] static CallAction decline() { return {Kind::Decline}; }
    [[nodiscard]] static CallAction silence() { return {Kind::Silence}; }
    [[nodiscard]] static CallAction mute(bool on) { return {Kind::Mute, on}; }
    [[nodiscard]] static CallAction speaker(bool on) { return {Kind::Speaker, on}; }
    [[nodiscard]] static CallAction hold(bool on) { return {Kind::Hold, on}; }
    [[nodiscard]] static CallAction dtmf(char32_t digit) { return {Kind::Dtmf, false, digit}; }
    [[nodiscard]] static CallAction volume(bool up) { return {Kind::Volume, up}; }
};

inline constexpr std::uint32_t max_threads_asked = 100;
inline constexpr std::uint32_t max_call_log_page = 100;
inline constexpr std::uint32_t max_messages_asked = 100;

/// "sms.threads" {limit cut to 100}, answered "sms.threads" {threads}; "messages" off is `Denied`.
[[nodiscard]] boost::asio::awaitable<std::expected<std::vector<SmsThread>, RequestError>> sms_threads(
    std::shared_ptr<node::Node> node, protocol::DeviceId device, std::uint32_t limit);

/// "sms.messages" {thread, before when given, limit cut to 100}, answered "sms.messages" {messages}, newest
/// first; "messages" off is `Denied`.
[[nodiscard]] boost::asio::awaitable<std::expected<std::vector<SmsRecord>, RequestError>> sms_messages(
    std::shared_ptr<node::Node> node, protocol::DeviceId device, std::string thread, std::optional<std::int64_t> before,
    std::uint32_t limit);

/// "sms.part" {id}, answered "sms.part" {mime, data}; "messages" off is `Denied`.
[[nodiscard]] boost::asio::awaitable<std::expected<SmsPartContent, RequestError>> sms_part(
    std::shared_ptr<node::Node> node, protocol::DeviceId device, std::string id);

/// "sms.send" {to, body, attachments when any}, answered "ok". Checked here by the phone's own rules first:
/// an attachment over 900 KiB, a text over 8192 bytes or more than one attachment is `TooLarge`, any other
/// broken rule `Protocol` "invalid text"; nothing is sent then. "messages" off is `Denied`.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> sms_send(std::shared_ptr<node::Node> node,
                                                                                protocol::DeviceId device,
                                                                                protocol::SmsSend message);

/// Answers a messaging app's conversation through the reply action of the phone notification it came from
/// ("notify.action" {key, action, reply}, answered "ok"), then keeps the reply in the store's conversation and
/// says the conversation changed. A blank text is `Protocol` "empty reply"; a conversation that is gone, whose
/// notification was dismissed or that has no reply action is `Gone`; nothing is sent then.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> reply_chat(std::shared_ptr<node::Node> node,
                                                                                  protocol::DeviceId device,
                                                                                  std::string thread_id,
                                                                                  std::string text);

/// "call.log" {before when given, limit held to 1..100}, answered "call.log" {entries}; "calls" off is `Denied`.
[[nodiscard]] boost::asio::awaitable<std::expected<std::vector<CallLogEntry>, RequestError>> call_log(
    std::shared_ptr<node::Node> node, protocol::DeviceId device, std::uint32_t limit,
    std::optional<std::int64_t> before);

/// "call.action" {id, action, digit for a keypad tone}, answered "ok"; "calls" off is `Denied`.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> call_action(std::shared_ptr<node::Node> node,
                                                                                   protocol::DeviceId device,
                                                                                   std::string call_id,
                                                                                   CallAction action);

}  // namespace vellumtide::core::requests
