#include "clipboard/focus.hpp"

#include "state/event_stage.hpp"

#include <utility>
#include <variant>

namespace vellumtide::desktop::flow {
namespace {

class FocusStage final : public core_host::EventStage {
public:
    explicit FocusStage(std::shared_ptr<ClipboardFocus> focus) : m_focus(std::move(focus)) {}
    void after_apply(const core::node::NodeEvent& event) override { m_focus->seen(event); }

private:
    std::shared_ptr<ClipboardFocus> m_focus;
};

}  // namespace

void ClipboardFocus::install(FocusParts parts) {
    std::lock_guard lock(m_mutex);
    m_parts = std::move(parts);
}

void ClipboardFocus::focus_device(const protocol::DeviceId& device) {
    FocusParts parts;
    bool moved = false;
    {
        std::lock_guard lock(m_mutex);
        moved = m_focused != device;
        m_focused = device;
        parts = m_parts;
    }
    if (!moved || !parts.follow_clipboard || !parts.send_clipboard || !parts.follow_clipboard()) return;
    parts.send_clipboard(device);
}

std::optional<protocol::DeviceId> ClipboardFocus::take_focused_device() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_focused, std::nullopt);
}

void ClipboardFocus::seen(const core::node::NodeEvent& event) {
    namespace ev = core::node::event;
    const auto* link = std::get_if<ev::PeerLink>(&event);
    // Whichever phone it was: the slot is emptied, not compared.
    if (std::holds_alternative<ev::PeerRemoved>(event) ||
        (link != nullptr && std::holds_alternative<core::node::LinkOffline>(link->state))) {
        (void)take_focused_device();
    }
}

std::shared_ptr<core_host::EventStage> focus_stage(std::shared_ptr<ClipboardFocus> focus) {
    return std::make_shared<FocusStage>(std::move(focus));
}

}  // namespace vellumtide::desktop::flow
