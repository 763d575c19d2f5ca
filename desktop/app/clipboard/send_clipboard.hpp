#pragma once
// The explicit send of the PC clipboard to one phone ("Send clipboard" on the home page and the launch task):
// the clipboard is read here, a copy marked private is refused, copied files go as a transfer, and text or an
// image goes to the phone's clipboard; every outcome is one notice naming the phone.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace vellumtide::desktop::core_host {
class CoreHost;
}

namespace vellumtide::desktop::clipboard {

/// The largest PNG handed to the node; one byte more is "too large" without asking the phone.
inline constexpr std::size_t max_sent_image_bytes = 33'554'432;

/// The notice for a send that failed: the clipboard turned off, an image the phone can't take or too large,
/// too much text, else the request's own error text. `name` is the phone's display name.
[[nodiscard]] std::string send_failure_text(const core::RequestError& error, bool image, std::string_view name);

/// Reads this PC's clipboard and sends it to `device` through the node of `host`, telling the outcome in a
/// notice. GUI thread; the sending itself runs on the host's runtime. Nothing happens while the node is not running.
void send_to_phone(core_host::CoreHost& host, const protocol::DeviceId& device);

/// Sends the clipboard history's entry `id` to `device`, telling the outcome in a notice: "Sent to %1.", the
/// offline notice when the phone is away and the clip queued, "That clip is no longer in clipboard history.",
/// else the request's own error text. GUI thread; the sending runs on the runtime of `host`. Nothing happens while
/// its node is not running.
void send_history_item(core_host::CoreHost& host, const protocol::DeviceId& device, std::string id);

}  // namespace vellumtide::desktop::clipboard
