/*
 * Creates the shared state the feature requests work on; copies of the returned struct point to
 * the same objects.
 */
#include "vellumtide/core/requests/records.hpp"

#include "deck/deck_share.hpp"
#include "deck/task_notices.hpp"
#include "pc_screen/mirror_allowance.hpp"
#include "toggles/phone_toggle_states.hpp"
#include "wake/own_wake_info.hpp"

#include "vellumtide/core/requests/services.hpp"

namespace vellumtide::core::requests {

// The service slot starts without services set, so ServiceSlot::set must run before requests use
// them.
FeatureRecords make_feature_records() {
    return FeatureRecords{
        .services = std::make_shared<ServiceSlot>(),
        .deck = std::make_shared<deck::DeckShare>(),
        .tasks = std::make_shared<deck::TaskNotices>(),
        .wake = std::make_shared<wake::OwnWakeInfo>(),
        .pc_mirror = std::make_shared<pc_screen::MirrorAllowance>(),
        .toggles = std::make_shared<toggles::PhoneToggleStates>(),
    };
}

}  // namespace vellumtide::core::requests
