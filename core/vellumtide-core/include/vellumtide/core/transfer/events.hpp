#pragma once
// The node event the file transfers raise; the node carries it in a `FeatureEvent` (node/events.hpp).

#include "vellumtide/core/transfer/job.hpp"

#include <cstdint>

namespace vellumtide::core::transfer {

/// A transfer's record changed: a full copy, the newest of the transfer with that id.
struct TransferUpdated {
    static constexpr std::uint8_t tag = 17;
    Transfer transfer;
    bool operator==(const TransferUpdated&) const = default;
};

}  // namespace vellumtide::core::transfer
