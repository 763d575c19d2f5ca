#pragma once
// A picture a phone took because this PC asked it to, as the continuity camera hands it to the desktop.

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/stream_params.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::core::node::continuity {

/// Received whole, saved (when it could be) and entered in the timeline.
struct Capture {
    protocol::DeviceId peer;
    std::string request_id;
    protocol::CaptureMode mode = protocol::CaptureMode::Photo;
    /// The name it was saved under, before a number was added for a name already taken.
    std::string file_name;
    std::string mime;
    std::vector<std::uint8_t> bytes;
    /// Absent when it could not be saved: the picture is still handed over.
    std::optional<std::string> saved_path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Capture&) const = default;
};

}  // namespace vellumtide::core::node::continuity
