#pragma once
// The features' records a node is made over, made by the assembly since making them names every feature.

#include "vellumtide/core/requests/records.hpp"

namespace vellumtide::core::node {

/// Fresh records: the services slot with its defaults, an idle send queue and no live transfer (both on `clock`,
/// the clock of the node's waits), an empty deck, no task notices, no wake data, no device allowed to view the
/// screen, no toggles.
[[nodiscard]] requests::FeatureRecords make_feature_records(platform::runtime::Clock& clock);

}  // namespace vellumtide::core::node
