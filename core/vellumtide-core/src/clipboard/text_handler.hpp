#pragma once
// The node's clipboard handler for its sessions: a phone's text that reached this device's clipboard, kept in the
// last-received slot (service.hpp), the sealed history and the timeline.

#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/clipboard/handler.hpp"

#include <functional>

namespace vellumtide::core::requests {
class ServiceSlot;
}  // namespace vellumtide::core::requests

namespace vellumtide::core::clipboard {

class ClipboardService;

class NodeClipboardHandler final : public ClipboardHandler {
public:
    /// The name the phone is shown with.
    using DeviceName = std::function<std::string(const protocol::DeviceId&)>;
    /// Puts the history's new entry in the timeline in place of the entries it replaced.
    using TimelineLog = std::function<void(const protocol::DeviceId&, const std::string& device_name,
                                           const core::requests::ClipAdded&)>;

    /// `service` and `services` (which holds the history) outlive the handler.
    NodeClipboardHandler(ClipboardService& service, const core::requests::ServiceSlot& services, DeviceName device_name,
                         TimelineLog log);

    bool clipboard_text_received(const protocol::DeviceId& peer, const std::string& text) override;

private:
    ClipboardService& m_service;
    const core::requests::ServiceSlot& m_services;
    DeviceName m_device_name;
    TimelineLog m_log;
};

}  // namespace vellumtide::core::clipboard
