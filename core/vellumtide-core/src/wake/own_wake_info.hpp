#pragma once
// This PC's own wake-on-LAN data, which phones are sent ("pc.wake_info") so they can wake it. Made once with the
// node and handed to the requests that store and send it.

#include "vellumtide/protocol/messages/wake.hpp"

#include <mutex>
#include <optional>

namespace vellumtide::core::wake {

/// Behind its own lock, held only for a copy or a replacement.
class OwnWakeInfo {
public:
    /// None before it was first set.
    [[nodiscard]] std::optional<protocol::PcWakeInfo> get() const;
    /// Normalises and stores the data; the normalised value.
    protocol::PcWakeInfo set(protocol::PcWakeInfo info);

private:
    mutable std::mutex m_mutex;
    std::optional<protocol::PcWakeInfo> m_info;
};

}  // namespace vellumtide::core::wake
