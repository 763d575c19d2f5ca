#include "clipboard/focus.hpp"

#include <mutex>
#include <utility>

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

}  // namespace vellumtide::desktop::flow
