#pragma once
// A link or street address opened on a phone: its first link, else the address as a map link, else the text as
// it is. The phone is asked on the core runtime; every outcome is an in-app notice.

#include "vellumtide/protocol/device_id.hpp"

#include <string>
#include <string_view>

namespace vellumtide::desktop::core_host {
class CoreHost;
}

namespace vellumtide::desktop::devices {

/// Whether the text holds a link, or is a street address, that a phone can open.
[[nodiscard]] bool is_handoff_text(std::string_view text);
/// Any thread; nothing while `host` has no node.
void open_on_phone(core_host::CoreHost& host, const protocol::DeviceId& device, const std::string& text);
/// Opens the link or address on the PC clipboard on a connected phone, else the first paired one; GUI thread.
/// Without a host nothing happens: no phone is known and no window is there to tell.
void open_copied_link(core_host::CoreHost* host);

}  // namespace vellumtide::desktop::devices
