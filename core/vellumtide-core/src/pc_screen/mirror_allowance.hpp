#pragma once
// The devices allowed for now to view this PC's screen, besides their stored "pc_mirror" toggle: the desktop
// allows one when the user accepts its ask, and the allowance ends with the view. Made once with the node and
// handed to the screen handler and the requests.

#include "vellumtide/protocol/device_id.hpp"

#include <mutex>
#include <unordered_set>

namespace vellumtide::core::pc_screen {

/// Behind its own lock, held only for one lookup or change.
class MirrorAllowance {
public:
    void allow(const protocol::DeviceId& device, bool allow);
    [[nodiscard]] bool allowed(const protocol::DeviceId& device) const;

private:
    mutable std::mutex m_mutex;
    std::unordered_set<protocol::DeviceId> m_devices;
};

}  // namespace vellumtide::core::pc_screen
