/*
 * Decides whether a device may view this PC's screen: a stored toggle that is on suffices,
 * otherwise an in-memory set of allowed devices is asked.
 */
#include "pc_screen/mirror_allowance.hpp"

#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/pc_screen/allowance.hpp"
#include "vellumtide/core/store/store.hpp"

namespace vellumtide::core::pc_screen {

void MirrorAllowance::allow(const protocol::DeviceId& device, bool allow) {
    std::lock_guard lock(m_mutex);
    if (allow) {
        // A set, so allowing twice equals allowing once, and a single erase withdraws it.
        m_devices.insert(device);
    } else {
        m_devices.erase(device);
    }
}

bool MirrorAllowance::allowed(const protocol::DeviceId& device) const {
    std::lock_guard lock(m_mutex);
    return m_devices.contains(device);
}

}  // namespace vellumtide::core::pc_screen

// The desktop's allowance requests (pc_screen/allowance.hpp), over the allowance record they are handed.
namespace vellumtide::core::requests {

using protocol::DeviceId;

void allow_pc_mirror(const FeatureRecords& records, const DeviceId& device, bool allow) {
    records.pc_mirror->allow(device, allow);
}

bool pc_mirror_allowed(node::Node& node, const FeatureRecords& records, const DeviceId& device) {
    // The three tests require a successful lookup, a stored value, and that value being true. A
    // failed lookup, an unset toggle or a stored false all fall through, so a current allowance
    // outweighs a stored false.
    if (auto stored = store_of(node).peer_toggle(device, "pc_mirror"); stored && *stored && **stored) {
        return true;
    }
    return records.pc_mirror->allowed(device);
}

}  // namespace vellumtide::core::requests
