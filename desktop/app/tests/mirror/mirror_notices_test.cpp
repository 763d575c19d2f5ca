/*
 * Drives the notices with a virtual clock and a hand-run io_context, checking that a notice's 3 s
 * count from its own showing and that showing and clearing each report a change.
 */
#include "mirror/mirror_notices.hpp"

#include "vellumtide/runtime/virtual_clock.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace vellumtide::desktop::mirror {
namespace {

using namespace std::chrono_literals;

TEST(MirrorNotices, ANewerNoticeOnTheSameWindowOutlivesTheFirstsClearing) {
    boost::asio::io_context context;
    platform::runtime::VirtualClock clock;
    std::vector<state::ChangeMask> woken;
    MirrorNotices notices(context.get_executor(), clock, [&](state::ChangeMask m) { woken.push_back(m); });
    const auto settle = [&] { platform::runtime::run_until_idle(context); };
    const MirrorWindowKey window{protocol::DeviceId{}, 7};
    const MirrorWindowKey other{protocol::DeviceId{}, 0};

    notices.show_notice(window, "Recording saved");
    notices.show_notice(other, "Screen off");
    settle();
    clock.advance(2s, settle);
    notices.show_notice(window, "Copied");
    settle();
    // The clock reaches 3 s: both first notices are due, but "Copied", shown at 2 s, still has 2 s
    // left.
    clock.advance(1s, settle);
    ASSERT_TRUE(notices.notice(window));
    EXPECT_EQ(notices.notice(window)->text, "Copied") << "the first clearing left the newer notice";
    EXPECT_FALSE(notices.notice(other)) << "the other window's notice went after its 3 s";
    // At 4.999 s, "Copied" is 1 ms short of its end at 2 s + 3 s.
    clock.advance(1999ms, settle);
    EXPECT_TRUE(notices.notice(window));
    clock.advance(1ms, settle);
    EXPECT_FALSE(notices.notice(window));
    // The replaced notice's due time must wake nobody, or there would be a sixth entry.
    EXPECT_EQ(woken, (std::vector<state::ChangeMask>(5, 0x2000))) << "three shown, two cleared";
}

}  // namespace
}  // namespace vellumtide::desktop::mirror
