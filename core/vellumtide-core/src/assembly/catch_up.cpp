// The push to a newly admitted session of what changed here while its phone was away: its handle over the node's
// records and the other features' resync steps, added to the node's admission list.

#include "assembly/assembly.hpp"
#include "catch_up/catch_up_handle.hpp"
#include "deck/task_notices.hpp"
#include "node/node_impl.hpp"
#include "vellumtide/core/requests/records.hpp"
#include "node/node_peers.hpp"
#include "vellumtide/core/catch_up/catch_up.hpp"
#include "vellumtide/core/media/media_state.hpp"
#include "vellumtide/core/requests/broadcasts.hpp"
#include "vellumtide/core/wake/wake_info.hpp"
#include "vellumtide/core/requests/resync.hpp"
#include "vellumtide/core/notifications/notification_snapshot.hpp"
#include "vellumtide/core/toggles/chosen_phone_toggles.hpp"

namespace vellumtide::core::node {

namespace {

using SessionPtr = std::shared_ptr<session::Session>;

// The functions below capture the node bare: the handle's keep-alive holds it for as long as they can run.

/// A resync step of another feature, `step(node, session)`.
template <typename Step>
catch_up::CatchUpSteps::Step node_step(Node& node, Step step) {
    return [node = &node, step](SessionPtr session) { return step(node->shared_from_this(), std::move(session)); };
}

/// The same for a step over the node's records, `step(node, records, session)`.
template <typename Step>
catch_up::CatchUpSteps::Step records_step(Node& node, Step step) {
    return [node = &node, step](SessionPtr session) {
        return step(node->shared_from_this(), *impl_of(*node).records, std::move(session));
    };
}

/// `state` is the node's own record; `calls` its installed call service, none without one.
catch_up::CatchUpHandle make_catch_up_handle(const std::shared_ptr<Node>& node, catch_up::CatchUpState& state,
                                             std::shared_ptr<telephony::CallService> calls) {
    Node& self = *node;
    catch_up::CatchUpSteps steps{
        .send_notification_snapshot = records_step(self, &requests::send_notification_snapshot),
        .send_media_state = records_step(self, &media::send_own_state),
        .refresh_phone_toggles = records_step(self, &requests::refresh_phone_toggles),
        .send_wake_info = records_step(self, &requests::send_wake_info_now),
        .push_deck = node_step(self, &requests::push_deck),
    };
    return catch_up::CatchUpHandle(catch_up::CatchUpHandle::Parts{
        .state = state,
        .peers = *impl_of(self).peers,
        .task_notices = *impl_of(self).records->tasks,
        .clock = self.clock(),
        .calls = std::move(calls),
        .steps = std::move(steps),
        .keep_alive = node,
    });
}

}  // namespace

void add_catch_up(Node& node) {
    // Runs on a live node: the list dies with it.
    impl_of(node).admitted.add([self = &node](const SessionPtr& session) {
        auto& impl = impl_of(*self);
        impl.spawn("catch-up", catch_up::push_initial_state(
                                   make_catch_up_handle(self->shared_from_this(), *impl.catch_up, impl.calls),
                                   session, impl.catch_up->own_status()));
    });
}

}  // namespace vellumtide::core::node
