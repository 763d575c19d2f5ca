#include "clipboard/focus.hpp"

#include <mutex>
#include <utility>
#include <variant>

namespace vellumtide::desktop::flow {
namespace {

struct Slot {
    std::mutex mutex;
    std::optional<protocol::DeviceId> focused;
    FocusParts parts;
};

Slot& slot() {
    static Slot s;
    return s;
}

class FocusStage final : public core_host::EventStage {
public:
    void after_apply(const core::node::NodeEvent& event) override {
        namespace ev = core::node::event;
        const auto* link = std::get_if<ev::PeerLink>(&event);
        // Whichever phone it was: the slot is emptied, not compared.
        if (std::holds_alternative<ev::PeerRemoved>(event) ||
            (link != nullptr && std::holds_alternative<core::node::LinkOffline>(link->state))) {
            (void)take_focused_device();
        }
    }
};

}  // namespace

void install(FocusParts parts) {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    s.parts = std::move(parts);
}

void focus_device(const protocol::DeviceId& device) {
    auto& s = slot();
    FocusParts parts;
    bool moved = false;
    {
        std::lock_guard lock(s.mutex);
        moved = s.focused != device;
        s.focused = device;
        parts = s.parts;
    }
    if (!moved || !parts.follow_clipboard || !parts.send_clipboard || !parts.follow_clipboard()) return;
    parts.send_clipboard(device);
}

std::optional<protocol::DeviceId> take_focused_device() {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    return std::exchange(s.focused, std::nullopt);
}

std::shared_ptr<core_host::EventStage> focus_stage() { return std::make_shared<FocusStage>(); }

}  // namespace vellumtide::desktop::flow
