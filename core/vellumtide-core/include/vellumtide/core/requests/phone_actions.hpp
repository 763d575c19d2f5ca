#pragma once
// What the desktop does to a paired phone on the user's behalf: switch one of its settings, put text on its
// clipboard (queued while it is away), send a clipboard-history item again, and send it files. Clips (and
// the task notices of notifications/task_notices.hpp) that wait in the send queue are sealed before they are written.

#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/store/queue_payload.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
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

/// Text, HTML and RTF of one clipboard send together.
inline constexpr std::size_t clipboard_budget = 524'288;
inline constexpr std::size_t max_files_per_send = 5000;

/// "clip.set" {text, html when present, rtf when present}.
[[nodiscard]] protocol::Message clip_message(const std::string& text, const std::optional<std::string>& html,
                                             const std::optional<std::string>& rtf);
/// "phone.toggle.set" {id, value as a CBOR bool, unsigned integer or text}.
[[nodiscard]] protocol::Message toggle_message(std::string_view toggle, const protocol::PhoneToggleValue& value);

/// The capability a phone must declare for the toggle; none for a name that is no phone toggle.
[[nodiscard]] std::optional<std::string_view> toggle_capability(std::string_view toggle);

/// "phone.toggle.set" {id, value}: `NotPaired`, `Offline`, `Protocol` "invalid phone toggle or value", `Denied`
/// (its "toggles" feature off), `Unsupported` (the phone does not declare the toggle), or the reply's failure.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> set_phone_toggle(
    std::shared_ptr<node::Node> node, protocol::DeviceId device, std::string toggle, protocol::PhoneToggleValue value);

/// "clip.set" {text, html, rtf} within the clipboard budget; queued while the phone is away or has sends waiting,
/// recorded in the clipboard history and the timeline once the phone took it. `TooLarge`, `NotPaired`, `Denied`.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> send_clipboard_text(
    std::shared_ptr<node::Node> node, FeatureRecords records, protocol::DeviceId device, std::string text,
    std::optional<std::string> html, std::optional<std::string> rtf);

/// A PNG or JPEG image (at most 32 MiB) for the phone's clipboard on an image stream; queued while the phone is
/// away, has sends waiting, or the delivery broke off; recorded in the clipboard history and the timeline once the
/// phone took it. `NotPaired`, `TooLarge`, `Internal` "not a PNG or JPEG image", `Denied`, `Unsupported`, or the
/// phone's refusal.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> send_clipboard_image(
    std::shared_ptr<node::Node> node, FeatureRecords records, protocol::DeviceId device, std::string mime,
    std::vector<std::uint8_t> bytes);

/// A clipboard-history entry again: its text as a clip, its image on an image stream; `Gone` when absent.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> send_clipboard_history_item(
    std::shared_ptr<node::Node> node, FeatureRecords records, protocol::DeviceId device, std::string entry_id);

/// Files to a paired phone (its "files" toggle on) or to a LocalSend device the node knows; the transfer id.
/// `Protocol` "send between 1 and 5000 files", `Denied`, `NotPaired`.
[[nodiscard]] boost::asio::awaitable<std::expected<std::string, RequestError>> send_files(
    std::shared_ptr<node::Node> node, FeatureRecords records, std::array<std::uint8_t, 32> target,
    std::vector<std::filesystem::path> paths);
/// The same, as a handoff: the device opens the file when it arrives, if the send is one loose document
/// (otherwise it is a plain send).
[[nodiscard]] boost::asio::awaitable<std::expected<std::string, RequestError>> send_handoff(
    std::shared_ptr<node::Node> node, FeatureRecords records, std::array<std::uint8_t, 32> target,
    std::vector<std::filesystem::path> paths);
/// A send of the kind `send` says: a recording needs exactly one path and the device's "recordings" switch,
/// and goes to paired devices only; a folder send is queued as a folder.
[[nodiscard]] boost::asio::awaitable<std::expected<std::string, RequestError>> send_transfer(
    std::shared_ptr<node::Node> node, FeatureRecords records, TransferSend send);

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
