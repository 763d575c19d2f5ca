#pragma once
// What the desktop does to a paired phone on the user's behalf: switch one of its settings, have it open a link,
// and put a send in its queue. Clips and task notices that wait in the send queue are sealed before they are
// written. Clipboard sends are clipboard/clipboard_sends.hpp's, file sends transfer/file_sends.hpp's.

#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/store/queue_payload.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::session {
class Session;
}

namespace vellumtide::core::node {
class Node;
class PeerDirectory;
}

namespace vellumtide::core::requests {

/// "phone.toggle.set" {id, value as a CBOR bool, unsigned integer or text}.
[[nodiscard]] protocol::Message toggle_message(std::string_view toggle, const protocol::PhoneToggleValue& value);

/// The capability a phone must declare for the toggle; none for a name that is no phone toggle.
[[nodiscard]] std::optional<std::string_view> toggle_capability(std::string_view toggle);

/// "phone.toggle.set" {id, value}: `NotPaired`, `Offline`, `Protocol` "invalid phone toggle or value", `Denied`
/// (its "toggles" feature off), `Unsupported` (the phone does not declare the toggle), or the reply's failure.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> set_phone_toggle(
    std::shared_ptr<node::Node> node, protocol::DeviceId device, std::string toggle, protocol::PhoneToggleValue value);

/// Has the phone open a web or map link: sent at once while it is connected with nothing queued before it
/// (then a timeline entry is kept), queued for its next connection otherwise and when it cannot be reached.
/// `Internal` "not a web or map link", `NotPaired`, `Unsupported` when it does not declare "link.open", the
/// phone's refusal, or a store failure. The entry's preview comes from the link previews of `records`' services.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> open_link(std::shared_ptr<node::Node> node,
                                                                                  FeatureRecords records,
                                                                                  protocol::DeviceId device,
                                                                                  std::string url,
                                                                                  std::optional<std::string> title);

/// Puts a send in the phone's queue, tells the desktop and wakes the queue. A clip or task notice is refused
/// (`Internal`) while the store has no key to seal it with: it is never written in the clear.
[[nodiscard]] std::expected<void, RequestError> enqueue_send(node::Node& node, const protocol::DeviceId& device,
                                                             const store::QueuePayload& payload);

}  // namespace vellumtide::core::requests
