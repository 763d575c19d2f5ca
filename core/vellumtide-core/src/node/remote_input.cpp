/*
 * Maps the exact lowercase words "lock" and "sleep" to power actions, others to none, and builds
 * the incoming folder's path without creating it.
 */
#include "node/remote_input.hpp"

namespace vellumtide::core::node {

std::optional<PowerAction> power_action_from_word(std::string_view word) {
    if (word == "lock") {
        return PowerAction::Lock;
    }
    if (word == "sleep") {
        return PowerAction::Sleep;
    }
    return std::nullopt;
}

std::filesystem::path incoming_dir(const std::filesystem::path& data_dir) { return data_dir / "incoming"; }

}  // namespace vellumtide::core::node
