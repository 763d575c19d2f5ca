// The notice of queued sends dropped with an unpaired phone.

#include "core_host/core_host.hpp"
#include "files/dropped_sends.hpp"

#include "../reactions_rig.hpp"

#include <string>
#include <vector>

namespace vellumtide::desktop::reactions {
namespace {

namespace ev = core::node::event;

class DroppedSendsNoticeTest : public ReactionsTest {};

TEST_F(DroppedSendsNoticeTest, DroppedQueuedSendsAreToldWithTheEventsOwnName) {
    // A count of 0 gives no notice, so the list is still empty before the second event.
    send(ev::QueueDiscarded{"Old phone", other, 0});
    EXPECT_TRUE(notices.empty());
    // The notice carries this event's name and count; comparing the whole list also catches a
    // duplicate notice.
    send(ev::QueueDiscarded{"Old phone", other, 3});
    EXPECT_EQ(notices, (std::vector<std::string>{"Dropped 3 queued item(s) for Old phone (device unpaired)."}));
}

}  // namespace
}  // namespace vellumtide::desktop::reactions
