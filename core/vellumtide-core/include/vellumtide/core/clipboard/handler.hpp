#pragma once
// How a session hands a phone's text to this device's clipboard history. The default keeps nothing.

#include "vellumtide/protocol/device_id.hpp"

#include <string>

namespace vellumtide::core::clipboard {

/// A phone's text arriving on this device's clipboard.
class ClipboardHandler {
public:
    virtual ~ClipboardHandler() = default;
    /// A phone's text reached the PC clipboard: records it in the clipboard history and the timeline and in the
    /// last-received slot. True when the history took it.
    virtual bool clipboard_text_received(const protocol::DeviceId& peer, const std::string& text) {
        (void)peer, (void)text;
        return false;
    }
};

}  // namespace vellumtide::core::clipboard
