#pragma once
// Changes to the timeline that the desktop asks for and every view of it must follow: removing one entry, and
// the retention limits with the pruning they bring. Each emits the timeline event when something went.

#include "vellumtide/core/request_error.hpp"

#include <cstdint>
#include <expected>

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::requests {

/// Deletes one entry; whether it was there. Emits the timeline event when it was.
[[nodiscard]] std::expected<bool, RequestError> remove_timeline_entry(node::Node& node, std::int64_t id);
/// Stores the retention limits (0: none) and prunes to them now; how many entries went. Emits the timeline
/// event when that was not 0.
[[nodiscard]] std::expected<std::uint64_t, RequestError> set_timeline_limits(node::Node& node, std::uint32_t max_days,
                                                                           std::uint32_t max_entries);
/// Prunes to the stored limits at the current time (entries that aged past them while nothing new came);
/// emits the timeline event when some went.
[[nodiscard]] std::expected<std::uint64_t, RequestError> prune_timeline(node::Node& node);

}  // namespace vellumtide::core::requests
