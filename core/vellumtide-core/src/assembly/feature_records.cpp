#include "vellumtide/core/assembly/feature_records.hpp"

#include "deck/deck_share.hpp"
#include "deck/task_notices.hpp"
#include "pc_screen/mirror_allowance.hpp"
#include "toggles/phone_toggle_states.hpp"
#include "wake/own_wake_info.hpp"

#include "vellumtide/core/transfer/live_transfers.hpp"
#include "vellumtide/core/transfer/send_queue.hpp"
#include "vellumtide/core/requests/services.hpp"

namespace vellumtide::core::node {

using requests::FeatureRecords;
using requests::ServiceSlot;

FeatureRecords make_feature_records(platform::runtime::Clock& clock) {
    return FeatureRecords{
        .services = std::make_shared<ServiceSlot>(),
        .send_queue = std::make_shared<SendQueue>(clock),
        .live_transfers = std::make_shared<LiveTransfers>(clock),
        .deck = std::make_shared<deck::DeckShare>(),
        .tasks = std::make_shared<deck::TaskNotices>(),
        .wake = std::make_shared<wake::OwnWakeInfo>(),
        .pc_mirror = std::make_shared<pc_screen::MirrorAllowance>(),
        .toggles = std::make_shared<toggles::PhoneToggleStates>(),
    };
}

}  // namespace vellumtide::core::node
