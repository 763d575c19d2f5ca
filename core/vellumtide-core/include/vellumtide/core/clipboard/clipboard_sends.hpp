#pragma once
// What the desktop puts on a paired phone's clipboard: a clip of text (queued while the phone is away), an image on
// an image stream, a clipboard-history item again. Clips that wait in the send queue are sealed before they are
// written.

#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/message.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::requests {

/// Text, HTML and RTF of one clipboard send together.
inline constexpr std::size_t clipboard_budget = 524'288;

/// "clip.set" {text, html when present, rtf when present}.
[[nodiscard]] protocol::Message clip_message(const std::string& text, const std::optional<std::string>& html,
                                             const std::optional<std::string>& rtf);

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

}  // namespace vellumtide::core::requests
