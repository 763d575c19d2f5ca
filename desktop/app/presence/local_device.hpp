#pragma once
// This PC as it describes itself to phones.

#include "vellumtide/protocol/messages/device_info.hpp"

namespace vellumtide::desktop {

/// The host name ("PC" when missing or not text), the system "linux" and its kernel release, the product name
/// when the firmware gives one, the kind: laptop when a battery is present, else desktop; and the install id
/// derived from /etc/machine-id (none when that file cannot be read).
[[nodiscard]] protocol::DeviceInfo local_device_info();

}  // namespace vellumtide::desktop
