#include "base/list_filters.hpp"

#include "base/os_text.hpp"

namespace vellumtide::desktop::send_to {

std::vector<Device> matching_devices(std::span<const Device> devices, std::string_view target) {
    std::vector<Device> out;
    for (const auto& d : devices)
        if (d.id.to_string().starts_with(target) || lower(d.name) == target) out.push_back(d);
    return out;
}

}  // namespace vellumtide::desktop::send_to
