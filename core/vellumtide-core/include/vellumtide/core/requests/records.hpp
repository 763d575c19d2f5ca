#pragma once
// What the features keep beside the node and the desktop's requests read: the services slot, the offline send
// queue's scheduling and the live transfers, the deck this PC shares, the task notices, this PC's wake data, the
// devices allowed to view this screen and the phones' toggles.
// Whoever makes a node makes these first (the desktop's host, a test's node), hands them to the node for its
// session handlers and keeps them for the requests that need one: the node hands none of them out.

#include <memory>

namespace vellumtide::platform::runtime {
class Clock;  // runtime/clock.hpp
}  // namespace vellumtide::platform::runtime

namespace vellumtide::core::node {
class SendQueue;  // transfer/send_queue.hpp
class LiveTransfers;  // transfer/live_transfers.hpp
}  // namespace vellumtide::core::node

namespace vellumtide::core::deck {
class DeckShare;  // src/deck/deck_share.hpp
class TaskNotices;  // src/deck/task_notices.hpp
}  // namespace vellumtide::core::deck

namespace vellumtide::core::wake {
class OwnWakeInfo;  // src/wake/own_wake_info.hpp
}  // namespace vellumtide::core::wake

namespace vellumtide::core::pc_screen {
class MirrorAllowance;  // src/pc_screen/mirror_allowance.hpp
}  // namespace vellumtide::core::pc_screen

namespace vellumtide::core::toggles {
class PhoneToggleStates;  // src/toggles/phone_toggle_states.hpp
}  // namespace vellumtide::core::toggles

namespace vellumtide::core::requests {

class ServiceSlot;  // services.hpp
class ResyncSteps;  // resync.hpp

/// Each record has its own lock; a copy shares them. Every member is set (the assembly's `make_feature_records`).
struct FeatureRecords {
    std::shared_ptr<ServiceSlot> services;
    /// The offline send queue's scheduling and the table of live transfers, which the node's queue drains, the
    /// file transfer and LocalSend share.
    std::shared_ptr<node::SendQueue> send_queue;
    std::shared_ptr<node::LiveTransfers> live_transfers;
    /// The deck layout and PC audio shown on phones, and what peers announced of theirs.
    std::shared_ptr<deck::DeckShare> deck;
    std::shared_ptr<deck::TaskNotices> tasks;
    std::shared_ptr<wake::OwnWakeInfo> wake;
    std::shared_ptr<pc_screen::MirrorAllowance> pc_mirror;
    /// The phones' reported toggles and the desktop's choice.
    std::shared_ptr<toggles::PhoneToggleStates> toggles;
    /// What each feature sends a phone on a resync.
    std::shared_ptr<ResyncSteps> resync;
};

}  // namespace vellumtide::core::requests
