#pragma once
// The phone the user is working with now (the one that last sent remote input to this PC, or whose mirror window
// has the focus), so that the PC clipboard follows the user to it: when the focus moves to another phone, or
// comes back after the slot was cleared, the PC clipboard is sent to that phone while the setting
// "flowFollowClipboard" is on. The same phone again sends nothing.

#include "vellumtide/core/node/events.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vellumtide::desktop::core_host {
class EventStage;  // core_host.hpp
}

namespace vellumtide::desktop::flow {

/// What the slot reaches: whether the setting is on now, and the send of the PC clipboard to one phone (started,
/// not awaited). Empty parts do nothing.
struct FocusParts {
    std::function<bool()> follow_clipboard;
    std::function<void(const protocol::DeviceId&)> send_clipboard;
};

/// The focus slot of one program; the core host holds it. Every member may be called on any thread.
class ClipboardFocus {
public:
    /// Sets what `focus_device` reaches; once at start, and by tests.
    void install(FocusParts parts);
    /// Records `device` as the focused phone, replacing the record; sends the PC clipboard to it when the setting
    /// is on and the slot was empty or held another phone. The send starts after the slot's lock is released.
    void focus_device(const protocol::DeviceId& device);
    /// Empties the slot and gives what it held, so that the next focus of any phone sends again.
    std::optional<protocol::DeviceId> take_focused_device();
    /// Empties the slot when any phone is unpaired or goes offline (a core host stage sees every event), so
    /// that the phone the user comes back to gets the PC clipboard again.
    void seen(const core::node::NodeEvent& event);

private:
    std::mutex m_mutex;
    std::optional<protocol::DeviceId> m_focused;
    FocusParts m_parts;
};

/// The core host's stage that passes every applied event to `focus.seen`.
[[nodiscard]] std::shared_ptr<core_host::EventStage> focus_stage(std::shared_ptr<ClipboardFocus> focus);

}  // namespace vellumtide::desktop::flow
