#include "clipboard/text_handler.hpp"

#include "vellumtide/core/clipboard/clip_kind.hpp"
#include "vellumtide/core/clipboard/service.hpp"

namespace vellumtide::core::clipboard {

NodeClipboardHandler::NodeClipboardHandler(ClipboardService& service, const core::requests::ServiceSlot& services,
                                           DeviceName device_name, TimelineLog log)
    : m_service(service), m_services(services), m_device_name(std::move(device_name)), m_log(std::move(log)) {}

bool NodeClipboardHandler::clipboard_text_received(const protocol::DeviceId& peer, const std::string& text) {
    // Remembered whatever the history does with it: the history may be off, the text may be a one-time code.
    // Its kind is what the desktop's suggestion acts on.
    std::optional<std::string> kind;
    if (const auto classified = clip_kind::classify(text)) kind = std::string(clip_kind::kind_name(classified->kind));
    m_service.set_last_received(ReceivedClipboard{peer, text, std::move(kind)});
    const auto name = m_device_name(peer);
    auto added = m_services.get().clipboard->add_text(text, name, true);
    if (!added) return false;
    m_log(peer, name, *added);
    return true;
}

}  // namespace vellumtide::core::clipboard
