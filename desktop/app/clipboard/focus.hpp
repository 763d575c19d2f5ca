#pragma once
// The phone the user is working with now (the one that last sent remote input to this PC, or whose mirror window
// has the focus), so that the PC clipboard follows the user to it: when the focus moves to another phone, or
// comes back after the slot was cleared, the PC clipboard is sent to that phone while the setting
// "flowFollowClipboard" is on. The same phone again sends nothing.

#include "core_host.hpp"

#include "vellumtide/protocol/device_id.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace vellumtide::desktop::flow {

/// What the slot reaches: whether the setting is on now, and the send of the PC clipboard to one phone (started,
/// not awaited). Empty parts do nothing.
struct FocusParts {
    std::function<bool()> follow_clipboard;
    std::function<void(const protocol::DeviceId&)> send_clipboard;
};

/// Sets what `focus_device` reaches; once at start, and by tests.
void install(FocusParts parts);
/// Records `device` as the focused phone, replacing the record; sends the PC clipboard to it when the setting is
/// on and the slot was empty or held another phone. The send starts after the slot's lock is released. Any thread.
void focus_device(const protocol::DeviceId& device);
/// Empties the slot and gives what it held, so that the next focus of any phone sends again. Any thread.
std::optional<protocol::DeviceId> take_focused_device();
/// The core host's stage that empties the slot when any phone is unpaired or goes offline, so that the phone
/// the user comes back to gets the PC clipboard again.
[[nodiscard]] std::shared_ptr<core_host::EventStage> focus_stage();

}  // namespace vellumtide::desktop::flow
