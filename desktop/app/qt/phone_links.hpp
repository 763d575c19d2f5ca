#pragma once
// A link or street address opened on a phone: its first link, else the address as a map link, else the text as
// it is. The phone is asked on the core runtime; every outcome is an in-app notice.

#include "vellumtide/protocol/device_id.hpp"

#include <string>

namespace vellumtide::desktop::qt {

/// Any thread; nothing without a running core.
void open_on_phone(const protocol::DeviceId& device, const std::string& text);

}  // namespace vellumtide::desktop::qt
