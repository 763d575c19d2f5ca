#pragma once
// Which paired devices a send-to or share target names. A pure function: it never changes its input and keeps
// the input order.

#include "vellumtide/protocol/device_id.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::send_to {

struct Device {
    protocol::DeviceId id;
    std::string name;
    bool operator==(const Device&) const = default;
};

/// Devices whose id text starts with `target`, or whose lower-cased name equals it (the caller lower-cases
/// `target`).
[[nodiscard]] std::vector<Device> matching_devices(std::span<const Device> devices, std::string_view target);

}  // namespace vellumtide::desktop::send_to
